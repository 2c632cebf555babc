/*
 * Pins how the typed getters over forum.ini read, default and write back their keys. Most tests
 * write a whole ini text into a temporary home, call getters and compare the returned values and
 * often the file's full text, because a read can change the file: a key that counts as missing
 * gets its default stored. The getters take no path and find the file in that home, so the fixture
 * must be alive while they run.
 */
#include "config/forumini.h"
#include "config/forumlist.h"
#include "config/inifile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace quellary {
namespace {

class ForumIniTest : public ::testing::Test {
protected:
    // Writes the whole file in Windows-1251, replacing what an earlier case left; the overload
    // without arguments reads it back for exact comparison.
    void ini(const QString& text) const { home.writeCp1251(QStringLiteral("forum.ini"), text); }
    QString ini() const { return home.readCp1251(QStringLiteral("forum.ini")); }
    // forum.ini cannot be written (nor read): it is a folder.
    void blockIni() const { ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("forum.ini"))); }

    test::TempHome home;
};

TEST_F(ForumIniTest, FirstExportAppendsTheExportKeysInReadingOrder) {
    // The text ends without a line end, so the first write must add one before "[EXPORT]".
    ini(QStringLiteral("[FORUMS]\r\nmax=5"));
    // Each getter stores its own missing key when called, so the order of these four calls is the
    // order of the keys expected below.
    EXPECT_FALSE(GetIsXSL());
    EXPECT_EQ(GetLineSize(), 80);
    EXPECT_TRUE(GetNeedOpenIE());
    EXPECT_TRUE(GetOpenNewIE());
    EXPECT_EQ(ini(), QStringLiteral("[FORUMS]\r\nmax=5\r\n[EXPORT]\r\nIsXSL=0\r\nLINESIZE=80\r\n"
                                    "NeedOpenIE=1\r\nOpenNewIE=1\r\n"));
    EXPECT_EQ(GetLineSize(), 80); // second read changes nothing
    EXPECT_EQ(ini().count(QStringLiteral("LINESIZE")), 1);
}

TEST_F(ForumIniTest, BooleansAreTrueOnlyForOne) {
    // The value must be exactly "1" once blanks and one pair of quotes are gone. "01" and "1.0"
    // equal one as numbers but still read as false.
    const struct {
        QString stored;
        bool expected;
    } cases[] = {{"1", true},     {" 1 ", true}, {"\"1\"", true}, {"0", false},  {"yes", false},
                 {"true", false}, {"01", false}, {"1.0", false},  {"-1", false}, {"2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // A single arg() call fills all the %1 places, so the four keys hold the same text.
        ini(QStringLiteral("[EXPORT]\r\nNeedOpenIE=%1\r\nIsXSL=%1\r\nOpenNewIE=%1\r\n"
                           "[LOG]\r\nIsLog=%1\r\n")
                .arg(c.stored));
        EXPECT_EQ(GetNeedOpenIE(), c.expected);
        EXPECT_EQ(GetIsXSL(), c.expected);
        EXPECT_EQ(GetOpenNewIE(), c.expected);
        EXPECT_EQ(GetIsLog(), c.expected);
    }
}

TEST_F(ForumIniTest, SentinelsDecideWhatCountsAsMissing) {
    // An empty "IsXSL" is rewritten; an empty "XSL" stays empty; "XSL" = "?" is rewritten.
    ini(QStringLiteral("[EXPORT]\r\nIsXSL=\r\nXSL=\r\n"));
    // The two keys differ in what counts as missing: for "IsXSL" an empty value does, for "XSL" an
    // empty value is a valid setting and "?" is the mark.
    EXPECT_FALSE(GetIsXSL());
    EXPECT_EQ(GetXSL(), QString());
    EXPECT_EQ(ini(), QStringLiteral("[EXPORT]\r\nIsXSL=0\r\nXSL=\r\n"));

    ini(QStringLiteral("[EXPORT]\r\nXSL=?\r\n"));
    EXPECT_EQ(GetXSL(), QStringLiteral("..\\message.xsl"));
    EXPECT_EQ(ini(), QStringLiteral("[EXPORT]\r\nXSL=..\\message.xsl\r\n"));

    ini(QStringLiteral("[EXPORT]\r\nXSL=style/my.xsl\r\n"));
    EXPECT_EQ(GetXSL(), QStringLiteral("style/my.xsl"));
}

TEST_F(ForumIniTest, LineSizeTextsThatAreNoPlainNumber) {
    // Halves round to the even neighbour (80.5 to 80, 81.5 to 82) and large values are clamped to
    // the 16-bit range. Text that is not wholly a number gives 80 but stays in the file; only an
    // empty value is replaced.
    const struct {
        QString stored;
        int expected;
        bool rewritten; // the default "80" replaces the stored text
    } cases[] = {
        {"120", 120, false},     {" 60 ", 60, false},       {"80.5", 80, false},
        {"81.5", 82, false},     {"abc", 80, false},        {"12abc", 80, false},
        {"99999", 32767, false}, {"-99999", -32768, false}, {"1e300", 32767, false},
        {"", 80, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        const QString before = QStringLiteral("[EXPORT]\r\nLINESIZE=%1\r\n").arg(c.stored);
        ini(before);
        EXPECT_EQ(GetLineSize(), c.expected);
        EXPECT_EQ(ini(), c.rewritten ? QStringLiteral("[EXPORT]\r\nLINESIZE=80\r\n") : before);
    }
}

TEST_F(ForumIniTest, PathDbDefaultsToTheForumFolder) {
    ini(QStringLiteral("[vtr]\r\nname=Вантория\r\n[bekt]\r\nPATHDB=/data/bekt\r\n"));
    const QString folder = home.path() + QStringLiteral("/vtr");
    EXPECT_EQ(GetPathDB(QStringLiteral("vtr")), folder);
    EXPECT_EQ(GetPathDB(QStringLiteral("bekt")), QStringLiteral("/data/bekt"));
    // Only the forum without the key gets one, at the end of its own section; the stored path of
    // the other is left alone.
    EXPECT_EQ(ini(), QStringLiteral("[vtr]\r\nname=Вантория\r\nPATHDB=%1\r\n"
                                    "[bekt]\r\nPATHDB=/data/bekt\r\n")
                         .arg(folder));
    EXPECT_FALSE(QFileInfo::exists(folder)); // not created here
}

TEST_F(ForumIniTest, StopDownLoadIsTheLeadingNumber) {
    // Unlike the line size, a number followed by other text counts, so "2abc" gives 2. Rounding
    // and clamping match: 0.5 becomes 0, 1.5 becomes 2, and 1e10 becomes 32767.
    const struct {
        QString stored;
        int expected;
    } cases[] = {{"0", 0},   {"1", 1},   {"2abc", 2},     {"abc", 0},       {"0.5", 0},
                 {"1.5", 2}, {"-3", -3}, {"1e10", 32767}, {"-1e10", -32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        ini(QStringLiteral("[bekt]\r\nStopDownLoad=%1\r\n").arg(c.stored));
        EXPECT_EQ(GetStopDownLoad(QStringLiteral("bekt")), c.expected);
    }

    // An empty value and an absent key are treated alike: both read as 0 and both are written as
    // 0.
    ini(QStringLiteral("[bekt]\r\nStopDownLoad=\r\n[zavlin]\r\n"));
    EXPECT_EQ(GetStopDownLoad(QStringLiteral("bekt")), 0);
    EXPECT_EQ(GetStopDownLoad(QStringLiteral("zavlin")), 0);
    EXPECT_EQ(ini(), QStringLiteral("[bekt]\r\nStopDownLoad=0\r\n[zavlin]\r\nStopDownLoad=0\r\n"));
}

TEST_F(ForumIniTest, UnwritableIniStillYieldsTheDefaults) {
    // With a folder in the file's place neither the read nor the write of a default can work, so
    // each getter must return its default without relying on the file.
    blockIni();
    EXPECT_EQ(GetXSL(), QStringLiteral("..\\message.xsl"));
    EXPECT_FALSE(GetIsXSL());
    EXPECT_TRUE(GetNeedOpenIE());
    EXPECT_TRUE(GetOpenNewIE());
    EXPECT_EQ(GetLineSize(), 80);
    EXPECT_FALSE(GetIsLog());
    EXPECT_EQ(GetPathDB(QStringLiteral("vtr")), home.path() + QStringLiteral("/vtr"));
    EXPECT_EQ(GetStopDownLoad(QStringLiteral("vtr")), 0);
    EXPECT_EQ(GetForumMax(), 5);
    EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum});
}

TEST_F(ForumIniTest, ForumListStopsAtMaxOrAtTheFirstGap) {
    // Keys f1, f2 and so on are read until the maximum is reached or one is absent or empty. The
    // fixed first entry takes index 0, so the forum of key fN stands at index N.
    const struct {
        const char* name;
        QString forums; // the FORUMS section's keys
        QStringList expected;
    } cases[] = {
        {"max above the keys present",
         "max=5\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n",
         {"vtr", "kmb-an", "bekt"}},
        {"max below the keys present",
         "max=2\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n",
         {"vtr", "kmb-an"}},
        {"keys after a gap not read", "max=5\r\nf1=vtr\r\nf3=bekt\r\n", {"vtr"}},
        {"empty key is a gap", "max=5\r\nf1=vtr\r\nf2=\r\nf3=bekt\r\n", {"vtr"}},
        {"spelling kept, names matched", "MAX=5\r\nF1=VTR\r\nf2=Kmb-An\r\n", {"VTR", "Kmb-An"}},
        {"max zero", "max=0\r\nf1=vtr\r\n", {}},
        {"max negative", "max=-3\r\nf1=vtr\r\n", {}},
        {"max no number", "max=many\r\nf1=vtr\r\nf6=plimek\r\n", {"vtr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = QStringLiteral("[FORUMS]\r\n") + c.forums;
        ini(before);
        EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum} + c.expected);
        // "max" is present in each case, so nothing is missing and listing must not write, not
        // even for a gap or an unusable number.
        EXPECT_EQ(ini(), before);
    }
    ini(QStringLiteral("[FORUMS]\r\nmax=70000\r\nf1=vtr\r\n"));
    EXPECT_EQ(GetForumMax(), 32767);
}

TEST_F(ForumIniTest, ForumListOfAFileWithTheUtf8Mark) {
    // Written as raw bytes because the fixture's writer would encode the text as Windows-1251. The
    // mark stands directly before the first header, which must still be recognised.
    const QByteArray before = "\xEF\xBB\xBF[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=bekt\r\n"
                              "[vtr]\r\nname=" +
                              QStringLiteral("Вантория").toUtf8() + "\r\n";
    QFile f(home.file(QStringLiteral("forum.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before);
    f.close();
    EXPECT_EQ(GetForumList(), (QStringList{UnrecognisedForum, "vtr", "bekt"}));
    EXPECT_EQ(ReadForumIni("vtr", "name"), QStringLiteral("Вантория"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Byte equality shows that reading dropped neither the mark nor the encoding.
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(ForumIniTest, MissingMaxIsWrittenAsFiveAndFiveSlotsAreRead) {
    QString keys;
    // Seven keys without "max": the default of 5 must limit the list, leaving f6 and f7 unread.
    for (int i = 1; i <= 7; ++i)
        keys += QStringLiteral("f%1=forum%1\r\n").arg(i);
    ini(QStringLiteral("[FORUMS]\r\n") + keys + QStringLiteral("\r\n[vtr]\r\n"));
    const QStringList list = GetForumList();
    EXPECT_EQ(list,
              (QStringList{UnrecognisedForum, "forum1", "forum2", "forum3", "forum4", "forum5"}));
    // The new key goes after the section's last non-blank line, so the blank line before the next
    // section stays where it was.
    EXPECT_EQ(ini(),
              QStringLiteral("[FORUMS]\r\n") + keys + QStringLiteral("max=5\r\n\r\n[vtr]\r\n"));

    // Without a file the list still holds its fixed entry, and storing the default for "max"
    // creates the file.
    QFile::remove(home.file(QStringLiteral("forum.ini")));
    EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum});
    EXPECT_EQ(ini(), QStringLiteral("[FORUMS]\r\nmax=5\r\n"));
}

} // namespace
} // namespace quellary
