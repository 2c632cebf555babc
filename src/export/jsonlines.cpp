#include "export/jsonlines.h"

#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellary::exporting {

namespace {

// One character of a JSON string at `s[i]`, written at `p` (at most 6
// bytes): ASCII escaped where JSON needs it, a well-formed UTF-8 sequence as
// it is, any other byte as U+FFFD. Returns the position after it.
size_t jsonCharacter(std::string_view s, size_t i, char*& p) {
    constexpr char Hex[] = "0123456789abcdef";
    const uchar c = uchar(s[i]);
    if (c < 0x80) {
        char escape = 0;
        switch (c) {
        case '"':
            escape = '"';
            break;
        case '\\':
            escape = '\\';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\r':
            escape = 'r';
            break;
        case '\t':
            escape = 't';
            break;
        default:
            if (c >= 0x20) {
                *p++ = char(c);
                return i + 1;
            }
            std::memcpy(p, "\\u00", 4);
            p[4] = Hex[c >> 4];
            p[5] = Hex[c & 15];
            p += 6;
            return i + 1;
        }
        p[0] = '\\';
        p[1] = escape;
        p += 2;
        return i + 1;
    }
    // A multibyte sequence: checked as QString would decode it.
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k)
        ok = (uchar(s[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
        const uchar c1 = uchar(s[i + 1]);
        ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) && !(c == 0xF0 && c1 < 0x90) &&
             !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
        std::memcpy(p, "\xEF\xBF\xBD", 3);
        p += 3;
        return i + 1;
    }
    std::memcpy(p, s.data() + i, n);
    p += n;
    return i + n;
}

// JSON text of UTF-8 bytes: a byte that starts no valid sequence becomes
// U+FFFD, so the line is always valid UTF-8.
//
// Sixteen bytes are looked at together: printable ASCII other than '"' and
// '\\', and two-byte sequences (the Cyrillic letters), are copied as they
// are up to the first byte that is anything else or breaks a sequence, and
// that one character goes through jsonCharacter. A two-byte sequence may
// straddle two blocks.
void appendJsonString(OutBuffer& out, std::string_view s) {
    // Room for a block, one character after it and the closing quote.
    constexpr size_t Room = 16 + 6 + 1;
    char* p = out.room(Room + 2);
    *p++ = '"';
    size_t i = 0;
#if defined(__SSE2__)
    const char* bytes = s.data();
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\'), leadLow = _mm_set1_epi8(char(0xC1)),
                  leadHigh = _mm_set1_epi8(char(0xE0)), contEnd = _mm_set1_epi8(char(0xC0));
    unsigned carry = 0;
    while (i < s.size()) {
        if (out.capacityLeft(p) < Room)
            p = out.room(p, Room);
        __m128i v;
        size_t count = s.size() - i;
        if (count >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            count = 16;
        } else {
            // The last bytes, filled up with spaces, which need nothing.
            alignas(16) char tail[16];
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, bytes + i, count);
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        // As signed bytes: ASCII is 0..127, a continuation byte -128..-65, a
        // two-byte lead (0xC2..0xDF) -62..-33.
        const unsigned high = unsigned(_mm_movemask_epi8(v));
        const unsigned belowSpace = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, space)));
        const unsigned special =
            (belowSpace & ~high) | unsigned(_mm_movemask_epi8(_mm_or_si128(
                                       _mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        const unsigned cont = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, contEnd)));
        const unsigned lead = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(v, leadLow), _mm_cmplt_epi8(v, leadHigh))));
        const unsigned other = high & ~cont & ~lead;
        // Every continuation byte must follow a lead and every lead be
        // followed by one; `carry`: the block before ended with a lead.
        const unsigned bad = special | other | (cont ^ ((lead << 1 | carry) & 0xFFFF));
        if (bad == 0) [[likely]] {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            p += count;
            i += count;
            carry = lead >> 15;
            continue;
        }
        size_t plain = size_t(std::countr_zero(bad));
        if (plain == 0 && carry != 0) {
            // The lead before has no continuation: it is taken back.
            --p;
            --i;
        } else {
            // Up to the bad byte, but for a lead just before it.
            plain -= (lead << 1 >> plain) & 1;
            plain = std::min(plain, count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            p += plain;
            i += plain;
        }
        carry = 0;
        if (i < s.size())
            i = jsonCharacter(s, i, p);
    }
    if (carry != 0) {
        // The text ends with a lead.
        --p;
        i = jsonCharacter(s, i - 1, p);
    }
#else
    while (i < s.size()) {
        if (out.capacityLeft(p) < Room)
            p = out.room(p, Room);
        i = jsonCharacter(s, i, p);
    }
#endif
    *p++ = '"';
    out.end(p);
}

void appendJsonField(OutBuffer& out, const char* name,
                     const std::optional<std::string_view>& value) {
    out += ",\"";
    out += name;
    out += "\":";
    if (value)
        appendJsonString(out, *value);
    else
        out += "null";
}

} // namespace

void writeJsonLine(OutBuffer& out, const Row& r) {
    out += "{\"number\":";
    appendNumber(out, r.number);
    out += ",\"replyTo\":";
    appendNumber(out, r.replyTo);
    appendJsonField(out, "subject", r.subject);
    out += ",\"date\":";
    if (!r.date) {
        out += "null";
    } else if (r.date->size() == 19 && (*r.date)[10] == ' ') {
        // ISO 8601: the stored text with "T" between the day and the time.
        out += '"';
        out += r.date->substr(0, 10);
        out += 'T';
        out += r.date->substr(11);
        out += '"';
    } else {
        appendJsonString(out, *r.date);
    }
    appendJsonField(out, "author", r.author);
    appendJsonField(out, "email", r.email);
    appendJsonField(out, "text", r.text);
    appendJsonField(out, "picture", r.picture);
    out += "}\n";
}

} // namespace quellary::exporting
