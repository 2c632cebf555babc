#include "download/configured/parseplmk.h"

#include "download/configured/fieldtext.h"
#include "text/textutil.h"

#include <utility>

namespace quellary {

using namespace configured;

namespace {

const QString Quote = QStringLiteral("\"");
const QString CrLf = QStringLiteral("\r\n");

QString FirstBold(const QString& page) {
    return GetBetween(page, QStringLiteral("<b>"), QStringLiteral("</b>"));
}

QString Author(const QString& page) {
    QString b = FirstBold(page);
    const QString inner = GetBetween(b, QStringLiteral(">"), QStringLiteral("<"));
    if (!inner.isEmpty())
        b = inner;
    return TrimSpaces(b);
}

QString Email(const QString& page) {
    QString h =
        GetBetween(TrimSpaces(FirstBold(page)), QStringLiteral("<a href="), QStringLiteral(">"));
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
    d = p.size() > 1 ? p.last() : h;
    return NumberText(d);
}

// "posted by x 12/03/2002": day/month/year, the last word of the first italic text.
QString Date(const QString& page) {
    const QString i = GetBetween(page, QStringLiteral("<i>"), QStringLiteral("</i>"));
    const QStringList q = SplitPieces(LastPiece(i, QStringLiteral(" ")), QStringLiteral("/"));
    return DateText(WholePart(PieceAt(q, 2)), WholePart(PieceAt(q, 1)), WholePart(PieceAt(q, 0)));
}

QString Text(const QString& page) {
    QString t =
        GetBetween(page, QStringLiteral("<DIV class=divMessage>"), QStringLiteral("</div>"));
    t = GetBetween(t, QStringLiteral("<dd>"), QStringLiteral("<hr>"));
    static const std::pair<QString, QString> replacements[] = {
        {QStringLiteral("<DD>"), QString()},
        {QStringLiteral("</DD>"), CrLf},
        {QStringLiteral("<I>"), QString()},
        {QStringLiteral("</I>"), QString()},
        {QStringLiteral("<ul>"), QString()},
        {QStringLiteral("</ul>"), QString()},
        {QStringLiteral("<li>"), QString()},
        {QStringLiteral("</li>"), CrLf},
        {QStringLiteral("<P>"), CrLf},
        {QStringLiteral("<A href="), QStringLiteral(" href=")},
        {QStringLiteral("</A>"), QString()},
        // A letter J alone between two tags is the forum's smiley.
        {QStringLiteral(">J<"), QStringLiteral("> :-)<")},
    };
    for (const auto& [from, to] : replacements)
        t = ReplaceAll(t, from, to);
    t = CleanUp(t);
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

QString Subject(const QString& page) {
    return DecodeEntities(GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
}

} // namespace

QString ParsePLMK(const QString& page, const QString& field) {
    return CutField(page, field, {Subject, Author, Email, Reply, Date, Text});
}

} // namespace quellary
