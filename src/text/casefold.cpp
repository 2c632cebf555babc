/*
 * Fills two 65536-entry tables during static initialization, the sorting table being a copy of the
 * case table with one letter merged, then compares texts by looking up their UTF-16 units until
 * the first difference decides.
 */
#include "text/casefold.h"

#include <QChar>

namespace quellary {

namespace detail {

namespace {
const char16_t* buildTable() {
    static char16_t table[65536];
    for (char32_t c = 0; c < 65536; ++c)
        table[c] = static_cast<char16_t>(QChar::toCaseFolded(c));
    return table;
}
} // namespace

const char16_t* const bmpCaseFold = buildTable();

namespace {
const char16_t* buildSortTable() {
    static char16_t table[65536];
    for (char32_t c = 0; c < 65536; ++c)
        table[c] = bmpCaseFold[c];
    table[u'Ё'] = table[u'ё'] = u'е';
    return table;
}
} // namespace

// Reads bmpCaseFold, so it must stay below it: dynamic initialization within one source file
// follows the order of definition.
const char16_t* const bmpSortFold = buildSortTable();

char32_t foldOutsideBmp(char32_t c) {
    return QChar::toCaseFolded(c);
}

} // namespace detail

int CompareNoCase(QStringView a, QStringView b) {
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] == pb[i])
            continue;
        const char16_t fa = detail::bmpCaseFold[pa[i]], fb = detail::bmpCaseFold[pb[i]];
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    // The shorter text is a folded prefix of the longer one here, so the shorter sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareForSorting(QStringView a, QStringView b) {
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype n = qMin(a.size(), b.size());
    SortOrder order;
    for (qsizetype i = 0; i < n; ++i)
        if (const int c = order.compare(pa[i], pb[i]))
            return c;
    // n is the smaller size, so at most one of the two arguments is true.
    return order.end(a.size() > n, b.size() > n);
}

} // namespace quellary
