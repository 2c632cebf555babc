#include "archive/unicodecase.h"

#include "text/casefold.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quellary {

namespace {

inline char32_t fold(char32_t c) {
    return FoldCase(c);
}

// Decodes one code point at `p`, advancing it; a malformed byte reads as itself
// (a value above the Unicode range, so it only ever matches the same byte).
inline char32_t decode(const unsigned char*& p, const unsigned char* end) {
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

inline void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(c - 0x110000u); // a malformed byte, kept as it was
    }
}

// The folded UTF-8 form of a text.
void foldUtf8(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        // Runs of ASCII without capitals are copied as they are.
        const unsigned char* run = p;
        while (run < end && *run < 0x80 && !(*run >= 'A' && *run <= 'Z'))
            ++run;
        if (run != p) {
            out.append(reinterpret_cast<const char*>(p), run - p);
            p = run;
            continue;
        }
        encode(fold(decode(p, end)), out);
    }
}

void foldCodePoints(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end)
        out.push_back(fold(decode(p, end)));
}

// A compiled pattern: either "%literal%" (answered by a substring search of the
// folded text) or a general sequence of literals and wildcards.
struct CompiledPattern {
    enum Token : char32_t { AnyRun = 0xFFFFFFFFu, AnyOne = 0xFFFFFFFEu };
    bool containsOnly = false;
    std::string literal;          // folded UTF-8, when containsOnly
    std::vector<char32_t> tokens; // folded code points and the two wildcards
};

CompiledPattern compile(std::string_view pattern, char32_t escape) {
    CompiledPattern cp;
    std::vector<char32_t> raw;
    foldCodePoints(pattern, raw);
    const char32_t foldedEscape = escape ? fold(escape) : 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char32_t c = raw[i];
        if (foldedEscape && c == foldedEscape && i + 1 < raw.size()) {
            cp.tokens.push_back(raw[++i]);
        } else if (c == '%') {
            if (cp.tokens.empty() || cp.tokens.back() != CompiledPattern::AnyRun)
                cp.tokens.push_back(CompiledPattern::AnyRun);
        } else if (c == '_') {
            cp.tokens.push_back(CompiledPattern::AnyOne);
        } else {
            cp.tokens.push_back(c);
        }
    }
    const auto& t = cp.tokens;
    if (t.size() >= 3 && t.front() == CompiledPattern::AnyRun &&
        t.back() == CompiledPattern::AnyRun &&
        std::none_of(t.begin() + 1, t.end() - 1, [](char32_t c) {
            return c == CompiledPattern::AnyRun || c == CompiledPattern::AnyOne;
        })) {
        cp.containsOnly = true;
        for (auto it = t.begin() + 1; it != t.end() - 1; ++it)
            encode(*it, cp.literal);
    }
    return cp;
}

// Wildcard matching with backtracking to the last '%': linear for the usual
// patterns, never recursive.
bool matchTokens(const std::vector<char32_t>& pat, const std::vector<char32_t>& txt) {
    size_t p = 0, t = 0, starP = SIZE_MAX, starT = 0;
    while (t < txt.size()) {
        if (p < pat.size() && pat[p] == CompiledPattern::AnyRun) {
            starP = p++;
            starT = t;
        } else if (p < pat.size() && (pat[p] == CompiledPattern::AnyOne || pat[p] == txt[t])) {
            ++p;
            ++t;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == CompiledPattern::AnyRun)
        ++p;
    return p == pat.size();
}

bool matchCompiled(const CompiledPattern& cp, std::string_view text) {
    if (cp.containsOnly) {
        thread_local std::string folded;
        foldUtf8(text, folded);
        return memmem(folded.data(), folded.size(), cp.literal.data(), cp.literal.size()) !=
               nullptr;
    }
    thread_local std::vector<char32_t> folded;
    foldCodePoints(text, folded);
    return matchTokens(cp.tokens, folded);
}

std::string_view textArg(sqlite3_value* v) {
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))};
}

void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return; // NULL LIKE anything is NULL
    char32_t escape = 0;
    if (argc == 3) {
        std::string_view e = textArg(argv[2]);
        auto p = reinterpret_cast<const unsigned char*>(e.data());
        const auto end = p + e.size();
        if (p == end || (decode(p, end), p != end)) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        p = reinterpret_cast<const unsigned char*>(e.data());
        escape = decode(p, end);
    }
    // The pattern is usually the same bound parameter for every row: compile it once.
    auto* cp = static_cast<CompiledPattern*>(sqlite3_get_auxdata(ctx, 0));
    if (!cp || argc == 3) {
        cp = new CompiledPattern(compile(textArg(argv[0]), escape));
        const bool match = matchCompiled(*cp, textArg(argv[1]));
        sqlite3_set_auxdata(ctx, 0, cp, [](void* p) { delete static_cast<CompiledPattern*>(p); });
        sqlite3_result_int(ctx, match ? 1 : 0);
        return;
    }
    sqlite3_result_int(ctx, matchCompiled(*cp, textArg(argv[1])) ? 1 : 0);
}

int collateNoCase(void*, int na, const void* a, int nb, const void* b) {
    return UnicodeCompareNoCase({static_cast<const char*>(a), static_cast<size_t>(na)},
                                {static_cast<const char*>(b), static_cast<size_t>(nb)});
}

} // namespace

bool UnicodeLike(std::string_view pattern, std::string_view text, char32_t escape) {
    return matchCompiled(compile(pattern, escape), text);
}

int UnicodeCompareNoCase(std::string_view a, std::string_view b) {
    auto pa = reinterpret_cast<const unsigned char*>(a.data());
    auto pb = reinterpret_cast<const unsigned char*>(b.data());
    const auto ea = pa + a.size(), eb = pb + b.size();
    while (pa < ea && pb < eb) {
        const char32_t ca = fold(decode(pa, ea)), cb = fold(decode(pb, eb));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (pa < ea)
        return 1;
    if (pb < eb)
        return -1;
    return 0;
}

void RegisterUnicodeCaseFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_collation_v2(db, "UNOCASE", SQLITE_UTF8, nullptr, collateNoCase, nullptr);
}

} // namespace quellary
