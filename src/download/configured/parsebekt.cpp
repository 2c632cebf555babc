#include "download/configured/parsebekt.h"

#include "config/clock.h"
#include "download/configured/fieldtext.h"
#include "text/textutil.h"

#include <array>

namespace quellary {

using namespace configured;

namespace {

const QString Quote = QStringLiteral("\"");
const QString CrLf = QStringLiteral("\r\n");

// The message block: the author's mail link first when there is one, the link
// to the parent last.
QStringList MessageLinks(const QString& page) {
    return SplitPieces(GetBetween(page, QStringLiteral("class=message>"), QStringLiteral("</div>")),
                       QStringLiteral("</A>"));
}

// The part of a link's address after its last "=".
QString LinkTail(const QString& link) {
    return LastPiece(GetBetween(link, QStringLiteral("href=") + Quote, Quote + QStringLiteral(">")),
                     QStringLiteral("="));
}

QString Subject(const QString& page) {
    const QString t = GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>"));
    // Removed, not decoded to spaces.
    return DecodeEntities(ReplaceAll(t, u"&nbsp;", u""));
}

QString Author(const QString& page) {
    QString a = GetBetween(page, QStringLiteral("previousname"), QStringLiteral(">"));
    a.remove(Quote);
    return LastPiece(a, QStringLiteral("="));
}

QString Email(const QString& page) {
    const QStringList links = MessageLinks(page);
    if (links.size() <= 1)
        return {};
    const QString h = LinkTail(links[0]);
    if (!h.contains(QStringLiteral("mailto:"), Qt::CaseSensitive))
        return {};
    return h.mid(7);
}

QString Reply(const QString& page) {
    const QStringList links = MessageLinks(page);
    if (links.size() <= 1)
        return QStringLiteral("0");
    return NumberText(LinkTail(links[links.size() - 2]));
}

// "Sun, Mar 11 10:30": the day name, a comma, the month name and the day of the
// month; the year is the latest one that agrees with the day name.
QString Date(const QString& page) {
    QString v = GetBetween(page, QStringLiteral("previousdate"), QStringLiteral(">"));
    v = GetBetween(v, QStringLiteral("value=") + Quote, Quote);
    if (v.isEmpty())
        return {}; // no date: reported as a date error like every other failing date
    const QStringList c = SplitPieces(v, QStringLiteral(","));
    const QStringList w = SplitPieces(CompactSpaces(PieceAt(c, 1), true), QStringLiteral(" "));
    const int month = WholeNumber(MonthNumber(PieceAt(w, 0)));
    const int day = WholeNumber(PieceAt(w, 1));
    const int year = FindYear(month, day, DayNumber(c[0]));
    if (year == 0)
        return {};
    return DateText(year, month, day);
}

// Where the message itself starts in the block text: after the last "m:" of the
// head (the head's lines end in "From:" and the like, the last followed by an
// empty line). 0-based.
qsizetype TextStart(const QString& t) {
    const qsizetype head = t.indexOf(QStringLiteral("m: ") + CrLf + CrLf, 0, Qt::CaseInsensitive);
    const qsizetype p0 = head + 1; // counted from 1; 0 when there is none
    qsizetype last = -1;
    for (qsizetype f = t.indexOf(QStringLiteral("m:"), p0 + 1, Qt::CaseInsensitive); f >= 0;
         f = t.indexOf(QStringLiteral("m:"), f + 2, Qt::CaseInsensitive))
        last = f;
    if (last >= 0)
        return last + 6; // "m:" and the CR LF CR LF after it
    if (p0 == 0)
        return 0; // no head at all: the whole block is the message
    return p0 + 6;
}

QString Text(const QString& page) {
    QString t = GetBetween(page, QStringLiteral("<DIV class=message>"), QStringLiteral("</DIV>"));
    const QString linkEnd = QStringLiteral("</A>");
    const qsizetype firstLinkEnd = t.indexOf(linkEnd, 0, Qt::CaseInsensitive);
    if (firstLinkEnd >= 0)
        t = t.mid(firstLinkEnd + linkEnd.size());
    static constexpr Replacement lineBreaks[] = {
        {u"<BR>", u"\r\n"}, {u"<P>", u"\r\n"}, {u"</P>", u"\r\n"}};
    t = ReplaceAllInOrder(t, lineBreaks);
    t = TrimSpaces(t.mid(TextStart(t)));
    static constexpr Replacement links[] = {{u"<A href=", u" href="}, {u"</A>", u""}};
    t = ReplaceAllInOrder(t, links);
    t = TrimSpaces(DecodeEntities(t));
    t = TrimSpaces(RTrimWhite(LTrimWhite(t)));
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

} // namespace

QString ParseBEKT(const QString& page, const QString& field) {
    return CutField(page, field, {Subject, Author, Email, Reply, Date, Text});
}

int DayNumber(const QString& text) {
    static const std::array<QString, 7> names = {
        QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
        QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (text.contains(names[i], Qt::CaseInsensitive))
            return int(i) + 1;
    return 0;
}

int FindYear(int month, int day, int weekday) {
    if (weekday < 1 || weekday > 7)
        return 0;
    // A weekday comes round within 28 years (a few more across a century without
    // a leap year); the bound only guards against a clock set far off.
    const int current = Now().date().year();
    try {
        for (int year = current; year >= 100 && year > current - 400; --year)
            if (WeekdayOf(year, month, day) == weekday)
                return year;
    } catch (const ParseFailure&) {
    }
    return 0;
}

} // namespace quellary
