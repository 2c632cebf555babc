/*
 * Turns archive rows into HTML appended to an OutBuffer. The head goes out once, then a block for
 * each row, and every stored text passes through one escaping step before it reaches the buffer.
 * Nothing is kept between calls: parent and depth come from the caller, and blocks appear in the
 * order they are written. Neither writer closes body or html, so that is left to the caller.
 */
#include "export/archivehtml.h"

#include <QByteArray>
#include <algorithm>
#include <optional>
#include <string_view>

namespace quellary::exporting {

namespace {

// Text for the page: escaped, with what no XML reader accepts as U+FFFD, so
// that the page is well-formed XML as well as HTML.
QString htmlText(const std::optional<std::string_view>& bytes) {
    if (!bytes)
        return {};
    // Bytes that are not valid UTF-8 already become U+FFFD here, before the loop looks at single
    // characters.
    const QString s = QString::fromUtf8(bytes->data(), qsizetype(bytes->size()));
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // A whole pair is copied in one step: U+1F600 is D83D DE00, and DE00 met alone on the next
        // turn would be replaced as a lone surrogate.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out += s[i];
            out += s[++i];
        } else if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE ||
                   c == 0xFFFF || QChar::isSurrogate(c)) {
            out += QChar(0xFFFD);
        } else if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else if (c == u'"') {
            out += QStringLiteral("&quot;");
        } else {
            out += s[i];
        }
    }
    return out;
}

void put(OutBuffer& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// The temporary std::string made from the title lives until the whole put call ends, so the view
// handed to htmlText stays valid.
void writeHtmlHead(OutBuffer& out, const QString& title) {
    put(out,
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"UTF-8\"/>\n"
                       "<title>") +
            htmlText(std::string_view(title.toUtf8().toStdString())) +
            QStringLiteral("</title>\n<style>\nbody { font-family: sans-serif; margin: 1em 2em; }\n"
                           ".message { border-left: 1px solid #ccc; padding-left: 0.5em; }\n"
                           ".head { background: #eef; padding: 0.2em 0.5em; }\n"
                           ".subject { font-weight: bold; }\n"
                           ".text { white-space: pre-wrap; margin: 0.3em 0.5em 0.8em; }\n"
                           "</style>\n</head>\n<body>\n"));
}

void writeHtmlMessage(OutBuffer& out, const Row& r, qint32 parent, int depth) {
    const QString number = QString::number(r.number);
    QString email = htmlText(r.email);
    if (!email.isEmpty())
        email =
            QStringLiteral(" <span class=\"email\">&lt;") + email + QStringLiteral("&gt;</span>");
    QString reply;
    // Parent 12 fills both %1 and links to #m12, the id that message 12's own block carries.
    if (parent > 0)
        reply = QStringLiteral(", <span class=\"reply\">ответ на <a href=\"#m%1\">%1</a></span>")
                    .arg(parent);
    // Each level adds 1.5em up to 40 levels: depth 3 gives 4.5em, depth 40 and beyond 60em, so a
    // deep thread keeps a bounded margin. Depth 0 writes no style.
    put(out, QStringLiteral("<div class=\"message\" id=\"m") + number + QLatin1Char('"') +
                 (depth > 0 ? QStringLiteral(" style=\"margin-left: ") +
                                  QString::number(double(std::min(depth, 40)) * 1.5) +
                                  QStringLiteral("em\"")
                            : QString()) +
                 QStringLiteral("><div class=\"head\"><span class=\"number\">") + number +
                 QStringLiteral("</span> <span class=\"subject\">") + htmlText(r.subject) +
                 QStringLiteral("</span> — <span class=\"author\">") + htmlText(r.author) +
                 QStringLiteral("</span>") + email + QStringLiteral(", <span class=\"date\">") +
                 htmlText(r.date) + QStringLiteral("</span>") + reply +
                 QStringLiteral("</div>\n<div class=\"text\">") + htmlText(r.text) +
                 QStringLiteral("</div>\n</div>\n"));
}

} // namespace quellary::exporting
