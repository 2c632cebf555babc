// Whole runs against the forum simulator: every outcome of a number, the rows
// and counters, the records compared with what was served, stop during a fetch.

#include "archive/archive.h"
#include "download/builtin/builtindrivers.h"
#include "download/downloadrun.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// Stands in for the window: it keeps what a run reports, in the order it came, so that a test can
// compare it once the run is over. The row setters and markRow() work on rows.back(), so each of
// them needs an addRow() before it; on an empty list rows.back() is undefined behaviour.
class RecordingView : public DownloadView {
public:
    struct Row {
        QString position;
        qint32 n = 0;
        int icon = 0;
        QString status;
        bool marked = false;
    };
    void Log(const QString& text) override { logs << text; }
    void Bar(const QString& text) override { bars << text; }
    void setCounters(const QString& text) override { counters = text; }
    void clearLog() override { logs.clear(); }
    void setHint(const QString& text) override { hints << text; }
    void setProgress(int percent) override { progress << percent; }
    void setBusyPointer(bool) override {}
    void setWorking(bool w) override { working = w; }
    void clearRows() override { rows.clear(); }
    // toInt() gives 0 for a text that is no number, so a malformed kod shows up as n == 0 in the
    // number checks.
    void addRow(const QString& position, const QString& kod) override {
        rows.push_back({position, kod.toInt(), RowIcon::Added, {}, false});
    }
    void setRowIcon(int icon) override { rows.back().icon = icon; }
    void setRowStatus(const QString& text) override { rows.back().status = text; }
    void setRowFields(const QString&, const QString&, const QString&, const QString&) override {}
    void setRowColumn(const QString&, const QString&) override {}
    void markRow(const QString& status) override {
        rows.back().status = status;
        rows.back().marked = true;
    }
    void runEnded(bool s) override { stopped = s; }

    QStringList logs, bars, hints;
    QString counters;
    QList<int> progress;
    std::vector<Row> rows;
    bool working = false;
    bool stopped = false;
};

// Gives each test a simulator, a home directory and an empty archive of its own. Members are
// destroyed in reverse order, and a DownloadRun is a local of the test body, so it is gone before
// the view and the archive it works on.
class DownloadRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("http_proxy");
        Options o;
        o.vtrNewest = 40;
        o.kmbNewest = 60;
        o.hugeBytes = 8 * 1024 * 1024;
        sim = std::make_unique<ForumSimulatorThread>(o);
        ASSERT_TRUE(sim->start());
        // Written after start(), since the URL is taken from the running simulator. Without this
        // entry the vtr driver would fall back to its built-in base address. The kmb-an forum gets
        // no URL here, so its test reaches the simulator through the proxy variable instead.
        home.writeCp1251(
            QStringLiteral("forum.ini"),
            QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n[vtr]\r\nURL=") +
                (*sim)->vtrBaseAddress() + QStringLiteral("\r\n"));
        const QString path = home.file(QStringLiteral("vtr.mdb"));
        Archive::create(path);
        archive = Archive::open(path);
    }
    void TearDown() override { qunsetenv("http_proxy"); }

    // Runs until the run is idle again.
    void wait(DownloadRun& run) {
        // The spy exists before working() is asked, and its wait() turns the event loop the run
        // needs. A run that has already ended is not waited for, as its signal would not come
        // again. The ASSERT leaves only this helper, so after a timeout the test goes on to its
        // own checks.
        QSignalSpy finished(&run, &DownloadRun::finished);
        if (run.working()) {
            ASSERT_TRUE(finished.wait(60000));
        }
    }
    // Asks the simulator what it serves for n and compares it with the stored record field by
    // field. The ASSERT comes first because r is an empty optional when n was not stored, and
    // reading through it would be undefined.
    void expectStoredAsServed(Forum forum, qint32 n) {
        const ExpectedMessage e = (*sim)->expected(forum, n);
        const auto r = archive->record(n);
        ASSERT_TRUE(r) << n;
        EXPECT_EQ(r->replyTo, e.record.replyTo) << n;
        EXPECT_EQ(r->subject, e.record.subject) << n;
        EXPECT_EQ(r->date, e.record.date) << n;
        EXPECT_EQ(r->author, e.record.author) << n;
        EXPECT_EQ(r->authorMail, e.record.authorMail) << n;
        EXPECT_EQ(r->text, e.record.text) << n;
        EXPECT_EQ(r->picture, e.record.picture) << n;
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    std::unique_ptr<ForumSimulatorThread> sim;
    std::shared_ptr<Archive> archive;
    RecordingView view;
};

// One run meets a stored number, seven faulty ones and 18 sound ones. Number 15 is put into the
// archive beforehand, with a text of its own, to be skipped.
TEST_F(DownloadRunTest, EveryOutcomeOfATwentySixNumberRange) {
    archive->addRecord(test::Record(15, 0, QStringLiteral("есть"),
                                    QStringLiteral("2003-01-01 00:00:00"), {}, {},
                                    QStringLiteral("т")));
    ForumSimulator& s = sim->simulator();
    // All 26 are made present first, so that the two not-found numbers come from the faults on 5
    // and 7 alone.
    for (qint32 n = 1; n <= 26; ++n)
        s.setMissing(Forum::Vtr, n, Missing::No);
    s.setFault(Forum::Vtr, 3, Fault::Empty);
    s.setFault(Forum::Vtr, 5, Fault::NotFound404);
    s.setFault(Forum::Vtr, 7, Fault::NotAvailable);
    s.setFault(Forum::Vtr, 9, Fault::NoMarkers);
    s.setFault(Forum::Vtr, 11, Fault::DropMidBody);
    s.setFault(Forum::Vtr, 13, Fault::Stall);
    s.setFault(Forum::Vtr, 17, Fault::Huge);

    DownloadRun run(archive, MakeVtrDriver(), view);
    // These limits are what end two of the faults: the stall of 13 after 800 ms, and the body of
    // 17, whose 8 MiB from SetUp() exceed the 1 MiB allowed here.
    run.fetcher().setTimeout(std::chrono::milliseconds(800));
    run.fetcher().setMaxBodySize(1024 * 1024);
    run.startManual(QStringLiteral("1"), QStringLiteral("26"));
    wait(run);

    ASSERT_EQ(view.rows.size(), 26u);
    for (int i = 0; i < 26; ++i) {
        // The position is the number padded to five digits, "00001" to "00026". Every number has a
        // row, the skipped one too, in rising order, which is why the checks below find number n
        // at index n - 1.
        EXPECT_EQ(view.rows[i].position, QStringLiteral("%1").arg(i + 1, 5, 10, QLatin1Char('0')));
        EXPECT_EQ(view.rows[i].n, i + 1);
    }
    struct Outcome {
        qint32 n;
        int icon;
        QString status;
    };
    // A dropped body (11), a stall (13) and an oversized page (17) all end with the same status
    // text. The empty page (3) has the failed icon but a text of its own, and it is missing from
    // the failed counter checked below.
    const Outcome outcomes[] = {
        {3, RowIcon::Failed, QStringLiteral("Not Loaded")},
        {5, RowIcon::NotFound, QStringLiteral("Not Found (404)")},
        {7, RowIcon::NotFound, QStringLiteral("Not Found (404)")},
        {9, RowIcon::Imported, QStringLiteral("Импортирован")},
        {11, RowIcon::Failed, QStringLiteral("TimeOut")},
        {13, RowIcon::Failed, QStringLiteral("TimeOut")},
        {15, RowIcon::Skipped, QStringLiteral("Пропущен : уже есть")},
        {17, RowIcon::Failed, QStringLiteral("TimeOut")},
        {20, RowIcon::Imported, QStringLiteral("Импортирован")},
    };
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(view.rows[o.n - 1].icon, o.icon) << o.n;
        EXPECT_EQ(view.rows[o.n - 1].status, o.status) << o.n;
    }
    EXPECT_EQ(s.requests(Forum::Vtr, 15), 0); // skipped without a request

    const DownloadRun::Counters& c = run.counters();
    EXPECT_EQ(c.total, 26);
    // The empty page (3) is counted nowhere, the failures only by the run.
    EXPECT_EQ(c.loaded + c.notFound + c.skipped + c.failed + 1, 26);
    // With these three values the sum above leaves 26 - 1 - 1 - 2 - 3 = 19 loaded: the 18 pages
    // compared below and the page without markers (9).
    EXPECT_EQ(c.skipped, 1);
    EXPECT_EQ(c.notFound, 2);
    EXPECT_EQ(c.failed, 3);
    // The summary has no place for failures or the empty page, so its parts, 19 + 2 + 1 = 22, do
    // not add up to the 26 it ends with.
    EXPECT_EQ(view.counters, QStringLiteral("Загружено %1, не найдено 2, пропущено 1. Всего к "
                                            "загрузке - 26")
                                 .arg(c.loaded));

    // A page without markers is still a message; the others as served.
    const auto bare = archive->record(9);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->subject, QStringLiteral("(...пусто...)"));
    EXPECT_EQ(bare->date, ZeroArchiveDate);
    for (qint32 n : {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26})
        expectStoredAsServed(Forum::Vtr, n);
    // Neither an empty page nor a body cut off midway leaves a record behind.
    EXPECT_FALSE(archive->exists(3));
    EXPECT_FALSE(archive->exists(11));
    EXPECT_FALSE(view.working);
    EXPECT_EQ(view.hints.last(), DownloadHint);
}

// The archive's last number is 55 and the forum's newest is 60, so the run takes 56 to 60. The
// numbers below 55 are absent from the archive too, yet they get no row.
TEST_F(DownloadRunTest, AutomaticRunOfTheAnalystsForumThroughTheProxy) {
    // The simulator itself plays the proxy, so a request for the forum's host name arrives at its
    // port. TearDown() removes the variable even when an ASSERT leaves the test early.
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(sim->port()).toLatin1());
    archive->addRecord(test::Record(55, 0, QStringLiteral("старое"),
                                    QStringLiteral("2003-01-01 00:00:00"), {}, {},
                                    QStringLiteral("т")));
    ForumSimulator& s = sim->simulator();
    for (qint32 n = 56; n <= 60; ++n)
        s.setMissing(Forum::Kmb, n, Missing::No);
    DownloadRun run(archive, MakeKmbDriver(QStringLiteral("an")), view);
    run.startAutomatic();
    wait(run);
    ASSERT_EQ(view.rows.size(), 5u);
    EXPECT_EQ(view.rows.front().n, 56);
    for (qint32 n = 56; n <= 60; ++n) {
        // Messages with a failing stage are not compared with the served record; they still count
        // among the five rows.
        if ((*sim)->expected(Forum::Kmb, n).kmbFailingStage == 0)
            expectStoredAsServed(Forum::Kmb, n);
    }
    EXPECT_TRUE(view.bars.contains(QStringLiteral("Последнее сообщение - 60")));

    // Asked again: nothing new.
    view.hints.clear();
    // A new run over the same archive and view. The hints were cleared just before, so the last
    // one can only come from this run.
    DownloadRun again(archive, MakeKmbDriver(QStringLiteral("an")), view);
    again.startAutomatic();
    wait(again);
    EXPECT_EQ(view.hints.last(), NoNewMessagesHint);
}

// Number 4 stalls, so the run is still fetching it when the stop arrives. The fetch is broken off
// with the status of a timeout, and 5 never gets a row.
TEST_F(DownloadRunTest, StopDuringAFetchEndsThatMessageAndTheRun) {
    sim->simulator().setFault(Forum::Vtr, 4, Fault::Stall);
    DownloadRun run(archive, MakeVtrDriver(), view);
    QObject::connect(&run, &DownloadRun::messageDone, [&run](qint32 n) {
        // The timer lets the run go on from 3 to 4 before the stop is asked for; a direct call
        // here would come between the two messages. With the run as its context, the timer cannot
        // fire after the run is destroyed.
        if (n == 3) // while 4 is being fetched
            QTimer::singleShot(100, &run, [&run] { run.requestStop(); });
    });
    run.startManual(QStringLiteral("1"), QStringLiteral("10"));
    wait(run);
    ASSERT_EQ(view.rows.size(), 4u);
    EXPECT_EQ(view.rows.back().status, QStringLiteral("TimeOut"));
    EXPECT_TRUE(view.stopped);
    EXPECT_EQ(view.logs.last(), QStringLiteral("Скачивание остановлено"));
    EXPECT_EQ(view.bars.last(), QStringLiteral("Остановлено пользователем"));
    // The stop request does not outlast the run it ended.
    EXPECT_FALSE(run.stopRequested());
}

} // namespace
