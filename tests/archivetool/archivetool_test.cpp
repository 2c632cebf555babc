// The archive tool run as a user runs it, in a program folder of its own
// (QUELLARY_HOME), against real files and the forum simulator: "create" makes
// the program folder as the program does and wants names that tell the forum;
// "download" logs long pages cut, and finds new messages of a demo's
// simulator dated in the last days; "check" and "index" tell and index the
// rows waiting for the search index.

#include "archive/archive.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

struct ToolRun {
    int exit = -1;
    QString err;
    QString out;
};

ToolRun RunTool(const QString& home, const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLARY_HOME"), home);
    env.remove(QStringLiteral("http_proxy"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ARCHIVE_TOOL), args);
    EXPECT_TRUE(tool.waitForFinished(60000));
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromLocal8Bit(tool.readAllStandardError()),
            QString::fromLocal8Bit(tool.readAllStandardOutput())};
}

ToolRun Create(const QString& home, const QString& file) {
    return RunTool(home, {QStringLiteral("create"), file});
}

ToolRun Download(const QString& home, const QString& file, qint32 first, qint32 last) {
    return RunTool(home, {QStringLiteral("download"), file, QStringLiteral("--first"),
                          QString::number(first), QStringLiteral("--last"), QString::number(last),
                          QStringLiteral("--quiet")});
}

// forum.ini naming plimek at the simulator, logging on or off.
void ConfigurePlimek(const test::TempHome& home, ForumSimulator& sim, bool log) {
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=plimek\r\n[plimek]\r\nURL=%1\r\n"
                                    "URLSFX=%2\r\nTIMEOUT=10\r\n[LOG]\r\nIsLog=%3\r\n")
                         .arg(sim.configuredUrl(Forum::Plimek),
                              ForumSimulator::configuredUrlSuffix(Forum::Plimek),
                              QLatin1String(log ? "1" : "0")));
}

// A fresh program folder: forum.ini and the forums' folders are made first, so
// "create" into a forum's folder works without a mkdir, and into any missing
// folder too; a name that tells no forum is refused with the reason.
TEST(ArchiveToolCreateTest, MakesFoldersAndRefusesNamesThatTellNoForum) {
    test::TempHome root;
    const QString home = root.file(QStringLiteral("fresh"));

    const QString bekt = home + QStringLiteral("/bekt/bekt.mdb");
    ToolRun r = Create(home, bekt);
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/forum.ini")).isFile());
    for (const char* key : {"vtr", "kmb-an", "plimek", "zavlin", "lun_bekt"})
        EXPECT_TRUE(QFileInfo(home + QLatin1Char('/') + QLatin1String(key)).isDir()) << key;
    EXPECT_EQ(Archive::open(bekt)->count(), 0);

    const QString nested = root.file(QStringLiteral("elsewhere/2024/Plimek2024.mdb"));
    r = Create(home, nested);
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(nested).isFile());

    const QString plain = home + QStringLiteral("/new.mdb");
    r = Create(home, plain);
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("quellary-archive: ") + plain +
                                 QStringLiteral(": Имя архива должно начинаться с ключа одного "
                                                "из форумов (vtr, kmb-an, bekt, plimek, zavlin, "
                                                "lun_bekt)")))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(plain));

    r = Create(home, bekt);
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("уже существует"))) << r.err.toStdString();
}

// A forum whose runs log every fetched page: a long one is kept as its first
// 4096 characters and a note of its length; short ones whole.
// Rows another program wrote wait for the search index: "check --full" finds
// the index sound and says how many wait, "index" indexes them.
TEST(ArchiveToolIndexTest, RowsWaitingForTheIndexAreToldAndIndexed) {
    test::TempHome home;
    const QString file = home.file(QStringLiteral("vtr.mdb"));
    Archive::create(file);
    {
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO \"База\" (\"Код\", \"Тема\", \"Текст\") VALUES "
                "(1, 'первая', 'текст первой'), (2, 'вторая', 'текст второй')");
    }
    const ToolRun check =
        RunTool(home.path(), {QStringLiteral("check"), QStringLiteral("--full"), file});
    EXPECT_EQ(check.exit, 0) << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("ждут поискового индекса сообщений: 2")))
        << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("поисковый индекс сходится с текстами")))
        << check.out.toStdString();
    const ToolRun index = RunTool(home.path(), {QStringLiteral("index"), file});
    EXPECT_EQ(index.exit, 0) << index.err.toStdString();
    EXPECT_TRUE(index.out.contains(QStringLiteral("внесено в индекс ждавших его сообщений: 2")))
        << index.out.toStdString();
    const ToolRun after =
        RunTool(home.path(), {QStringLiteral("check"), QStringLiteral("--full"), file});
    EXPECT_EQ(after.exit, 0);
    EXPECT_FALSE(after.out.contains(QStringLiteral("ждут"))) << after.out.toStdString();
    EXPECT_EQ(Archive::open(file)->rowsWaitingForSearchIndex(), 0);
}

TEST(ArchiveToolDownloadTest, ALongPageIsLoggedCutWithItsLength) {
    Options o;
    o.hugeBytes = 200000;
    ForumSimulatorThread sim(o);
    ASSERT_TRUE(sim.start());
    sim->setFault(Forum::Plimek, 5, Fault::Huge);
    test::TempHome home;
    ConfigurePlimek(home, sim.simulator(), true);
    const QString path = home.file(QStringLiteral("plimek.mdb"));
    Archive::create(path);
    Download(home.path(), path, 4, 6);

    QFile f(home.file(QStringLiteral("forum.log")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    const QByteArray note =
        ToCp1251(QStringLiteral("[страница обрезана: в журнале первые 4096 из 200000 знаков]"));
    ASSERT_EQ(log.count(note), 1) << log.left(2000).constData();
    const QByteArray filler = FillerBlock(4097);
    EXPECT_NE(log.indexOf(" --> " + filler.left(4096) + "\r\n" + note + "\r\n"), -1);
    EXPECT_EQ(log.indexOf(filler), -1);
    for (const qint32 n : {4, 6}) {
        const ExpectedMessage e = sim->expected(Forum::Plimek, n);
        if (e.exists) {
            EXPECT_NE(log.indexOf(ToCp1251(e.posting.subject)), -1) << n;
        }
    }
    EXPECT_LT(log.size(), 4096 * 4);
}

// The demo's simulator dates the numbers beyond its archives' last ones in the
// last days: downloaded, they are in the tree of the default 30 days, all but
// the ones whose page gave no date.
TEST(ArchiveToolDownloadTest, NewMessagesOfADemoSimulatorAreInTheLast30Days) {
    Options o;
    o.plimekNewest = 60;
    o.recentFrom[std::size_t(Forum::Plimek)] = 31;
    ForumSimulatorThread sim(o);
    ASSERT_TRUE(sim.start());
    test::TempHome home;
    ConfigurePlimek(home, sim.simulator(), false);
    const QString path = home.file(QStringLiteral("plimek.mdb"));
    Archive::create(path);
    const ToolRun r = Download(home.path(), path, 1, 60);
    ASSERT_NE(r.exit, -1) << r.err.toStdString();

    qint64 old = 0, recent = 0;
    for (qint32 n = 1; n <= 60; ++n) {
        const ExpectedMessage e = sim->expected(Forum::Plimek, n);
        if (e.exists && e.importSucceeds)
            ++(n < 31 ? old : recent);
    }
    ASSERT_GT(old, 20);
    ASSERT_GT(recent, 20);
    auto archive = Archive::open(path);
    EXPECT_EQ(archive->treeQueryCount(30), recent);
    EXPECT_EQ(archive->treeQueryCount(WholeArchiveDays) - archive->treeQueryCount(30),
              archive->count() - recent);
}

} // namespace

// export: its command line and exit statuses; the output's default name is
// the archive's with the format's ending, in the current folder.
TEST(ArchiveToolExportTest, ExitStatusesTellWhatWentWrong) {
    test::TempHome home;
    const QString file = home.file(QStringLiteral("vtr/vtr2004.mdb"));
    ASSERT_EQ(Create(home.path(), file).exit, 0);
    Archive::open(file)->addRecord(
        test::Record(7, 0, QStringLiteral("тема"), QStringLiteral("2004-01-01 10:00:00"),
                     QStringLiteral("a"), QString(), QStringLiteral("t")));
    const QString out = home.file(QStringLiteral("out.jsonl"));
    struct Case {
        QStringList args;
        int exit;
    };
    const QString e = QStringLiteral("export");
    const QString f = QStringLiteral("--format");
    for (const Case& c : {
             Case{{e, file}, 2},
             Case{{e, file, f, QStringLiteral("pdf")}, 2},
             Case{{e, file, f, QStringLiteral("jsonl"), QStringLiteral("--since"),
                   QStringLiteral("2004-13-01")},
                  2},
             Case{{e, file, f, QStringLiteral("jsonl"), QStringLiteral("--thread")}, 2},
             Case{{e, file, f, QStringLiteral("jsonl"), QStringLiteral("--bogus")}, 2},
             Case{{e, home.file(QStringLiteral("vtr/none.mdb")), f, QStringLiteral("jsonl")}, 3},
             Case{{e, file, f, QStringLiteral("jsonl"), QStringLiteral("--thread"),
                   QStringLiteral("8"), QStringLiteral("-o"), out},
                  1},
             Case{{e, file, f, QStringLiteral("jsonl"), QStringLiteral("-o"),
                   home.file(QStringLiteral("missing/out.jsonl"))},
                  1},
             Case{{e, file, f, QStringLiteral("jsonl"), QStringLiteral("-o"), out}, 0},
         }) {
        const ToolRun r = RunTool(home.path(), c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args.join(u' ').toStdString() << "\n" << r.err.toStdString();
        if (c.exit != 0) {
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("quellary-archive: ")))
                << r.err.toStdString();
        }
    }
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("{\"number\":7,\"replyTo\":0,\"subject\":\"тема\""));
}
