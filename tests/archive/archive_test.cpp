/*
 * Drives the archive class against real files in a temporary directory and checks what it stores,
 * what it refuses and what survives a crash. A typical test creates an archive, works it through
 * its methods, then looks at the same file through a separate SQLite connection, which also serves
 * to plant rows, views, triggers and locks. The two sides share nothing but the file, so the order
 * of closing, planting and reopening matters. Digests taken before and after show that a refused
 * file keeps its bytes. The crash tests write in a forked child that ends without cleaning up, and
 * the parent reopens the file.
 */
#include "archive/archive.h"
#include "archive/schema.h"
#include "archive/unicodecase.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace quellary;

namespace {

// An argument given as {} is a null QString, while QStringLiteral("") is empty but not null. The
// archive keeps the two apart, so a test must pick the one it means; the mail is null unless
// given.
MessageRecord rec(qint32 kod, qint32 parent, const QString& tema, const QString& data,
                  const QString& avtor = QStringLiteral("автор"), const QString& mail = {},
                  const QString& tekst = QStringLiteral("текст")) {
    return test::Record(kod, parent, tema, data, avtor, mail, tekst);
}

// googletest builds a new fixture object for each test, so tests share no archive and may run in
// any order.
class ArchiveTest : public ::testing::Test {
protected:
    QString path() const { return home.file(QStringLiteral("vtr.mdb")); }
    // Can be called once in a test: create() throws when the file is already there. A test that
    // needs a second connection opens path() itself.
    std::unique_ptr<Archive> fresh() {
        Archive::create(path());
        return Archive::open(path());
    }
    test::TempHome home;
};

// Keeps the order of the hits, so comparing the result with a list checks the order as well as the
// numbers.
std::vector<qint32> kods(const std::vector<SearchHit>& hits) {
    std::vector<qint32> k;
    for (const auto& h : hits)
        k.push_back(h.number);
    return k;
}

// Runs statements past the archive class, on a plain connection. The CREATE flag makes a missing
// file and leaves an existing one in place, so this both builds foreign databases and alters
// archives. The connection closes on return, before the caller takes a digest or opens the file; a
// failing statement throws and fails the test.
void sqliteFile(const QString& path, const std::vector<const char*>& statements) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (const char* s : statements)
        db.exec(s);
}
} // namespace

TEST_F(ArchiveTest, RecordsRoundTripThroughTheDownloadQuery) {
    auto a = fresh();
    // With no messages the argument itself comes back, here 1 and 0. Once there are rows, the same
    // call gives the highest number, 9999999 below, whatever the argument.
    EXPECT_EQ(a->lastNumber(1), 1);
    EXPECT_EQ(a->lastNumber(0), 0);

    // The quotes in the subject and the CR LF in the text have to come back unchanged, and the
    // null author has to come back null.
    MessageRecord r =
        rec(9999999, 0, QStringLiteral("Тема 'с' кавычкой"), QStringLiteral("2002-02-22 13:05:09"),
            QString(), QString(), QStringLiteral("строка 1\r\nстрока 2"));
    r.picture = QStringLiteral("pic.gif");
    a->addRecord(r);
    // Added after 9999999 on purpose: the order of insertion is then the opposite of the order of
    // numbers, and the view read at the end must give 25 first.
    a->addRecord(rec(25, 0, QStringLiteral("x"), QStringLiteral("2002-02-20 00:00:00")));
    EXPECT_TRUE(a->exists(9999999));
    EXPECT_TRUE(a->exists(25));
    EXPECT_FALSE(a->exists(26));
    EXPECT_EQ(a->lastNumber(1), 9999999);
    EXPECT_EQ(a->count(), 2);

    auto back = a->record(9999999);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->subject, r.subject);
    EXPECT_EQ(back->date, r.date);
    EXPECT_EQ(back->text, r.text);
    EXPECT_EQ(back->picture, r.picture);
    EXPECT_TRUE(back->author.isNull()); // no value stays no value...
    EXPECT_FALSE(a->record(1));
    MessageRecord empty = rec(3, 0, QStringLiteral(""), {}, QStringLiteral(""));
    a->addRecord(empty);
    EXPECT_FALSE(a->record(3)->author.isNull()); // ...and an empty text stays empty
    EXPECT_TRUE(a->record(3)->author.isEmpty());
    // Removed again so that the row count of 2 and the two numbers read at the end of the test
    // hold.
    a->deleteRecord(3);

    // A second add of an existing number fails clearly and leaves the first.
    EXPECT_THROW(a->addRecord(rec(25, 0, QStringLiteral("y"), {})), ArchiveError);
    EXPECT_EQ(a->record(25)->subject, QStringLiteral("x"));

    // Rows added through "БазаЗапрос" are in "База"; the view reads in ascending "Код".
    a.reset();
    // SQLiteCpp opens read-only unless told otherwise, so this connection can look at the stored
    // rows but not change them.
    SQLite::Database db(path().toStdString());
    SQLite::Statement q(db, "SELECT \"Код\" FROM \"БазаЗапрос\"");
    std::vector<int> order;
    while (q.executeStep())
        order.push_back(q.getColumn(0).getInt());
    EXPECT_EQ(order, (std::vector<int>{25, 9999999}));
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM \"База\"").getInt(), 2);
}

TEST_F(ArchiveTest, TreeQueryReadsDaysOrTheWholeArchiveInNumberOrder) {
    // Set before any query, because the day window is counted back from this clock: for one day
    // the limit is 2003-03-09 12:00:00.
    test::FixedClock clock(QDateTime(QDate(2003, 3, 10), QTime(12, 0)));
    auto a = fresh();
    // The numbers go in as 30, 10, 20, 40, so an ascending result must come from the query.
    // Message 20 lies exactly on the limit, 30 one second after it, and 40 has no date, which
    // leaves it out of a day window but not out of the whole archive.
    a->addRecords({
        rec(30, 0, QStringLiteral("свежее"), QStringLiteral("2003-03-09 12:00:01"),
            QStringLiteral(" Ира ")),
        rec(10, 0, QStringLiteral("старое"), QStringLiteral("2001-01-01 00:00:00")),
        rec(20, 10, QStringLiteral("на грани"), QStringLiteral("2003-03-09 12:00:00")),
        rec(40, 0, QStringLiteral("без даты"), QString()),
    });
    // Joins the columns with bars so that one comparison covers them together. Without the author
    // the row ends in a bare bar, and with it the spaces around the name are kept.
    auto read = [&](int days, bool withAuthor) {
        std::vector<std::pair<qint32, QString>> rows;
        TreeCursor c = a->treeQuery(days, withAuthor);
        while (c.next())
            rows.push_back({c.number(), c.subject() + QLatin1Char('|') + c.dateText() +
                                            QLatin1Char('|') + c.author()});
        return rows;
    };
    // One day back from 12:00 is exactly 12:00 yesterday, which is not newer.
    auto oneDay = read(1, true);
    ASSERT_EQ(oneDay.size(), 1u);
    // The count is asked separately from the rows and must agree with what the cursor delivers: 1
    // for one day, 4 for the whole archive.
    EXPECT_EQ(a->treeQueryCount(1), 1);
    EXPECT_EQ(a->treeQueryCount(WholeArchiveDays), 4);
    EXPECT_EQ(oneDay[0].first, 30);
    EXPECT_EQ(oneDay[0].second, QStringLiteral("свежее|2003-03-09 12:00:01| Ира "));

    auto all = read(WholeArchiveDays, false);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].first, 10);
    EXPECT_EQ(all[3].first, 40);
    EXPECT_EQ(all[0].second, QStringLiteral("старое|2001-01-01 00:00:00|"));

    // Thirty days back from here is 2000-12-02. Messages 10, 20 and 30 are dated later than that
    // and are returned; the undated 40 is not, which gives 3.
    clock.set(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
    EXPECT_EQ(read(30, false).size(), 3u); // the future counts as newer
}

TEST_F(ArchiveTest, SearchIgnoresCaseOfCyrillicAndLatinAndKeepsPatternCharacters) {
    auto a = fresh();
    a->addRecords({
        rec(1, 0, QStringLiteral("Привет, Мир"), {}, {}, {}, QStringLiteral("ничего")),
        rec(2, 0, QStringLiteral("другое"), {}, {}, {}, QStringLiteral("ПРИВЕТСТВУЮ всех")),
        rec(3, 0, QStringLiteral("50% скидки"), {}, {}, {}, QStringLiteral("it's me")),
        rec(4, 0, QStringLiteral("a_b"), {}, {}, {}, QStringLiteral("Ёлка HELLO")),
        rec(5, 0, QStringLiteral("пусто"), {}, {}, {}, QString()),
    });
    struct Case {
        QString text;
        std::vector<qint32> expected;
    };
    // Hits come from the subject and from the text: "привет" finds 1 by its subject and 2 by its
    // text. In "0%с" the run matched by '%' is the "% " of "50% скидки". For "п_ивет" the '_' has
    // to take a whole "р", which is two bytes in UTF-8, so matching by bytes would miss it. The
    // null text of message 5 must not disturb the scan.
    const Case cases[] = {
        {QStringLiteral("привет"), {1, 2}},
        {QStringLiteral("ПрИвЕт"), {1, 2}},
        {QStringLiteral("мир"), {1}},
        {QStringLiteral("ёлка"), {4}},
        {QStringLiteral("hello"), {4}},
        {QStringLiteral("it's"), {3}},
        {QStringLiteral("0%с"), {3}},       // '%' matches any run
        {QStringLiteral("a_b"), {4}},       // '_' matches one character...
        {QStringLiteral("п_ивет"), {1, 2}}, // ...Cyrillic included
        {QStringLiteral("x'); DROP TABLE \"База\"; --"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kods(a->search(c.text)), c.expected) << c.text.toStdString();
    // The last search text carries SQL. It was taken as plain text if it finds nothing and the
    // table still holds its five rows.
    EXPECT_EQ(a->count(), 5);
}

TEST(UnicodeLike, MatchesWildcardsAndFoldsCase) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // The pattern must cover the whole text, so "ab" does not match "abc". For "%а%б%" on "вАгБд"
    // the three runs take "в", "г" and "д". Folding maps one character to one: "ß" and "ẞ" are
    // equal, but "ß" never becomes "ss", hence no match for "STRASSE". A malformed byte such as
    // \xff still counts as something a '%' can take.
    const Case cases[] = {
        {"%мир%", "ПРИВЕТ МИР", true},
        {"мир", "МИР", true},
        {"мир", "мира", false},
        {"м_р", "МИР", true},
        {"м_р", "мр", false},
        {"%", "", true},
        {"_", "", false},
        {"%а%б%", "вАгБд", true},
        {"%а%б%", "бвга", false},
        {"Straße", "STRASSE", false},
        {"%ß%", "xẞy", true},
        {"a%", "A\xff", true},
        {"%%%x", "abcx", true},
        {"ab", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeLike(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    // The third argument is the escape character: after it '%' stands for itself, so "100%"
    // matches and "1000" does not.
    EXPECT_TRUE(UnicodeLike("100\\%", "100%", U'\\'));
    EXPECT_FALSE(UnicodeLike("100\\%", "1000", U'\\'));
    EXPECT_EQ(UnicodeCompareNoCase("ЁЖИК", "ёжик"), 0);
    // The difference lies in the third letter, "в" before "г". Comparing raw code points would
    // give the opposite sign, as the small "а" comes after the capital "А".
    EXPECT_LT(UnicodeCompareNoCase("абв", "АБГ"), 0);
}

TEST_F(ArchiveTest, AuthorMailsAreDistinctIgnoringCaseAndFoundInAnyCase) {
    auto a = fresh();
    // Messages 1 and 2 repeat one pair, 3 has the same nick in capitals with another address, and
    // 4 and 5 have an empty and a null address, which give no line. "Иванов" in 6 guards against
    // matching by prefix.
    a->addRecords({
        rec(1, 0, QStringLiteral("t"), {}, QStringLiteral("Иван"), QStringLiteral("a@x.ru")),
        rec(2, 0, QStringLiteral("t"), {}, QStringLiteral("Иван"), QStringLiteral("a@x.ru")),
        rec(3, 0, QStringLiteral("t"), {}, QStringLiteral("ИВАН"), QStringLiteral("b@x.ru")),
        rec(4, 0, QStringLiteral("t"), {}, QStringLiteral("Иван"), QStringLiteral("")),
        rec(5, 0, QStringLiteral("t"), {}, QStringLiteral("Иван"), QString()),
        rec(6, 0, QStringLiteral("t"), {}, QStringLiteral("Иванов"), QStringLiteral("c@x.ru")),
        rec(7, 0, QStringLiteral("t"), {}, QStringLiteral("Пётр"), QString()),
        // One nick and one address, spelled in three ways: one pair.
        rec(8, 0, QStringLiteral("t"), {}, QStringLiteral("ФЁДОР"), QStringLiteral("f@x.ru")),
        rec(9, 0, QStringLiteral("t"), {}, QStringLiteral("Фёдор"), QStringLiteral("f@x.ru")),
        rec(10, 0, QStringLiteral("t"), {}, QStringLiteral("фёдор"), QStringLiteral("F@X.RU")),
        rec(11, 0, QStringLiteral("t"), {}, QStringLiteral("Фёдор"), QStringLiteral("g@x.ru")),
    });
    // Nick and address are joined as they were returned, so the comparison also fixes which
    // spelling is shown and in what order the pairs come.
    const auto lines = [&](const QString& nick) {
        QStringList got;
        for (const auto& m : a->authorMails(nick))
            got << m.author + QLatin1Char(' ') + m.mail;
        return got;
    };
    EXPECT_EQ(lines(QStringLiteral("иван")),
              (QStringList{QStringLiteral("Иван a@x.ru"), QStringLiteral("ИВАН b@x.ru")}));
    // Messages 8, 9 and 10 fold into one pair, shown as the lowest number, 8, spells it. Message
    // 11 has another address and so stays a line of its own, with its own spelling.
    EXPECT_EQ(lines(QStringLiteral("фЁдор")),
              (QStringList{QStringLiteral("ФЁДОР f@x.ru"), QStringLiteral("Фёдор g@x.ru")}));
    EXPECT_TRUE(lines(QStringLiteral("Пётр")).isEmpty());
    EXPECT_TRUE(lines(QStringLiteral("' OR 1=1 --")).isEmpty());
}

// The look-up in the author index gives what the scan with the UNOCASE
// comparison gives, also for spellings no program of ours writes: overlong and
// malformed UTF-8, a blob, a NUL inside, letters whose case pairs lie outside
// the Basic Multilingual Plane or fold three ways.
TEST_F(ArchiveTest, AuthorIndexLookUpGivesWhatTheScanGives) {
    auto a = fresh();
    // Stops here unless a new archive has the current form, so that the comparison below is made
    // on that form.
    ASSERT_EQ(a->formVersion(), CurrentArchiveVersion());
    a.reset();
    // These are SQL expressions, pasted into the INSERT as they stand. That is what lets a blob,
    // malformed bytes, an inner NUL and a NULL reach the column. The bytes that occur both bare
    // and under a CAST differ in type alone, and in SQLite a blob never equals a text.
    const char* authors[] = {
        "'Иван'",
        "'ИВАН'",
        "'иван'",
        "'ИваН'",
        "' Иван'",
        "'Иванов'",
        "'Ива'",
        "X'D098D0B2D0B0D0BD'",
        "CAST(X'D098D0B2D0B0D0BD' AS TEXT)", // "Иван" from bytes
        "CAST(X'C1A1' AS TEXT) || 'bc'",     // "abc" with an overlong "a"
        "CAST(X'E081A1' AS TEXT) || 'BC'",   // and a three-byte one
        "CAST(X'D0' AS TEXT) || 'bc'",       // a stray lead byte
        "'abc'",
        "'ABC'",
        "'kilo'",
        "'KILO'",
        "'"
        "\xE2\x84\xAA"
        "ilo'", // KELVIN SIGN
        "'𐐀𐐁'",
        "'𐐨𐐩'",
        "'𐐨𐐁'",
        "'Straße'",
        "'STRASSE'",
        "'ёжик'",
        "'ЁЖИК'",
        "'ежик'",
        "'a' || char(0) || 'b'",
        "'A' || char(0) || 'B'",
        "NULL",
        "''",
    };
    // Two spellings of one address must fold into one pair, while the empty and the NULL address
    // must give none.
    const char* mails[] = {"'m@x.ru'", "'M@X.RU'", "'n@x.ru'", "''", "NULL", "'o@x.ru'"};
    {
        // The block ends the writing connection before the reading one and the archive open the
        // file.
        SQLite::Database db(path().toStdString(), SQLite::OPEN_READWRITE);
        RegisterUnicodeCaseFunctions(db.getHandle());
        // Three rounds of 29 authors and 6 addresses make 522 rows. As 1013 is prime, kod * 7 %
        // 1013 gives a different number for each of them, but not in order of insertion: the first
        // row gets 7 and the 145th gets 2. The lowest number of a pair is therefore not simply the
        // first one written.
        int kod = 1;
        for (int round = 0; round < 3; ++round)
            for (const char* author : authors)
                for (const char* mail : mails)
                    db.exec(std::string("INSERT INTO \"База\" (\"Код\", \"Автор\", \"АвторMail\") "
                                        "VALUES (") +
                            std::to_string(kod++ * 7 % 1013) + ", " + author + ", " + mail + ")");
    }
    SQLite::Database scan(path().toStdString(), SQLite::OPEN_READONLY);
    // The query below names the UNOCASE collation, which SQLite knows only on a connection where
    // it has been registered.
    RegisterUnicodeCaseFunctions(scan.getHandle());
    // NOT INDEXED forces a full scan, which makes this an independent answer. With a lone min()
    // SQLite takes the other plain columns from the row that holds the minimum, so the spelling
    // shown is that of the lowest number. The test "<> ''" drops NULL addresses too, since
    // comparing NULL yields no truth.
    SQLite::Statement reference(
        scan, "SELECT \"Автор\", \"АвторMail\", min(\"Код\") AS first FROM \"База\" NOT INDEXED "
              "WHERE \"Автор\" = ?1 COLLATE UNOCASE AND \"АвторMail\" <> '' "
              "GROUP BY \"Автор\" COLLATE UNOCASE, \"АвторMail\" COLLATE UNOCASE ORDER BY first");
    a = Archive::open(path());
    // The nick with a NUL is built with an explicit length of 3; without it the string would end
    // after the "a".
    const QString nicks[] = {
        QStringLiteral("иван"), QStringLiteral("ИВАН"),       QStringLiteral("Ива"),
        QStringLiteral("abc"),  QStringLiteral("KILO"),       QStringLiteral("\u212Ailo"),
        QStringLiteral("𐐨𐐩"),   QStringLiteral("strasse"),    QStringLiteral("ЁЖИК"),
        QStringLiteral("ежик"), QString::fromUtf8("a\0B", 3), QStringLiteral("нет такого"),
    };
    for (const QString& nick : nicks) {
        QStringList expected, got;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        reference.reset();
        reference.bind(1, nick.toStdString());
        while (reference.executeStep())
            expected << QString::fromStdString(reference.getColumn(0).getString() + " " +
                                               reference.getColumn(1).getString());
        for (const AuthorMail& m : a->authorMails(nick))
            got << m.author + QLatin1Char(' ') + m.mail;
        EXPECT_EQ(got, expected) << nick.toStdString();
        // Guards against an empty comparison: two empty lists would agree and prove nothing, so
        // each nick but the unknown one must find something.
        EXPECT_EQ(expected.isEmpty(), nick == QStringLiteral("нет такого")) << nick.toStdString();
    }
}

TEST_F(ArchiveTest, DeleteAndExportRecord) {
    auto a = fresh();
    // Replies to message 3, which the archive does not hold: a record may name a parent that is
    // absent.
    MessageRecord r = rec(7, 3, QStringLiteral("тема"), QStringLiteral("2002-05-01 10:11:12"),
                          QStringLiteral("кто"), QString());
    a->addRecord(r);

    auto fields = a->exportRecord(7);
    // An empty optional means there is no such message; the check has to stop the test, as the
    // lines below dereference the result.
    ASSERT_TRUE(fields);
    const QStringList names = {QStringLiteral("Код"),   QStringLiteral("Вответ"),
                               QStringLiteral("Тема"),  QStringLiteral("Дата"),
                               QStringLiteral("Автор"), QStringLiteral("АвторMail"),
                               QStringLiteral("Текст"), QStringLiteral("Картинка")};
    using K = ArchiveField::Kind;
    // In the order of the names above. "Дата" has a kind of its own although its value is read
    // below as the stored text.
    const K kinds[] = {K::Integer, K::Integer, K::Text, K::Date,
                       K::Text,    K::Text,    K::Text, K::Text};
    ASSERT_EQ(fields->size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ((*fields)[i].name, names[i]);
        EXPECT_EQ((*fields)[i].kind, kinds[i]) << i;
    }
    EXPECT_EQ((*fields)[0].value.toLongLong(), 7);
    EXPECT_EQ((*fields)[1].value.toLongLong(), 3);
    EXPECT_EQ((*fields)[3].value.toString(), QStringLiteral("2002-05-01 10:11:12"));
    // The address went in as null and comes out as a null value, not as an empty text.
    EXPECT_TRUE((*fields)[5].value.isNull());
    EXPECT_TRUE((*fields)[7].value.isNull());

    a->deleteRecord(8); // not there: nothing happens
    a->deleteRecord(7);
    EXPECT_FALSE(a->exists(7));
    EXPECT_FALSE(a->exportRecord(7));
}

TEST_F(ArchiveTest, DeleteRecordsTellsProgressAndDeletesAllOrNone) {
    auto a = fresh();
    std::vector<MessageRecord> many;
    // Each message replies to the one before it and the first to 0, which makes a single chain
    // 1000 replies deep.
    for (int i = 1; i <= 1000; ++i)
        many.push_back(rec(i, i - 1, QStringLiteral("тема %1").arg(i), {}));
    a->addRecords(many);

    // A thread as the window passes it, reply before parent, with a number the
    // archive does not hold and one number twice.
    std::vector<qint32> thread;
    // Takes 1000 down to 501, which is 500 numbers; with the unknown 5000 and the second 600 the
    // list holds 502.
    for (int i = 1000; i > 500; --i)
        thread.push_back(i);
    thread.push_back(5000);
    thread.push_back(600);
    std::vector<std::pair<qint64, qint64>> calls;
    a->deleteRecords(thread, [&](qint64 done, qint64 total) { calls.push_back({done, total}); });
    EXPECT_EQ(a->count(), 500);
    EXPECT_TRUE(a->exists(500));
    EXPECT_FALSE(a->exists(501));

    // Progress is counted in numbers passed, 502, and not in rows removed, 500.
    const qint64 total = qint64(thread.size());
    ASSERT_GE(calls.size(), 50u); // about every hundredth...
    EXPECT_EQ(calls.back(), std::make_pair(total, total));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, total);
        const qint64 before = i ? calls[i - 1].first : 0;
        EXPECT_GT(calls[i].first, before);
        EXPECT_LE(calls[i].first - before, 200); // ...and at most every 200
        // The final count is reported exactly once, by the last call; an earlier call that reached
        // the total would fail here.
        EXPECT_EQ(calls[i].first == total, i + 1 == calls.size()) << i;
    }

    // One number that cannot be deleted keeps all the others.
    {
        // Planted while the archive is already open. It cannot be opened again after this, since
        // opening refuses a trigger that is not the program's own.
        SQLite::Database other(path().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("CREATE TRIGGER keep BEFORE DELETE ON \"База\" WHEN OLD.\"Код\" = 250 "
                   "BEGIN SELECT RAISE(ABORT, 'keep'); END");
    }
    // 300 comes before the failing 250, so its deletion has to be taken back, and 100 must not go
    // either.
    EXPECT_THROW(a->deleteRecords({300, 250, 100}), ArchiveError);
    EXPECT_TRUE(a->exists(100));
    EXPECT_TRUE(a->exists(300));
    EXPECT_EQ(a->count(), 500);

    // The first deletion left the search index's removals of its 500 rows
    // pending, the failed one none; a single deletion still makes its own at once.
    const auto pending = [&] {
        // A connection of its own sees what has been committed and nothing else.
        SQLite::Database db(path().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT count(*) FROM \"БазаПоискОтложено\"").getInt64();
    };
    // One pending removal for each row that was really deleted: the unknown number and the
    // repeated one add none.
    EXPECT_EQ(pending(), 500);
    a->deleteRecord(400);
    EXPECT_FALSE(a->exists(400));
    EXPECT_EQ(pending(), 500);
}

TEST_F(ArchiveTest, NumbersBeyond32BitsAreNeverWrapped) {
    // A "Код" that does not fit refuses the archive, which stays as it was.
    struct Case {
        const char* number;
        bool opens;
    };
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The smallest 32-bit number is refused
    // although it fits, because it is kept for replies out of range; 2147483647 is the highest
    // number accepted.
    const Case kods[] = {
        {"4294967297", false},          // would read as 1
        {"9223372036854775807", false}, // would read as -1
        {"-2147483649", false},
        {"-2147483648", false}, // what a reply beyond 32 bits reads as
        {"2147483647", true},
    };
    int n = 0;
    for (const Case& c : kods) {
        const QString file = home.file(QStringLiteral("kod%1.mdb").arg(n++));
        Archive::create(file);
        {
            SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
            // An ordinary row stands beside the tested one, so a single number out of range is
            // enough to refuse the file.
            db.exec("INSERT INTO \"База\" (\"Код\", \"Тема\") VALUES (5, 'a')");
            db.exec(std::string("INSERT INTO \"База\" (\"Код\", \"Тема\") VALUES (") + c.number +
                    ", 'b')");
        }
        const QByteArray before = test::FileDigest(file);
        try {
            auto a = Archive::open(file);
            // Reached when the archive opened: a case that should be refused fails here, and an
            // accepted one must also give its number back unchanged.
            EXPECT_TRUE(c.opens) << c.number;
            EXPECT_EQ(QByteArray::number(a->lastNumber(0)), QByteArray(c.number));
        } catch (const ArchiveError& e) {
            EXPECT_FALSE(c.opens) << c.number;
            // The refusal has to quote the offending number in full, so that the user can find the
            // row.
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.number)))
                << e.message().toStdString();
            EXPECT_EQ(test::FileDigest(file), before) << c.number;
        }
    }

    // A "Вответ" that does not fit names no message and starts no thread.
    auto a = fresh();
    a->addRecord(rec(1, 0, QStringLiteral("начало"), {}));
    // -4294967296 is -2^32, whose low 32 bits are zero; cut to 32 bits it would turn the reply
    // into the start of a thread.
    const std::pair<qint32, qint64> replies[] = {
        {2, 4294967297LL},         // would read as 1
        {3, -4294967296LL},        // would read as 0
        {4, 9223372036854775807LL} // would read as -1
    };
    {
        SQLite::Database db(path().toStdString(), SQLite::OPEN_READWRITE);
        for (const auto& [kod, parent] : replies)
            db.exec(QStringLiteral("INSERT INTO \"База\" (\"Код\", \"Вответ\") VALUES (%1, %2)")
                        .arg(kod)
                        .arg(parent)
                        .toStdString());
    }
    // Looking up a missing key in this map yields 0, so the check against 0 below also catches a
    // reply that the cursor did not return.
    std::map<qint32, qint32> read;
    TreeCursor cursor = a->treeQuery(WholeArchiveDays, false);
    while (cursor.next())
        read[cursor.number()] = cursor.replyTo();
    for (const auto& [kod, parent] : replies) {
        EXPECT_NE(read[kod], 0) << kod;
        EXPECT_FALSE(a->exists(read[kod])) << kod;
        // The tree and the single record must read the parent alike, while the export gives the
        // full 64-bit value.
        EXPECT_EQ(a->record(kod)->replyTo, read[kod]) << kod;
        EXPECT_EQ((*a->exportRecord(kod))[1].value.toLongLong(), parent) << kod; // as stored
    }
}

TEST_F(ArchiveTest, RefusesFilesThatAreNotArchivesAndLeavesThemAsTheyWere) {
    const QString good = home.file(QStringLiteral("good.mdb"));
    Archive::create(good);
    {
        // The block closes the archive before its bytes are read below.
        auto a = Archive::open(good);
        std::vector<MessageRecord> many;
        for (int i = 1; i <= 2000; ++i)
            many.push_back(rec(i, 0, QStringLiteral("тема %1").arg(i), {}, {}, {},
                               QString(300, QLatin1Char('x'))));
        a->addRecords(many);
    }
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = g.readAll();
    // The damaged copies need a file of many pages, which is why the 2000 rows carry 300
    // characters of filler each.
    ASSERT_GT(goodBytes.size(), 100000);

    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(home.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return home.file(name);
    };
    // Overwrites every seventh byte from offset 4096 on. The start of the file, with SQLite's
    // 100-byte header, stays whole, so the damage lies behind a beginning that still looks like a
    // database.
    QByteArray corrupted = goodBytes;
    for (int i = 4096; i < corrupted.size(); i += 7)
        corrupted[i] = char(0xA5);

    // The missing file must be refused without being created, which the listing of the directory
    // below checks. The 60 bytes of "header.mdb" are less than a complete SQLite header.
    std::vector<QString> bad = {
        home.file(QStringLiteral("missing.mdb")),
        write(QStringLiteral("empty.mdb"), {}),
        write(QStringLiteral("text.mdb"), QByteArray(5000, 'a')),
        write(QStringLiteral("truncated.mdb"), goodBytes.left(goodBytes.size() / 2)),
        write(QStringLiteral("header.mdb"), goodBytes.left(60)),
        write(QStringLiteral("corrupted.mdb"), corrupted),
    };
    // From here on the files are sound SQLite databases with the wrong contents: no archive table
    // at all, one view lacking, "База" being a view instead of a table, and columns lacking.
    const QString other = home.file(QStringLiteral("other.mdb"));
    sqliteFile(other, {"CREATE TABLE notes(id INTEGER, body TEXT)"});
    const QString noView = home.file(QStringLiteral("noview.mdb"));
    sqliteFile(noView, {"CREATE TABLE \"База\"(\"Код\" INTEGER, \"Вответ\", \"Тема\", \"Дата\", "
                        "\"Автор\", \"АвторMail\", \"Текст\", \"Картинка\")",
                        "CREATE VIEW \"БазаИндекс\" AS SELECT * FROM \"База\""});
    const QString tableAsView = home.file(QStringLiteral("tableview.mdb"));
    sqliteFile(tableAsView, {"CREATE TABLE t(\"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\", "
                             "\"АвторMail\", \"Текст\", \"Картинка\")",
                             "CREATE VIEW \"База\" AS SELECT * FROM t",
                             "CREATE VIEW \"БазаИндекс\" AS SELECT * FROM t",
                             "CREATE VIEW \"БазаЗапрос\" AS SELECT * FROM t"});
    const QString missingColumn = home.file(QStringLiteral("column.mdb"));
    sqliteFile(missingColumn, {"CREATE TABLE \"База\"(\"Код\" INTEGER, \"Тема\")",
                               "CREATE VIEW \"БазаИндекс\" AS SELECT * FROM \"База\"",
                               "CREATE VIEW \"БазаЗапрос\" AS SELECT * FROM \"База\""});
    bad.insert(bad.end(), {other, noView, tableAsView, missingColumn});

    for (const QString& file : bad) {
        const QByteArray before = test::FileDigest(file);
        // Compared after the attempt so that a log or journal left beside the file is noticed as
        // well as a change in the file.
        const QStringList filesBefore = QDir(home.path()).entryList(QDir::Files);
        try {
            Archive::open(file);
            ADD_FAILURE() << "opened " << file.toStdString();
        } catch (const ArchiveError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
        EXPECT_EQ(test::FileDigest(file), before) << file.toStdString();
        EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), filesBefore) << file.toStdString();
    }
}

TEST_F(ArchiveTest, ReadOnlyArchiveReadsAndRefusesWrites) {
    auto a = fresh();
    a->addRecord(rec(1, 0, QStringLiteral("t"), {}));
    a.reset();
    // The second option asks for read-only access; the file itself is still writable here.
    auto ro = Archive::open(path(), Archive::Options{1000, true});
    EXPECT_TRUE(ro->isReadOnly());
    EXPECT_TRUE(ro->exists(1));
    try {
        ro->addRecord(rec(2, 0, QStringLiteral("t"), {}));
        ADD_FAILURE() << "write succeeded";
    } catch (const ArchiveError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("только для чтения")))
            << e.message().toStdString();
    }
    EXPECT_THROW(ro->deleteRecord(1), ArchiveError);
    EXPECT_TRUE(ro->exists(1));

    if (geteuid() != 0) { // root writes whatever the permissions say
        // The other way to the same state: no option is given, but the file's permissions forbid
        // writing, and the archive opens read-only instead of failing.
        QFile::setPermissions(path(), QFileDevice::ReadOwner);
        EXPECT_TRUE(Archive::open(path())->isReadOnly());
    }
}

TEST_F(ArchiveTest, WriteLockedByAnotherWriterFailsAfterABoundedWait) {
    fresh().reset();
    // Opened with a short wait of 200, so that the refused write below does not hold up the test.
    auto a = Archive::open(path(), Archive::Options{200, false});
    SQLite::Database other(path().toStdString(), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and it is held until the COMMIT below.
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO \"База\"(\"Код\", \"Тема\") VALUES (5, 'чужое')");
    try {
        a->addRecord(rec(1, 0, QStringLiteral("t"), {}));
        ADD_FAILURE() << "write succeeded under another writer's lock";
    } catch (const ArchiveError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("занят"))) << e.message().toStdString();
    }
    other.exec("COMMIT");
    // The same object must be usable after the refused write. The count of 2 is the other writer's
    // message 5 and this one.
    a->addRecord(rec(1, 0, QStringLiteral("t"), {}));
    EXPECT_EQ(a->count(), 2);
}

TEST_F(ArchiveTest, AddedRecordSurvivesAProgramCrash) {
    // Closed before the fork because an SQLite connection must not be carried over into a child
    // process.
    fresh().reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto a = Archive::open(path());
        a->addRecord(rec(42, 0, QStringLiteral("пережил"), {}));
        _exit(0); // no destructors, no checkpoint, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    // False when a signal killed the child, in which case the record may never have been written
    // and the checks below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    auto a = Archive::open(path());
    ASSERT_TRUE(a->exists(42));
    EXPECT_EQ(a->record(42)->subject, QStringLiteral("пережил"));
}

// A run's commits: a process that dies mid-run keeps every one of them, and
// at the run's end they are in the archive file itself, without its log.
TEST_F(ArchiveTest, RunCommitsSurviveACrashAndReachTheFileAtTheEnd) {
    fresh().reset();
    const LedgerNote note{QStringLiteral("loaded"), 200, QStringLiteral("2026-12-01T10:00:00")};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto a = Archive::open(path());
        a->setRunCommits(true);
        for (qint32 n = 1; n <= 20; ++n)
            a->addRecord(rec(n, 0, QStringLiteral("до сбоя"), {}), note);
        _exit(0); // no destructors, no checkpoint, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    {
        auto a = Archive::open(path());
        EXPECT_EQ(a->count(), 20);
        // Each addition wrote its note along with the record, so the ledger is as long as the
        // archive.
        EXPECT_EQ(a->ledger().size(), 20u);
        a->setRunCommits(true);
        EXPECT_TRUE(a->runCommits());
        for (qint32 n = 21; n <= 40; ++n)
            a->addRecord(rec(n, 0, QStringLiteral("после"), {}), note);
        // Notes an attempt without a message: the ledger ends up with 41 rows against 40 messages.
        a->noteAttempt(41, note);
        // Ending the run brings its commits into the main file, so this has to come before the
        // copy, which takes that file alone.
        a->setRunCommits(false);
        EXPECT_FALSE(a->runCommits());
        // The file alone, as a copy without the log: everything is in it.
        const QString copy = home.file(QStringLiteral("copy.mdb"));
        ASSERT_TRUE(QFile::copy(path(), copy));
        SQLite::Database db(copy.toStdString(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM \"База\"").getInt(), 40);
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM \"БазаЖурнал\"").getInt(), 41);
        // Later commits are synced one by one again.
        a->addRecord(rec(50, 0, QStringLiteral("потом"), {}));
    }
    EXPECT_TRUE(Archive::open(path())->exists(50));
}

// A group of a run's additions is one commit: nothing of it is seen, or
// survives a crash, before its end; a step that fails is undone alone (the
// record with its note), and the group's rows are found by a search.
TEST_F(ArchiveTest, CommitGroupKeepsAllItsStepsAtItsEndAndUndoesAFailedOneAlone) {
    fresh().reset();
    const LedgerNote note{QStringLiteral("imported"), 200, QStringLiteral("2026-12-01T10:00:00")};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto a = Archive::open(path());
        a->setRunCommits(true);
        // Committed before the group begins, so it is the one message, with its note, that the
        // parent finds after the crash.
        a->addRecord(rec(1, 0, QStringLiteral("до группы"), {}), note);
        // The separate exit code tells a refused group from the intended end; the parent requires
        // 0.
        if (!a->beginCommitGroup())
            _exit(2);
        a->addRecord(rec(2, 0, QStringLiteral("в группе"), {}), note);
        _exit(0); // dies with the group open
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto a = Archive::open(path());
    EXPECT_TRUE(a->exists(1));
    EXPECT_FALSE(a->exists(2));
    EXPECT_EQ(a->ledger().size(), 1u);
    a->setRunCommits(true);
    ASSERT_TRUE(a->beginCommitGroup());
    EXPECT_TRUE(a->inCommitGroup());
    EXPECT_FALSE(a->beginCommitGroup()); // no group inside a group
    a->addRecord(rec(2, 0, QStringLiteral("слон в группе"), {}), note);
    // Message 1 is already there, so the step fails inside the open group. Its "failed" note must
    // go with it: further down, the ledger's first entry still says "imported".
    EXPECT_THROW(a->addRecord(rec(1, 0, QStringLiteral("повтор"), {}),
                              LedgerNote{QStringLiteral("failed"), 0, QString()}),
                 ArchiveError);
    a->noteAttempt(3, LedgerNote{QStringLiteral("not-found"), 404, QString()});
    a->addRecord(rec(4, 0, QStringLiteral("слон после ошибки"), {}), note);
    {
        // A second connection shows what is committed so far, which is nothing of the group.
        auto other = Archive::open(path());
        EXPECT_FALSE(other->exists(2));
        EXPECT_FALSE(other->exists(4));
    }
    a->endCommitGroup();
    EXPECT_FALSE(a->inCommitGroup());
    a->setRunCommits(false);
    auto other = Archive::open(path());
    // Messages 1, 2 and 4; number 3 has a note but no record, so it appears in the ledger list
    // alone.
    EXPECT_EQ(other->count(), 3);
    EXPECT_EQ(other->record(1)->subject, QStringLiteral("до группы"));
    std::vector<qint32> noted;
    for (const LedgerEntry& e : other->ledger())
        noted.push_back(e.number);
    EXPECT_EQ(noted, (std::vector<qint32>{1, 2, 3, 4}));
    EXPECT_EQ(other->ledger().front().outcome, QStringLiteral("imported"));
    // One hit was added before the failed step and one after it, so undoing that step left the
    // search index complete on both sides.
    EXPECT_EQ(kods(other->search(QStringLiteral("слон"))), (std::vector<qint32>{2, 4}));
}

TEST_F(ArchiveTest, CreateRefusesAnExistingFile) {
    const QString p = home.file(QStringLiteral("x.mdb"));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    // Closing writes out the buffered bytes; before that the file on disk could still be empty.
    f.close();
    EXPECT_THROW(Archive::create(p), ArchiveError);
    EXPECT_EQ(test::FileDigest(p), QCryptographicHash::hash("keep", QCryptographicHash::Sha256));
}

// The only SQL that runs by itself in an archive is in its views and triggers:
// those of another tool are refused before any of it runs, and what cannot run
// without end (tables, indexes) is accepted.
TEST_F(ArchiveTest, ViewsAndTriggersThatAreNotTheProgramsOwnRefuseTheArchive) {
    struct Case {
        const char* what;
        std::vector<const char*> change;
        const char* named; // the object the refusal names; null: the archive opens
    };
    // The endless view would hang the test if any of it ran before the refusal. The case with
    // other line breaks must open, so a definition is compared without regard to its white space,
    // while a changed ORDER BY or trigger body is enough to be refused.
    const Case cases[] = {
        {"a tree view that never ends",
         {"DROP VIEW \"БазаИндекс\"",
          "CREATE VIEW \"БазаИндекс\" AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
          "FROM r) SELECT n AS \"Код\", 0 AS \"Вответ\", '' AS \"Тема\", '' AS \"Дата\", '' AS "
          "\"Автор\" FROM r"},
         "БазаИндекс"},
        {"the download view with another text",
         {"DROP VIEW \"БазаЗапрос\"",
          "CREATE VIEW \"БазаЗапрос\" AS SELECT * FROM \"База\" ORDER BY \"Код\" DESC"},
         "БазаЗапрос"},
        {"a view of another name",
         {"CREATE VIEW \"Свод\" AS SELECT count(*) FROM \"База\""},
         "Свод"},
        {"a trigger of another tool",
         {"CREATE TRIGGER log AFTER INSERT ON \"База\" BEGIN SELECT 1; END"},
         "log"},
        {"the search index's trigger changed",
         {"DROP TRIGGER \"БазаПоиск_удаление\"",
          "CREATE TRIGGER \"БазаПоиск_удаление\" AFTER DELETE ON \"База\" BEGIN SELECT 1; END"},
         "БазаПоиск_удаление"},
        {"the program's own definitions written with other line breaks",
         {"DROP VIEW \"БазаИндекс\"",
          "CREATE VIEW \"БазаИндекс\" AS SELECT \"Код\", \"Вответ\", \"Тема\",\n\t\"Дата\", "
          "\"Автор\"   FROM \"База\""},
         nullptr},
        {"a table and plain indexes of another tool",
         {"CREATE TABLE notes (body TEXT)", "CREATE INDEX \"База_Автор\" ON \"База\" (\"Автор\")",
          "CREATE INDEX recent ON \"База\" (\"Дата\") WHERE \"Дата\" > '2001'"},
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = home.file(QStringLiteral("sql%1.mdb").arg(n++));
        Archive::create(file);
        // The temporary archive is destroyed at the end of this statement, so the file is closed
        // before it is altered below.
        Archive::open(file)->addRecord(
            rec(1, 0, QStringLiteral("тема"), QStringLiteral("2002-02-02 12:00:00")));
        sqliteFile(file, c.change);
        // Taken after the change, so it shows what the attempt to open did to the file and not
        // what the test did.
        const QByteArray before = test::FileDigest(file);
        try {
            auto a = Archive::open(file);
            EXPECT_FALSE(c.named) << "opened";
            // Opening is not enough: the tree query must still find the one message through the
            // accepted definitions.
            EXPECT_EQ(a->treeQueryCount(WholeArchiveDays), 1);
        } catch (const ArchiveError& e) {
            ASSERT_TRUE(c.named) << e.message().toStdString();
            EXPECT_TRUE(
                e.message().contains(QStringLiteral("«%1»").arg(QString::fromUtf8(c.named))))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("изменён другой программой")));
            EXPECT_EQ(test::FileDigest(file), before);
        }
    }
}
