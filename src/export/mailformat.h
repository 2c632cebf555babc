#pragma once
// The pieces of a mail's text: base64, RFC 2047 encoded words, header text
// and addresses. The ones used for every line or every few bytes are here
// so that the mail writer's loops keep them inline.

#include "export/exportbuffer.h"

#include <QtGlobal>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellary::exporting {

inline constexpr char Base64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline constexpr size_t base64Size(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// The two digits of every twelve bits.
inline constexpr auto Base64Pairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {Base64Digits[i >> 6], Base64Digits[i & 63]};
    return pairs;
}();

// Writes the base64 of `bytes` at `p` (base64Size bytes); the end.
inline char* base64(char* p, std::string_view bytes) {
    const auto* b = reinterpret_cast<const uchar*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3, p += 4) {
        const unsigned v = unsigned(b[i]) << 16 | unsigned(b[i + 1]) << 8 | unsigned(b[i + 2]);
        std::memcpy(p, Base64Pairs[v >> 12].data(), 2);
        std::memcpy(p + 2, Base64Pairs[v & 0xFFF].data(), 2);
    }
    if (const size_t rest = n - i; rest > 0) {
        const unsigned v = unsigned(b[i]) << 16 | (rest > 1 ? unsigned(b[i + 1]) << 8 : 0u);
        p[0] = Base64Digits[v >> 18];
        p[1] = Base64Digits[(v >> 12) & 63];
        p[2] = rest > 1 ? Base64Digits[(v >> 6) & 63] : '=';
        p[3] = '=';
        p += 4;
    }
    return p;
}

inline void appendBase64(OutBuffer& out, std::string_view bytes) {
    out.end(base64(out.room(base64Size(bytes.size())), bytes));
}

// The first CR, LF or NUL of `s` from `from` on, or its size.
inline size_t findBreakOrNul(std::string_view s, size_t from) {
    const char* p = s.data();
    size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned hits = unsigned(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul))));
        if (hits != 0)
            return i + size_t(std::countr_zero(hits));
    }
#endif
    for (; i < s.size(); ++i)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return i;
    return s.size();
}

// A header value that may stand as it is: printable ASCII without a space at
// either end, nothing that reads as an encoded word, and not too long a line.
inline bool plainHeaderText(std::string_view s) {
    if (s.size() > 900 || (!s.empty() && (s.front() == ' ' || s.back() == ' ')))
        return false;
    for (const char c : s)
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            return false;
    return s.find("=?") == std::string_view::npos;
}

// `s` as RFC 2047 encoded words of UTF-8, each on a line of its own after the
// first; no character is split between two words.
void appendEncodedWords(OutBuffer& out, std::string_view s);

inline void appendHeaderText(OutBuffer& out, std::string_view s) {
    if (plainHeaderText(s))
        out += s;
    else
        appendEncodedWords(out, s);
}

// An address a mail reader takes as it is: local@domain, both dot-atoms, a
// host name for the domain.
bool plainAddress(std::string_view s);

} // namespace quellary::exporting
