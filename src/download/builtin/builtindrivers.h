#pragma once
// The two built-in forums as download drivers.

#include "download/forumdriver.h"

#include <memory>

namespace quellary {

// The Vantoria forum; its base address is read from forum.ini at every request.
std::unique_ptr<ForumDriver> MakeVtrDriver();
// The analysts' forum on the host named by `kmbDomain`.
std::unique_ptr<ForumDriver> MakeKmbDriver(const QString& kmbDomain);

} // namespace quellary
