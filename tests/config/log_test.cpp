#include "config/log.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace quellary {
namespace {

class WriteLogTest : public ::testing::Test {
protected:
    void isLog(const char* value) const {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[LOG]\r\nIsLog=%1\r\n").arg(QLatin1String(value)));
    }
    QByteArray logBytes() const {
        QFile f(home.file(QStringLiteral("forum.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    test::FixedClock clock{QDateTime(QDate(2002, 2, 22), QTime(13, 5, 9))};
};

TEST_F(WriteLogTest, MissingSwitchIsWrittenOffAndNothingIsLogged) {
    home.writeCp1251(QStringLiteral("forum.ini"), QStringLiteral("[FORUMS]\r\nmax=5\r\n"));
    WriteLog(QStringLiteral("dir file: a.mdb"));
    EXPECT_EQ(home.readCp1251(QStringLiteral("forum.ini")),
              QStringLiteral("[FORUMS]\r\nmax=5\r\n[LOG]\r\nIsLog=0\r\n"));
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("forum.log"))));
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(WriteLogTest, AppendsTimeStampedWindows1251Entries) {
    isLog("1");
    WriteLog(QStringLiteral("dir file: a.mdb"));
    clock.set(QDateTime(QDate(2002, 3, 4), QTime(5, 6, 7)));
    WriteLog(QString());
    WriteLog(QStringLiteral("Сообщение\r\nвторая строка"));
    EXPECT_EQ(logBytes(), "2002-02-22 13:05:09 --> dir file: a.mdb\r\n"
                          "2002-03-04 05:06:07 --> \r\n"
                          "2002-03-04 05:06:07 --> " +
                              ToCp1251(QStringLiteral("Сообщение\r\nвторая строка")) + "\r\n");
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(WriteLogTest, SwitchIsReadOnEveryCall) {
    isLog("1");
    WriteLog(QStringLiteral("one"));
    isLog("0");
    WriteLog(QStringLiteral("two"));
    isLog("yes");
    WriteLog(QStringLiteral("three"));
    isLog("1");
    WriteLog(QStringLiteral("four"));
    EXPECT_EQ(logBytes(), "2002-02-22 13:05:09 --> one\r\n2002-02-22 13:05:09 --> four\r\n");
}

TEST_F(WriteLogTest, UnwritableLogIsReportedWithAStopIcon) {
    isLog("1");
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("forum.log")));
    WriteLog(QStringLiteral("lost"));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, test::ScriptedPrompter::Asked::Message);
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Stop);
    EXPECT_FALSE(prompts.asked[0].text.isEmpty());
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("forum.log"))).isDir());
}

} // namespace
} // namespace quellary
