#include "archive/unicodecase.h"

#include "text/casefold.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellary {

namespace {

inline char32_t fold(char32_t c) {
    return FoldCase(c);
}

void foldCodePoints(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end)
        out.push_back(fold(DecodeUtf8(p, end)));
}

constexpr char32_t AnyRun = 0xFFFFFFFFu; // '%'
constexpr char32_t AnyOne = 0xFFFFFFFEu; // '_'

// The characters that fold to each folded character of the Basic Multilingual
// Plane (no character outside it folds into it): the inverse of FoldCase.
class FoldClasses {
public:
    FoldClasses() : start_(0x10001, 0), members_(0x10000) {
        for (char32_t c = 0; c < 0x10000; ++c)
            ++start_[fold(c) + 1];
        for (std::size_t i = 1; i < start_.size(); ++i)
            start_[i] += start_[i - 1];
        std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
        for (char32_t c = 0; c < 0x10000; ++c)
            members_[next[fold(c)]++] = static_cast<char16_t>(c);
    }
    // The characters folding to `folded`, a folded character below U+10000.
    std::pair<const char16_t*, const char16_t*> of(char32_t folded) const {
        return {members_.data() + start_[folded], members_.data() + start_[folded + 1]};
    }

private:
    std::vector<std::uint32_t> start_;
    std::vector<char16_t> members_;
};

const FoldClasses& foldClasses() {
    static const FoldClasses classes;
    return classes;
}

// One part of a pattern between two '%': folded characters and '_', looked for
// at the places where the text holds a character folding to its first character
// (its anchor). A place is found by the last byte of that character, which is
// the same byte in any of the encodings the decoder reads: the character itself
// below U+0080, 0x80 + its low six bits in every longer (even overlong) form.
struct Segment {
    std::vector<char32_t> items; // folded characters and AnyOne
    std::size_t leadingAny = 0;  // the '_' before the anchor
    bool anchored = false;       // false: the segment is only '_'
    std::array<bool, 256> lastByte{};
    std::vector<unsigned char> lastBytes; // the same as a list
};

// A compiled pattern: when it begins and ends with '%', its segments are found
// one after the other, each as early as it can be (which is exact for parts
// that may float); any other pattern is matched by backtracking over the folded
// code points.
struct CompiledPattern {
    std::vector<char32_t> tokens; // folded code points and the two wildcards
    bool floating = false;
    std::vector<Segment> segments;
};

bool makeSegment(std::vector<char32_t>::const_iterator begin,
                 std::vector<char32_t>::const_iterator end, Segment& segment) {
    segment.items.assign(begin, end);
    const auto& items = segment.items;
    while (segment.leadingAny < items.size() && items[segment.leadingAny] == AnyOne)
        ++segment.leadingAny;
    if (segment.leadingAny == items.size())
        return true;
    const char32_t anchor = items[segment.leadingAny];
    if (anchor >= 0x10000)
        return false; // outside the plane, or a malformed byte: left to backtracking
    segment.anchored = true;
    auto [m, mEnd] = foldClasses().of(anchor);
    for (; m != mEnd; ++m) {
        const char16_t c = *m;
        if (c < 0x80)
            segment.lastByte[c] = true;
        segment.lastByte[0x80 | (c & 0x3F)] = true;
    }
    for (int b = 0; b < 256; ++b)
        if (segment.lastByte[b])
            segment.lastBytes.push_back(static_cast<unsigned char>(b));
    return true;
}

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
            if (cp.tokens.empty() || cp.tokens.back() != AnyRun)
                cp.tokens.push_back(AnyRun);
        } else if (c == '_') {
            cp.tokens.push_back(AnyOne);
        } else {
            cp.tokens.push_back(c);
        }
    }
    const auto& t = cp.tokens;
    if (t.empty() || t.front() != AnyRun || t.back() != AnyRun)
        return cp;
    for (auto it = t.begin() + 1; it < t.end() - 1;) {
        const auto stop = std::find(it, t.end() - 1, AnyRun);
        cp.segments.emplace_back();
        if (!makeSegment(it, stop, cp.segments.back())) {
            cp.segments.clear();
            return cp;
        }
        it = stop + 1;
    }
    cp.floating = true;
    return cp;
}

// Wildcard matching with backtracking to the last '%': linear for the usual
// patterns, never recursive.
bool matchTokens(const std::vector<char32_t>& pat, const std::vector<char32_t>& txt) {
    size_t p = 0, t = 0, starP = SIZE_MAX, starT = 0;
    while (t < txt.size()) {
        if (p < pat.size() && pat[p] == AnyRun) {
            starP = p++;
            starT = t;
        } else if (p < pat.size() && (pat[p] == AnyOne || pat[p] == txt[t])) {
            ++p;
            ++t;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == AnyRun)
        ++p;
    return p == pat.size();
}

inline bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Whether the segment matches with its anchor ending at `last`, a byte of the
// text no earlier than `from` (where a character starts); on success `end` of
// the match. The character holding `last` starts at the nearest byte before it
// that is not a continuation byte, if the decoder takes it up to `last`;
// otherwise `last` is a stray byte of its own.
inline const unsigned char* tryAnchor(const Segment& seg, const unsigned char* from,
                                      const unsigned char* last, const unsigned char* end) {
    const unsigned char* start = last;
    if (isContinuation(*last)) {
        const unsigned char* lowest = last - from > 3 ? last - 3 : from;
        do {
            if (start == lowest)
                return nullptr; // a stray byte, which no folded character equals
            --start;
        } while (isContinuation(*start));
    }
    const unsigned char* p = start;
    if (fold(DecodeUtf8(p, end)) != seg.items[seg.leadingAny] || p != last + 1)
        return nullptr;
    for (std::size_t i = seg.leadingAny + 1; i < seg.items.size(); ++i) {
        if (p == end)
            return nullptr;
        const char32_t c = DecodeUtf8(p, end);
        if (seg.items[i] != AnyOne && fold(c) != seg.items[i])
            return nullptr;
    }
    return p;
}

// The candidates for the anchor's last byte, sixteen bytes at a time for a
// segment with N such bytes (N = 0: any number, a byte at a time).
template <int N>
const unsigned char* findAnchored(const Segment& seg, const unsigned char* from,
                                  const unsigned char* end) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    if constexpr (N > 0) {
        __m128i wanted[N];
        for (int i = 0; i < N; ++i)
            wanted[i] = _mm_set1_epi8(static_cast<char>(seg.lastBytes[i]));
        for (; end - p >= 16; p += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = _mm_cmpeq_epi8(block, wanted[0]);
            for (int i = 1; i < N; ++i)
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, wanted[i]));
            for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask;
                 mask &= mask - 1)
                if (const unsigned char* found = tryAnchor(seg, from, p + __builtin_ctz(mask), end))
                    return found;
        }
    }
#endif
    for (; p < end; ++p)
        if (seg.lastByte[*p])
            if (const unsigned char* found = tryAnchor(seg, from, p, end))
                return found;
    return nullptr;
}

// The end of the earliest match of the segment at or after `from`, or nullptr.
const unsigned char* findSegment(const Segment& seg, const unsigned char* from,
                                 const unsigned char* end) {
    for (std::size_t i = 0; i < seg.leadingAny; ++i) {
        if (from == end)
            return nullptr;
        DecodeUtf8(from, end);
    }
    if (!seg.anchored)
        return from;
    switch (seg.lastBytes.size()) {
    case 1:
        return findAnchored<1>(seg, from, end);
    case 2:
        return findAnchored<2>(seg, from, end);
    case 3:
        return findAnchored<3>(seg, from, end);
    case 4:
        return findAnchored<4>(seg, from, end);
    case 5:
        return findAnchored<5>(seg, from, end);
    case 6:
        return findAnchored<6>(seg, from, end);
    default:
        return findAnchored<0>(seg, from, end);
    }
}

bool matchCompiled(const CompiledPattern& cp, std::string_view text) {
    if (cp.floating) {
        auto p = reinterpret_cast<const unsigned char*>(text.data());
        const auto end = p + text.size();
        for (const Segment& seg : cp.segments)
            if (!(p = findSegment(seg, p, end)))
                return false;
        return true;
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
        if (p == end || (DecodeUtf8(p, end), p != end)) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        p = reinterpret_cast<const unsigned char*>(e.data());
        escape = DecodeUtf8(p, end);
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

std::vector<char32_t> CaseVariants(char32_t c) {
    const char32_t folded = fold(c);
    std::vector<char32_t> variants;
    if (folded < 0x10000) {
        // No character outside the plane folds into it.
        auto [m, mEnd] = foldClasses().of(folded);
        variants.assign(m, mEnd);
    } else {
        for (char32_t x = 0x10000; x <= 0x10FFFF; ++x)
            if (fold(x) == folded)
                variants.push_back(x);
        if (variants.empty())
            variants.push_back(c); // beyond the Unicode range: only itself
    }
    return variants;
}

std::vector<std::string> Utf8Forms(char32_t c) {
    std::vector<std::string> forms;
    if (c < 0x80)
        forms.push_back(std::string(1, char(c)));
    for (int extra = 1; extra <= 3; ++extra) {
        if (c >= (char32_t(1) << (6 * extra + 6 - extra)))
            continue; // more bits than the lead byte and its followers hold
        std::string form(std::size_t(extra) + 1, '\0');
        static constexpr unsigned char lead[] = {0, 0xC0, 0xE0, 0xF0};
        form[0] = char(lead[extra] | (c >> (6 * extra)));
        for (int i = 1; i <= extra; ++i)
            form[std::size_t(i)] = char(0x80 | ((c >> (6 * (extra - i))) & 0x3F));
        forms.push_back(std::move(form));
    }
    return forms;
}

int UnicodeCompareNoCase(std::string_view a, std::string_view b) {
    auto pa = reinterpret_cast<const unsigned char*>(a.data());
    auto pb = reinterpret_cast<const unsigned char*>(b.data());
    const auto ea = pa + a.size(), eb = pb + b.size();
    while (pa < ea && pb < eb) {
        const char32_t ca = fold(DecodeUtf8(pa, ea)), cb = fold(DecodeUtf8(pb, eb));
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
