#pragma once
// The four configured forums (bekt, plimek, zavlin, lun_bekt) as download
// drivers: their page addresses and time-out come from forum.ini.

#include "download/forumdriver.h"
#include "download/forumregistry.h"

#include <memory>

namespace quellary {

// The driver of a configured forum; nothing for any other source key.
std::unique_ptr<ForumDriver> MakeConfiguredDriver(const QString& sourceKey);
std::unique_ptr<ForumDriver> MakeConfiguredDriver(const ForumInfo& forum);

// The request time-out of a run: "TIMEOUT" of the forum's section in whole
// seconds; 60 seconds when it is missing, not a whole number or below 1, so
// that no run starts without one.
std::chrono::milliseconds ConfiguredTimeout(const QString& sourceKey);

} // namespace quellary
