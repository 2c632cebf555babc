/*
 * Cuts one field at a time out of a forum page by searching for fixed pairs of tags. ParsePLMK
 * hands its cutters to CutField, which runs the one asked for and gives the empty text when it
 * throws, as Date does for a malformed date. The cutters keep no state between calls, so fields
 * can be requested in any order.
 */
#include "download/configured/parseplmk.h"

#include "download/configured/fieldtext.h"
#include "text/textutil.h"

namespace quellary {

using namespace configured;

namespace {

const QString Quote = QStringLiteral("\"");

QString FirstBold(const QString& page) {
    return GetBetween(page, QStringLiteral("<b>"), QStringLiteral("</b>"));
}

QString Author(const QString& page) {
    QString b = FirstBold(page);
    // A linked name sits between the link's tags: "<a href=x>Ann</a>" gives "Ann". A plain name
    // has no tags and is kept whole.
    const QString inner = GetBetween(b, QStringLiteral(">"), QStringLiteral("<"));
    if (!inner.isEmpty())
        b = inner;
    return TrimSpaces(b);
}

QString Email(const QString& page) {
    QString h =
        GetBetween(TrimSpaces(FirstBold(page)), QStringLiteral("<a href="), QStringLiteral(">"));
    // Quotes go first because mid(7) counts off "mailto:" from the start; a leading quote would
    // leave the colon in the result.
    h.remove(Quote);
    if (!h.contains(QStringLiteral("mailto:"), Qt::CaseInsensitive))
        return {};
    return h.mid(7);
}

// "<div align=left>Re: <a href=/forum/12345.shtml>": the parent's number is the
// last part of the link's path.
QString Reply(const QString& page) {
    QString d = GetBetween(page, QStringLiteral("<div align=left>"), QStringLiteral("</div>"));
    if (d.isEmpty())
        return QStringLiteral("0");
    QString h = GetBetween(d, QStringLiteral(": <a href="), QStringLiteral(".shtml"));
    h.remove(Quote);
    const QStringList p = SplitPieces(h, QStringLiteral("/"));
    // "/forum/12345" splits into "", "forum" and "12345", so the last piece is taken; without a
    // slash the whole text is used.
    d = p.size() > 1 ? p.last() : h;
    return NumberText(d);
}

// "posted by x 12/03/2002": day/month/year, the last word of the first italic text.
QString Date(const QString& page) {
    const QString i = GetBetween(page, QStringLiteral("<i>"), QStringLiteral("</i>"));
    const QStringList q = SplitPieces(LastPiece(i, QStringLiteral(" ")), QStringLiteral("/"));
    // The pieces run day, month, year: "12/03/2002" gives 2002-03-12. A missing or non-numeric
    // piece throws.
    return DateText(WholePart(PieceAt(q, 2)), WholePart(PieceAt(q, 1)), WholePart(PieceAt(q, 0)));
}

QString Text(const QString& page) {
    const QStringView t =
        BetweenView(BetweenView(page, u"<DIV class=divMessage>", u"</div>"), u"<dd>", u"<hr>");
    // Runs before CleanUp strips the remaining tags, so line breaks and link addresses survive as
    // text. The smiley step comes last and sees only tags the earlier steps left.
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
        {u"<A href=", u" href="},
        {u"</A>", u""},
        // A letter J alone between two tags is the forum's smiley.
        {u">J<", u"> :-)<"},
    };
    const QString cleaned = CleanUp(ReplaceAllInOrder(t, replacements));
    return cleaned.isEmpty() ? QStringLiteral(" ") : cleaned;
}

QString Subject(const QString& page) {
    return DecodeEntities(GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
}

} // namespace

QString ParsePLMK(const QString& page, const QString& field) {
    // The order must match the members of FieldCutters; all share one type, so a swap would still
    // compile.
    return CutField(page, field, {Subject, Author, Email, Reply, Date, Text});
}

} // namespace quellary
