// The tree query: the rows of the chosen days in "Код" order, read through the
// date index when the days hold a small part of the archive.

#include "archive/archive.h"
#include "config/clock.h"
#include "support/testsupport.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace quellary;

TEST(TreeQueryTest, AFewDaysAreReadThroughTheDateIndexInTheSameOrder) {
    test::TempHome home;
    test::FixedClock clock(QDateTime(QDate(2003, 6, 1), QTime(12, 0)));
    const QString path = home.file(QStringLiteral("vtr.mdb"));
    Archive::create(path);
    // 600 messages, one every day back from now, numbered so that "Код" order
    // and date order differ.
    std::vector<MessageRecord> records;
    for (int i = 0; i < 600; ++i) {
        const qint32 kod = 1 + (i * 7919) % 600;
        records.push_back(test::Record(kod, 0, QStringLiteral("т%1").arg(kod),
                                       FormatArchiveDate(Now().addDays(-i)), QStringLiteral("а"),
                                       {}, QStringLiteral("т")));
    }
    auto archive = Archive::open(path);
    archive->addRecords(records);

    struct Case {
        int days;
        bool byDateIndex;
    };
    for (const Case c :
         {Case{30, true}, Case{100, true}, Case{500, false}, Case{WholeArchiveDays, false}}) {
        const QString plan = archive->treeQueryPlan(c.days, true);
        EXPECT_EQ(plan.contains(QStringLiteral("USING INDEX База_Дата")), c.byDateIndex)
            << c.days << ": " << plan.toStdString();
        std::vector<qint32> got;
        TreeCursor cursor = archive->treeQuery(c.days, true);
        while (cursor.next())
            got.push_back(cursor.kod());
        std::vector<qint32> want;
        for (const MessageRecord& r : records)
            if (c.days == WholeArchiveDays || ParseArchiveDate(r.data) > Now().addDays(-c.days))
                want.push_back(r.kod);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.days;
        EXPECT_EQ(archive->treeQueryCount(c.days), qint64(want.size())) << c.days;
    }
}
