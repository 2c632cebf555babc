#pragma once
// Judging a fetched page of a configured forum (bekt, plimek, zavlin, lun_bekt).

#include <QString>

namespace quellary {

// 0 no connection (an empty page or a proxy's report), 1 a message page, 2 no
// such message. The tests are made in a fixed order and each one that holds
// overrides the ones before it: empty 0; "Not Found (404)", "404 Not
// Found</TITLE>", "Cannot find server</TITLE>" or "Сервер не найден" 2; "Proxy
// Server Report: Default" 0; for bekt, its template page of a number that holds
// no message ("*previousname* on *previousdate*:") 2. Texts match in any letter case.
int trueMsg(const QString& sourceKey, const QString& page);

} // namespace quellary
