#pragma once
// Judging a fetched page of a built-in forum before it is imported.

#include <QString>

namespace quellary {

// What a fetched page is.
enum PageCheck : int {
    PageEmpty = 0,    // nothing was loaded
    PageMessage = 1,  // a message page
    PageNotFound = 2, // no such message, or an error page of the forum
};

// The Vantoria forum: empty, else not found when the page holds
// "WebBoard: Not available</TITLE>" or "404 Not Found" (any letter case), else a message.
int trueMsgVTR(const QString& page);

// The analysts' forum: empty, else a message when the title holds "- Форум
// аналитиков" after its first character and the page holds none of "404 Not
// Found", "[30/12/1899 ]" (the zero date, shown on a page without a message) and
// "WebBoard: Not available</TITLE>", else not found. Texts match in any letter case.
int trueMsg(const QString& page);

} // namespace quellary
