// A download killed with SIGKILL in the middle of a run loses nothing it had
// reported: the archive opens, checks "ok" and holds every number the run
// reported as imported before the kill; and the next automatic run fills
// every gap the killed run left, the numbers that failed to load among them,
// through the ledger.

#include "archive/archive.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

void killRuns(int connections) {
    Options o;
    o.vtrNewest = 100000;
    ForumSimulatorThread sim(o);
    ASSERT_TRUE(sim.start());
    test::TempHome home;
    home.writeCp1251(
        QStringLiteral("forum.ini"),
        QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=vtr\r\n[vtr]\r\nURL=") + sim->vtrBaseAddress() +
            QStringLiteral("\r\nCONNECTIONS=%1\r\n[LOG]\r\nIsLog=0\r\n").arg(connections));
    QRandomGenerator random(7);
    constexpr int Kills = 20;
    int reportedInAll = 0;
    for (int round = 0; round < Kills; ++round) {
        const QString path = home.file(QStringLiteral("vtr%1.mdb").arg(round));
        Archive::create(path);
        // Some numbers fail once: the killed run leaves them as gaps.
        for (qint32 n = 1; n <= 60; ++n)
            if (random.bounded(6) == 0)
                sim->setFault(Forum::Vtr, n, Fault::InternalError, 1);
        sim->setNewest(Forum::Vtr, 100000);
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUELLARY_HOME"), home.path());
        env.insert(QStringLiteral("QUELLARY_WAIT_SCALE"), QStringLiteral("0")); // no back-off waits
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(ARCHIVE_TOOL),
                   {QStringLiteral("download"), path, QStringLiteral("--first"),
                    QStringLiteral("1"), QStringLiteral("--last"), QStringLiteral("100000"),
                    QStringLiteral("--porcelain")});
        ASSERT_TRUE(tool.waitForStarted());
        const int killAfter = 3 + int(random.bounded(40));
        std::vector<qint32> imported;
        QByteArray pending;
        while (int(imported.size()) < killAfter && tool.state() == QProcess::Running) {
            tool.waitForReadyRead(10000);
            pending += tool.readAllStandardOutput();
            qsizetype eol;
            while ((eol = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> fields = pending.left(eol).split('\t');
                pending.remove(0, eol + 1);
                if (fields.size() >= 2 && fields[1] == "imported")
                    imported.push_back(fields[0].toInt());
            }
        }
        tool.kill(); // SIGKILL: no clean-up of any kind
        tool.waitForFinished();
        ASSERT_GE(int(imported.size()), killAfter) << round;
        reportedInAll += int(imported.size());

        auto archive = Archive::open(path);
        for (qint32 n : imported)
            EXPECT_TRUE(archive->exists(n)) << "round " << round << ", message " << n;
        // The rows the run left waiting for the search index are found, and
        // the index is sound.
        if (const auto last = archive->record(imported.back())) {
            const auto hits = archive->search(last->text.left(40));
            EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const SearchHit& h) {
                return h.number == last->number;
            })) << round;
        }
        EXPECT_TRUE(archive->checkSearchIndex().sound()) << round;
        const qint32 top = archive->lastNumber(0);
        archive.reset();
        {
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
            EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok") << round;
        }

        // The next automatic run, up to a few numbers beyond the last stored,
        // with the forum sound again.
        sim->clearFaults();
        sim->setNewest(Forum::Vtr, top + 2);
        QProcess next;
        next.setProcessEnvironment(env);
        next.start(QStringLiteral(ARCHIVE_TOOL),
                   {QStringLiteral("download"), path, QStringLiteral("--porcelain")});
        ASSERT_TRUE(next.waitForFinished(60000)) << round;
        EXPECT_EQ(next.exitCode(), 0) << round << next.readAllStandardError().toStdString();
        archive = Archive::open(path);
        std::set<qint32> notFound;
        for (const LedgerEntry& e : archive->ledger())
            if (e.outcome == QLatin1String("not-found"))
                notFound.insert(e.number);
        for (qint32 n = 1; n <= top + 2; ++n)
            EXPECT_TRUE(archive->exists(n) || notFound.count(n))
                << "round " << round << ", gap " << n;
        // A run that ends leaves no row waiting.
        EXPECT_EQ(archive->rowsWaitingForSearchIndex(), 0) << round;
        sim->clearFaults();
    }
    std::printf("%d runs killed (%d connections), %d reported messages all found\n", Kills,
                connections, reportedInAll);
}

} // namespace

TEST(DownloadCrashTest, KilledRunsLoseNoReportedMessage) {
    killRuns(1);
}

// Four requests in flight: pages fetched ahead are never taken as stored.
TEST(DownloadCrashTest, KilledRunsWithFourConnectionsLoseNoReportedMessage) {
    killRuns(4);
}
