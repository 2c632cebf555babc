/*
 * Cuts one field out of a forum page: the body text is cut and cleaned here, while a request for
 * another field goes to ParsePLMK unchanged.
 */
#include "download/configured/parsezavlin.h"

#include "download/configured/fieldtext.h"
#include "download/configured/parseplmk.h"
#include "text/textutil.h"

namespace quellary {

using namespace configured;

namespace {

QString Text(const QString& page) {
    const QStringView t = BetweenView(page, u"<DD>", u"</div>");
    // The tags that part lines become line breaks, so that list items and paragraphs stay apart
    // when the other tags are dropped.
    static constexpr Replacement replacements[] = {
        {u"<DD>", u""},
        {u"</DD>", u"\r\n"},
        {u"<I>", u""},
        {u"</I>", u""},
        {u"<ul>", u""},
        {u"</ul>", u""},
        {u"<li>", u""},
        {u"</li>", u"\r\n"},
        {u"<P>", u"\r\n"},
        {u"Ответы и комментарии:", u""},
        {u"<A href=", u" href="},
        {u"</A>", u""},
    };
    const QString cleaned = CleanUp(ReplaceAllInOrder(t, replacements));
    return cleaned.isEmpty() ? QStringLiteral(" ") : cleaned;
}

} // namespace

QString ParseZAVLIN(const QString& page, const QString& field) {
    if (field == QStringLiteral("Текст"))
        return Text(page);
    return ParsePLMK(page, field);
}

} // namespace quellary
