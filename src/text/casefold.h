#pragma once
// Letter case folding for comparisons that ignore case, Latin and Cyrillic
// alike: a table over the Basic Multilingual Plane, built once at start-up, so
// that the hot loops (search, sorting a tree) fold with one look-up.

#include <QStringView>

namespace quellary {

namespace detail {
extern const char16_t* const bmpCaseFold;
char32_t foldOutsideBmp(char32_t c);
} // namespace detail

// Simple case folding of one code point.
inline char32_t FoldCase(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c < 0x10000)
        return detail::bmpCaseFold[c];
    return detail::foldOutsideBmp(c);
}

// Three-way comparison of two texts with every UTF-16 unit folded (what
// QString::compare with Qt::CaseInsensitive gives, at a table look-up a unit).
int CompareNoCase(QStringView a, QStringView b);

} // namespace quellary
