// The tree query: the rows of the chosen days in "Код" order, read through the
// date index, or through the span of their numbers when they lie together,
// when the days hold a small part of the archive.

#include "archive/archive.h"
#include "config/clock.h"
#include "support/testsupport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

using namespace quellary;

// The plans the query can take: the date index and a sort, the rows from the
// days' lowest number to the archive's highest in "Код" order, or the whole
// table.
constexpr const char* DateIndex = "USING INDEX База_Дата";
constexpr const char* NumberRange = "USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)";
constexpr const char* WholeTable = "SCAN База";

TEST(TreeQueryTest, AFewDaysAreReadThroughAnIndexInTheSameOrder) {
    // 600 messages, one every day back from now, numbered so that "Код" order
    // and date order differ throughout, or numbered as dated but for two: a
    // message of 40 days ago numbered among those of the last 30 days, and
    // one of 20 days ago numbered among the older ones; or as dated but for
    // the five oldest, numbered above all (the span read passes over them).
    struct Numbering {
        const char* name;
        qint32 (*kod)(int daysAgo);
    };
    const Numbering numberings[] = {
        {"scattered", [](int i) { return qint32(1 + (i * 7919) % 600); }},
        {"as dated", [](int i) { return qint32(600 - (i == 20   ? 40
                                                      : i == 40 ? 20
                                                                : i)); }},
        {"oldest numbered last", [](int i) { return qint32(i >= 595 ? 601 + i - 595 : 600 - i); }},
    };
    struct Case {
        int numbering;
        int days;
        const char* plan;
    };
    const Case cases[] = {
        {0, 30, DateIndex},   {0, 100, DateIndex},
        {0, 500, WholeTable}, {0, WholeArchiveDays, WholeTable},
        {1, 30, NumberRange}, {1, 100, NumberRange},
        {1, 500, WholeTable}, {1, WholeArchiveDays, WholeTable},
        {2, 30, NumberRange}, {2, 100, NumberRange},
    };
    test::TempHome home;
    test::FixedClock clock(QDateTime(QDate(2003, 6, 1), QTime(12, 0)));
    for (int n = 0; n < 3; ++n) {
        const QString path = home.file(QStringLiteral("vtr%1.mdb").arg(n));
        Archive::create(path);
        std::vector<MessageRecord> records;
        for (int i = 0; i < 600; ++i) {
            const qint32 kod = numberings[n].kod(i);
            records.push_back(test::Record(kod, 0, QStringLiteral("т%1").arg(kod),
                                           FormatArchiveDate(Now().addDays(-i)),
                                           QStringLiteral("а"), {}, QStringLiteral("т")));
        }
        auto archive = Archive::open(path);
        archive->addRecords(records);
        for (const Case& c : cases) {
            if (c.numbering != n)
                continue;
            SCOPED_TRACE(testing::Message() << numberings[n].name << ", " << c.days << " days");
            const QString plan = archive->treeQueryPlan(c.days, true);
            EXPECT_TRUE(plan.contains(QString::fromUtf8(c.plan))) << plan.toStdString();
            std::vector<qint32> got;
            TreeCursor cursor = archive->treeQuery(c.days, true);
            while (cursor.next())
                got.push_back(cursor.number());
            std::vector<qint32> want;
            for (const MessageRecord& r : records)
                if (c.days == WholeArchiveDays || ParseArchiveDate(r.date) > Now().addDays(-c.days))
                    want.push_back(r.number);
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
            EXPECT_EQ(archive->treeQueryCount(c.days), qint64(want.size()));

            // The rows as stored (read by the same SQL, so by the same plan):
            // the same rows, and their number first.
            qint64 rows = -1;
            TreeRowReader reader = archive->treeRows(c.days, true, &rows);
            EXPECT_EQ(rows, qint64(want.size()));
            std::vector<qint32> raw;
            while (reader.next())
                raw.push_back(reader.row().number);
            EXPECT_EQ(raw, want);
        }
    }
}

// Every column as treeQuery reads it, as bytes: absent and empty texts give no
// bytes, a zero byte and malformed UTF-8 come as stored, a reply beyond 32 bits
// reads as ReplyOutOfRange; without the author the column is not read.
TEST(TreeQueryTest, TreeRowsGiveTheStoredBytes) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("vtr.mdb"));
    Archive::create(path);
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO \"База\" (\"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\") VALUES "
                "(1, 0, 'Тема', '2003-03-01 10:00:00', ' Иван '),"
                "(2, 1, NULL, NULL, NULL),"
                "(3, 1, '', '', ''),"
                "(4, 12884901888, 'a' || char(0) || 'b', '2003-03-02', CAST(X'D0FF' AS TEXT))");
    }
    auto archive = Archive::open(path);
    using Bytes = std::string;
    struct Row {
        qint32 kod, vOtvet;
        Bytes tema, data, avtor;
        bool operator==(const Row&) const = default;
    };
    for (const bool withAuthor : {true, false}) {
        SCOPED_TRACE(withAuthor);
        std::vector<Row> got;
        TreeRowReader reader = archive->treeRows(WholeArchiveDays, withAuthor, nullptr);
        while (reader.next()) {
            const TreeRow r = reader.row();
            got.push_back({r.number, r.replyTo, Bytes(r.subject), Bytes(r.date), Bytes(r.author)});
        }
        auto author = [withAuthor](const char* a) { return withAuthor ? Bytes(a) : Bytes(); };
        const std::vector<Row> want{
            {1, 0, "Тема", "2003-03-01 10:00:00", author(" Иван ")},
            {2, 1, "", "", ""},
            {3, 1, "", "", ""},
            {4, ReplyOutOfRange, Bytes("a\0b", 3), "2003-03-02", author("\xD0\xFF")},
        };
        EXPECT_EQ(got, want);
    }
}
