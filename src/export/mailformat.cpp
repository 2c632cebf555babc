#include "export/mailformat.h"

#include <algorithm>

namespace quellary::exporting {

namespace {

// The length of the UTF-8 sequence starting at `i`, never past the end and
// never splitting what a reader would take for one character.
size_t utf8Step(std::string_view s, size_t i) {
    const uchar c = uchar(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    n = std::min(n, s.size() - i);
    for (size_t k = 1; k < n; ++k)
        if ((uchar(s[i + k]) & 0xC0) != 0x80)
            return k;
    return n;
}

bool atext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// A dot-atom of `allowed` characters: no empty part.
template <typename Allowed> bool dotAtom(std::string_view s, Allowed allowed) {
    if (s.empty() || s.front() == '.' || s.back() == '.')
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.')
                return false;
        } else if (!allowed(s[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

void appendEncodedWords(OutBuffer& out, std::string_view s) {
    constexpr size_t WordBytes = 45; // 60 base64 digits: a word of 72 characters
    bool first = true;
    for (size_t from = 0; from < s.size() || first;) {
        // The word ends at the last character's end that fits. A byte that
        // is no continuation starts a character; so does each continuation
        // after a whole sequence (a stray one stands alone).
        size_t to = s.size();
        if (s.size() - from > WordBytes) {
            const size_t limit = from + WordBytes;
            size_t start = limit;
            while (start > from && (uchar(s[start]) & 0xC0) == 0x80)
                --start;
            to = start + utf8Step(s, start) <= limit ? limit : start;
        }
        if (!first)
            out += "\n ";
        out += "=?UTF-8?B?";
        appendBase64(out, s.substr(from, to - from));
        out += "?=";
        first = false;
        from = to;
    }
}

bool plainAddress(std::string_view s) {
    const size_t at = s.find('@');
    if (s.size() > 254 || at == std::string_view::npos)
        return false;
    const auto host = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    };
    return dotAtom(s.substr(0, at), atext) && dotAtom(s.substr(at + 1), host);
}

} // namespace quellary::exporting
