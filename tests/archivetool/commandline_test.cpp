// The archive tool's download command against the simulator: its lines, its
// summary and its exit status.

#include "archive/archive.h"
#include "archivetool/commandlinedownload.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// A finished run as the tests see it. `exit` stays -1 when the tool did not end normally, so a
// crash can't pass for a real status; `err` stays one text because the tests search it for names
// and prefixes.
struct ToolRun {
    int exit = -1;
    QStringList out; // lines of standard output
    QString err;
};

// Runs the tool to its end before returning, so callers may read the archive or the simulator's
// request count right after. It returns a value, which rules out ASSERT_ here: a run beyond 60
// seconds is recorded as a failure and the test goes on.
ToolRun RunTool(const test::TempHome& home, const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLARY_HOME"), home.path());
    // A proxy set in the environment of the test run must not reach the tool, whose requests are
    // meant for the simulator.
    env.remove(QStringLiteral("http_proxy"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ARCHIVE_TOOL), args);
    EXPECT_TRUE(tool.waitForFinished(60000));
    ToolRun r;
    r.exit = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    // Dropping empty parts keeps the final newline from adding an item, so `out.size()` is the
    // number of non-empty lines and `out.last()` is the last line printed.
    r.out = QString::fromLocal8Bit(tool.readAllStandardOutput())
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.err = QString::fromLocal8Bit(tool.readAllStandardError());
    return r;
}

// Googletest builds the fixture anew for each test, so no test sees another's requests, faults or
// files. A test that fetches calls configure() first, then newArchive(), then download(): the tool
// finds the simulator through the forum.ini in `home`.
class CommandLineDownloadTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use `sim` without
    // checking it again.
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    // forum.ini naming one configured forum at the simulator; `extra` is added
    // to its section.
    void configure(Forum forum, const QString& extra = {}) {
        // The key fills both places of %1, the list entry and the section name, which must agree.
        // `extra` is joined after arg(), so a percent sign in it is left alone, and it lands in
        // the forum's section because that section is the last one; it must bring its own line
        // ends.
        const QString key = ForumKey(forum);
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=%1\r\n[%1]\r\nURL=%2\r\n"
                                        "URLSFX=%3\r\nTIMEOUT=5\r\n")
                                 .arg(key, sim->configuredUrl(forum),
                                      ForumSimulator::configuredUrlSuffix(forum)) +
                             extra);
    }
    // The name should begin with the forum's key, as in plimek-foreign.mdb: download() passes the
    // path and no other word about the forum.
    QString newArchive(const QString& name) {
        const QString path = home.file(name);
        Archive::create(path);
        return path;
    }
    // Both ends of the range are included: 1 to 3 asks for three numbers. `more` goes last, after
    // the options that are always given.
    ToolRun download(const QString& path, qint32 first, qint32 last, QStringList more = {}) {
        return RunTool(home, QStringList{QStringLiteral("download"), path,
                                         QStringLiteral("--first"), QString::number(first),
                                         QStringLiteral("--last"), QString::number(last)} +
                                 more);
    }

    // `sim.` speaks to the thread that runs the simulator, `sim->` to the simulator itself.
    ForumSimulatorThread sim;
    test::TempHome home;
};

// Numbers of plimek's seeded forum from 1 on: one that is not there, one whose
// date does not read, and the last needed to hold both.
struct Sample {
    // Zero means "not found yet", which is free for that use because numbers start at 1.
    qint32 missing = 0, dateless = 0, last = 0;
};
// Keeps the first number of each kind and stops once it has both. With 7 missing and 12 dateless
// the loop ends after 12, so `last` is 12, the larger of the two. If a kind does not turn up below
// 2000 its field stays 0, which the caller has to check.
Sample FindSample(ForumSimulator& s) {
    Sample sample;
    for (qint32 n = 1; n < 2000 && (!sample.missing || !sample.dateless); ++n) {
        const ExpectedMessage e = s.expected(Forum::Plimek, n);
        if (!e.exists && !sample.missing)
            sample.missing = n;
        if (e.exists && !e.importSucceeds && !sample.dateless)
            sample.dateless = n;
        sample.last = n;
    }
    return sample;
}

// Checks in two steps: each line against what the simulator says of that number, then the summary
// against the counts gathered from those lines. Number 1 is stored beforehand to bring about the
// "already-there" case.
TEST_F(CommandLineDownloadTest, LinesCarryTheStoredSubjectAndTheSummaryAddsThemUp) {
    configure(Forum::Plimek);
    const Sample sample = FindSample(sim.simulator());
    ASSERT_TRUE(sample.missing && sample.dateless);
    const QString path = newArchive(QStringLiteral("plimek.mdb"));
    {
        // The block lets go of the archive before the tool opens the same file.
        auto archive = Archive::open(path);
        archive->addRecord(test::Record(1, 0, QStringLiteral("своё"),
                                        QStringLiteral("2003-01-01 00:00:00"), {}, {},
                                        QStringLiteral("т")));
    }
    const ToolRun run = download(path, 1, sample.last, {QStringLiteral("--porcelain")});
    // Dateless pages and missing numbers are no failure of a scheduled run.
    EXPECT_EQ(run.exit, ExitStatus::Completed) << run.err.toStdString();
    // One line for each number and the summary: a range of 1 to 12 gives 13. The loop below relies
    // on this when it takes the line of number n from `out[n - 1]`.
    ASSERT_EQ(run.out.size(), sample.last + 1) << run.out.join('\n').toStdString();

    const auto archive = Archive::open(path);
    QMap<QString, int> counted;
    for (qint32 n = 1; n <= sample.last; ++n) {
        // Empty parts are kept here, so a line without a subject still splits into four fields.
        // The fourth is counted but its content is not compared.
        const QStringList f = run.out[n - 1].split(QLatin1Char('\t'));
        ASSERT_EQ(f.size(), 4) << run.out[n - 1].toStdString();
        EXPECT_EQ(f[0].toInt(), n);
        ++counted[f[1]];
        const ExpectedMessage e = sim->expected(Forum::Plimek, n);
        // The test for number 1 comes first because its row is already in the archive, whatever
        // the forum holds under that number.
        const char* keyword = n == 1             ? "already-there"
                              : !e.exists        ? "not-found"
                              : e.importSucceeds ? "imported"
                                                 : "imported-no-date";
        EXPECT_EQ(f[1], QString::fromLatin1(keyword)) << n;
        const auto stored = archive->record(n);
        // The subject of what this run stored, and nothing on any other line.
        if (f[1].startsWith(QStringLiteral("imported"))) {
            // Must be fatal: the next line reads through `stored`.
            ASSERT_TRUE(stored) << n;
            EXPECT_EQ(f[2], stored->subject) << n;
            EXPECT_FALSE(f[2].isEmpty()) << n;
        } else {
            EXPECT_EQ(f[2], QString()) << n;
        }
    }
    QString summary = QStringLiteral("summary");
    for (const char* k : {"imported", "imported-no-date", "not-found", "already-there",
                          "not-imported", "not-loaded", "failed", "archive-error"})
        summary += QStringLiteral("\t%1=%2").arg(QLatin1String(k)).arg(counted.value(k));
    // The summary names all eight keywords in a fixed order, those that never came up with 0,
    // because value() gives 0 for a key not in the map.
    summary += QStringLiteral("\ttotal=%1\tstopped=0").arg(sample.last);
    EXPECT_EQ(run.out.last(), summary);

    // For people: Russian lines, the same counts; --quiet keeps only the summary.
    const ToolRun again = download(path, 1, 3);
    // Three lines and the summary. The three "already there" rest on the first run having stored 2
    // and 3, so a seed that left one of them out would change these texts.
    ASSERT_EQ(again.out.size(), 4);
    EXPECT_EQ(again.out[0], QStringLiteral("1: уже есть"));
    EXPECT_EQ(again.out.last(),
              QStringLiteral("Загружено 0, без даты 0, не найдено 0, уже есть 3, не импортировано "
                             "0, не загружено 0, ошибок 0. Всего к загрузке - 3"));
    EXPECT_EQ(download(path, 1, 3, {QStringLiteral("--quiet")}).out, QStringList{again.out.last()});
}

// The rate and the time left: on a terminal one line on standard error,
// rewritten in place, with the lines of the numbers passing above it; with
// standard error not a terminal, no carriage return (a plain line comes only
// every ten seconds), and standard output as it always was.
TEST_F(CommandLineDownloadTest, ProgressIsOneLineOnATerminalAndPlainLinesOtherwise) {
    configure(Forum::Plimek, QStringLiteral("DELAY=200\r\n"));
    const QString path = newArchive(QStringLiteral("plimek.mdb"));
    const QStringList args = {QStringLiteral("download"), path,
                              QStringLiteral("--first"),  QStringLiteral("1"),
                              QStringLiteral("--last"),   QStringLiteral("12")};
    // `script` gives the tool a terminal and copies what it writes there.
    QStringList quoted;
    // `script` takes the command as one string for a shell, so each argument is quoted to keep a
    // space in a path from splitting it.
    for (const QString& a : QStringList{QStringLiteral(ARCHIVE_TOOL)} + args)
        quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
    // Set up by hand, with the same environment as in RunTool(), because the program started here
    // is `script` and not the tool.
    QProcess onTerminal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLARY_HOME"), home.path());
    env.remove(QStringLiteral("http_proxy"));
    onTerminal.setProcessEnvironment(env);
    // -q leaves out the messages of `script` itself, and -e makes it return the tool's exit
    // status, without which the check of exitCode() would say nothing of the tool. The copy it
    // would write to a file goes to /dev/null.
    onTerminal.start(
        QStringLiteral("script"),
        {QStringLiteral("-qec"), quoted.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
    ASSERT_TRUE(onTerminal.waitForFinished(60000));
    // On the terminal standard output and standard error share one stream, so the numbers' lines
    // and the progress line arrive here mixed.
    const QString screen = QString::fromLocal8Bit(onTerminal.readAllStandardOutput());
    EXPECT_EQ(onTerminal.exitCode(), 0) << screen.toStdString();
    // Each rewrite of the line: back to its start, cleared, the figures.
    const QRegularExpression progress(
        QStringLiteral("\r\\x1b\\[K\\d+ из 12 \\(\\d+%\\), \\d+,\\d сообщ\\./с, "
                       "осталось \\d+ с"));
    // The figures depend on timing, so just their form is matched, for example "3 из 12 (25%), 4,8
    // сообщ./с, осталось 2 с".
    EXPECT_TRUE(progress.match(screen).hasMatch()) << screen.toStdString();
    // A number's line starts where the progress line was cleared.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\r\\x1b\\[K\\d+: ")).match(screen).hasMatch())
        << screen.toStdString();

    // A new, empty archive, or the second run would find the messages of the first already there.
    QFile::remove(path);
    Archive::create(path);
    const ToolRun plain = RunTool(home, args);
    EXPECT_EQ(plain.exit, 0) << plain.err.toStdString();
    EXPECT_FALSE(plain.err.contains(QLatin1Char('\r'))) << plain.err.toStdString();
    ASSERT_EQ(plain.out.size(), 13);
    EXPECT_TRUE(plain.out[0].startsWith(QStringLiteral("1: "))) << plain.out[0].toStdString();
}

TEST_F(CommandLineDownloadTest, FailuresOfTheFetchAndOfTheArchiveSetTheExitStatus) {
    configure(Forum::Plimek);
    // Makes all three numbers exist whatever the seed says, so that the fault on number 2 is the
    // one planned cause of an incomplete run.
    for (qint32 n = 1; n <= 3; ++n)
        sim->setMissing(Forum::Plimek, n, Missing::No);
    sim->setFault(Forum::Plimek, 2, Fault::DropMidBody);
    const QString path = newArchive(QStringLiteral("plimek.mdb"));
    const ToolRun dropped = download(path, 1, 3, {QStringLiteral("--porcelain")});
    EXPECT_EQ(dropped.exit, ExitStatus::Incomplete);
    ASSERT_EQ(dropped.out.size(), 4);
    // The two tabs after the keyword enclose an empty subject; the text of the fourth field is
    // left open.
    EXPECT_TRUE(dropped.out[1].startsWith(QStringLiteral("2\tnot-loaded\t\t")))
        << dropped.out[1].toStdString();

    // An archive that another program gave a trigger of its own is refused
    // before any request: its own status, the trigger named.
    const QString foreign = newArchive(QStringLiteral("plimek-foreign.mdb"));
    {
        SQLite::Database db(foreign.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON \"База\" BEGIN "
                "SELECT RAISE(ABORT, 'insert refused by test'); END");
    }
    // With the fault gone, the trigger is what is left to stop this run. The request count is
    // taken just before it, as the earlier run has already made requests.
    sim->clearFaults();
    const qint64 before = sim->totalRequests();
    const ToolRun refused = download(foreign, 1, 3, {QStringLiteral("--porcelain")});
    EXPECT_EQ(refused.exit, ExitStatus::ArchiveUnusable) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral("quellary-archive: ")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("«refuse»"))) << refused.err.toStdString();
    EXPECT_EQ(sim->totalRequests(), before);
}

TEST_F(CommandLineDownloadTest, RefusalsAndUsageSayWhatIsWrong) {
    const QString prefix = ArchiveToolName + QStringLiteral(": ");
    const QString plimek = newArchive(QStringLiteral("plimek.mdb"));
    const QString lun = newArchive(QStringLiteral("lun_bekt.mdb"));
    home.writeCp1251(QStringLiteral("not-an-archive.mdb"), QStringLiteral("hello"));
    const QString junk = home.file(QStringLiteral("not-an-archive.mdb"));
    const QString f = QStringLiteral("--first"), l = QStringLiteral("--last");
    const QString dl = QStringLiteral("download");
    // An empty `ini` leaves forum.ini as the case before left it. Each text in `named` must occur
    // somewhere in standard error.
    struct Case {
        const char* what;
        QString ini;
        QStringList args;
        int exit;
        QStringList named; // what the error names
    };
    const QString plimekNoUrl =
        QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=plimek\r\n[plimek]\r\nURL=\r\nTIMEOUT=5\r\n");
    // Has an address in URL but no URL1 at all, and the error must name the one that is lacking.
    const QString lunNoUrl1 = QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=lun_bekt\r\n[lun_bekt]\r\n"
                                             "URL=%1\r\nURLSFX=.html\r\n")
                                  .arg(sim->configuredUrl(Forum::LunBekt));
    // The order matters, since the cases share one `home`: a forum.ini written by one case stays
    // for those after it. A new case that depends on the settings should bring its own.
    const Case cases[] = {
        {"no command", {}, {}, ExitStatus::Usage, {}},
        {"unknown command", {}, {QStringLiteral("fetch")}, ExitStatus::Usage, {"fetch"}},
        {"no file", {}, {dl}, ExitStatus::Usage, {"download"}},
        {"not a number",
         {},
         {dl, plimek, f, QStringLiteral("x"), l, QStringLiteral("3")},
         ExitStatus::Usage,
         {"--first", "x"}},
        {"first alone", {}, {dl, plimek, f, QStringLiteral("3")}, ExitStatus::Usage, {"--first"}},
        {"first after last",
         {},
         {dl, plimek, f, QStringLiteral("5"), l, QStringLiteral("3")},
         ExitStatus::Usage,
         {"--first"}},
        {"unknown option",
         {},
         {dl, plimek, QStringLiteral("--fast")},
         ExitStatus::Usage,
         {"--fast"}},
        {"two files", {}, {dl, plimek, lun}, ExitStatus::Usage, {lun.toUtf8().constData()}},
        {"not an archive",
         {},
         {dl, junk, f, QStringLiteral("1"), l, QStringLiteral("2")},
         ExitStatus::ArchiveUnusable,
         {junk.toUtf8().constData()}},
        {"no address", plimekNoUrl, {dl, plimek}, ExitStatus::ForumUnusable, {"plimek", "\"URL\""}},
        {"no author address",
         lunNoUrl1,
         {dl, lun, f, QStringLiteral("1"), l, QStringLiteral("2")},
         ExitStatus::ForumUnusable,
         {"lun_bekt", "\"URL1\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.ini.isEmpty())
            home.writeCp1251(QStringLiteral("forum.ini"), c.ini);
        const qint64 before = sim->totalRequests();
        const ToolRun run = RunTool(home, c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(prefix)) << run.err.toStdString();
        for (const QString& name : c.named)
            EXPECT_TRUE(run.err.contains(name))
                << name.toStdString() << " in " << run.err.toStdString();
        EXPECT_EQ(sim->totalRequests(), before); // refused before any request
    }

    // Help that was asked for is no error: it goes to standard output with status 0, while a call
    // without a command is a usage error.
    for (const char* help : {"--help", "-h"}) {
        const ToolRun run = RunTool(home, {QString::fromLatin1(help)});
        EXPECT_EQ(run.exit, 0);
        EXPECT_TRUE(run.err.isEmpty());
        EXPECT_TRUE(run.out.join('\n').contains(QStringLiteral("Код возврата")));
    }
    const ToolRun version = RunTool(home, {QStringLiteral("--version")});
    EXPECT_EQ(version.exit, 0);
    ASSERT_EQ(version.out.size(), 1);
    EXPECT_TRUE(version.out[0].startsWith(ArchiveToolName + QLatin1Char(' ')));
}

} // namespace
