#pragma once
// Letter-case-insensitive text comparison for SQLite connections. SQLite's own
// LIKE and NOCASE fold only ASCII letters; an archive holds Russian text, so
// the connection gets a "like" function and a "UNOCASE" collation that fold
// every letter by Unicode simple case folding.

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quellary {

// Decodes one code point at `p`, advancing it; a malformed byte reads as itself
// (a value above the Unicode range, so it only ever matches the same byte).
inline char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
    const unsigned char b = *p++;
    if (b < 0x80)
        return b;
    int extra;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        return 0x110000u + b;
    }
    if (end - p < extra)
        return 0x110000u + b;
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0x110000u + b;
        c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return c;
}

// Replaces "like" (2 and 3 arguments) and adds the collation "UNOCASE".
void RegisterUnicodeCaseFunctions(sqlite3* db);

// The matcher behind "like": `pattern` with '%' (any run) and '_' (one
// character), `escape` (0 for none) making the next character literal. Both
// texts are UTF-8; letters match in either case.
bool UnicodeLike(std::string_view pattern, std::string_view text, char32_t escape = 0);

// Every code point that folds to the same as `c` (`c` among them), ascending.
std::vector<char32_t> CaseVariants(char32_t c);

// Every byte sequence DecodeUtf8 reads whole as `c`: its UTF-8 form and the
// longer (overlong) forms, shortest first.
std::vector<std::string> Utf8Forms(char32_t c);

// Three-way comparison of two UTF-8 texts with letter case folded.
int UnicodeCompareNoCase(std::string_view a, std::string_view b);

} // namespace quellary
