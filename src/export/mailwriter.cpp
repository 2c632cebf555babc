/*
 * Turns a record into one mail: an optional mbox separator, the headers, a blank line and the
 * body. The stored date is parsed once and serves the separator, the Date header and the offset
 * lookup, while the key goes into the separator, the message ids and the fallback address. The
 * body is first tried as plain lines straight into the output buffer; when the text does not allow
 * that, the buffer is cut back and the body written in base64.
 */
#include "export/mailwriter.h"

#include "export/mailformat.h"

#include <QDate>
#include <cstdlib>

namespace quellary::exporting {

namespace {
// "HH:MM:SS", as both the mbox separator and the Date header give it.
void appendClock(OutBuffer& out, const StoredDate& d) {
    appendTwo(out, d.hour);
    out += ':';
    appendTwo(out, d.minute);
    out += ':';
    appendTwo(out, d.second);
}
} // namespace

void MailWriter::write(OutBuffer& out, const Row& r, const std::vector<qint32>& ancestors) {
    const StoredDate d = r.date ? parseStoredDate(*r.date) : StoredDate{};
    if (mbox_) {
        out += "From quellary@";
        out += key_;
        out += ' ';
        if (d.valid) {
            // dayOfWeek() counts from 1 for Monday, so Monday takes index 0. For an invalid date
            // it returns 0, which would index far outside the table, hence the d.valid check
            // first.
            out += WeekDays[size_t(QDate(d.year, d.month, d.day).dayOfWeek() - 1)];
            out += ' ';
            out += Months[size_t(d.month - 1)];
            out += ' ';
            out += d.day < 10 ? ' ' : char('0' + d.day / 10);
            out += char('0' + d.day % 10);
            out += ' ';
            appendClock(out, d);
            out += ' ';
            appendNumber(out, d.year);
        } else {
            out += "Thu Jan  1 00:00:00 1970";
        }
        out += '\n';
    }
    out += "Message-ID: ";
    messageId(out, r.number);
    out += '\n';
    if (d.valid) {
        out += "Date: ";
        out += WeekDays[size_t(QDate(d.year, d.month, d.day).dayOfWeek() - 1)];
        out += ", ";
        appendTwo(out, d.day);
        out += ' ';
        out += Months[size_t(d.month - 1)];
        out += ' ';
        appendNumber(out, d.year);
        out += ' ';
        appendClock(out, d);
        const int offset = offsets_.minutes(d);
        // The sign is written apart from the digits because the division loses it below an hour:
        // -30 / 60 is 0.
        out += offset < 0 ? " -" : " +";
        appendTwo(out, std::abs(offset) / 60);
        appendTwo(out, std::abs(offset) % 60);
        out += '\n';
    }
    out += "From: ";
    const std::string_view author = r.author.value_or(std::string_view());
    const std::string_view email = r.email.value_or(std::string_view());
    if (!author.empty()) {
        // Only a plain name is put in quotes; RFC 2047 does not allow encoded words inside a
        // quoted string, so those stand bare.
        if (plainHeaderText(author)) {
            out += '"';
            for (const char c : author) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        } else {
            appendEncodedWords(out, author);
        }
        out += ' ';
    }
    out += '<';
    const bool address = plainAddress(email);
    if (address) {
        out += email;
    } else {
        out += "unknown@";
        out += key_;
        out += ".invalid";
    }
    out += ">\n";
    if (!address && !email.empty()) {
        out += "X-Author-Mail: ";
        appendHeaderText(out, email);
        out += '\n';
    }
    out += "Subject: ";
    appendHeaderText(out, r.subject.value_or(std::string_view()));
    out += '\n';
    if (!ancestors.empty()) {
        out += "In-Reply-To: ";
        messageId(out, ancestors.back());
        out += "\nReferences: ";
        for (size_t i = 0; i < ancestors.size(); ++i) {
            if (i > 0)
                out += "\n ";
            messageId(out, ancestors[i]);
        }
        out += '\n';
    }
    out += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n";
    const std::string_view text = r.text.value_or(std::string_view());
    out += "Content-Transfer-Encoding: ";
    // The mark sits just before the encoding's name, so truncating to it removes "8bit", the blank
    // line and the body lines already written.
    const size_t encoding = out.size();
    if (!appendLines(out, text)) {
        out.truncate(encoding);
        out += "base64\n\n";
        // Lines of 76 digits: 57 bytes each.
        const size_t whole = text.size() / 57, rest = text.size() % 57;
        // A full line takes 76 digits and a line feed: 120 bytes need 2 * 77, plus 8 + 1 for the 6
        // left over, 163 in all.
        char* p = out.room(whole * 77 + (rest > 0 ? base64Size(rest) + 1 : 0));
        for (size_t from = 0; from < text.size(); from += 57) {
            p = base64(p, text.substr(from, 57));
            *p++ = '\n';
        }
        out.end(p);
    }
}

bool MailWriter::appendLines(OutBuffer& out, std::string_view text) const {
    out += "8bit\n\n";
    for (size_t from = 0;;) {
        const size_t end = findBreakOrNul(text, from);
        if (end - from > 998)
            return false;
        if (mbox_ && from < text.size() && (text[from] == '>' || text[from] == 'F')) {
            // mboxrd: a line that reads as ">*From " gets one more '>'.
            const size_t quotes = text.find_first_not_of('>', from);
            // A line's break is no '>', so the search stays within this line. ">From x" becomes
            // ">>From x".
            if (quotes != std::string_view::npos && text.substr(quotes, 5) == "From ")
                out += '>';
        }
        out.append(text.data() + from, end - from);
        out += '\n';
        if (end == text.size())
            return true;
        if (text[end] != '\r' || end + 1 >= text.size() || text[end + 1] != '\n')
            return false;
        // After a final CR LF `from` equals the size, and one more round writes an empty line:
        // "a\r\n" comes out as "a\n\n".
        from = end + 2;
    }
}

} // namespace quellary::exporting
