#pragma once
// Judging a fetched page of a built-in forum before it is imported.

#include "download/outcomes.h"

#include <QString>

namespace quellary {

// The Vantoria forum: empty, else not found when the page holds
// "WebBoard: Not available</TITLE>" or "404 Not Found" (any letter case), else a message.
PageVerdict trueMsgVTR(const QString& page);

// The analysts' forum: empty, else a message when the title holds "- Форум
// аналитиков" after its first character and the page holds none of "404 Not
// Found", "[30/12/1899 ]" (the zero date, shown on a page without a message) and
// "WebBoard: Not available</TITLE>", else not found. Texts match in any letter case.
PageVerdict trueMsg(const QString& page);

} // namespace quellary
