/*
 * Decides from fixed phrases whether a fetched page holds a message, with an empty page told apart
 * first as nothing loaded. One check only looks for error phrases; the other also demands the
 * forum's mark in the title.
 */
#include "download/builtin/pagecheck.h"

#include "text/textutil.h"

namespace quellary {

namespace {

const QString NotAvailable = QStringLiteral("WebBoard: Not available</TITLE>");
const QString NotFound = QStringLiteral("404 Not Found");

bool Holds(const QString& page, const QString& what) {
    return page.contains(what, Qt::CaseInsensitive);
}

} // namespace

PageVerdict trueMsgVTR(const QString& page) {
    if (page.isEmpty())
        return PageVerdict::NothingLoaded;
    return Holds(page, NotAvailable) || Holds(page, NotFound) ? PageVerdict::NoSuchMessage
                                                              : PageVerdict::Message;
}

PageVerdict trueMsg(const QString& page) {
    if (page.isEmpty())
        return PageVerdict::NothingLoaded;
    // Trimming matters for the position test below: a leading space would move a tail without a
    // subject from 0 to 1 and let it pass. "Вопрос - Форум аналитиков" has it at 7; a missing tail
    // gives -1.
    const QString title =
        TrimSpaces(GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
    // The forum's titles end in "<subject> - Форум аналитиков"; one that starts with
    // the tail has no subject and belongs to no message.
    const bool forumTitle =
        title.indexOf(QStringLiteral("- Форум аналитиков"), 0, Qt::CaseInsensitive) > 0;
    const bool message = !Holds(page, NotFound) && forumTitle &&
                         !Holds(page, QStringLiteral("[30/12/1899 ]")) &&
                         !Holds(page, NotAvailable);
    return message ? PageVerdict::Message : PageVerdict::NoSuchMessage;
}

} // namespace quellary
