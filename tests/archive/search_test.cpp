#include "archive/archive.h"
#include "archive/schema.h"
#include "archive/searchindex.h"
#include "archive/unicodecase.h"
#include "support/testsupport.h"
#include "text/casefold.h"

#include <QCryptographicHash>
#include <QFile>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace quellary;

namespace {

// (QString::fromUcs4 would take U+FEFF for a byte order mark and drop it.)
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// How the trigram tokenizer folds each character of the Basic Multilingual
// Plane, read back from an index of one row per character.
std::map<char32_t, char32_t> trigramFolding() {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')");
    db.exec("CREATE VIRTUAL TABLE v USING fts5vocab(t, instance)");
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO t (rowid, x) VALUES (?1, ?2)");
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        insert.reset();
        insert.bind(1, static_cast<int>(c));
        insert.bind(2, utf8(c) + utf8(c) + utf8(c));
        insert.exec();
    }
    transaction.commit();
    std::map<char32_t, char32_t> folding;
    SQLite::Statement read(db, "SELECT doc, term FROM v");
    while (read.executeStep()) {
        const QString term = QString::fromStdString(read.getColumn(1).getString());
        folding[char32_t(read.getColumn(0).getInt())] = QStringView(term).toUcs4().value(0);
    }
    return folding;
}

} // namespace

// The index is asked, for each character of the text, for every form the
// tokenizer may have stored of the characters that equal it ignoring case, so
// that it names every row "like" can match.
TEST(SearchIndex, VariantsCoverEveryFoldingOfTheTokenizer) {
    const std::map<char32_t, char32_t> tokenizer = trigramFolding();
    ASSERT_EQ(tokenizer.size(), 0xFFFFu - 0x800u);

    std::map<char32_t, std::set<char32_t>> stored; // our folded character -> its forms there
    for (const auto& [c, folded] : tokenizer)
        stored[FoldCase(c)].insert(folded);
    int differing = 0;
    for (const auto& [c, folded] : tokenizer) {
        const std::u32string variants = SearchIndexVariants(c);
        std::set<char32_t> asked;
        for (char32_t v : variants) {
            EXPECT_EQ(FoldCase(v), FoldCase(c)) << hex(c) << " has variant " << hex(v);
            asked.insert(tokenizer.at(v));
        }
        EXPECT_EQ(asked, stored[FoldCase(c)]) << hex(c);
        differing += variants.size() > 1;
    }
    // В, Д, О, С, Т, Ъ and their small letters are among them (U+1C80...).
    EXPECT_GT(differing, 0);
    EXPECT_EQ(SearchIndexVariants(U'В'), (std::u32string{U'в', 0x1C80}));

    // The search relies on no character outside the plane folding into it.
    for (char32_t c = 0x10000; c < 0x110000; ++c)
        ASSERT_GE(FoldCase(c), 0x10000u) << hex(c);
}

TEST(SearchIndex, QueryAsksForTheTrigramsOfRunsOfThreeOrMore) {
    struct Case {
        const char* text;
        const char* query;
    };
    const Case cases[] = {
        {"ab", ""},
        {"ab%cd_ef", ""},
        {"abc", "\"abc\""},
        {"ABCd", "\"abc\" AND \"bcd\""},
        {"x%abc_de", "\"abc\""},
        {"a\"b", "\"a\"\"b\""},
        {"abab", "\"aba\" AND \"bab\""},
        {"ababa", "\"aba\" AND \"bab\""}, // each trigram once
        {"ab\xF0\x9F\x98\x80"
         "cd",
         ""}, // outside the plane: not looked up
        {"вер", "(\"вер\" OR \"\xE1\xB2\x80"
                "ер\")"},
    };
    const auto query = [](const char* text) {
        std::string joined;
        for (const std::string& t : SearchIndexTrigrams(text))
            joined += (joined.empty() ? "" : " AND ") + t;
        return joined;
    };
    for (const auto& c : cases)
        EXPECT_EQ(query(c.text), c.query) << c.text;
    // A long text asks for a few trigrams spread over it, first and last included.
    const std::string longer = query("abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(longer.rfind("\"abc\" AND ", 0), 0u) << longer;
    EXPECT_NE(longer.find("AND \"789\""), std::string::npos) << longer;
    EXPECT_LT(longer.size(), 200u);
}

// The fast matcher against a plain one: every character decoded, folded, and
// the wildcards matched by dynamic programming.
TEST(UnicodeLike, AgreesWithAPlainMatcherOnRandomTexts) {
    const std::u32string alphabet = {
        U'a', U'A', U'k',    U'K',    0x212A, U's', U'S',   0x017F, U'к', U'К',
        U'ё', U'Ё', U'в',    U'В',    0x1C80, U'ß', 0x1E9E, U'σ',   U'Σ', U'ς',
        U' ', U'é', 0x10400, 0x10428, U'\'',  U'"', 0,      U'%',   U'_',
    };
    const auto plain = [](const std::u32string& pattern, const std::u32string& text) {
        // m[i][j]: the first i pattern characters match the first j text characters.
        std::vector<std::vector<bool>> m(pattern.size() + 1,
                                         std::vector<bool>(text.size() + 1, false));
        m[0][0] = true;
        for (std::size_t i = 1; i <= pattern.size(); ++i)
            for (std::size_t j = 0; j <= text.size(); ++j) {
                const char32_t p = pattern[i - 1];
                if (p == U'%')
                    m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
                else if (j > 0)
                    m[i][j] =
                        m[i - 1][j - 1] && (p == U'_' || FoldCase(p) == FoldCase(text[j - 1]));
            }
        return bool(m[pattern.size()][text.size()]);
    };
    const auto encode = [](const std::u32string& s) {
        std::string out;
        for (char32_t c : s)
            out += utf8(c);
        return out;
    };
    std::mt19937 rng(7);
    const auto draw = [&](std::size_t maxLength, bool wildcards) {
        std::u32string s;
        const std::size_t n = rng() % (maxLength + 1);
        const std::size_t letters = alphabet.size() - (wildcards ? 0 : 2);
        for (std::size_t i = 0; i < n; ++i)
            s += alphabet[rng() % letters];
        return s;
    };
    int matched = 0;
    for (int i = 0; i < 20000; ++i) {
        std::u32string pattern = draw(4, i % 3 != 0);
        if (i % 4 != 0)
            pattern = U"%" + pattern + U"%"; // the search's own shape
        const std::u32string text = draw(24, false);
        const bool expected = plain(pattern, text);
        matched += expected;
        ASSERT_EQ(UnicodeLike(encode(pattern), encode(text)), expected)
            << encode(pattern) << " / " << encode(text);
    }
    EXPECT_GT(matched, 2000);
}

TEST(UnicodeLike, MalformedBytesMatchOnlyThemselves) {
    struct Case {
        const char* pattern;
        std::string_view text;
        bool match;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"%op%", "\x80OP"sv, true},               // a stray continuation byte before
        {"%op%", "\xD0OP"sv, true},               // a lead byte without its continuation
        {"%ка%", "\xBA\xD0\xBA\xD0\xB0"sv, true}, // a stray 0xBA, then "ка"
        {"%ка%", "\xD0\xD0\xB0"sv, false},        // a stray 0xD0, then "а"
        {"%а%", "\xE0\xD0\xB0"sv, true},          // a truncated three-byte form, then "а"
        {"%k%", "\xC1\xAB"sv, true},              // the decoder reads overlong forms
        {"%_z%", "\x80z"sv, true},                // a stray byte is one character
        {"%o_z%", "o\xD0\xBAz"sv, true},
        {"%o_z%", "o\xD0z"sv, true},
        {"%\xD0\xBA%", "\x9A"sv, false},
        {"%_%", ""sv, false},
        {"%", ""sv, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeLike(c.pattern, c.text), c.match) << c.pattern;
}

namespace {

// A seeded archive of a few thousand messages: Russian and Latin words in all
// cases, the letters the tokenizer folds otherwise, pattern characters, quotes,
// apostrophes, U+0000 and characters outside the plane.
std::vector<MessageRecord> generatedRecords(int count) {
    const QStringList words = {
        QStringLiteral("привет"), QStringLiteral("ПРИВЕТСТВУЮ"), QStringLiteral("Рынок"),
        QStringLiteral("цена"),   QStringLiteral("ёлка"),        QStringLiteral("ЁЛКА"),
        QStringLiteral("кот"),    QStringLiteral("ка"),          QStringLiteral("к"),
        QStringLiteral("вет"),    QStringLiteral("ᲀет"),     QStringLiteral("Ꙋлица"),
        QStringLiteral("Kilo"),   QStringLiteral("KILO"),        QStringLiteral("ſtraße"),
        QStringLiteral("it's"),   QStringLiteral("\"цитата\""),  QStringLiteral("a\"b"),
        QStringLiteral("50%"),    QStringLiteral("a_b"),         QStringLiteral("и"),
        QStringLiteral("в"),      QStringLiteral("𐐀𐐁𐐂"),         QStringLiteral("𐐨𐐩𐐪"),
        QStringLiteral("😀"),      QStringLiteral("hello"),       QStringLiteral("HeLLo"),
        QStringLiteral("мир"),    QStringLiteral("МИРА"),        QStringLiteral("Ответ"),
    };
    std::mt19937 rng(11);
    std::vector<MessageRecord> records;
    for (int i = 0; i < count; ++i) {
        const auto phrase = [&](int n) {
            QString s;
            for (int w = 0; w < n; ++w) {
                if (w)
                    s += rng() % 9 == 0 ? QStringLiteral("  ") : QStringLiteral(" ");
                s += words[int(rng() % words.size())];
            }
            return s;
        };
        MessageRecord r;
        r.number = 1000 + i * 3;
        r.subject = rng() % 50 == 0 ? QString() : phrase(1 + int(rng() % 4));
        r.text = rng() % 40 == 0 ? QStringLiteral("") : phrase(int(rng() % 40));
        if (rng() % 60 == 0)
            r.text.insert(int(rng() % (r.text.size() + 1)), QChar(u'\0'));
        if (rng() % 200 == 0)
            r.subject = QStringLiteral("начало") + QChar(u'\0') + QStringLiteral("концовка");
        r.date = QStringLiteral("2002-02-02 12:00:00");
        records.push_back(r);
    }
    return records;
}

std::vector<qint32> kods(const std::vector<SearchHit>& hits) {
    std::vector<qint32> k;
    for (const auto& h : hits)
        k.push_back(h.number);
    return k;
}

void dropSearchIndex(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("DROP TRIGGER \"БазаПоиск_вставка\"; DROP TRIGGER \"БазаПоиск_удаление\"; "
            "DROP TRIGGER \"БазаПоиск_изменение\"; DROP TABLE \"БазаПоиск\"; "
            "DROP TABLE \"БазаПоискНуль\"; DROP TABLE \"БазаПоискОтложено\"");
}

// Turns the index into the form archives were made with before deletions left
// removals pending: no table of them, triggers that never look at one. With
// `leftOver`, such a table stays, holding rows for numbers the index has now,
// as when a program that did not know it made the index anew. Such archives
// were made before forms were numbered.
void toEarlierIndexForm(const QString& path, bool leftOver) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = 0");
    db.exec(R"(DROP TRIGGER "БазаПоиск_вставка"; DROP TRIGGER "БазаПоиск_удаление";
        DROP TRIGGER "БазаПоиск_изменение"; DROP TABLE "БазаПоискОтложено";
        CREATE TRIGGER "БазаПоиск_вставка" AFTER INSERT ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END;
        CREATE TRIGGER "БазаПоиск_удаление" AFTER DELETE ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
        END;
        CREATE TRIGGER "БазаПоиск_изменение" AFTER UPDATE OF "Код", "Тема", "Текст" ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)");
    if (leftOver)
        db.exec(R"(CREATE TABLE "БазаПоискОтложено" ("Номер" INTEGER PRIMARY KEY,
                "Код" INTEGER NOT NULL, "Тема" TEXT, "Текст" TEXT);
            INSERT INTO "БазаПоискОтложено" ("Код", "Тема", "Текст")
            SELECT "Код", "Тема", "Текст" FROM "База" WHERE "Код" % 7 = 0)");
}

SearchIndexForm indexForm(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return SearchIndexFormOf(db);
}

qint64 pendingRemovals(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM \"БазаПоискОтложено\"").getInt64();
}

// The index's own check, with its postings compared against the texts of "База"
// (the 1: without it, an index of external content is only checked in itself).
void expectIndexIntact(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    EXPECT_NO_THROW(
        db.exec("INSERT INTO \"БазаПоиск\" (\"БазаПоиск\", rank) VALUES ('integrity-check', 1)"));
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Archive::create(indexedPath());
        Archive::create(scannedPath());
        dropSearchIndex(scannedPath());
        indexed = Archive::open(indexedPath());
        scanned = Archive::open(scannedPath());
        const auto records = generatedRecords(3000);
        indexed->addRecords(records);
        scanned->addRecords(records);
    }
    QString indexedPath() const { return home.file(QStringLiteral("indexed.mdb")); }
    QString scannedPath() const { return home.file(QStringLiteral("scanned.mdb")); }

    // Every search text gives the same hits with the index as by reading every
    // row, and all but the one longer than any message find something (unless
    // so many rows are deleted that the rarest texts may be gone).
    void expectSameHits(bool everyTextFinds = true) const {
        const QString longer = QStringLiteral("привет кот ").repeated(400);
        const QString texts[] = {
            QStringLiteral("пРиВеТ"), // a Cyrillic word in another case
            QStringLiteral("ёлка"),
            QStringLiteral("ЁЛ"),
            QStringLiteral("ка"), // 2 letters: read every row
            QStringLiteral("при%ет"),
            QStringLiteral("ры%ок"),
            QStringLiteral("%"),
            QStringLiteral("5_%"),
            QStringLiteral("п_ивет"),
            QStringLiteral("a_b"),
            QStringLiteral("it's"),
            QStringLiteral("'s"),
            QStringLiteral("\"цитата\""),
            QStringLiteral("a\"b"),
            QStringLiteral("т кот"),
            QStringLiteral("  "),
            QStringLiteral("вет"), // exactly 3 characters
            QStringLiteral("ВЕТ"), // finds "ᲀет" as "like" does
            QStringLiteral("ꙋлиц"),
            QStringLiteral("kilo"),
            QStringLiteral("STRAẞE"),
            QStringLiteral("ſtr"),
            QStringLiteral("𐐨𐐩𐐪"),
            QStringLiteral("😀 при"),
            QStringLiteral("o мир"),
            QStringLiteral("ответ"),
            longer, // longer than any message
            QStringLiteral("кот") + QChar(u'\0'),
        };
        for (const QString& text : texts) {
            const auto hits = kods(indexed->search(text));
            EXPECT_EQ(hits, kods(scanned->search(text))) << text.left(20).toStdString();
            if (everyTextFinds || text == longer) {
                EXPECT_EQ(hits.empty(), text == longer) << text.left(20).toStdString();
            }
        }
    }

    test::TempHome home;
    std::unique_ptr<Archive> indexed, scanned;
};

} // namespace

TEST_F(SearchTest, IndexFindsWhatReadingEveryRowFinds) {
    ASSERT_TRUE(indexed->hasSearchIndex());
    ASSERT_FALSE(scanned->hasSearchIndex());
    expectSameHits();
    // A word behind U+0000 is found through the rows the index lists apart.
    EXPECT_FALSE(indexed->search(QStringLiteral("концовк")).empty());
}

TEST_F(SearchTest, IndexFollowsDeletionsAndChanges) {
    for (qint32 kod = 1000; kod < 1000 + 3 * 3000; kod += 7 * 3) {
        indexed->deleteRecord(kod);
        scanned->deleteRecord(kod);
    }
    for (const QString& path : {indexedPath(), scannedPath()}) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE \"База\" SET \"Текст\" = 'новый ПРИВЕТ' WHERE \"Код\" % 5 = 0");
        db.exec("UPDATE \"База\" SET \"Тема\" = \"Тема\" || char(0) || 'кот' "
                "WHERE \"Код\" % 11 = 0");
        db.exec("UPDATE \"База\" SET \"Код\" = \"Код\" + 1 WHERE \"Код\" % 13 = 0");
        db.exec("UPDATE \"База\" SET \"Автор\" = 'другой' WHERE \"Код\" % 2 = 0");
    }
    expectSameHits();
    SQLite::Database db(indexedPath().toStdString(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO \"БазаПоиск\" (\"БазаПоиск\") VALUES ('integrity-check')");
}

// A bulk deletion leaves the deleted rows' postings in the index, to be removed
// later. The search stays exact before, while and after they are removed, also
// when deleted numbers come back with other texts: a removal hides every
// posting of its number, so a number's old postings must be removed before it
// gets new ones.
TEST_F(SearchTest, IndexStaysExactWhileRemovalsArePending) {
    const auto records = generatedRecords(3000);
    std::vector<qint32> deleted;
    for (int i = 3000 - 1; i >= 0; --i)
        if (i % 3 != 0)
            deleted.push_back(records[i].number);
    indexed->deleteRecords(deleted);
    scanned->deleteRecords(deleted);
    ASSERT_EQ(pendingRemovals(indexedPath()), qint64(deleted.size()));
    expectSameHits(false);

    // Deleted numbers come back with the texts of other messages: added in
    // bulk, given to other rows, and added one by one (after each of which a
    // few of the oldest pending removals are made).
    std::vector<MessageRecord> again;
    for (int i = 1; i < 3000; i += 3) {
        MessageRecord r = records[(i + 7) % 3000];
        r.number = records[i].number;
        again.push_back(r);
    }
    const std::vector<MessageRecord> oneByOne(again.end() - 10, again.end());
    again.resize(again.size() - oneByOne.size());
    indexed->addRecords(again);
    scanned->addRecords(again);
    qint64 moved = 0;
    for (const QString& path : {indexedPath(), scannedPath()}) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement move(db, "UPDATE \"База\" SET \"Код\" = ?1 WHERE \"Код\" = ?2");
        moved = 0;
        // Onto the newest pending ones (i % 3 == 2), which the one-by-one
        // additions do not reach; the rows moved (i % 3 == 0) were kept.
        for (int i = 2000 + 3; i + 1 < 3000; i += 9, ++moved) {
            move.reset();
            move.bind(1, records[i].number);
            move.bind(2, records[i + 1].number);
            ASSERT_EQ(move.exec(), 1);
        }
    }
    for (const MessageRecord& r : oneByOne) {
        indexed->addRecord(r);
        scanned->addRecord(r);
    }
    const qint64 pending = qint64(deleted.size()) - qint64(again.size()) - moved -
                           qint64(oneByOne.size()) * (1 + Archive::PendingIndexDeletesPerRecord);
    ASSERT_GT(pending, 100);
    EXPECT_EQ(pendingRemovals(indexedPath()), pending);
    expectSameHits(false);

    EXPECT_EQ(indexed->applyPendingIndexDeletes(100), 100);
    EXPECT_EQ(pendingRemovals(indexedPath()), pending - 100);
    expectSameHits(false);
    EXPECT_EQ(indexed->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), pending - 100);
    EXPECT_EQ(indexed->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), 0);
    EXPECT_EQ(pendingRemovals(indexedPath()), 0);
    expectSameHits(false);
    expectIndexIntact(indexedPath());

    // Any other deletion removes the postings at once.
    indexed->deleteRecord(records[0].number);
    scanned->deleteRecord(records[0].number);
    {
        SQLite::Database db(indexedPath().toStdString(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM \"База\" WHERE \"Код\" % 4 = 0");
    }
    SQLite::Database(scannedPath().toStdString(), SQLite::OPEN_READWRITE)
        .exec("DELETE FROM \"База\" WHERE \"Код\" % 4 = 0");
    EXPECT_EQ(pendingRemovals(indexedPath()), 0);
    expectSameHits(false);
    expectIndexIntact(indexedPath());
}

// Rows written during a download run, or by another program, wait for the
// index, which batches bring up to date; the search tests the waiting rows
// itself. Its hits are those of reading every row while rows wait, after
// changes and deletions of waiting and indexed rows, after deleted numbers
// come back, and after the batches; the index's checks hold throughout.
TEST_F(SearchTest, RowsWaitingForTheIndexAreFoundAsReadingEveryRowFindsThem) {
    const auto records = generatedRecords(3000);
    const auto addBoth = [&](const std::vector<MessageRecord>& rows) {
        for (const MessageRecord& r : rows) {
            indexed->addRecord(r);
            scanned->addRecord(r);
        }
    };
    // New numbers between the stored ones, with the texts of others.
    std::vector<MessageRecord> added;
    for (int i = 0; i < 150; ++i) {
        MessageRecord r = records[(i * 7 + 5) % 3000];
        r.number = records[i * 13].number + 1;
        added.push_back(r);
    }
    indexed->setRunCommits(true);
    addBoth(added);
    EXPECT_EQ(indexed->rowsWaitingForSearchIndex(), 150);
    expectSameHits();
    EXPECT_TRUE(indexed->checkSearchIndex().sound());

    // Another program adds a row, changes an indexed and a waiting one, and
    // deletes one of each.
    const std::string changes =
        "INSERT INTO \"База\" (\"Код\", \"Тема\", \"Текст\") "
        "VALUES (2, 'чужая', 'ПРИВЕТ от другой программы');"
        "UPDATE \"База\" SET \"Текст\" = 'ёлка МИРА' WHERE \"Код\" IN (1000, " +
        std::to_string(added[0].number) +
        ");"
        "DELETE FROM \"База\" WHERE \"Код\" IN (1003, " +
        std::to_string(added[1].number) + ");";
    for (const QString& path : {indexedPath(), scannedPath()})
        SQLite::Database(path.toStdString(), SQLite::OPEN_READWRITE).exec(changes);
    EXPECT_EQ(indexed->rowsWaitingForSearchIndex(), 150 + 1 + 1 - 1);
    expectSameHits();

    // A bulk deletion of waiting and indexed rows leaves the indexed ones'
    // removals pending and indexes the rows waiting.
    std::vector<qint32> deleted;
    for (int i = 2; i < 20; ++i)
        deleted.push_back(added[i].number);
    for (int i = 100; i < 120; ++i)
        deleted.push_back(records[i].number);
    indexed->deleteRecords(deleted);
    scanned->deleteRecords(deleted);
    EXPECT_EQ(indexed->rowsWaitingForSearchIndex(), 0);
    EXPECT_EQ(pendingRemovals(indexedPath()), 20);
    expectSameHits();

    // The deleted numbers come back with other texts among more rows than a
    // batch takes: the first batch comes after IndexBatchRows of them, and
    // makes the removals of the numbers it indexes before their postings.
    std::vector<MessageRecord> more;
    for (int i = 100; i < 120; ++i) {
        MessageRecord r = records[(i * 11) % 3000];
        r.number = records[i].number;
        more.push_back(r);
    }
    for (int i = 0; i < Archive::IndexBatchRows + 30; ++i) {
        MessageRecord r = records[(i * 3 + 1) % 3000];
        r.number = records[1500 + i].number + 2;
        more.push_back(r);
    }
    addBoth(more);
    EXPECT_EQ(indexed->rowsWaitingForSearchIndex(), qint64(more.size()) - Archive::IndexBatchRows);
    EXPECT_EQ(pendingRemovals(indexedPath()), 0);
    expectSameHits();

    // The run's end indexes the rest.
    indexed->setRunCommits(false);
    EXPECT_EQ(indexed->rowsWaitingForSearchIndex(), 0);
    expectSameHits();
    EXPECT_TRUE(indexed->checkSearchIndex().sound());
    expectIndexIntact(indexedPath());
}

// The record is stored even when making pending removals after it fails; they
// wait for the next addition.
TEST_F(SearchTest, AddedRecordIsKeptWhenPendingRemovalsCannotBeMade) {
    const auto records = generatedRecords(3000);
    std::vector<qint32> deleted;
    for (int i = 0; i < 200; ++i)
        deleted.push_back(records[i].number);
    indexed->deleteRecords(deleted);
    scanned->deleteRecords(deleted);
    SQLite::Database other(indexedPath().toStdString(), SQLite::OPEN_READWRITE);
    other.exec("CREATE TRIGGER keep BEFORE DELETE ON \"БазаПоискОтложено\" "
               "BEGIN SELECT RAISE(ABORT, 'keep'); END");
    MessageRecord r = records[500];
    r.number = 1;
    EXPECT_NO_THROW(indexed->addRecord(r));
    scanned->addRecord(r);
    EXPECT_EQ(other.execAndGet("SELECT count(*) FROM \"База\" WHERE \"Код\" = 1").getInt(), 1);
    EXPECT_EQ(pendingRemovals(indexedPath()), 200);
    expectSameHits();

    other.exec("DROP TRIGGER keep");
    r.number = 2;
    indexed->addRecord(r);
    scanned->addRecord(r);
    EXPECT_EQ(pendingRemovals(indexedPath()), 200 - Archive::PendingIndexDeletesPerRecord);
    EXPECT_EQ(indexed->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes),
              200 - Archive::PendingIndexDeletesPerRecord);
    expectSameHits();
    expectIndexIntact(indexedPath());
}

// An index made anew holds no postings of deleted rows, and no removals are
// pending for it.
TEST_F(SearchTest, IndexMadeAnewHasNoPendingRemovals) {
    const auto records = generatedRecords(3000);
    std::vector<qint32> deleted;
    for (int i = 0; i < 3000; i += 2)
        deleted.push_back(records[i].number);
    indexed->deleteRecords(deleted);
    scanned->deleteRecords(deleted);
    ASSERT_GT(pendingRemovals(indexedPath()), 0);
    indexed->createSearchIndex();
    EXPECT_EQ(indexForm(indexedPath()), SearchIndexForm::Batched);
    EXPECT_EQ(pendingRemovals(indexedPath()), 0);
    expectSameHits();
    expectIndexIntact(indexedPath());
}

// Archives made before removals could wait keep their index: read-only it is
// searched as it is and the file left alone; opened for writing the index is
// brought to the current form, after which bulk deletions leave removals
// pending. A table of pending removals beside triggers of the earlier form
// belongs to an index made anew since, and is emptied, not applied.
TEST_F(SearchTest, IndexOfTheEarlierFormIsSearchedReadOnlyAndUpgradedForWriting) {
    const auto records = generatedRecords(3000);
    struct Case {
        const char* what;
        bool leftOver;
    };
    const Case cases[] = {
        {"made before pending removals", false},
        {"made anew by a program that did not know them", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        indexed.reset();
        toEarlierIndexForm(indexedPath(), c.leftOver);
        ASSERT_EQ(indexForm(indexedPath()), SearchIndexForm::Immediate);
        const auto digest = [&] {
            QFile f(indexedPath());
            return f.open(QIODevice::ReadOnly)
                       ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                       : QByteArray();
        };
        const QByteArray before = digest();

        indexed = Archive::open(indexedPath(), Archive::Options{5000, true});
        EXPECT_TRUE(indexed->hasSearchIndex());
        expectSameHits();
        EXPECT_THROW(indexed->deleteRecords({records[1].number, records[2].number}), ArchiveError);
        EXPECT_EQ(indexed->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes), 0);
        indexed.reset();
        EXPECT_EQ(digest(), before);
        EXPECT_EQ(indexForm(indexedPath()), SearchIndexForm::Immediate);

        indexed = Archive::open(indexedPath());
        EXPECT_TRUE(indexed->hasSearchIndex());
        EXPECT_EQ(indexForm(indexedPath()), SearchIndexForm::Batched);
        EXPECT_EQ(pendingRemovals(indexedPath()), 0);
        std::vector<qint32> deleted;
        for (int i = n++; i < 3000; i += 5)
            if (indexed->exists(records[i].number))
                deleted.push_back(records[i].number);
        indexed->deleteRecords(deleted);
        scanned->deleteRecords(deleted);
        EXPECT_EQ(pendingRemovals(indexedPath()), qint64(deleted.size()));
        expectSameHits(false);
        indexed->applyPendingIndexDeletes(Archive::AllPendingIndexDeletes);
        expectSameHits(false);
        expectIndexIntact(indexedPath());
    }
}

TEST_F(SearchTest, IndexAddedToAnOlderArchiveFindsTheSame) {
    scanned->createSearchIndex();
    EXPECT_TRUE(scanned->hasSearchIndex());
    EXPECT_TRUE(Archive::open(scannedPath())->hasSearchIndex());
    expectSameHits();
}

// A lone surrogate (half of a pair, as a paste may bring) has no UTF-8 form;
// converted as it is, it would become '?' and find every text holding one.
TEST_F(SearchTest, TextWithALoneSurrogateMatchesNothing) {
    MessageRecord r;
    r.number = 1;
    r.subject = QStringLiteral("Кто? Где?");
    r.text = QStringLiteral("вопрос? ответ 𝄞");
    indexed->addRecord(r);
    scanned->addRecord(r);
    const QChar high(0xD834), low(0xDD1E);
    const QString texts[] = {
        QString(high),
        QString(low),
        QStringLiteral("вопрос") + high,
        QString(low) + QStringLiteral("ответ"),
        QStringLiteral("ответ ") + low + high, // the halves in the wrong order
        QStringLiteral("%") + high + QStringLiteral("%"),
    };
    for (const QString& text : texts) {
        EXPECT_TRUE(indexed->search(text).empty()) << text.toStdString();
        EXPECT_TRUE(scanned->search(text).empty()) << text.toStdString();
    }
    // The whole pair is a character like any other.
    const QString pair = QStringLiteral("ответ ") + high + low;
    ASSERT_EQ(QString(high) + low, QStringLiteral("𝄞"));
    EXPECT_EQ(kods(indexed->search(pair)), std::vector<qint32>{1});
    EXPECT_EQ(kods(scanned->search(pair)), std::vector<qint32>{1});
}

// The index is asked for the trigrams worth their walk, as counted in the
// archive: a trigram held by the rows that hold the rarer ones is left out, one
// that rules out many of them is asked for; the rarest always. The hits are
// those of reading every row either way.
TEST(SearchIndex, AsksForTheTrigramsThatRuleOutRows) {
    test::TempHome home;
    const QString indexedPath = home.file(QStringLiteral("indexed.mdb"));
    const QString scannedPath = home.file(QStringLiteral("scanned.mdb"));
    Archive::create(indexedPath);
    Archive::create(scannedPath, false);
    // 600 rows: every one "общий", half "кот", a third "пес", a fiftieth
    // "редкий"; "абв" and "бвг" in 150 rows each, together in 30.
    std::vector<MessageRecord> records;
    for (int i = 0; i < 600; ++i) {
        QString text = QStringLiteral("общий текст");
        if (i % 2 == 0)
            text += QStringLiteral(" кот");
        if (i % 3 == 0)
            text += QStringLiteral(" пес");
        if (i % 50 == 0)
            text += QStringLiteral(" редкий");
        if (i % 5 == 0)
            text += QStringLiteral(" абв-");
        if (i % 5 == 1)
            text += QStringLiteral(" -бвг");
        if (i % 20 == 2)
            text += QStringLiteral(" абвг");
        records.push_back(test::Record(10 + i, 0, QStringLiteral("Сообщение"),
                                       QStringLiteral("2002-02-02 12:00:00"), {}, {}, text));
    }
    auto indexed = Archive::open(indexedPath);
    auto scanned = Archive::open(scannedPath);
    indexed->addRecords(records);
    scanned->addRecords(records);

    struct Case {
        const char* text;
        std::vector<const char*> asked, left;
    };
    const Case cases[] = {
        {"общий", {"\"общ\""}, {"\"бщи\"", "\"щий\""}}, // every row holds all three
        {"редк%общий", {"\"ред\""}, {"\"общ\""}},       // the common part adds nothing
        {"кот%пес", {"\"кот\"", "\"пес\""}, {}},        // each rules out others' rows
        {"абвг", {"\"абв\"", "\"бвг\""}, {}},           // together in a fifth of the rows
        {"ab", {}, {}},                                 // nothing to look up
    };
    SQLite::Database db(indexedPath.toStdString(), SQLite::OPEN_READONLY);
    for (const Case& c : cases) {
        const std::string match = SearchIndexMatch(db, c.text);
        for (const char* t : c.asked)
            EXPECT_NE(match.find(t), std::string::npos) << c.text << ": " << match;
        for (const char* t : c.left)
            EXPECT_EQ(match.find(t), std::string::npos) << c.text << ": " << match;
        EXPECT_EQ(match.empty(), c.asked.empty()) << c.text;
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(kods(indexed->search(text)), kods(scanned->search(text))) << c.text;
    }
    EXPECT_EQ(indexed->search(QStringLiteral("абвг")).size(), 30u);
}

TEST_F(SearchTest, IndexedSearchLooksUpTheIndexAndTheRowsItNames) {
    SQLite::Database db(indexedPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement plan(db, std::string("EXPLAIN QUERY PLAN ") + IndexedSearchSql);
    plan.bind(1, "привет");
    plan.bind(2, SearchIndexMatch(db, "привет"));
    std::string steps;
    while (plan.executeStep())
        steps += plan.getColumn(3).getString() + "\n";
    EXPECT_NE(steps.find("SCAN БазаПоиск VIRTUAL TABLE INDEX"), std::string::npos) << steps;
    EXPECT_NE(steps.find("SEARCH База USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos)
        << steps;
    EXPECT_EQ(steps.find("SCAN База\n"), std::string::npos) << steps;
}
