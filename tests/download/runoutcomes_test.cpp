// What a run reports when the archive refuses its records, when the forum has
// no address, when the range is refused, and what the answer's status and
// declared charset decide: the same for every forum.

#include "archive/archive.h"
#include "download/downloadrun.h"
#include "download/forumregistry.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// A view without a window that keeps what the tests look at and ignores the rest. Bars and hints
// pile up, while counters holds just the latest text. A row must have been added before
// setRowStatus or markRow, since both write to the last entry of statuses.
class OutcomeView : public DownloadView {
public:
    void Log(const QString& text) override { logs << text; }
    void Bar(const QString& text) override { bars << text; }
    void setCounters(const QString& text) override { counters = text; }
    void clearLog() override { logs.clear(); }
    void setHint(const QString& text) override { hints << text; }
    void setProgress(int) override {}
    void setBusyPointer(bool) override {}
    void setWorking(bool) override {}
    void clearRows() override { statuses.clear(); }
    void addRow(const QString&, const QString&) override { statuses << QString(); }
    void setRowIcon(int) override {}
    void setRowStatus(const QString& text) override { statuses.last() = text; }
    void setRowFields(const QString&, const QString&, const QString&, const QString&) override {}
    void setRowColumn(const QString&, const QString&) override {}
    void markRow(const QString& status) override { statuses.last() = status; }
    void runEnded(bool) override {}
    QStringList logs, bars, hints, statuses;
    QString counters;
};

// Each test gets its own simulator, home folder and empty archive for one forum. A run from
// makeRun reports into view, outcomes and reasons, so it must not outlive the fixture.
class RunOutcomesTest : public ::testing::TestWithParam<Forum> {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        key = ForumKey(GetParam());
        // One arg call fills both places of %1, the list entry and the section name.
        QString ini = QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=%1\r\n[%1]\r\n").arg(key);
        // Vtr needs just its base address. Kmb gets no address in the file and is led to the
        // simulator by the http_proxy variable set below. The other forums also take a suffix, a
        // timeout and an author page.
        if (GetParam() == Forum::Vtr)
            ini += QStringLiteral("URL=%1\r\n").arg(sim->vtrBaseAddress());
        else if (GetParam() != Forum::Kmb)
            ini += QStringLiteral("URL=%1\r\nURLSFX=%2\r\nTIMEOUT=5\r\nURL1=%3\r\nURLSFX1=%4\r\n")
                       .arg(sim->configuredUrl(GetParam()),
                            ForumSimulator::configuredUrlSuffix(GetParam()), sim->authorPageUrl(),
                            ForumSimulator::authorPageUrlSuffix());
        home.writeCp1251(QStringLiteral("forum.ini"), ini);
        if (GetParam() == Forum::Kmb)
            qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(sim.port()).toLatin1());
        path = home.file(key + QStringLiteral(".mdb"));
        Archive::create(path);
    }
    // The variable belongs to the whole process, so without this it would still be set for the
    // tests that follow.
    void TearDown() override { qunsetenv("http_proxy"); }

    std::unique_ptr<DownloadRun> makeRun() {
        auto run = std::make_unique<DownloadRun>(std::shared_ptr<Archive>(Archive::open(path)),
                                                 MakeForumDriver(key, QStringLiteral("an")), view);
        // 429 and 503 are waited out and asked again: no real waits here.
        run->setWaitScale(0);
        // Connected before the run starts, so no outcome is missed. The tests clear outcomes
        // between runs but not reasons, which is why they read the latest reason with last().
        QObject::connect(run.get(), &DownloadRun::messageDone,
                         [this](qint32, MessageOutcome o, const QString&, const QString& why) {
                             outcomes.push_back(o);
                             reasons << why;
                         });
        return run;
    }
    // A run that has already ended is not waited for: its finished signal has passed, and the spy
    // would sit out the full 60 seconds.
    void wait(DownloadRun& run) {
        QSignalSpy finished(&run, &DownloadRun::finished);
        if (run.working()) {
            ASSERT_TRUE(finished.wait(60000));
        }
    }

    ForumSimulatorThread sim;
    test::TempHome home;
    test::ScriptedPrompter prompts;
    QString key, path;
    OutcomeView view;
    std::vector<MessageOutcome> outcomes;
    QStringList reasons;
};

TEST_P(RunOutcomesTest, ARefusedWriteIsAFailureWithTheArchivesReason) {
    // Three messages that import cleanly when the archive takes them.
    std::vector<qint32> numbers;
    // Walks up from 10, makes each message present and keeps those the simulator expects to
    // import, until there are three. A failure further down then comes from the archive and not
    // from the page.
    for (qint32 n = 10; numbers.size() < 3; ++n) {
        sim->setMissing(GetParam(), n, Missing::No);
        if (sim->expected(GetParam(), n).importSucceeds &&
            sim->expected(GetParam(), n).kmbFailingStage == 0)
            numbers.push_back(n);
    }
    auto run = makeRun();
    // Another program adds a refusing trigger while the archive is open (an
    // archive that has one already is refused when it is opened).
    {
        // The block closes this second connection before the run writes. ABORT undoes the insert
        // and hands the quoted text to the writer, and that text is the reason looked for below.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON \"База\" BEGIN "
                "SELECT RAISE(ABORT, 'insert refused by test'); END");
    }
    for (qint32 n : numbers) {
        outcomes.clear();
        run->startRange(n, n);
        wait(*run);
        ASSERT_EQ(outcomes.size(), 1u) << n;
        EXPECT_EQ(outcomes[0], MessageOutcome::ArchiveFailed) << n;
        EXPECT_TRUE(reasons.last().contains(QStringLiteral("insert refused by test")))
            << reasons.last().toStdString();
        EXPECT_TRUE(view.bars.contains(QStringLiteral("Ошибка записи сообщения в базу ***>") +
                                       reasons.last()));
        EXPECT_EQ(run->counters().loaded, 0);
        EXPECT_EQ(run->counters().skipped, 0);
        // Still 1 after the second and third message, because each run counts from zero.
        EXPECT_EQ(run->counters().failed, 1);
    }
    // Read through a new connection, so the count is what the file holds, not what the run
    // reports.
    SQLite::Database db(path.toStdString());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM \"База\"").getInt(), 0);
}

TEST_P(RunOutcomesTest, ARefusedRangeKeepsThePreviousLogAndARunClearsIt) {
    sim->setMissing(GetParam(), 5, Missing::No);
    auto run = makeRun();
    run->startRange(5, 5);
    wait(*run);
    // With an empty log the comparison below would hold even if the refused range had cleared it.
    ASSERT_FALSE(view.logs.isEmpty());
    const QStringList previous = view.logs;
    run->startManual(QStringLiteral("0"), QStringLiteral("7")); // refused
    EXPECT_EQ(view.logs, previous);
    run->startRange(5, 5); // held already
    wait(*run);
    // Equality with a single line shows that the lines of the first run are gone.
    EXPECT_EQ(view.logs, QStringList{QStringLiteral("Пропустил 5")});
}

// GoogleTest wants plain letters and digits in parameter names, so lun_bekt becomes lunbekt.
std::string Name(const ::testing::TestParamInfo<Forum>& info) {
    return ForumKey(info.param).remove(QLatin1Char('_')).remove(QLatin1Char('-')).toStdString();
}

// The answer's status decides before any page check: an error status or a
// redirect stores nothing, whatever its page holds (here: the message's own page
// or another message's); 404 and 410 say there is no such message; a page in
// another code page is read by the charset it declares.
TEST_P(RunOutcomesTest, TheStatusAndTheDeclaredCharsetDecide) {
    // The logged text is a part of a log line. It is null where no failed fetch is expected, and
    // the log is then not checked.
    const struct {
        Fault fault;
        MessageOutcome outcome;
        const char* logged; // in the log for a failed fetch
    } cases[] = {
        {Fault::ServiceUnavailable, MessageOutcome::NotLoaded, "HTTP 503 Service Unavailable"},
        {Fault::TooManyRequests, MessageOutcome::NotLoaded, "HTTP 429"},
        {Fault::InternalError, MessageOutcome::NotLoaded, "HTTP 500"},
        {Fault::MovedPermanently, MessageOutcome::NotLoaded, "перенаправление на http://"},
        {Fault::Found, MessageOutcome::NotLoaded, "перенаправление на http://"},
        {Fault::FoundElsewhere, MessageOutcome::NotLoaded,
         "перенаправление на http://moved-forum.invalid/"},
        {Fault::Gone, MessageOutcome::NotFound, nullptr},
        {Fault::NotFound404, MessageOutcome::NotFound, nullptr},
        {Fault::Utf8Header, MessageOutcome::Imported, nullptr},
        {Fault::Utf8Meta, MessageOutcome::Imported, nullptr},
        {Fault::Undeclared, MessageOutcome::Imported, nullptr},
    };
    // Messages that import cleanly with their date, one per case.
    std::vector<qint32> numbers;
    // Ends with 11 numbers, one per case. Messages dated 1899-12-30 00:00:00 are passed over, and
    // the choice is made before any fault is set.
    for (qint32 n = 10; numbers.size() < std::size(cases); ++n) {
        sim->setMissing(GetParam(), n, Missing::No);
        const ExpectedMessage e = sim->expected(GetParam(), n);
        if (e.importSucceeds && e.kmbFailingStage == 0 &&
            e.record.date != QStringLiteral("1899-12-30 00:00:00"))
            numbers.push_back(n);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        sim->setFault(GetParam(), numbers[i], cases[i].fault);
    auto run = makeRun();
    const std::shared_ptr<Archive> archive = Archive::open(path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const qint32 n = numbers[i];
        outcomes.clear();
        run->startRange(n, n);
        wait(*run);
        ASSERT_EQ(outcomes.size(), 1u) << n;
        // Compared as int so that a mismatch prints two plain numbers.
        EXPECT_EQ(int(outcomes[0]), int(cases[i].outcome)) << "case " << i;
        const auto stored = archive->record(n);
        if (cases[i].outcome != MessageOutcome::Imported) {
            EXPECT_FALSE(stored) << "case " << i;
        } else {
            ASSERT_TRUE(stored) << "case " << i;
            // Comparing the fields is what proves the decoding: a page read in the wrong code page
            // could still be imported, but with garbled letters.
            const MessageRecord& want = sim->expected(GetParam(), n).record;
            EXPECT_EQ(stored->subject, want.subject) << "case " << i;
            EXPECT_EQ(stored->author, want.author) << "case " << i;
            EXPECT_EQ(stored->text, want.text) << "case " << i;
        }
        if (cases[i].logged) {
            const QString logged = QString::fromUtf8(cases[i].logged);
            // A run that starts clears the log first, so it holds this case alone. Otherwise Found
            // could pass on the redirect line left by MovedPermanently.
            EXPECT_TRUE(std::any_of(view.logs.begin(), view.logs.end(),
                                    [&](const QString& l) { return l.contains(logged); }))
                << "case " << i << ": " << view.logs.join(QLatin1Char('|')).toStdString();
        }
    }
    // The counters begin again with each run, so this speaks for the last case only.
    EXPECT_EQ(run->counters().failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Forums, RunOutcomesTest,
                         ::testing::Values(Forum::Vtr, Forum::Kmb, Forum::Bekt, Forum::Plimek,
                                           Forum::Zavlin, Forum::LunBekt),
                         Name);

TEST(RunWithoutAddressTest, IsRefusedBeforeAnyRequestNamingTheKey) {
    ForumSimulatorThread sim;
    ASSERT_TRUE(sim.start());
    test::TempHome home;
    test::ScriptedPrompter prompts;
    // No URL at all, a URL of blanks, and a URL without the URL1 that lun_bekt also needs: each
    // must be refused with the missing key named.
    const struct {
        const char* key;
        QString section;
        const char* missing;
    } cases[] = {
        {"plimek", QString(), "URL"},
        {"bekt", QStringLiteral("URL=  \r\n"), "URL"},
        {"lun_bekt", QStringLiteral("URL=%1\r\n").arg(sim->configuredUrl(Forum::LunBekt)), "URL1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // The file is written anew for each case. The section is appended after arg has run, so a
        // percent sign in its address is not taken for a place marker.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=%1\r\n[%1]\r\n").arg(key) +
                             c.section);
        const QString path = home.file(key + QStringLiteral(".mdb"));
        Archive::create(path);
        OutcomeView view;
        DownloadRun run(Archive::open(path), MakeForumDriver(key), view);
        QSignalSpy finished(&run, &DownloadRun::finished);
        // Three ways to start, three refusals. Each emits finished and gives its hint before it
        // returns, so there is nothing to wait for.
        run.startAutomatic();
        run.startManual(QStringLiteral("1"), QStringLiteral("5"));
        run.startRange(1, 5);
        EXPECT_FALSE(run.working());
        EXPECT_EQ(finished.size(), 3);
        EXPECT_EQ(view.hints.size(), 3);
        for (const QString& hint : view.hints) {
            EXPECT_TRUE(hint.contains(key)) << hint.toStdString();
            // The quotes matter: a hint about "URL1" does not contain "URL" with its closing
            // quote, so the two keys cannot be confused.
            EXPECT_TRUE(hint.contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.missing))))
                << hint.toStdString();
        }
        EXPECT_TRUE(view.statuses.isEmpty());
        // The simulator is shared by the cases, so this total also covers the ones before.
        EXPECT_EQ(sim->totalRequests(), 0);
        EXPECT_EQ(Archive::open(path)->count(), 0);
    }
}

} // namespace
