#include "download/configured/parsezavlin.h"

#include "download/configured/fieldtext.h"
#include "download/configured/parseplmk.h"
#include "text/textutil.h"

#include <utility>

namespace quellary {

using namespace configured;

namespace {

const QString CrLf = QStringLiteral("\r\n");

QString Text(const QString& page) {
    QString t = GetBetween(page, QStringLiteral("<DD>"), QStringLiteral("</div>"));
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
        {QStringLiteral("Ответы и комментарии:"), QString()},
        {QStringLiteral("<A href="), QStringLiteral(" href=")},
        {QStringLiteral("</A>"), QString()},
    };
    for (const auto& [from, to] : replacements)
        t = ReplaceAll(t, from, to);
    t = CleanUp(t);
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

} // namespace

QString ParseZAVLIN(const QString& page, const QString& field) {
    if (field == QStringLiteral("Текст"))
        return Text(page);
    return ParsePLMK(page, field);
}

} // namespace quellary
