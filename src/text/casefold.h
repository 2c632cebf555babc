#pragma once
// Letter case folding for comparisons that ignore case, Latin and Cyrillic
// alike: a table over the Basic Multilingual Plane, built once at start-up, so
// that the hot loops (search, sorting a tree) fold with one look-up.

#include <QStringView>

namespace quellary {

namespace detail {
extern const char16_t* const bmpCaseFold;
// bmpCaseFold with Ё and ё folded to е as well: the first level of the
// sorting order below.
extern const char16_t* const bmpSortFold;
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

// The order of sorted texts (the tree's authors and their messages), as a
// Russian dictionary has it: letter case is ignored and Ё counts as Е, so
// "ёж" comes between "еда" and "ель"; texts equal that way are ordered by
// their first Е against Ё, Е first ("все" before "всё"); texts equal even so
// (they differ in case only, or not at all) compare as equal.
//
// SortOrder compares two texts given unit by unit in one pass: feed it each
// pair of units at the same place until it decides, then ask for the tie.
class SortOrder {
public:
    // 0 while the texts are equal so far; else their order, decided here.
    int compare(char16_t x, char16_t y) {
        if (x == y)
            return 0;
        const char16_t fx = detail::bmpSortFold[x], fy = detail::bmpSortFold[y];
        if (fx != fy)
            return fx < fy ? -1 : 1;
        if (tie_ == 0) {
            // Е against Ё (a difference of case alone folds away here): the
            // first such place orders texts that are otherwise equal.
            const char16_t cx = detail::bmpCaseFold[x], cy = detail::bmpCaseFold[y];
            if (cx != cy)
                tie_ = cx < cy ? -1 : 1;
        }
        return 0;
    }
    // After the shorter text ended with all units equal so far: its order.
    int end(bool moreInA, bool moreInB) const {
        return moreInA == moreInB ? tie_ : (moreInA ? 1 : -1);
    }

private:
    int tie_ = 0;
};

// Three-way comparison in SortOrder.
int CompareForSorting(QStringView a, QStringView b);

} // namespace quellary
