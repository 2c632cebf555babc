#include "config/log.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellary {
namespace {

class WriteLogTest : public ::testing::Test {
protected:
    // The value is passed as text, not as a bool, so that a test can also try a setting such as
    // "yes".
    void isLog(const char* value) const {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[LOG]\r\nIsLog=%1\r\n").arg(QLatin1String(value)));
    }
    // The "<missing>" marker keeps a log that cannot be opened from comparing equal to an empty
    // one.
    QByteArray logBytes() const {
        QFile f(home.file(QStringLiteral("forum.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // GoogleTest builds a new fixture for each test, so recorded prompts and a moved clock do not
    // carry over to the next one.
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
    // Moving the clock between calls shows that the stamp is taken per entry. The one-digit month,
    // day and hour check the zero padding.
    clock.set(QDateTime(QDate(2002, 3, 4), QTime(5, 6, 7)));
    WriteLog(QString());
    // A line break inside the text is kept as it is, so an entry may span several lines with a
    // stamp only on the first.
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
    // Anything like "yes" must count as off: "three" is absent from the expected log.
    isLog("yes");
    WriteLog(QStringLiteral("three"));
    isLog("1");
    WriteLog(QStringLiteral("four"));
    EXPECT_EQ(logBytes(), "2002-02-22 13:05:09 --> one\r\n2002-02-22 13:05:09 --> four\r\n");
}

TEST_F(WriteLogTest, UnwritableLogIsReportedWithAStopIcon) {
    isLog("1");
    // A folder under the log's name makes opening fail even for root, which permission bits would
    // not stop.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("forum.log")));
    WriteLog(QStringLiteral("lost"));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, test::ScriptedPrompter::Asked::Message);
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Stop);
    EXPECT_FALSE(prompts.asked[0].text.isEmpty());
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("forum.log"))).isDir());
}

// The log turns over to forum.log.1 when an entry would take it past the
// limit; an entry that fits exactly does not turn it over, and a second turn
// replaces the older file.
TEST_F(WriteLogTest, TurnsOverToOneOlderFileAtTheSizeLimit) {
    isLog("1");
    // The entry is 27 bytes long. Starting at LogSizeLimit - 27 it ends exactly on the limit and
    // stays; one byte more and the log turns over first.
    const QByteArray entry = "2002-02-22 13:05:09 --> x\r\n";
    const QString log = home.file(QStringLiteral("forum.log"));
    const QString older = log + QStringLiteral(".1");
    ASSERT_EQ(LogPath(), log);
    ASSERT_EQ(OlderLogPath(), older);
    const struct {
        qint64 size; // of forum.log before the entry
        bool turnsOver;
    } cases[] = {
        {0, false},
        {LogSizeLimit - entry.size(), false},
        {LogSizeLimit - entry.size() + 1, true},
        {LogSizeLimit + 5, true}, // grown past the limit by an older program
    };
    for (const auto& c : cases) {
        // With the older file gone, its presence after the call can only come from this case's
        // turn.
        QFile::remove(older);
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(c.size)); // sparse: no 10 MB written
        f.close();
        WriteLog(QStringLiteral("x"));
        EXPECT_EQ(QFileInfo(older).exists(), c.turnsOver) << c.size;
        if (c.turnsOver) {
            EXPECT_EQ(QFileInfo(older).size(), c.size);
            EXPECT_EQ(logBytes(), entry);
        } else {
            EXPECT_EQ(QFileInfo(log).size(), c.size + entry.size());
        }
    }
    // The next turn replaces forum.log.1: two files at most.
    QFile f(log);
    // The older file still has LogSizeLimit + 5 bytes from the last case, so finding exactly
    // LogSizeLimit below proves it was replaced.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_TRUE(f.resize(LogSizeLimit));
    f.close();
    WriteLog(QStringLiteral("x"));
    EXPECT_EQ(QFileInfo(older).size(), LogSizeLimit);
    EXPECT_EQ(logBytes(), entry);
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("forum.log*")}, QDir::Files).size(), 2);
    EXPECT_TRUE(prompts.asked.empty());
}

// A batch writes what the entries written one by one write, each with its own
// time stamp, turning the log over between two entries where one of them
// would take it past the limit; with the log off it writes nothing, and a log
// that cannot be written is said once.
TEST_F(WriteLogTest, BatchWritesTheEntriesOfSingleWritesTurningOverBetweenThem) {
    const QString log = home.file(QStringLiteral("forum.log"));
    const QString older = OlderLogPath();
    const QByteArray entry = "2002-02-22 13:05:09 --> x\r\n";
    const struct {
        qint64 size;           // of forum.log before the entries
        int entriesBeforeTurn; // -1: no turn
    } cases[] = {
        {0, -1},
        {LogSizeLimit - 3 * entry.size(), 3},
        {LogSizeLimit - entry.size() + 1, 0},
    };
    isLog("1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QFile::remove(older);
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(c.size));
        f.close();
        {
            const HeldLog batch;
            for (int i = 0; i < 5; ++i)
                WriteLog(QStringLiteral("x"));
            EXPECT_EQ(QFileInfo(log).size(), c.size); // nothing yet
        }
        if (c.entriesBeforeTurn < 0) {
            EXPECT_FALSE(QFileInfo::exists(older));
            EXPECT_EQ(QFileInfo(log).size(), c.size + 5 * entry.size());
        } else {
            EXPECT_EQ(QFileInfo(older).size(), c.size + c.entriesBeforeTurn * entry.size());
            EXPECT_EQ(logBytes(), entry.repeated(5 - c.entriesBeforeTurn));
        }
    }
    QFile::remove(log);
    {
        const HeldLog batch;
        WriteLog(QStringLiteral("one"));
        clock.set(QDateTime(QDate(2002, 3, 4), QTime(5, 6, 7)));
        WriteLog(QStringLiteral("два"));
    }
    EXPECT_EQ(logBytes(), "2002-02-22 13:05:09 --> one\r\n2002-03-04 05:06:07 --> " +
                              ToCp1251(QStringLiteral("два")) + "\r\n");
    isLog("0");
    QFile::remove(log);
    {
        const HeldLog batch;
        WriteLog(QStringLiteral("off"));
    }
    EXPECT_FALSE(QFileInfo::exists(log));
    EXPECT_TRUE(prompts.asked.empty());
    isLog("1");
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("forum.log")));
    {
        const HeldLog batch;
        WriteLog(QStringLiteral("lost"));
        WriteLog(QStringLiteral("lost too"));
    }
    EXPECT_EQ(prompts.asked.size(), 1u);
}

// A FIFO in forum.log's place, with or without a reader: the entry is lost and
// said to be, and the call comes back at once instead of waiting for a reader.
TEST_F(WriteLogTest, AFifoInPlaceOfTheLogIsReportedNotWaitedOn) {
    isLog("1");
    const QByteArray fifo = QFile::encodeName(home.file(QStringLiteral("forum.log")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    for (const bool withReader : {false, true}) {
        prompts.asked.clear();
        // O_NONBLOCK lets this open return although nobody writes. With a reader present, a
        // non-blocking open for writing would succeed, so the second pass cannot rely on a failed
        // open to detect the FIFO.
        const int reader = withReader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
        WriteLog(QStringLiteral("lost"));
        ASSERT_EQ(prompts.asked.size(), 1u) << withReader;
        EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Stop);
        EXPECT_TRUE(prompts.asked[0].text.contains(QStringLiteral("не файл")))
            << prompts.asked[0].text.toStdString();
        if (reader >= 0) {
            char c;
            // A read gives 0 with no writer or -1 with no data; 1 would mean a byte had got
            // through.
            EXPECT_LE(::read(reader, &c, 1), 0); // nothing was written into it
            ::close(reader);
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(PageForLogTest, APageIsCutToItsFirstCharactersWithItsLengthNoted) {
    const QString x(LoggedPageLength, QLatin1Char('x'));
    EXPECT_EQ(PageForLog(QString()), QString());
    EXPECT_EQ(PageForLog(x), x);
    // The total is 4096 + 1 + 50000 = 54097.
    EXPECT_EQ(PageForLog(x + QStringLiteral("Ж") + QString(50000, QLatin1Char('y'))),
              x + QStringLiteral("\r\n[страница обрезана: в журнале первые 4096 из 54097 знаков]"));
    // A character of two UTF-16 units across the cut is left out whole.
    const QString pair = QString(LoggedPageLength - 1, QLatin1Char('x')) +
                         QString::fromUcs4(U"\U0001F600") + QStringLiteral("tail");
    // The pair occupies units 4096 and 4097, so the cut moves back to 4095; the total is 4095 + 2
    // + 4 = 4101 units.
    EXPECT_EQ(PageForLog(pair),
              pair.left(LoggedPageLength - 1) +
                  QStringLiteral("\r\n[страница обрезана: в журнале первые 4095 из 4101 знаков]"));
}

} // namespace
} // namespace quellary
