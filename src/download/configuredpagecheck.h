#pragma once
// Judging a fetched page of a configured forum (bekt, plimek, zavlin, lun_bekt).

#include "download/forumregistry.h"
#include "download/outcomes.h"

#include <QString>

namespace quellary {

// The tests are made in a fixed order and each one that holds overrides the
// ones before it: empty: nothing loaded; "Not Found (404)", "404 Not
// Found</TITLE>", "Cannot find server</TITLE>" or "Сервер не найден": no such
// message; "Proxy Server Report: Default": nothing loaded; the forum's own page
// of a number that holds no message (bekt's template): no such message.
// Texts match in any letter case.
PageVerdict trueMsg(const ForumInfo& forum, const QString& page);

} // namespace quellary
