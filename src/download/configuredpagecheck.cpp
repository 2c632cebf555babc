/*
 * Judges a page by phrases found in it; the last test that holds decides.
 */
#include "download/configuredpagecheck.h"

namespace quellary {

PageVerdict trueMsg(const ForumInfo& forum, const QString& page) {
    auto has = [&page](QStringView text) { return page.contains(text, Qt::CaseInsensitive); };
    PageVerdict result = PageVerdict::Message;
    if (page.isEmpty())
        result = PageVerdict::NothingLoaded;
    if (has(u"Not Found (404)") || has(u"404 Not Found</TITLE>") ||
        has(u"Cannot find server</TITLE>") || has(u"Сервер не найден"))
        result = PageVerdict::NoSuchMessage;
    if (has(u"Proxy Server Report: Default"))
        result = PageVerdict::NothingLoaded;
    // Without the test for an empty template every page would be judged as no message, since any
    // text contains the empty string.
    if (!forum.emptyMessageTemplate.isEmpty() && has(forum.emptyMessageTemplate))
        result = PageVerdict::NoSuchMessage;
    return result;
}

} // namespace quellary
