#pragma once
// Narrowing the archive search down with the trigram index "БазаПоиск". The
// index only names candidate rows; the search still tests each of them with
// "like", so the index may name too many rows but never too few.

#include <string>
#include <string_view>

namespace quellary {

// The search over every row, and the same test over the rows the index names
// (?2 is the MATCH expression) and the rows it cannot cover ("БазаПоискНуль").
// ?1 is the search text; both give "Код" and "Тема" in ascending "Код". The
// subject is tested first: it is short and stored before the text, so a match
// there spares reading the text.
extern const char* const ScanSearchSql;
extern const char* const IndexedSearchSql;

// The MATCH expression for a search text (UTF-8, the text the search puts
// between two '%'): every row whose "Тема" or "Текст" matches holds all the
// trigrams it asks for. Empty when no run of three characters between the
// pattern characters can be looked up; the search then reads every row.
std::string SearchIndexQuery(std::string_view text);

// The characters the index is asked for in place of `c`: `c` folded, and one
// more for each other way the trigram tokenizer folds the characters that equal
// `c` ignoring case (its folding follows an older Unicode than ours).
std::u32string SearchIndexVariants(char32_t c);

} // namespace quellary
