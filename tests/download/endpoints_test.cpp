/*
 * Checks, without any network, how a forum's newest message number is read from its pages and how
 * page addresses are put together. The number readers and the forum.ini lookup are driven by
 * tables of input and expected result, and a failing case prints its input. Only the base address
 * test touches the disk: it needs a temporary home, because the address is looked up in forum.ini
 * there.
 */
#include "download/builtin/endpoints.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

// Reading stops at the first character that cannot continue the number, so "26 001" gives 26.
// Halves round to the even neighbour: 26001.5 and 26002.5 both give 26002. A text without a number
// and a value beyond 32 bits both give 0.
TEST(LastNumberFromDataTxt, ReadsTheLeadingNumber) {
    const std::vector<std::pair<QString, qint32>> cases = {
        {"26001\r\n", 26001},
        {"  26001 new", 26001},
        {"26 001", 26001},
        {"", 0},
        {"none", 0},
        {"26001.5", 26002},
        {"26002.5", 26002},
        {"\n\t26001", 26001},
        {"2147483647", 2147483647},
        {"99999999999", 0},
        {"1e40", 0},
    };
    for (const auto& [page, n] : cases)
        EXPECT_EQ(LastNumberFromDataTxt(page), n) << page.toStdString();
}

// The ids are compared as numbers, not by their place on the page: 5, 12, 7 gives 12. An id that
// is no number or is negative never beats the starting 0. A link with an empty id does not hide
// the one directly after it, so 3, empty, 6 gives 6.
TEST(LastNumberFromFrontPage, TakesTheLargestLinkedId) {
    const auto link = [](const QString& id) {
        return QStringLiteral("<a href=\"/default.asp?action=view&id=%1&returnpage=0\">x</a>\r\n")
            .arg(id);
    };
    const std::vector<std::pair<QString, qint32>> cases = {
        {link("5") + link("12") + link("7"), 12},
        {"<a href=\"/DEFAULT.ASP?ACTION=VIEW&ID=30&\">", 30},
        {"/default.asp?action=view&id= 40 &returnpage", 40},
        {"<html>no links</html>", 0},
        {"", 0},
        {link("8") + "/default.asp?action=view&id=55", 55}, // last one runs to the end
        {link("9") + link("99999999999"), 9},               // beyond 32 bits: ignored
        {link("abc") + link("-3"), 0},
        {link("3") + "/default.asp?action=view&id=/default.asp?action=view&id=6&", 6},
        {"/default.asp?action=view&id=12.5&", 12},
    };
    for (const auto& [page, n] : cases)
        EXPECT_EQ(LastNumberFromFrontPage(page), n) << page.toStdString();
}

// The forum key picks the address form, and an unknown key gives an empty address. The number goes
// in unchecked, as -3 shows, and the results carry no scheme.
TEST(MessageAddress, BuildsEachForumsPageAddress) {
    const QString base = VtrHost + VtrDefaultPath;
    const QString host = KmbHost(QStringLiteral("an"));
    EXPECT_EQ(host, QStringLiteral("an.kmb-forums.invalid"));
    EXPECT_EQ(MessageAddress(QStringLiteral("vtr"), 25835, base, host),
              QStringLiteral("vantoria-forum.invalid/forum-2/messages/25835.html"));
    EXPECT_EQ(MessageAddress(QStringLiteral("kmb-an"), 7, base, host),
              QStringLiteral("an.kmb-forums.invalid/default.asp?action=view&id=7&returnpage=0"));
    EXPECT_EQ(VtrMessageAddress(QStringLiteral("h/f"), -3), QStringLiteral("h/f/messages/-3.html"));
    EXPECT_EQ(MessageAddress(QStringLiteral("bekt"), 7, base, host), QString());
    EXPECT_EQ(VtrDataAddress(base), QStringLiteral("vantoria-forum.invalid/forum-2/data.txt"));
}

// A missing file, section or key and a blank value all lead to the built-in base. Section and key
// names match in either case.
TEST(VtrBaseAddress, ForumIniUrlReadAnewElseTheBuiltInBase) {
    test::TempHome home;
    const QString builtIn = QStringLiteral("vantoria-forum.invalid/forum-2");
    EXPECT_EQ(VtrBaseAddress(), builtIn); // no forum.ini at all
    const std::vector<std::pair<QString, QString>> cases = {
        {"[FORUMS]\r\nf1=vtr\r\n", builtIn},
        {"[vtr]\r\nPATHDB=x\r\n", builtIn},
        {"[vtr]\r\nURL=\r\n", builtIn},
        {"[vtr]\r\nURL=  \r\n", builtIn},
        {"[vtr]\r\nURL=127.0.0.1:8080/f\r\n", "127.0.0.1:8080/f"},
        {"[VTR]\r\nurl=mirror.invalid/forum-2\r\n", "mirror.invalid/forum-2"},
    };
    for (const auto& [ini, base] : cases) {
        // The same file is overwritten for each case, so a value remembered from an earlier call
        // would fail the next one.
        home.writeCp1251(QStringLiteral("forum.ini"), ini);
        EXPECT_EQ(VtrBaseAddress(), base) << ini.toStdString();
    }
}

} // namespace
} // namespace quellary
