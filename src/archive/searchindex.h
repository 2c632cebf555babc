#pragma once
// Narrowing the archive search down with the trigram index "БазаПоиск". The
// index only names candidate rows; the search still tests each of them with
// "like", so the index may name too many rows but never too few.

#include <QString>
#include <QtGlobal>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace quellary {

// The search over every row, and the same test over the rows the index names
// (?2 is the MATCH expression), the rows it cannot cover ("БазаПоискНуль")
// and the rows waiting for it ("БазаПоискОжидает"; an index of a form before
// that table is searched by EarlierIndexedSearchSql). ?1 is the search text;
// all give "Код" and "Тема" in ascending "Код". The subject is tested first:
// it is short and stored before the text, so a match there spares reading
// the text.
extern const char* const ScanSearchSql;
extern const char* const IndexedSearchSql;
extern const char* const EarlierIndexedSearchSql;

// The trigrams the index can be asked for on behalf of a search text (UTF-8,
// the text the search puts between two '%'), each an FTS5 expression, once
// each, in the order of the text: every row whose "Тема" or "Текст" matches
// holds all of them. Empty when no run of three characters between the pattern
// characters can be looked up; the search then reads every row.
std::vector<std::string> SearchIndexTrigrams(std::string_view text);

// The MATCH expression a search asks the index: the trigrams of the text joined
// by AND, less the common ones, whose walk through the index would cost more
// than testing the rows they rule out; how common each is, is counted in the
// archive's oldest rows. The rarest is always asked for. Empty when
// SearchIndexTrigrams is.
std::string SearchIndexMatch(SQLite::Database& db, std::string_view text);

// The characters the index is asked for in place of `c`: `c` folded, and one
// more for each other way the trigram tokenizer folds the characters that equal
// `c` ignoring case (its folding follows an older Unicode than ours).
std::u32string SearchIndexVariants(char32_t c);

// What a batch of the index's upkeep did (UpdateSearchIndex).
struct SearchIndexUpdate {
    qint64 removed = 0; // pending removals made
    qint64 indexed = 0; // rows waiting that were indexed
};

// What comparing the search index with the texts of "База" found.
struct SearchIndexCheck {
    qint64 rows = 0; // rows of "База" compared
    // Rows holding a run of three characters that the index does not name:
    // a search for a text in them misses them.
    std::vector<qint32> missing;
    // Rows holding a U+0000 that "БазаПоискНуль" does not list (a search
    // misses what lies after it), and listed numbers of rows that hold none
    // or are gone (harmless, but out of step).
    std::vector<qint32> unlistedNullRows;
    std::vector<qint32> staleNullRows;
    // The index's own comparison of all its postings with the texts; empty
    // when they agree.
    QString postingsProblem;

    bool sound() const {
        return missing.empty() && unlistedNullRows.empty() && staleNullRows.empty() &&
               postingsProblem.isEmpty();
    }
};

// Compares the index with the texts, on a file that holds it with no removals
// pending and no rows waiting. Writes nothing lasting, but the index's own comparison is a
// statement that only a connection that may write can run: the archive runs it
// on a private copy (Archive::checkSearchIndex).
SearchIndexCheck CompareSearchIndexWithTexts(SQLite::Database& db);

} // namespace quellary
