/*
 * Checks the conversions between the texts of a message and the values stored or shown for it:
 * dates read strictly, dates written in three forms, 32-bit numbers read leniently, and numbers
 * padded for display. The readers return an optional, and the date writers accept an empty one, so
 * a message without a usable date still gets a text. The cases sit in tables, and a failure names
 * its input.
 */
#include "archive/record.h"
#include "download/importfields.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

// The year has two or four digits, month and day one or two. Two-digit years up to 29 fall in the
// 2000s and from 30 in the 1900s: 29 gives 2029, 30 gives 1930. A four-digit year below 100 is
// refused, so 0099 fails where 0100 passes. Surrounding blanks, signs and non-ASCII digits are
// refused as well.
TEST(ParseMessageDate, ReadsYearMonthDayAndNothingElse) {
    const struct {
        QString text;
        QDate date; // null: not a date
    } cases[] = {
        {"2002-02-22", QDate(2002, 2, 22)},
        {"2002-2-5", QDate(2002, 2, 5)},
        {"2000-02-29", QDate(2000, 2, 29)},
        {"1899-12-30", QDate(1899, 12, 30)},
        {"0100-01-01", QDate(100, 1, 1)},
        {"02-02-22", QDate(2002, 2, 22)},
        {"29-12-31", QDate(2029, 12, 31)},
        {"30-01-01", QDate(1930, 1, 1)},
        {"99-12-31", QDate(1999, 12, 31)},
        // Impossible days and months.
        {"2002-02-30", {}},
        {"2001-02-29", {}},
        {"1900-02-29", {}},
        {"2002-13-01", {}},
        {"2002-00-10", {}},
        {"2002-01-00", {}},
        // Other shapes.
        {"", {}},
        {"2002-02", {}},
        {"2002-02-22-1", {}},
        {"2002--02-22", {}},
        {" 2002-02-22", {}},
        {"2002-02-22 ", {}},
        {"2002-02-22 00:00:00", {}},
        {"2002/02/22", {}},
        {"22.02.2002", {}},
        {"2002,-02-22", {}},
        {"+2002-02-22", {}},
        {"2002-+2-22", {}},
        {"202-02-22", {}},
        {"2-02-22", {}},
        {"20020-02-22", {}},
        {"2002-002-22", {}},
        {"0099-01-01", {}},
        {"\uFF12\uFF10\uFF10\uFF12-02-22", {}}, // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<QDate> d = ParseMessageDate(c.text);
        EXPECT_EQ(d.has_value(), c.date.isValid());
        // Keeps a case that has already failed above from reading an empty optional.
        if (d && c.date.isValid()) {
            EXPECT_EQ(*d, c.date);
        }
    }
}

// The archive form must survive a round trip through ParseArchiveDate(). Without a date, the
// archive gets its zero date and the log 30.12.1899.
TEST(MessageDateTexts, ArchiveRowAndLogForms) {
    const QDate d(2002, 2, 22);
    EXPECT_EQ(ArchiveDateText(d), QStringLiteral("2002-02-22 00:00:00"));
    EXPECT_EQ(ParseArchiveDate(ArchiveDateText(d)).date(), d);
    EXPECT_EQ(ArchiveDateText(QDate(100, 1, 1)), QStringLiteral("0100-01-01 00:00:00"));
    EXPECT_EQ(ArchiveDateText(std::nullopt), ZeroArchiveDate);
    EXPECT_EQ(RowDateText(d), QStringLiteral("22.02.02"));
    EXPECT_EQ(RowDateText(QDate(1999, 12, 3)), QStringLiteral("03.12.99"));
    EXPECT_EQ(LogDateText(d), QStringLiteral("22.02.2002"));
    EXPECT_EQ(LogDateText(std::nullopt), QStringLiteral("30.12.1899"));
}

// A text without a number gives 0, while a number that does not fit gives no value, so callers can
// tell the two apart. Halves round to even (12.5 to 12, 13.5 to 14), and the range is checked
// after rounding: 2147483647.5 becomes 2147483648 and is refused.
TEST(ReadInt32, RoundsAndRefusesWhatDoesNotFit) {
    const struct {
        QString text;
        std::optional<qint32> value;
    } cases[] = {
        {"12345&returnpage=0", 12345},
        {" 77", 77},
        {"", 0},
        {"abc", 0},
        {"12.5", 12},
        {"13.5", 14},
        {"1e3", 1000},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"2147483647.5", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInt32(c.text), c.value) << c.text.toStdString();
}

// The sign is not counted in the width, so -42 takes six characters, and longer numbers are never
// cut.
TEST(FiveDigits, PadsToFiveDigitsAfterTheSign) {
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, "00000"},
        {1, "00001"},
        {42, "00042"},
        {99999, "99999"},
        {123456, "123456"},
        {-42, "-00042"},
        {-2147483648LL, "-2147483648"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(FiveDigits(n), text) << n;
}

} // namespace
} // namespace quellary
