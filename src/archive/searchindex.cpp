#include "archive/searchindex.h"

#include "archive/unicodecase.h"
#include "text/casefold.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace quellary {

const char* const ScanSearchSql =
    "SELECT \"Код\", \"Тема\" FROM \"База\" WHERE \"Тема\" LIKE '%' || ?1 || '%' "
    "OR \"Текст\" LIKE '%' || ?1 || '%' ORDER BY \"Код\"";

const char* const IndexedSearchSql =
    "SELECT \"Код\", \"Тема\" FROM \"База\" WHERE \"Код\" IN "
    "(SELECT rowid FROM \"БазаПоиск\" WHERE \"БазаПоиск\" MATCH ?2 "
    "UNION ALL SELECT \"Код\" FROM \"БазаПоискНуль\" "
    "UNION ALL SELECT \"Код\" FROM \"БазаПоискОжидает\") "
    "AND (\"Тема\" LIKE '%' || ?1 || '%' OR \"Текст\" LIKE '%' || ?1 || '%') "
    "ORDER BY \"Код\"";

const char* const EarlierIndexedSearchSql =
    "SELECT \"Код\", \"Тема\" FROM \"База\" WHERE \"Код\" IN "
    "(SELECT rowid FROM \"БазаПоиск\" WHERE \"БазаПоиск\" MATCH ?2 "
    "UNION ALL SELECT \"Код\" FROM \"БазаПоискНуль\") "
    "AND (\"Тема\" LIKE '%' || ?1 || '%' OR \"Текст\" LIKE '%' || ?1 || '%') "
    "ORDER BY \"Код\"";

namespace {

// Letters our folding takes together but the trigram tokenizer keeps apart: the
// folded letters first..last also stand for the ones from `other` on, which the
// tokenizer leaves as they are (old Cyrillic letter forms, Georgian capitals,
// Cherokee small letters, Latin letters added after its Unicode tables).
struct VariantRange {
    char16_t first;
    char16_t last;
    char16_t other;
};

constexpr VariantRange variantRanges[] = {
    {0x025C, 0x025C, 0xA7AB}, {0x0261, 0x0261, 0xA7AC}, {0x026A, 0x026A, 0xA7AE},
    {0x026C, 0x026C, 0xA7AD}, {0x0282, 0x0282, 0xA7C5}, {0x0287, 0x0287, 0xA7B1},
    {0x029D, 0x029D, 0xA7B2}, {0x029E, 0x029E, 0xA7B0}, {0x03F3, 0x03F3, 0x037F},
    {0x0432, 0x0432, 0x1C80}, {0x0434, 0x0434, 0x1C81}, {0x043E, 0x043E, 0x1C82},
    {0x0441, 0x0442, 0x1C83}, {0x0442, 0x0442, 0x1C85}, {0x044A, 0x044A, 0x1C86},
    {0x0463, 0x0463, 0x1C87}, {0x0529, 0x0529, 0x0528}, {0x052B, 0x052B, 0x052A},
    {0x052D, 0x052D, 0x052C}, {0x052F, 0x052F, 0x052E}, {0x10D0, 0x10FA, 0x1C90},
    {0x10FD, 0x10FF, 0x1CBD}, {0x13A0, 0x13EF, 0xAB70}, {0x13F0, 0x13F5, 0x13F8},
    {0x1D8E, 0x1D8E, 0xA7C6}, {0x2C5F, 0x2C5F, 0x2C2F}, {0xA64B, 0xA64B, 0x1C88},
    {0xA699, 0xA699, 0xA698}, {0xA69B, 0xA69B, 0xA69A}, {0xA794, 0xA794, 0xA7C4},
    {0xA797, 0xA797, 0xA796}, {0xA799, 0xA799, 0xA798}, {0xA79B, 0xA79B, 0xA79A},
    {0xA79D, 0xA79D, 0xA79C}, {0xA79F, 0xA79F, 0xA79E}, {0xA7B5, 0xA7B5, 0xA7B4},
    {0xA7B7, 0xA7B7, 0xA7B6}, {0xA7B9, 0xA7B9, 0xA7B8}, {0xA7BB, 0xA7BB, 0xA7BA},
    {0xA7BD, 0xA7BD, 0xA7BC}, {0xA7BF, 0xA7BF, 0xA7BE}, {0xA7C1, 0xA7C1, 0xA7C0},
    {0xA7C3, 0xA7C3, 0xA7C2}, {0xA7C8, 0xA7C8, 0xA7C7}, {0xA7CA, 0xA7CA, 0xA7C9},
    {0xA7D1, 0xA7D1, 0xA7D0}, {0xA7D7, 0xA7D7, 0xA7D6}, {0xA7D9, 0xA7D9, 0xA7D8},
    {0xA7F6, 0xA7F6, 0xA7F5}, {0xAB53, 0xAB53, 0xA7B3},
};

// Each trigram costs a walk through its list of rows; a dozen leave few rows to
// test, and more only add to the look-up.
constexpr std::size_t MaxTrigrams = 12;

// The oldest rows, in which the trigrams are counted to tell which are worth
// asking for (the index reads the start of its lists cheaply).
constexpr int SampleRows = 1000;
// Fewer sample rows than this holding the trigrams asked for so far tell too
// little of what one more would rule out; it is then reckoned as if the
// trigrams were independent.
constexpr double FewSampleRows = 20;
// Testing a row the index names costs about as much as the look-up spends on a
// hundred rows of one trigram.
constexpr double RowCost = 100;

// What the index cannot look up: the pattern characters, U+0000 (the tokenizer
// stops at it), characters outside the Basic Multilingual Plane (where our
// folding has not been checked against the tokenizer's) and malformed bytes.
constexpr char32_t NotIndexed = 0xFFFFFFFFu;

char32_t next(const unsigned char*& p, const unsigned char* end) {
    const unsigned char* start = p;
    const char32_t c = DecodeUtf8(p, end);
    const auto size = p - start;
    const bool overlong = (size == 2 && c < 0x80) || (size == 3 && c < 0x800);
    if (c == '%' || c == '_' || c == 0 || c >= 0x10000 || overlong || (c >= 0xD800 && c < 0xE000))
        return NotIndexed;
    return c;
}

// One character of an FTS5 string: UTF-8, with '"' doubled.
void appendQuoted(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        if (c == '"')
            out += '"';
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One trigram of the text as an FTS5 expression: a string, or when a letter has
// variants, the strings of every combination joined by OR; and its first string,
// the folded letters, which the search counts to tell how common it is.
struct Trigram {
    std::string expression;
    std::string folded;
};

Trigram trigramOf(const char32_t* chars) {
    const std::u32string v[3] = {SearchIndexVariants(chars[0]), SearchIndexVariants(chars[1]),
                                 SearchIndexVariants(chars[2])};
    Trigram t;
    std::string& out = t.expression;
    const bool several = v[0].size() * v[1].size() * v[2].size() > 1;
    if (several)
        out += '(';
    for (std::size_t i = 0; i < v[0].size(); ++i)
        for (std::size_t j = 0; j < v[1].size(); ++j)
            for (std::size_t k = 0; k < v[2].size(); ++k) {
                if (i + j + k)
                    out += " OR ";
                const std::size_t start = out.size();
                out += '"';
                appendQuoted(v[0][i], out);
                appendQuoted(v[1][j], out);
                appendQuoted(v[2][k], out);
                out += '"';
                if (i + j + k == 0)
                    t.folded = out.substr(start);
            }
    if (several)
        out += ')';
    return t;
}

std::vector<Trigram> trigramsOf(std::string_view text) {
    std::vector<Trigram> trigrams;
    std::unordered_set<std::string> seen;
    char32_t run[3];
    std::size_t length = 0; // of the current run, up to 3
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        const char32_t c = next(p, end);
        if (c == NotIndexed) {
            length = 0;
            continue;
        }
        if (length == 3) {
            run[0] = run[1];
            run[1] = run[2];
            length = 2;
        }
        run[length++] = c;
        if (length == 3) {
            Trigram t = trigramOf(run);
            if (seen.insert(t.expression).second)
                trigrams.push_back(std::move(t));
        }
    }
    // Too many: an even spread over the text, its first and last trigram included.
    const std::size_t n = trigrams.size();
    const std::size_t chosen = std::min(n, MaxTrigrams);
    std::vector<Trigram> spread;
    for (std::size_t i = 0; i < chosen; ++i)
        spread.push_back(std::move(trigrams[chosen == 1 ? 0 : i * (n - 1) / (chosen - 1)]));
    return spread;
}

} // namespace

std::u32string SearchIndexVariants(char32_t c) {
    const char32_t folded = FoldCase(c);
    std::u32string variants(1, folded);
    for (const auto& r : variantRanges)
        if (folded >= r.first && folded <= r.last)
            variants += char32_t(r.other + (folded - r.first));
    return variants;
}

std::vector<std::string> SearchIndexTrigrams(std::string_view text) {
    std::vector<std::string> expressions;
    for (Trigram& t : trigramsOf(text))
        expressions.push_back(std::move(t.expression));
    return expressions;
}

namespace {

// The trigrams worth asking for, the rarest first: each one further is, when
// the rows it rules out would cost more to test than its walk through the index.
// Both are counted in the sample: the rows holding it, and the rows holding the
// trigrams chosen so far with it and without it. The rows holding the rarer
// trigrams of a word mostly hold the others too, and a common trigram of the
// word costs the look-up much and rules out few rows.
std::vector<Trigram> worthAsking(SQLite::Database& db, std::vector<Trigram> trigrams) {
    SQLite::Statement sample(db, "SELECT count(*), max(k) FROM (SELECT \"Код\" AS k "
                                 "FROM \"База\" ORDER BY \"Код\" LIMIT ?1)");
    sample.bind(1, SampleRows);
    sample.executeStep();
    const double rows = double(sample.getColumn(0).getInt64());
    if (rows == 0)
        return trigrams;
    const std::int64_t last = sample.getColumn(1).getInt64();
    SQLite::Statement count(db, "SELECT count(*) FROM \"БазаПоиск\" WHERE \"БазаПоиск\" "
                                "MATCH ?1 AND rowid <= ?2");
    const auto inSample = [&](const std::string& query) {
        count.reset();
        count.bind(1, query);
        count.bind(2, last);
        count.executeStep();
        return double(count.getColumn(0).getInt64());
    };
    std::vector<std::pair<double, Trigram>> counted;
    for (Trigram& t : trigrams) {
        const double n = inSample(t.folded);
        counted.emplace_back(n, std::move(t));
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<Trigram> chosen;
    std::string query;  // the folded trigrams chosen, joined by AND
    double holding = 0; // sample rows holding all of them
    for (auto& [n, t] : counted) {
        if (chosen.empty()) {
            holding = n;
        } else {
            const std::string with = query + " AND " + t.folded;
            const double left = holding >= FewSampleRows
                                    ? inSample(with)
                                    : std::max(holding, 0.5) * std::max(n, 0.5) / rows;
            if ((holding - left) * RowCost <= n)
                continue;
            holding = left;
        }
        query += (query.empty() ? "" : " AND ") + t.folded;
        chosen.push_back(std::move(t));
    }
    return chosen;
}

} // namespace

std::string SearchIndexMatch(SQLite::Database& db, std::string_view text) {
    std::vector<Trigram> trigrams = trigramsOf(text);
    if (trigrams.size() > 1)
        trigrams = worthAsking(db, std::move(trigrams));
    std::string match;
    for (const Trigram& t : trigrams) {
        if (!match.empty())
            match += " AND ";
        match += t.expression;
    }
    return match;
}

namespace {

// The first trigram of a text as the index's tokenizer reads it (a character
// is a lead byte and the bytes that continue it), as an FTS5 string; empty when
// the text has fewer than three characters before a U+0000, where the
// tokenizer stops.
std::string firstTrigram(const char* text, int size) {
    int chars = 0, end = 0;
    for (; end < size; ++end) {
        const auto byte = static_cast<unsigned char>(text[end]);
        if (byte == 0)
            return {};
        if ((byte & 0xC0) != 0x80 && ++chars == 4)
            break;
    }
    if (chars < 3)
        return {};
    std::string quoted = "\"";
    for (int i = 0; i < end; ++i) {
        quoted += text[i];
        if (text[i] == '"')
            quoted += '"';
    }
    return quoted + '"';
}

} // namespace

SearchIndexCheck CompareSearchIndexWithTexts(SQLite::Database& db) {
    SearchIndexCheck check;
    // Every row holding three characters has its first trigram in the index
    // under its number: a row the index lost is found by one look-up.
    SQLite::Statement rows(db,
                           "SELECT \"Код\", \"Тема\", \"Текст\" FROM \"База\" ORDER BY \"Код\"");
    SQLite::Statement probe(db, "SELECT 1 FROM \"БазаПоиск\" WHERE \"БазаПоиск\" MATCH ?1 "
                                "AND rowid = ?2");
    while (rows.executeStep()) {
        ++check.rows;
        const qint32 kod = rows.getColumn(0).getInt();
        std::string trigram;
        for (int column : {1, 2}) {
            const SQLite::Column c = rows.getColumn(column);
            if (!c.isNull() && trigram.empty())
                trigram = firstTrigram(static_cast<const char*>(c.getBlob()), c.getBytes());
        }
        if (trigram.empty())
            continue;
        probe.reset();
        probe.bind(1, trigram);
        probe.bind(2, kod);
        if (!probe.executeStep())
            check.missing.push_back(kod);
    }

    const auto numbers = [&](const char* sql, std::vector<qint32>& out) {
        SQLite::Statement s(db, sql);
        while (s.executeStep())
            out.push_back(s.getColumn(0).getInt());
    };
    numbers("SELECT \"Код\" FROM \"База\" WHERE (instr(\"Тема\", char(0)) OR "
            "instr(\"Текст\", char(0))) AND \"Код\" NOT IN (SELECT \"Код\" FROM "
            "\"БазаПоискНуль\") ORDER BY \"Код\"",
            check.unlistedNullRows);
    numbers("SELECT n.\"Код\" FROM \"БазаПоискНуль\" n LEFT JOIN \"База\" b ON b.\"Код\" = "
            "n.\"Код\" WHERE b.\"Код\" IS NULL OR NOT coalesce(instr(b.\"Тема\", char(0)) OR "
            "instr(b.\"Текст\", char(0)), 0) ORDER BY n.\"Код\"",
            check.staleNullRows);

    // The postings of every row against its texts tokenized again (the 1:
    // without it an index of another table's texts is checked only in itself).
    try {
        db.exec("INSERT INTO \"БазаПоиск\" (\"БазаПоиск\", rank) VALUES ('integrity-check', 1)");
    } catch (const SQLite::Exception& e) {
        // The index tells a mismatch as a damaged table.
        check.postingsProblem =
            (e.getErrorCode() & 0xFF) == SQLITE_CORRUPT
                ? QStringLiteral("записи индекса не совпадают с текстами сообщений")
                : QString::fromUtf8(e.what());
    }
    return check;
}

} // namespace quellary
