/*
 * Judges the generator by what it yields: once as a database file that the fixture's tests share,
 * and in memory where a test needs other options. Suite set-up generates 3000 messages with seed
 * 7, reads the table back with plain SQL and keeps the rows in ascending number order. Tests then
 * measure traits of those rows, such as the share of thread starts or the span of dates, mostly
 * against bounds instead of exact figures. No test changes the shared rows, so their order does
 * not matter.
 */
#include "archive/archive.h"
#include "generator/archivegen.h"
#include "support/testsupport.h"

#include <QRegularExpression>
#include <QSet>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <map>

using namespace quellary;

namespace {

// Bounds below are fractions of this count in integer arithmetic, so the multiplication must come
// first: 3000 * 5 / 1000 is 15, while 5 / 1000 alone would be 0.
constexpr qint64 Messages = 3000;
// Fixed instead of the current time, because the date test compares the latest generated date with
// it for equality.
const QDateTime Newest(QDate(2024, 3, 15), QTime(18, 30, 0));

GeneratorOptions options(quint64 seed, qint64 messages = Messages) {
    GeneratorOptions o;
    o.messages = messages;
    o.seed = seed;
    o.newest = Newest;
    o.years = 4;
    return o;
}

// The rows of "База" as stored, in ascending "Код"; a NULL reads as a null QString.
std::vector<MessageRecord> storedRows(const QString& path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    // ORDER BY 1 sorts by the first result column. The column order here must match both the
    // indices given to text() and the field order of MessageRecord, which is filled as an
    // aggregate.
    SQLite::Statement s(db, "SELECT \"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\", "
                            "\"АвторMail\", \"Текст\", \"Картинка\" FROM \"База\" ORDER BY 1");
    const auto text = [&](int i) {
        const SQLite::Column c = s.getColumn(i);
        return c.isNull() ? QString() : QString::fromStdString(c.getString());
    };
    std::vector<MessageRecord> rows;
    // SQLite gives 0 for a NULL integer, so a NULL "Вответ" would count as a thread start just
    // like a stored 0.
    while (s.executeStep())
        rows.push_back({s.getColumn(0).getInt(), s.getColumn(1).getInt(), text(2), text(3), text(4),
                        text(5), text(6), text(7)});
    return rows;
}

// Moves the records out of each batch as it arrives. An exception from GenerateRecords passes
// through, which the test of refused options relies on.
std::vector<MessageRecord> inMemory(const GeneratorOptions& o) {
    std::vector<MessageRecord> all;
    GenerateRecords(o, [&](std::vector<MessageRecord>& batch) {
        std::move(batch.begin(), batch.end(), std::back_inserter(all));
    });
    return all;
}

// One record as a text that tells a null field from an empty one.
QString describe(const MessageRecord& r) {
    // The "=" before a real value keeps the cases apart: null gives "<null>", empty gives "=", and
    // a field holding the text "<null>" gives "=<null>".
    QStringList parts = {QString::number(r.number), QString::number(r.replyTo)};
    for (const QString* f : {&r.subject, &r.date, &r.author, &r.authorMail, &r.text, &r.picture})
        parts << (f->isNull() ? QStringLiteral("<null>") : QLatin1Char('=') + *f);
    return parts.join(QLatin1Char('|'));
}

// Compares by position and counts each surplus record as a difference: lists of 5 and 3 records
// with one unequal pair give 1 + 2 = 3. A result of 0 therefore also proves equal length.
int differing(const std::vector<MessageRecord>& a, const std::vector<MessageRecord>& b) {
    int n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += describe(a[i]) != describe(b[i]);
    return n + int(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

class ArchiveGeneratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::TempHome;
        const QString path = home_->file(QStringLiteral("generated.db"));
        GenerateArchive(path, options(7));
        rows_ = new std::vector<MessageRecord>(storedRows(path));
    }
    static void TearDownTestSuite() {
        delete rows_;
        delete home_;
    }
    // Valid only between suite set-up and tear-down; outside that span the pointer is null or
    // dangling.
    static const std::vector<MessageRecord>& rows() { return *rows_; }
    static QString path() { return home_->file(QStringLiteral("generated.db")); }

private:
    // Pointers, so that the temporary home is made when the suite starts and removed when it ends,
    // not during static initialisation and program exit.
    static inline test::TempHome* home_ = nullptr;
    static inline std::vector<MessageRecord>* rows_ = nullptr;
};

} // namespace

TEST_F(ArchiveGeneratorTest, ASeedAlwaysGivesTheSameRecordsAndAnotherSeedOthers) {
    ASSERT_EQ(qint64(rows().size()), Messages);

    GeneratorOptions again = options(7);
    // 777 does not divide 3000, so the last batch is a partial one of 669. Equality with the
    // stored rows shows that neither batching nor the trip through the database alters a record.
    again.batchSize = 777;
    EXPECT_EQ(differing(rows(), inMemory(again)), 0);
    EXPECT_GT(differing(rows(), inMemory(options(8))), Messages * 9 / 10);

    // The archive exists now: a second generation into it fails and leaves it.
    EXPECT_THROW(GenerateArchive(path(), options(7)), ArchiveError);
    EXPECT_EQ(Archive::open(path())->count(), Messages);
}

TEST_F(ArchiveGeneratorTest, ThreadsHaveStartsChainsFansAndBrokenReplies) {
    // The pointers stay good because the row vector is not changed. The map's order also yields
    // the lowest and highest number.
    std::map<qint32, const MessageRecord*> byKod;
    for (const auto& r : rows())
        byKod[r.number] = &r;
    const qint32 first = byKod.begin()->first, last = byKod.rbegin()->first;
    EXPECT_GE(first, 1000);
    EXPECT_LE(last, 9999999);
    EXPECT_GT(last - first + 1, Messages) << "some numbers are missing";

    int starts = 0, forward = 0, belowFirst = 0, inGap = 0, re = 0;
    std::map<qint32, int> depth, children;
    for (const auto& r : rows()) {
        // Rows come in ascending number, so the depth of an earlier parent is final when its reply
        // is reached: a chain of three gets depths 1, 2 and 3.
        depth[r.number] = 1;
        if (r.replyTo == 0) {
            ++starts;
            continue;
        }
        re += r.subject.startsWith(QLatin1String("Re: "));
        // Tested before the lookup: a later parent may exist but has no depth yet, so a forward
        // reply keeps depth 1.
        if (r.replyTo > r.number)
            ++forward;
        else if (!byKod.count(r.replyTo))
            ++(r.replyTo < first ? belowFirst : inGap);
        else
            depth[r.number] = depth[r.replyTo] + 1;
        // Missing parents are counted here too, which is why the search for the widest fan below
        // skips numbers that no row has.
        ++children[r.replyTo];
    }
    const int replies = int(Messages) - starts;
    EXPECT_GT(starts, Messages * 30 / 100);
    EXPECT_LT(starts, Messages * 40 / 100);
    EXPECT_GT(re, replies / 2);
    EXPECT_LE(forward, Messages * 5 / 1000);
    EXPECT_GT(belowFirst, 0);
    EXPECT_GT(inGap, 0);
    // The share is taken of the replies, not of all messages: with 1000 starts there are 2000
    // replies, and fewer than 120 may point to a missing number.
    EXPECT_LT(belowFirst + inGap, replies * 6 / 100);

    int deepest = 0, widest = 0;
    for (const auto& [kod, d] : depth)
        deepest = std::max(deepest, d);
    for (const auto& [kod, n] : children)
        if (byKod.count(kod))
            widest = std::max(widest, n);
    EXPECT_GE(deepest, 20);
    EXPECT_GE(widest, 10);
}

TEST_F(ArchiveGeneratorTest, AuthorsHaveSpacedVariantsBlanksAndSeveralMails) {
    QSet<QString> stored;
    int nullAuthors = 0, emptyAuthors = 0, nullMails = 0, emptyMails = 0, blankMails = 0;
    std::map<QString, QSet<QString>> mailsOf;
    for (const auto& r : rows()) {
        // Null must be tested before empty, since isEmpty() is true for a null QString as well.
        if (r.author.isNull())
            ++nullAuthors;
        else if (r.author.isEmpty())
            ++emptyAuthors;
        else
            stored.insert(r.author);
        if (r.authorMail.isNull())
            ++nullMails;
        else if (r.authorMail.isEmpty())
            ++emptyMails;
        else if (r.authorMail.trimmed().isEmpty())
            ++blankMails;
        else
            mailsOf[r.author.trimmed()].insert(r.authorMail);
    }
    EXPECT_GT(nullAuthors, 0);
    EXPECT_GT(emptyAuthors, 0);
    EXPECT_GT(nullMails, 0);
    EXPECT_GT(emptyMails, 0);
    EXPECT_GT(blankMails, 0);

    int leading = 0, trailing = 0;
    QSet<QString> people;
    for (const QString& a : stored) {
        people.insert(a.trimmed().toLower());
        // Counts a spaced name only if its trimmed form is stored too, so "Ann " needs a plain
        // "Ann". A name of spaces alone trims to empty, which stored does not hold.
        if (a != a.trimmed() && stored.contains(a.trimmed())) {
            leading += a.front() == QLatin1Char(' ');
            trailing += a.back() == QLatin1Char(' ');
        }
    }
    EXPECT_GT(leading, 0);
    EXPECT_GT(trailing, 0);
    EXPECT_GE(people.size(), 15);
    EXPECT_TRUE(std::any_of(mailsOf.begin(), mailsOf.end(),
                            [](const auto& m) { return m.second.size() >= 2; }));
}

TEST_F(ArchiveGeneratorTest, DatesAscendOverTheYearsUpToTheNewest) {
    QDateTime latest, earliest;
    int late = 0;
    for (const auto& r : rows()) {
        if (r.date == ZeroArchiveDate)
            continue;
        const QDateTime d = ParseArchiveDate(r.date);
        ASSERT_TRUE(d.isValid()) << r.date.toStdString();
        ASSERT_EQ(FormatArchiveDate(d), r.date);
        // This is the first dated row, not the minimum; rows slightly out of order come later and
        // are checked against the running maximum instead.
        if (!earliest.isValid())
            earliest = d;
        if (latest.isValid() && d < latest) {
            ++late;
            // Lateness is measured from the highest date so far: after 12:00, a row of 11:30
            // passes and one of 11:00 fails.
            EXPECT_GT(d, latest.addSecs(-3600)) << r.number;
        }
        latest = std::max(latest, d);
    }
    EXPECT_LT(late, Messages / 20);
    EXPECT_EQ(latest, Newest);
    // With four years before Newest, the first date must lie from 2020-03-15 18:30 up to, but not
    // including, 2020-04-14 18:30.
    EXPECT_LT(earliest, Newest.addYears(-4).addDays(30));
    EXPECT_GE(earliest, Newest.addYears(-4));
}

TEST_F(ArchiveGeneratorTest, TextsAreParagraphsOfAManyThousandWordVocabulary) {
    static const QRegularExpression wordPattern(QStringLiteral("[\\p{L}']+"));
    QSet<QString> words;
    qint64 length = 0;
    int quoting = 0, pictures = 0, emptySubjects = 0;
    bool cyrillicCaps = false, latin = false, percent = false, underscore = false;
    for (const auto& r : rows()) {
        length += r.text.size();
        ASSERT_FALSE(r.subject.isEmpty());
        emptySubjects += r.subject == QStringLiteral("(...пусто...)");
        quoting += r.text.startsWith(QLatin1String("> "));
        pictures += !r.picture.isNull();
        // Equal counts mean that each LF has a CR before it.
        EXPECT_EQ(r.text.count(QLatin1Char('\n')), r.text.count(QLatin1String("\r\n")));
        percent = percent || r.text.contains(QLatin1Char('%'));
        underscore = underscore || r.text.contains(QLatin1Char('_'));
        for (auto it = wordPattern.globalMatch(r.text); it.hasNext();) {
            const QString w = it.next().captured();
            words.insert(w.toLower());
            // Wants a word of four or more characters, all in capitals, whose first letter lies in
            // А to Я; Ё is outside that range.
            cyrillicCaps =
                cyrillicCaps || (w.size() > 3 && w == w.toUpper() && w.front() >= QChar(0x0410) &&
                                 w.front() <= QChar(0x042F));
            latin = latin || w.front().unicode() < 0x80;
        }
    }
    const double mean = double(length) / double(Messages);
    EXPECT_GT(mean, 600);
    EXPECT_LT(mean, 900);
    EXPECT_GT(words.size(), 5000);
    EXPECT_TRUE(cyrillicCaps);
    EXPECT_TRUE(latin);
    EXPECT_TRUE(percent);
    EXPECT_TRUE(underscore);
    EXPECT_GT(quoting, 0);
    EXPECT_GT(emptySubjects, 0);
    EXPECT_GT(pictures, Messages * 2 / 100);
    EXPECT_LT(pictures, Messages * 8 / 100);
}

TEST(ArchiveGenerator, MakesExactlyTheAskedNumberOrRefusesTheOptions) {
    struct Case {
        qint64 messages;
        qint32 firstNumber;
        bool accepted;
    };
    // The highest number allowed is 9999999, so starting at 9999990 exactly 10 messages fit and 11
    // must be refused. Zero messages are refused as well.
    for (const Case& c :
         {Case{1, 1000, true}, Case{50, 1000, true}, Case{50, 1, true}, Case{10, 9999990, true},
          Case{11, 9999990, false}, Case{0, 1000, false}}) {
        GeneratorOptions o = options(3, c.messages);
        o.firstNumber = c.firstNumber;
        if (!c.accepted) {
            EXPECT_THROW(inMemory(o), std::invalid_argument) << c.messages;
            continue;
        }
        const auto records = inMemory(o);
        ASSERT_EQ(qint64(records.size()), c.messages);
        EXPECT_GE(records.front().number, c.firstNumber);
        EXPECT_LE(records.back().number, 9999999);
        // Holds for a single message too: the last record carries the newest date whatever the
        // count.
        EXPECT_EQ(records.back().date, FormatArchiveDate(Newest));
    }
}
