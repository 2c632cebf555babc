// Runs that leave nothing missed and ask politely: the ledger of every number
// tried and the automatic range that tries the failed ones again, one run per
// archive, Retry-After, back-off and the end after failures in a row.

#include "archive/archive.h"
#include "config/forumini.h"
#include "download/builtin/builtindrivers.h"
#include "download/downloadlock.h"
#include "download/downloadrun.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <map>
#include <numeric>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

class WaitView : public DownloadView {
public:
    void Log(const QString&) override {}
    void Bar(const QString&) override {}
    void setCounters(const QString&) override {}
    void clearLog() override {}
    void setHint(const QString& text) override { hint = text; }
    void setProgress(int) override {}
    void setBusyPointer(bool) override {}
    void setWorking(bool) override {}
    void clearRows() override { rows.clear(); }
    void addRow(const QString&, const QString& kod) override {
        rows.push_back(kod.toInt());
        if (onRow)
            onRow(rows.back());
    }
    void setRowIcon(int) override {}
    void setRowStatus(const QString&) override {}
    void setRowFields(const QString&, const QString&, const QString&, const QString&) override {}
    void setRowColumn(const QString&, const QString&) override {}
    void markRow(const QString&) override {}
    void rowNotStored(qint32 n) override { notStored.push_back(n); }
    void runEnded(bool s) override { stopped = s; }
    void setWaiting(int seconds, WaitReason) override {
        if (seconds > 0 && !inWait)
            waits.push_back(seconds);
        inWait = seconds > 0;
        if (seconds > 0 && onWait)
            onWait();
    }
    void setRate(const RunRate& rate) override { rates.push_back(rate); }
    QString hint;
    std::vector<RunRate> rates;
    std::vector<qint32> rows, notStored;
    std::vector<int> waits;
    bool inWait = false, stopped = false;
    std::function<void()> onWait;
    std::function<void(qint32)> onRow; // a number's row is added: it is judged next
};

class LedgerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("http_proxy");
        startForum(20);
        path = home.file(QStringLiteral("vtr.mdb"));
        Archive::create(path);
        archive = Archive::open(path);
    }
    // A forum of messages 1..newest, none missing, and forum.ini naming it.
    void startForum(qint32 newest, qint64 padding = 0) {
        Options o;
        o.vtrNewest = newest;
        o.missingShare = 0;
        o.messagePadding = padding;
        sim = std::make_unique<ForumSimulatorThread>(o);
        ASSERT_TRUE(sim->start());
        writeIni({});
    }
    void writeIni(const QString& extra) {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=vtr\r\n[vtr]\r\nURL=") +
                             (*sim)->vtrBaseAddress() + QStringLiteral("\r\n") + extra +
                             QStringLiteral("[LOG]\r\nIsLog=0\r\n"));
    }
    std::unique_ptr<DownloadRun> makeRun(WaitView& v, double scale = 0) {
        auto run = std::make_unique<DownloadRun>(archive, MakeVtrDriver(), v);
        run->setWaitScale(scale);
        run->fetcher().setTimeout(std::chrono::milliseconds(300));
        return run;
    }
    static void wait(DownloadRun& run) {
        QSignalSpy finished(&run, &DownloadRun::finished);
        if (run.working()) {
            ASSERT_TRUE(finished.wait(60000));
        }
    }
    std::optional<LedgerEntry> entry(qint32 n) {
        for (const LedgerEntry& e : archive->ledger())
            if (e.number == n)
                return e;
        return std::nullopt;
    }
    ForumSimulator& forum() { return sim->simulator(); }

    test::TempHome home;
    std::unique_ptr<ForumSimulatorThread> sim;
    QString path;
    std::shared_ptr<Archive> archive;
    WaitView view;
};

// Every number tried is in the ledger; the next automatic run tries the
// earlier failures again before the new numbers, but not "not found" ones
// nor those given up, which only a retry of the failed ones asks for.
TEST_F(LedgerRunTest, AutomaticRunsTryEarlierFailuresAgain) {
    forum().setFault(Forum::Vtr, 3, Fault::InternalError, 1);
    forum().setFault(Forum::Vtr, 5, Fault::Stall, 1);
    forum().setFault(Forum::Vtr, 7, Fault::NotFound404, 1);
    forum().setFault(Forum::Vtr, 9, Fault::Empty, 1);
    auto run = makeRun(view);
    run->startRange(1, 12);
    wait(*run);
    ASSERT_EQ(archive->ledger().size(), 12u);
    struct Case {
        qint32 n;
        const char* outcome;
        int status;
    };
    for (const Case& c :
         {Case{1, "imported", 200}, Case{3, "not-loaded", 500}, Case{5, "failed", 0},
          Case{7, "not-found", 404}, Case{9, "not-loaded", 200}}) {
        const auto e = entry(c.n);
        ASSERT_TRUE(e) << c.n;
        EXPECT_EQ(e->outcome, QLatin1String(c.outcome)) << c.n;
        EXPECT_EQ(e->httpStatus, c.status) << c.n;
        EXPECT_EQ(e->attempts, 1) << c.n;
        EXPECT_TRUE(QDateTime::fromString(e->when, Qt::ISODate).isValid()) << c.n;
    }
    EXPECT_EQ(run->failedCount(), 3);
    // 11 has been given up on: tried five times before.
    archive->deleteRecord(11);
    for (int i = 0; i < DownloadRun::MaxAttempts; ++i)
        archive->noteAttempt(11, {QStringLiteral("failed"), 0, QStringLiteral("2024-01-01"), true});

    forum().setNewest(Forum::Vtr, 15);
    forum().resetCounters();
    run->startAutomatic();
    wait(*run);
    EXPECT_EQ(view.rows, (std::vector<qint32>{3, 5, 9, 13, 14, 15}));
    for (qint32 n : {3, 5, 9, 13, 15})
        EXPECT_TRUE(archive->exists(n)) << n;
    EXPECT_EQ(entry(3)->attempts, 2);
    EXPECT_EQ(forum().requests(Forum::Vtr, 7), 0);
    EXPECT_EQ(forum().requests(Forum::Vtr, 11), 0);
    const DownloadRun::Retries left = run->retries();
    EXPECT_TRUE(left.failed.empty());
    EXPECT_EQ(left.givenUp, std::vector<qint32>{11});
    EXPECT_EQ(left.notFound, std::vector<qint32>{7});

    // Nothing new on the forum: only what failed, when asked.
    run->startRetryFailed(true);
    wait(*run);
    EXPECT_EQ(view.rows, (std::vector<qint32>{7, 11}));
    EXPECT_TRUE(archive->exists(7));
    EXPECT_TRUE(archive->exists(11));
    EXPECT_EQ(run->failedCount(), 0);
    run->startRetryFailed();
    wait(*run);
    EXPECT_EQ(view.hint, NoFailedHint);
}

// A second run on an archive that a run writes is refused, in this process
// and from another; the lock goes with the run.
TEST_F(LedgerRunTest, ASecondRunOnTheArchiveIsRefused) {
    forum().setFault(Forum::Vtr, 2, Fault::Stall);
    WaitView firstView;
    auto first = makeRun(firstView);
    first->fetcher().setTimeout(std::chrono::milliseconds(60000));
    first->startRange(1, 3);
    ASSERT_TRUE(first->working());
    ASSERT_TRUE(QTest::qWaitFor([&] { return forum().requests(Forum::Vtr, 2) > 0; }));

    auto otherArchive = std::shared_ptr<Archive>(Archive::open(path));
    DownloadRun second(otherArchive, MakeVtrDriver(), view);
    QSignalSpy refused(&second, &DownloadRun::finished);
    second.startAutomatic();
    EXPECT_EQ(refused.size(), 1);
    EXPECT_TRUE(second.refusedBusy());
    EXPECT_EQ(view.hint, ArchiveBusyText);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLARY_HOME"), home.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ARCHIVE_TOOL), {QStringLiteral("download"), path});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 5);
    EXPECT_TRUE(QString::fromLocal8Bit(tool.readAllStandardError()).contains(ArchiveBusyText));

    first->requestStop();
    wait(*first);
    forum().clearFaults();
    second.startRange(2, 2);
    wait(second);
    EXPECT_FALSE(second.refusedBusy());
    EXPECT_TRUE(archive->exists(2));
}

// 429 and 503 are waited out for as long as the forum asks (seconds or an
// HTTP date, at most ten minutes), else with the back-off, then the same
// number is asked again.
TEST_F(LedgerRunTest, BusyAnswersAreWaitedOut) {
    struct Case {
        const char* what;
        Fault fault;
        QByteArray retryAfter;
        std::vector<int> waits; // as told; a date may lose a second
    };
    const QByteArray inNinety =
        QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(90), "ddd, dd MMM yyyy HH:mm:ss")
            .toLatin1() +
        " GMT";
    const Case cases[] = {
        {"429, seconds", Fault::TooManyRequests, "120", {120, 120}},
        {"503, a date", Fault::ServiceUnavailable, inNinety, {90, 90}},
        {"503, beyond ten minutes", Fault::ServiceUnavailable, "86400", {600, 600}},
        {"429 without Retry-After", Fault::TooManyRequests, "", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        archive->deleteRecord(4);
        forum().setRetryAfter(c.retryAfter);
        forum().setFault(Forum::Vtr, 4, c.fault, 2);
        forum().resetCounters();
        view.waits.clear();
        const int attempts = entry(4) ? entry(4)->attempts : 0;
        auto run = makeRun(view, 0.0001);
        run->startRange(4, 4);
        wait(*run);
        ASSERT_EQ(view.waits.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_LE(std::abs(view.waits[i] - c.waits[i]),
                      c.fault == Fault::ServiceUnavailable && c.waits[i] == 90 ? 2 : 0);
        EXPECT_EQ(forum().requests(Forum::Vtr, 4), 3);
        EXPECT_TRUE(archive->exists(4));
        // One run, one attempt, however often it asked.
        EXPECT_EQ(entry(4)->attempts, attempts + 1);
    }
}

// Stop during a wait ends the run at once; the number stays to try again.
TEST_F(LedgerRunTest, StopWorksDuringAWait) {
    forum().setRetryAfter("600");
    forum().setFault(Forum::Vtr, 4, Fault::TooManyRequests);
    forum().resetCounters();
    auto run = makeRun(view, 1.0); // real seconds: only Stop ends this wait
    view.onWait = [&] { run->requestStop(); };
    run->startRange(3, 6);
    wait(*run);
    EXPECT_TRUE(view.stopped);
    EXPECT_FALSE(run->waiting());
    EXPECT_EQ(view.rows, (std::vector<qint32>{3, 4}));
    // The pages asked for ahead of 4 were not: nothing more is asked of a busy forum.
    EXPECT_EQ(forum().requests(Forum::Vtr, 5) + forum().requests(Forum::Vtr, 6), 0);
    EXPECT_EQ(entry(4)->outcome, QStringLiteral("not-loaded"));
    EXPECT_EQ(entry(4)->httpStatus, 429);
    EXPECT_EQ(run->failedCount(), 1);
}

// With four connections a busy answer on one stops the requests that were
// to follow on all of them, even while the window's thread is held: the
// forum is asked little more than what was in flight.
TEST_F(LedgerRunTest, ABusyAnswerOnOneConnectionStopsWhatFollowsOnTheOthers) {
    writeIni(QStringLiteral("CONNECTIONS=4\r\n"));
    forum().setRetryAfter("600");
    forum().setFault(Forum::Vtr, 2, Fault::ServiceUnavailable);
    forum().resetCounters();
    auto run = makeRun(view, 1.0);
    view.onWait = [&] { run->requestStop(); };
    run->startRange(1, 60);
    QThread::msleep(300); // only the fetchers' threads go on meanwhile
    wait(*run);
    EXPECT_TRUE(view.stopped);
    EXPECT_EQ(forum().requests(Forum::Vtr, 2), 1);
    int later = 0;
    for (qint32 n = 5; n <= 60; ++n)
        later += forum().requests(Forum::Vtr, n);
    // Without the stop the other connections would ask for all theirs: 19.
    EXPECT_LE(later, 14);
}

// Big pages are asked for ahead fewer at a time, by the size of the pages
// seen: the connection goes only a few numbers beyond the one judged while
// the window's thread is held (28 without the size rule, 32 at most).
TEST_F(LedgerRunTest, BigPagesAreAskedForFewerAhead) {
    struct Case {
        qint64 padding;
        int mostAsked;
    };
    for (const Case c : {Case{512 * 1024, 10}, Case{2 * 1024 * 1024, 2}}) {
        SCOPED_TRACE(c.padding);
        startForum(60, c.padding);
        const QString file = home.file(QStringLiteral("vtr%1.mdb").arg(c.padding));
        Archive::create(file);
        archive = Archive::open(file);
        auto run = makeRun(view);
        int asked = 0; // numbers after the tenth asked for while it waits to be judged
        view.onRow = [&](qint32 n) {
            if (n != 10)
                return;
            QThread::msleep(300); // only the fetcher's thread goes on meanwhile
            for (qint32 later = 11; later <= 60; ++later)
                asked += forum().requests(Forum::Vtr, later) > 0 ? 1 : 0;
        };
        run->startRange(1, 60);
        wait(*run);
        view.onRow = nullptr;
        EXPECT_TRUE(archive->exists(60));
        EXPECT_GE(asked, 1);
        EXPECT_LE(asked, c.mostAsked);
    }
}

// While the writer waits for the archive (another program holds its write
// lock), the run goes on judging the pages that come, a few hundred ahead of
// what is told; once the lock goes, all of them are stored and told.
TEST_F(LedgerRunTest, TheRunGoesOnWhileTheWriterWaitsForTheArchive) {
    startForum(400);
    auto run = makeRun(view);
    int told = 0;
    QObject::connect(run.get(), &DownloadRun::messageDone,
                     [&](qint32, MessageOutcome outcome, const QString&, const QString&) {
                         EXPECT_TRUE(outcome == MessageOutcome::Imported ||
                                     outcome == MessageOutcome::ImportedWithoutDate);
                         ++told;
                     });
    SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    run->startRange(1, 400);
    QTest::qWait(1000);
    EXPECT_EQ(told, 0);
    // Sixteen judged were once the most before the writer had to catch up.
    EXPECT_GE(view.rows.size(), 200u);
    EXPECT_LE(view.rows.size(), DownloadRun::MaxUnreported + 1);
    other.exec("COMMIT");
    wait(*run);
    EXPECT_EQ(told, 400);
    EXPECT_EQ(archive->count(), 400);
}

// Failures in a row back off 1, 2, 4 ... seconds, and the tenth ends the run.
TEST_F(LedgerRunTest, TenFailuresInARowEndTheRun) {
    for (qint32 n = 1; n <= 20; ++n)
        forum().setFault(Forum::Vtr, n, Fault::InternalError);
    auto run = makeRun(view);
    run->startRange(1, 20);
    wait(*run);
    EXPECT_TRUE(run->forumSilent());
    EXPECT_EQ(view.rows.size(), 10u);
    EXPECT_EQ(view.waits, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256}));
    EXPECT_EQ(view.hint, ForumSilentText(10));
    EXPECT_EQ(run->failedCount(), 10);
}

TEST(RetryAfterTest, SecondsAndDates) {
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        const char* value;
        std::optional<qint64> seconds;
    };
    const Case cases[] = {
        {"120", 120},
        {" 7 ", 7},
        {"Fri, 01 Mar 2024 12:01:30 GMT", 90},
        {"Fri, 01 Mar 2024 11:00:00 GMT", 0},
        {"99999999999999999999999", MaxRetryAfterSeconds},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetryAfterSeconds(QString::fromLatin1(c.value), now), c.seconds) << c.value;
}

// With one connection each page is asked for as the one before it ends, and
// still once only: none ahead of a failure or a busy answer, none twice.
TEST_F(LedgerRunTest, OneConnectionAsksForEachNumberOnceInOrder) {
    forum().setFault(Forum::Vtr, 3, Fault::InternalError);
    forum().setFault(Forum::Vtr, 6, Fault::NotFound404);
    forum().setFault(Forum::Vtr, 9, Fault::TooManyRequests, 1);
    auto run = makeRun(view);
    std::vector<qint32> ended;
    QObject::connect(
        run.get(), &DownloadRun::messageDone,
        [&](qint32 n, MessageOutcome, const QString&, const QString&) { ended.push_back(n); });
    run->startRange(1, 15);
    wait(*run);
    std::vector<qint32> all(15);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(ended, all);
    for (qint32 n = 1; n <= 15; ++n) {
        EXPECT_EQ(forum().requests(Forum::Vtr, n), n == 9 ? 2 : 1) << n;
        EXPECT_EQ(archive->exists(n), n != 3 && n != 6) << n;
    }
    EXPECT_EQ(entry(3)->outcome, QLatin1String("not-loaded"));
    EXPECT_EQ(entry(6)->outcome, QLatin1String("not-found"));
}

// With four requests in flight the numbers still end one by one in number
// order, rows and ledger as with one; Stop ends every request, and nothing
// is stored that the run did not report.
TEST_F(LedgerRunTest, FourConnectionsEndNumbersInOrderAndStopEndsThemAll) {
    writeIni(QStringLiteral("CONNECTIONS=4\r\n"));
    // Lasting faults: a page asked for ahead and dropped after a failure is asked again.
    forum().setFault(Forum::Vtr, 3, Fault::InternalError);
    forum().setFault(Forum::Vtr, 6, Fault::NotFound404);
    forum().setFault(Forum::Vtr, 8, Fault::Stall);
    auto run = makeRun(view);
    std::vector<qint32> ended, reportedBeforeCommit;
    // Pages that came together are stored in one commit: a number is
    // reported stored only once another connection sees it.
    const std::unique_ptr<Archive> reader = Archive::open(path);
    QObject::connect(run.get(), &DownloadRun::messageDone,
                     [&](qint32 n, MessageOutcome outcome, const QString&, const QString&) {
                         ended.push_back(n);
                         if (outcome == MessageOutcome::Imported && !reader->exists(n))
                             reportedBeforeCommit.push_back(n);
                     });
    run->startRange(1, 20);
    wait(*run);
    std::vector<qint32> all(20);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(ended, all);
    EXPECT_EQ(view.rows, all);
    EXPECT_EQ(reportedBeforeCommit, std::vector<qint32>{});
    ASSERT_EQ(archive->ledger().size(), 20u);
    for (qint32 n = 1; n <= 20; ++n) {
        const bool failed = n == 3 || n == 6 || n == 8;
        EXPECT_EQ(archive->exists(n), !failed) << n;
        EXPECT_EQ(entry(n)->outcome, QLatin1String(n == 3   ? "not-loaded"
                                                   : n == 6 ? "not-found"
                                                   : n == 8 ? "failed"
                                                            : "imported"))
            << n;
    }

    // A second archive, stopped after the fifth number while later ones are asked for.
    forum().clearFaults();
    const QString second = home.file(QStringLiteral("second.mdb"));
    Archive::create(second);
    archive = Archive::open(second);
    WaitView secondView;
    auto stopped = makeRun(secondView);
    std::vector<qint32> told, stored;
    QObject::connect(stopped.get(), &DownloadRun::messageDone,
                     [&](qint32 n, MessageOutcome outcome, const QString&, const QString&) {
                         told.push_back(n);
                         if (outcome == MessageOutcome::Imported ||
                             outcome == MessageOutcome::ImportedWithoutDate)
                             stored.push_back(n);
                         if (n == 5)
                             stopped->requestStop();
                     });
    const qint32 last = 5 + qint32(DownloadRun::MaxUnreported) + 100;
    stopped->startRange(1, last); // past 20 the forum has none
    wait(*stopped);
    EXPECT_FALSE(stopped->working());
    // The numbers judged before the Stop are still stored and told, in order:
    // at most those judged ahead of what is told and the pages in flight (4).
    ASSERT_GE(told.size(), 5u);
    EXPECT_LE(told.size(), 5u + DownloadRun::MaxUnreported + 4u);
    std::vector<qint32> first(told.size());
    std::iota(first.begin(), first.end(), 1);
    EXPECT_EQ(told, first);
    EXPECT_EQ(archive->count(), qint64(stored.size()));
    for (qint32 n : stored)
        EXPECT_TRUE(archive->exists(n)) << n;
    for (qint32 n = qint32(told.size()) + 1; n <= 20; ++n)
        EXPECT_FALSE(archive->exists(n)) << n;
    // The run has let go of every request: the next one starts at once.
    secondView.rows.clear();
    stopped->startRange(19, 20);
    wait(*stopped);
    EXPECT_TRUE(archive->exists(19));
    EXPECT_TRUE(archive->exists(20));
}

// Records the run's writer cannot store (another program makes the archive
// refuse them once the run is under way) are told failed with the archive's
// reason, never stored, and noted in the ledger to be tried again.
TEST_F(LedgerRunTest, RecordsTheArchiveRefusesMidRunAreToldFailedAndTriedAgain) {
    auto run = makeRun(view);
    std::map<qint32, std::pair<MessageOutcome, QString>> told;
    QObject::connect(run.get(), &DownloadRun::messageDone,
                     [&](qint32 n, MessageOutcome outcome, const QString&, const QString& why) {
                         told[n] = {outcome, why};
                     });
    run->startRange(1, 20);
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON \"База\" BEGIN "
                "SELECT RAISE(ABORT, 'insert refused by test'); END");
    }
    wait(*run);
    ASSERT_EQ(told.size(), 20u);
    int refused = 0;
    for (const auto& [n, what] : told) {
        const MessageOutcome outcome = what.first;
        EXPECT_NE(outcome, MessageOutcome::Imported) << n;
        EXPECT_NE(outcome, MessageOutcome::ImportedWithoutDate) << n;
        EXPECT_FALSE(archive->exists(n)) << n;
        if (outcome != MessageOutcome::ArchiveFailed)
            continue;
        ++refused;
        EXPECT_TRUE(what.second.contains(QStringLiteral("insert refused by test"))) << n;
        ASSERT_TRUE(entry(n)) << n;
        EXPECT_EQ(entry(n)->outcome, OutcomeKey(MessageOutcome::ArchiveFailed)) << n;
    }
    EXPECT_GT(refused, 10);
    // Their rows, shown stored when judged, show the failure.
    EXPECT_EQ(qint32(view.notStored.size()), refused);
    for (qint32 n : view.notStored)
        EXPECT_EQ(told[n].first, MessageOutcome::ArchiveFailed) << n;
    EXPECT_EQ(run->counters().loaded, 0);
    EXPECT_EQ(run->counters().failed, refused);
    EXPECT_EQ(qint32(run->retries().failed.size()), refused);
}

// The rate and the time left, told once a second: unknown at the start and
// the end, and in between the pace of a forum asked every 200 ms.
TEST_F(LedgerRunTest, RateAndTimeLeftFollowThePace) {
    writeIni(QStringLiteral("DELAY=200\r\n"));
    auto run = makeRun(view, 1);
    run->startRange(1, 14);
    wait(*run);
    ASSERT_GE(view.rates.size(), 3u);
    EXPECT_FALSE(view.rates.front().known());
    EXPECT_EQ(view.rates.front().total, 14);
    EXPECT_FALSE(view.rates.back().known());
    int known = 0;
    for (const RunRate& r : std::vector<RunRate>(view.rates.begin() + 1, view.rates.end() - 1)) {
        if (!r.known())
            continue;
        ++known;
        EXPECT_GT(r.done, 0);
        EXPECT_LT(r.done, 14);
        // At most 5 a second after the first, which comes without the delay:
        // 6 in the first second when the fetches take no time.
        EXPECT_GT(r.perSecond, 1.0); // a loaded machine may go slower
        EXPECT_LE(r.perSecond, 6.1);
        EXPECT_NEAR(double(r.secondsLeft), (14 - r.done) / r.perSecond, 1.0);
    }
    EXPECT_GE(known, 1);
}

TEST(RunRateText, TellsThePaceAndTheTimeLeft) {
    struct Case {
        RunRate rate;
        const char* text;
    };
    const Case cases[] = {
        {{0, 10, -1, -1}, ""},
        {{5, 10, 12.34, 42}, "12,3 сообщ./с, осталось 42 с"},
        {{5, 10, 0.5, 245}, "0,5 сообщ./с, осталось 4 мин 05 с"},
        {{5, 100000, 3, 3725}, "3,0 сообщ./с, осталось 1 ч 02 мин"},
        {{5, 10, 2, -1}, "2,0 сообщ./с"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunRateText(c.rate), QString::fromUtf8(c.text)) << c.text;
}

TEST_F(LedgerRunTest, DelayAndConnectionsFromForumIni) {
    struct Case {
        const char* delay;
        const char* connections;
        int delayMs, inFlight;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 1}, {"250", "2", 250, 2},        {"abc", "x", 0, 1},
        {"-5", "0", 0, 1},        {"9999999", "8", 600000, 4},
    };
    for (const Case& c : cases) {
        QString extra;
        if (c.delay)
            extra += QStringLiteral("DELAY=%1\r\n").arg(QLatin1String(c.delay));
        if (c.connections)
            extra += QStringLiteral("CONNECTIONS=%1\r\n").arg(QLatin1String(c.connections));
        writeIni(extra);
        EXPECT_EQ(GetForumDelay(QStringLiteral("vtr")), c.delayMs) << extra.toStdString();
        EXPECT_EQ(GetForumConnections(QStringLiteral("vtr")), c.inFlight) << extra.toStdString();
    }
}

} // namespace
