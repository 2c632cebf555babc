#include "download/configured/parselun.h"

#include "download/configured/fieldtext.h"
#include "text/textutil.h"

namespace quellary {

using namespace configured;

namespace {

const QString Quote = QStringLiteral("\"");

QString Subject(const QString& page) {
    const QString s = GetBetween(page, QStringLiteral("Views:"), QStringLiteral("[<small>"));
    // A subject with an icon follows the icon's image tag.
    QString t = s.contains(QStringLiteral("<IMG"), Qt::CaseSensitive)
                    ? GetBetween(s, QStringLiteral(".gif") + Quote + QStringLiteral(">"),
                                 QStringLiteral("</B>"))
                    : GetBetween(s, QStringLiteral("<B>"), QStringLiteral("</B>"));
    static constexpr Replacement squeeze[] = {{u"  ", u""}, {u"\r\n", u""}};
    return CleanUp(ReplaceInOrder(t, squeeze, Qt::CaseSensitive));
}

QString Author(const QString& page) {
    return TrimSpaces(DecodeEntities(
        StripTags(GetBetween(page, QStringLiteral("<big>"), QStringLiteral("</big>")))));
}

QString Email(const QString& authorPage) {
    QString m = GetBetween(authorPage, QStringLiteral("mailto:"), QStringLiteral(">"));
    m.remove(Quote, Qt::CaseSensitive);
    return m;
}

QString Reply(const QString& page) {
    QString s = GetBetween(page, QStringLiteral("[<small"), QStringLiteral("</small>]"));
    s = s.isEmpty() ? QStringLiteral("0")
                    : GetBetween(s, QStringLiteral("post="), QStringLiteral(";"));
    return NumberText(s);
}

// "March&nbsp;12,&nbsp;2002" between two empty lines under the author: the
// semicolons the "&nbsp;" entities leave behind separate month, day and year.
QString Date(const QString& page) {
    QString d = GetBetween(page, QStringLiteral("</big>"), QStringLiteral("<BR>Views:"));
    d.remove(QLatin1Char(' '));
    d = GetBetween(d, QStringLiteral("<br><br>"), QStringLiteral("<br><br>"));
    d = RTrimWhite(LTrimWhite(TrimSpaces(d)));
    d.remove(QStringLiteral("&nbsp"), Qt::CaseInsensitive);
    d.remove(QLatin1Char(','));
    const QStringList p = SplitPieces(d, QStringLiteral(";"));
    const int month = WholeNumber(MonthNumber(PieceAt(p, 0)));
    const int day = WholeNumber(PieceAt(p, 1));
    const int year = WholeNumber(PieceAt(p, 2));
    return DateText(year, month, day);
}

QString Text(const QString& page) {
    QStringView t = BetweenView(page, u"<HR SIZE=", u"</TABLE><BR>");
    t = BetweenView(t, u"<FONT", u"</TBODY>");
    t = BetweenView(t, u">", u"</FONT>");
    // The page's indentation and line ends go; its line breaks are tags. Spaces, CR
    // and LF have no other case, so one chain ignoring case does all three.
    static constexpr Replacement steps[] = {
        {u"                  ", u""}, {u"\r\n", u""}, {u"<BR>", u"\r\n"}};
    return CleanUp(ReplaceAllInOrder(t, steps));
}

QString Field(const QString& page, const QString& field) {
    return CutField(page, field, {Subject, Author, Email, Reply, Date, Text});
}

} // namespace

QString ParseLUN(const QString& page, const QString& field) {
    return Field(page, field);
}

} // namespace quellary
