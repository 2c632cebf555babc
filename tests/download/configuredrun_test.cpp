// Whole runs of the four configured forums against the forum simulator,
// checked row by row and record by record.

#include "archive/archive.h"
#include "download/configureddriver.h"
#include "download/downloadrun.h"
#include "download/forumregistry.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// Keeps the status and icon of each row.
class RowView : public DownloadView {
public:
    // One line of the run's list: message number, last status text and last icon.
    struct Row {
        qint32 n = 0;
        QString status;
        int icon = 0;
    };
    void Log(const QString&) override {}
    void Bar(const QString& text) override { bars << text; }
    void setCounters(const QString&) override {}
    void clearLog() override {}
    void setHint(const QString&) override {}
    void setProgress(int) override {}
    void setBusyPointer(bool) override {}
    void setWorking(bool) override {}
    void clearRows() override { rows.clear(); }
    void addRow(const QString&, const QString& kod) override {
        rows.push_back({kod.toInt(), {}, 0});
    }
    // This and the two status setters change the newest row, so a row must have been added first;
    // on an empty list back() is undefined.
    void setRowIcon(int icon) override { rows.back().icon = icon; }
    void setRowStatus(const QString& text) override { rows.back().status = text; }
    void setRowFields(const QString&, const QString&, const QString&, const QString&) override {}
    void setRowColumn(const QString&, const QString&) override {}
    // Writes the same field as setRowStatus, so whichever comes last is the status the tests see.
    void markRow(const QString& status) override { rows.back().status = status; }
    void runEnded(bool) override {}
    std::vector<Row> rows;
    // Keeps the status bar texts in order and is not emptied by clearRows, so tests can look for
    // any earlier text as well as the last one.
    QStringList bars;
};

// Each test in this fixture runs once per configured forum, with its own simulator, temporary home
// and empty archive.
class ConfiguredRunTest : public ::testing::TestWithParam<Forum> {
protected:
    void SetUp() override {
        // The simulator has to run before forum.ini is written, because its addresses go into that
        // file.
        ASSERT_TRUE(sim.start());
        key = ForumKey(GetParam());
        QString ini = QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=%1\r\n[%1]\r\nURL=%2\r\nURLSFX=%3\r\n"
                                     "TIMEOUT=5\r\n")
                          .arg(key, sim->configuredUrl(GetParam()),
                               ForumSimulator::configuredUrlSuffix(GetParam()));
        // Only lun_bekt keeps the author's mail address on a second page, so only it gets a second
        // address.
        if (GetParam() == Forum::LunBekt)
            ini += QStringLiteral("URL1=%1\r\nURLSFX1=%2\r\n")
                       .arg(sim->authorPageUrl(), ForumSimulator::authorPageUrlSuffix());
        home.writeCp1251(QStringLiteral("forum.ini"), ini);
        const QString path = home.file(key + QStringLiteral(".mdb"));
        Archive::create(path);
        archive = Archive::open(path);
    }

    // Runs the range to its end and copies the counters, since the run object dies with this
    // function. A failed wait returns from here only: the calling test goes on with the old
    // counters.
    void runRange(qint32 first, qint32 last) {
        DownloadRun run(archive, MakeConfiguredDriver(key), view);
        QSignalSpy finished(&run, &DownloadRun::finished);
        run.startManual(QString::number(first), QString::number(last));
        // A run can be over before startManual returns; waiting then for a signal already sent
        // would last the full minute and fail.
        if (run.working()) {
            ASSERT_TRUE(finished.wait(60000));
        }
        counters = run.counters();
    }

    // Members are destroyed in reverse order, so the archive is released before the simulator
    // stops and before the temporary home that holds its file goes away.
    test::TempHome home;
    test::ScriptedPrompter prompts;
    ForumSimulatorThread sim;
    QString key;
    std::shared_ptr<Archive> archive;
    RowView view;
    DownloadRun::Counters counters;
};

TEST_P(ConfiguredRunTest, EveryMessageIsStoredAsServed) {
    constexpr qint32 First = 1, Last = 120;
    runRange(First, Last);
    ASSERT_EQ(int(view.rows.size()), Last - First + 1);
    int loaded = 0, skipped = 0, notFound = 0;
    for (const RowView::Row& row : view.rows) {
        // The simulator tells what it serves for each number, so the expected rows, records and
        // counters all come from it and not from a fixed list.
        const ExpectedMessage e = sim->expected(GetParam(), row.n);
        if (!e.exists) {
            ++notFound;
            EXPECT_EQ(row.status, QStringLiteral(" Не найден")) << row.n;
            EXPECT_FALSE(archive->exists(row.n)) << row.n;
            continue;
        }
        // A date that does not read: written with the zero date, counted as skipped.
        (e.importSucceeds ? loaded : skipped)++;
        EXPECT_EQ(row.status, e.importSucceeds ? QStringLiteral("Ок") : QStringLiteral("Пропущен"))
            << row.n;
        const auto r = archive->record(row.n);
        // Has to end the test when the record is absent, because the lines below dereference it.
        ASSERT_TRUE(r) << row.n;
        EXPECT_EQ(r->replyTo, e.record.replyTo) << row.n;
        EXPECT_EQ(r->subject, e.record.subject) << row.n;
        EXPECT_EQ(r->date, e.record.date) << row.n;
        EXPECT_EQ(r->author, e.record.author) << row.n;
        EXPECT_EQ(r->authorMail, e.record.authorMail) << row.n;
        EXPECT_EQ(r->text, e.record.text) << row.n;
    }
    EXPECT_EQ(counters.loaded, loaded);
    EXPECT_EQ(counters.skipped, skipped);
    EXPECT_EQ(counters.notFound, notFound);
    // Guards against a run that passes by finding almost nothing: over 100 of the 120 messages
    // must load cleanly.
    EXPECT_GT(loaded, 100);
    // The transfer's states, as far as it can tell them, in the status bar.
    for (const char* state : {"Запрос отправлен ...", "Получение ответа ...", "Ответ получен ..."})
        EXPECT_TRUE(view.bars.contains(QString::fromUtf8(state))) << state;
}

TEST_P(ConfiguredRunTest, ErrorPagesAndFailedRequests) {
    ForumSimulator& s = sim.simulator();
    // All eight exist, so any failure below comes from the fault set for that number.
    for (qint32 n = 1; n <= 8; ++n)
        s.setMissing(GetParam(), n, Missing::No);
    s.setFault(GetParam(), 1, Fault::ProxyReport);
    s.setFault(GetParam(), 2, Fault::NotFoundCode);
    s.setFault(GetParam(), 3, Fault::CannotFindServer);
    // An error status is a failed fetch, whatever its page says.
    s.setFault(GetParam(), 4, Fault::ServerNotFound);
    s.setFault(GetParam(), 5, Fault::Empty);
    s.setFault(GetParam(), 6, Fault::DropMidBody); // a failed request: an empty page
    runRange(1, 8);
    ASSERT_EQ(view.rows.size(), 8u);
    const QString noConnection = QStringLiteral(" Нет коннекта");
    const QString notFound = QStringLiteral(" Не найден");
    // In order for messages 1 to 6: the proxy report, the error status, the empty page and the
    // broken transfer count as no connection, while the two not-found pages count as a missing
    // message.
    const QString statuses[] = {noConnection, notFound,     notFound,
                                noConnection, noConnection, noConnection};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(view.rows[i].status, statuses[i]) << i + 1;
    EXPECT_EQ(counters.notFound, 2);
    // Messages 7 and 8 have no fault. Either may still be counted as skipped if its date does not
    // read, so only the sum is fixed.
    EXPECT_EQ(counters.loaded + counters.skipped, 2);
}

TEST_P(ConfiguredRunTest, StopDuringAFetchStopsOnThatRow) {
    sim->setMissing(GetParam(), 3, Missing::No);
    sim->setFault(GetParam(), 3, Fault::Stall);
    DownloadRun run(archive, MakeConfiguredDriver(key), view);
    QObject::connect(&run, &DownloadRun::messageDone, [&run](qint32 n) {
        // The signal for message 2 starts a 100 ms timer, by which time the stalled fetch of 3 is
        // under way. That is well inside the 5-second time-out, so the stop and not the time-out
        // has to end the row. Using the run as context cancels the timer if the run is destroyed.
        if (n == 2) // while 3 is being fetched
            QTimer::singleShot(100, &run, [&run] { run.requestStop(); });
    });
    QSignalSpy finished(&run, &DownloadRun::finished);
    run.startManual(QStringLiteral("1"), QStringLiteral("10"));
    ASSERT_TRUE(finished.wait(30000));
    // The range asked for ten messages; three rows show that nothing was started after the stop.
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.rows.back().status, QStringLiteral("Остановлено..."));
    EXPECT_EQ(view.rows.back().icon, RowIcon::Failed);
    EXPECT_EQ(view.bars.last(), QStringLiteral("Остановлено пользователем"));
    EXPECT_FALSE(archive->exists(3));
}

INSTANTIATE_TEST_SUITE_P(Forums, ConfiguredRunTest,
                         ::testing::Values(Forum::Bekt, Forum::Plimek, Forum::Zavlin,
                                           Forum::LunBekt),
                         [](const auto& info) {
                             // Turns "lun_bekt" into "lunbekt", as GoogleTest advises against
                             // underscores in test names.
                             return ForumKey(info.param).remove(QLatin1Char('_')).toStdString();
                         });

TEST(ConfiguredRunAuthorPageTest, AFailedAuthorPageLeavesTheAddressEmpty) {
    ForumSimulatorThread sim;
    ASSERT_TRUE(sim.start());
    test::TempHome home;
    test::ScriptedPrompter prompts;
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[lun_bekt]\r\nURL=%1\r\nURLSFX=%2\r\nTIMEOUT=5\r\nURL1=%3\r\n"
                                    "URLSFX1=%4\r\n")
                         .arg(sim->configuredUrl(Forum::LunBekt),
                              ForumSimulator::configuredUrlSuffix(Forum::LunBekt),
                              sim->authorPageUrl(), ForumSimulator::authorPageUrlSuffix()));
    const QString path = home.file(QStringLiteral("lun_bekt.mdb"));
    Archive::create(path);
    std::shared_ptr<Archive> archive = Archive::open(path);
    // A message whose author has an address, served with the author page failing.
    qint32 n = 1;
    // Looks for the first number whose expected record has an address; without one, the empty
    // address checked below would prove nothing. The expected record alone does not promise that
    // the message is served, so it is then forced to exist.
    while (sim->expected(Forum::LunBekt, n).record.authorMail.isEmpty())
        ++n;
    sim->setMissing(Forum::LunBekt, n, Missing::No);
    // Breaks only the author page, while the message page is served as usual.
    sim->setAuthorPageFault(Fault::DropMidBody);
    RowView view;
    DownloadRun run(archive, MakeConfiguredDriver(QStringLiteral("lun_bekt")), view);
    QSignalSpy finished(&run, &DownloadRun::finished);
    run.startManual(QString::number(n), QString::number(n + 1));
    ASSERT_TRUE(finished.wait(30000));
    const auto r = archive->record(n);
    ASSERT_TRUE(r);
    // The message is stored all the same, with its subject intact and just the address left empty.
    EXPECT_TRUE(r->authorMail.isEmpty());
    EXPECT_EQ(r->subject, sim->expected(Forum::LunBekt, n).record.subject);
}

} // namespace
