// The fetcher against the forum simulator on the loopback: what each status
// makes of a fetch, redirects reported and not followed, pages decoded by the
// charset they declare, and every way a fetch can fail.

#include "download/fetcher.h"
#include "forumsim/forumsimulator.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// Each test gets a forum simulator of its own, started before the body, so faults, missing numbers
// and request counters set by one test never reach the next. The tests set a fault on a message
// number, fetch that number's page and compare the result and the simulator's counters. What could
// cross from test to test is the process environment, so the proxy variables are cleared on both
// sides of each test.
class FetcherTest : public ::testing::Test {
protected:
    // A proxy set on the machine would take the requests meant for the simulator. The fatal
    // assertion keeps the test body from running against a simulator that did not start.
    void SetUp() override {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        ASSERT_TRUE(sim.start());
    }
    // Runs after a fatal assertion too, so a test that returned between setting a proxy and
    // clearing it does not pass the proxy on.
    void TearDown() override {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
    }
    QString vtrPage(qint32 n) const {
        return sim_()->vtrBaseAddress() + QStringLiteral("/messages/%1.html").arg(n);
    }
    // Lets the const vtrPage() reach the simulator through its non-const operator; the cast is
    // well defined because the member itself is not const.
    ForumSimulatorThread& sim_() const { return const_cast<ForumSimulatorThread&>(sim); }

    // Turns the asynchronous fetch into a call that returns its result. The spy is connected
    // before the fetch starts, so a result reported from within fetch() is caught too, and the
    // isEmpty() check then skips a wait for a second signal. After 20 seconds without a signal a
    // default FetchResult comes back.
    FetchResult fetch(Fetcher& fetcher, const QString& address,
                      PageCodePage fallback = PageCodePage::Windows1251) {
        QSignalSpy done(&fetcher, &Fetcher::finished);
        fetcher.fetch(address, fallback);
        if (done.isEmpty() && !done.wait(20000))
            return {};
        return done.first().first().value<FetchResult>();
    }

    // Messages go up to number 100, the one data.txt tells. A "huge" page is 40 * 1024 * 1024 =
    // 41943040 bytes: over the 2 MB limit one test sets, under the 64 MB limit of another.
    ForumSimulatorThread sim{[] {
        Options o;
        o.vtrNewest = 100;
        o.hugeBytes = 40 * 1024 * 1024;
        return o;
    }()};
};

TEST_F(FetcherTest, TheStatusDecidesWhatTheFetchBrings) {
    using Outcome = FetchResult::Outcome;
    struct Case {
        qint32 n;
        Fault fault;
        Outcome outcome;
        int status;
        const char* error;
    };
    // The 404 of number 11 is a property of the forum, not a fault: its row has Fault::None, and
    // setting that in the loop leaves the number missing.
    sim->setMissing(Forum::Vtr, 11, Missing::NotFound404);
    // The error statuses come with the message's own page as their body.
    const Case cases[] = {
        {10, Fault::None, Outcome::Ok, 200, ""},
        {11, Fault::None, Outcome::NotFound, 404, "HTTP 404 Not Found"},
        {12, Fault::Gone, Outcome::NotFound, 410, "HTTP 410 Gone"},
        {13, Fault::ServiceUnavailable, Outcome::HttpError, 503, "HTTP 503 Service Unavailable"},
        {14, Fault::TooManyRequests, Outcome::HttpError, 429, "HTTP 429 Too Many Requests"},
        {15, Fault::InternalError, Outcome::HttpError, 500, "HTTP 500 Internal Server Error"},
        {16, Fault::BadGateway, Outcome::HttpError, 502, "HTTP 502 Bad Gateway"},
        {17, Fault::Empty, Outcome::Ok, 200, ""},
    };
    Fetcher fetcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        sim->setFault(Forum::Vtr, c.n, c.fault);
        const FetchResult r = fetch(fetcher, vtrPage(c.n));
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << r.error.toStdString();
        EXPECT_EQ(r.httpStatus, c.status);
        EXPECT_EQ(r.error, QString::fromUtf8(c.error));
        // Only number 10 brings text. The error pages have a body, but it must not be handed on as
        // a message; number 17 is a good answer with nothing in it, so it is Ok with an empty
        // text.
        EXPECT_EQ(r.text.isEmpty(), c.n != 10);
    }
    const FetchResult page = fetch(fetcher, vtrPage(10));
    EXPECT_TRUE(page.text.contains(QStringLiteral("COLS=55 ROWS=6>")));
    EXPECT_TRUE(page.text.contains(QChar(0x0430))) << "Cyrillic decoded from Windows-1251";
    EXPECT_EQ(page.charset, QStringLiteral("windows-1251"));

    const FetchResult data = fetch(fetcher, QStringLiteral("http://") + sim->vtrBaseAddress() +
                                                QStringLiteral("/data.txt"));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.text, QStringLiteral("100\r\n"));
    // No charset is declared for this file, and the one used in its place is not reported as if it
    // were.
    EXPECT_TRUE(data.charset.isEmpty());
}

// A redirect ends the fetch with the address it names: the target is not asked,
// on this server or on another, directly or through the proxy.
TEST_F(FetcherTest, RedirectsAreReportedAndNeverFollowed) {
    // The server a followed redirect would reach; its counters must still be zero after all the
    // cases.
    ForumSimulatorThread other;
    ASSERT_TRUE(other.start());
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(sim.port());
    const QString newest = origin + QStringLiteral("/forum-2/messages/100.html");
    const QString elsewhere = QStringLiteral("127.0.0.1:%1").arg(other.port());
    struct Case {
        Fault fault;
        int status;
        QString target;
        bool proxy;
    };
    const Case cases[] = {
        {Fault::NotModified, 304, {}, false},
        {Fault::MovedPermanently, 301, newest, false},
        {Fault::Found, 302, newest, false}, // a Location of the path alone
        {Fault::FoundElsewhere, 302,
         QStringLiteral("http://%1/forum-2/messages/40.html").arg(elsewhere), false},
        {Fault::FoundElsewhere, 302,
         QStringLiteral("http://%1/forum-2/messages/40.html").arg(elsewhere), true},
    };
    sim->setRedirectHost(elsewhere);
    Fetcher fetcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        if (c.proxy)
            qputenv("http_proxy", origin.toLatin1());
        // The counters start from zero for each row, so the single request checked below is this
        // row's own.
        sim->resetCounters();
        sim->setFault(Forum::Vtr, 40, c.fault, 1);
        const FetchResult r = fetch(fetcher, vtrPage(40));
        // Cleared before the checks, so the next row starts without a proxy whatever they find.
        qunsetenv("http_proxy");
        EXPECT_EQ(int(r.outcome), int(FetchResult::Outcome::Redirected)) << r.error.toStdString();
        EXPECT_EQ(r.httpStatus, c.status);
        EXPECT_EQ(r.error, c.target.isEmpty()
                               ? QStringLiteral("перенаправление без адреса (HTTP 304)")
                               : QStringLiteral("перенаправление на ") + c.target);
        EXPECT_TRUE(r.text.isEmpty());
        // With the proxy a followed redirect would come to sim, which plays the proxy, and not
        // straight to the other server: there a second request here is what would give it away.
        EXPECT_EQ(sim->totalRequests(), 1);
        EXPECT_EQ(sim->requests(Forum::Vtr, 100), 0);
    }
    EXPECT_EQ(other->connectionsAccepted(), 0);
    EXPECT_EQ(other->totalRequests(), 0);
}

// The charset the server or the page declares decides; a page that declares none
// is read in the forum's own code page.
TEST_F(FetcherTest, PagesAreDecodedByTheirDeclaredCharsetElseTheForumsCodePage) {
    // A number whose message on each forum names an author in Cyrillic letters.
    const QRegularExpression cyrillic(QStringLiteral("^[\\x{0410}-\\x{044F}]{2,}$"));
    // The name must be Cyrillic throughout: Latin letters and digits have the same bytes in all
    // the charsets used here, so such a name would be found even in a page decoded wrongly.
    const auto cyrillicAuthor = [&](Forum forum, qint32 n) {
        const ExpectedMessage e = sim->expected(forum, n);
        return e.exists && cyrillic.match(e.posting.author).hasMatch();
    };
    // One number serves all three forums. The search ends only at a number that suits each of
    // them, so the simulator's messages must include one.
    qint32 n = 1;
    while (!cyrillicAuthor(Forum::Bekt, n) || !cyrillicAuthor(Forum::LunBekt, n) ||
           !cyrillicAuthor(Forum::Plimek, n))
        ++n;
    struct Case {
        Forum forum;
        Fault fault;
        PageCodePage fallback;
        // What the fetch reports as declared: empty when nothing is, even though the fallback was
        // used to decode the page.
        const char* charset;
        bool readable;
    };
    using enum PageCodePage;
    // Where a charset is declared, the fallback given is a different one, so the row passes only
    // if the declaration wins. The undeclared rows depend on the fallback alone: Bekt is readable
    // as Koi8r and not as Windows1251, Plimek the other way round.
    const Case cases[] = {
        {Forum::Bekt, Fault::None, Windows1251, "koi8-r", true},
        {Forum::Bekt, Fault::Utf8Header, Koi8r, "utf-8", true},
        {Forum::Bekt, Fault::Utf8Meta, Koi8r, "utf-8", true},
        {Forum::Bekt, Fault::Undeclared, Koi8r, "", true},
        {Forum::Bekt, Fault::Undeclared, Windows1251, "", false},
        {Forum::LunBekt, Fault::Undeclared, Koi8r, "", true},
        {Forum::Plimek, Fault::None, Koi8r, "windows-1251", true},
        {Forum::Plimek, Fault::Utf8Header, Windows1251, "utf-8", true},
        {Forum::Plimek, Fault::Undeclared, Windows1251, "", true},
        {Forum::Plimek, Fault::Undeclared, Koi8r, "", false},
    };
    Fetcher fetcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(ForumKey(c.forum).toStdString() + ' ' + std::to_string(int(c.fault)) + ' ' +
                     std::to_string(int(c.fallback)));
        const ExpectedMessage e = sim->expected(c.forum, n);
        sim->setFault(c.forum, n, c.fault, 1);
        const FetchResult r = fetch(fetcher, sim->messageUrl(c.forum, n), c.fallback);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.charset, QString::fromLatin1(c.charset));
        EXPECT_EQ(r.text.contains(e.posting.author), c.readable);
        // True of the unreadable rows too: both code pages give a letter for each byte of these
        // Cyrillic letters, so a wrong choice yields other letters and no replacement character.
        // That is why the check above looks for the author's name.
        EXPECT_FALSE(r.text.contains(QChar::ReplacementCharacter));
    }
}

// One fetcher goes through all the failures, so the good fetch after each shows that nothing of
// the failed one is left in it. The short timeout ends the stalled page soon, and the 2 MB limit
// is what the 40 MB page breaks.
TEST_F(FetcherTest, FailuresEndTheFetchAndTheNextOneWorks) {
    struct Case {
        Fault fault;
        FetchResult::Outcome outcome;
    };
    const Case cases[] = {
        {Fault::Stall, FetchResult::Outcome::TimedOut},
        {Fault::DropMidBody, FetchResult::Outcome::Failed},
        {Fault::Huge, FetchResult::Outcome::TooLarge},
    };
    Fetcher fetcher;
    fetcher.setTimeout(std::chrono::milliseconds(700));
    fetcher.setMaxBodySize(2 * 1024 * 1024);
    // The faults last, so each case takes two numbers: 20, 22 and 24 fail, while 21, 23 and 25
    // stay sound for the fetch that follows.
    qint32 n = 20;
    for (const Case& c : cases) {
        sim->setFault(Forum::Vtr, n, c.fault);
        const FetchResult r = fetch(fetcher, vtrPage(n));
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << n << " " << r.error.toStdString();
        // Also after a connection dropped in mid-body: the part that did arrive is not handed on.
        EXPECT_TRUE(r.text.isEmpty());
        EXPECT_TRUE(fetch(fetcher, vtrPage(n + 1)).ok()) << n;
        n += 2;
    }

    // Nothing listens there: the fetch fails at once.
    EXPECT_EQ(int(fetch(fetcher, QStringLiteral("127.0.0.1:1/x")).outcome),
              int(FetchResult::Outcome::Failed));
}

// cancel() frees the fetcher at once but leaves the signal to the event loop, so a caller is not
// called back from inside its own cancel().
TEST_F(FetcherTest, CancelEndsTheFetchAndReportsItFromTheEventLoop) {
    Fetcher fetcher;
    sim->setFault(Forum::Vtr, 30, Fault::Stall);
    QSignalSpy done(&fetcher, &Fetcher::finished);
    fetcher.fetch(vtrPage(30));
    EXPECT_TRUE(fetcher.busy());
    fetcher.cancel();
    EXPECT_FALSE(fetcher.busy());
    EXPECT_TRUE(done.isEmpty()); // reported from the event loop
    ASSERT_TRUE(done.wait(5000));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(int(done.first().first().value<FetchResult>().outcome),
              int(FetchResult::Outcome::Cancelled));
    EXPECT_FALSE(fetcher.busy());
    fetcher.cancel(); // nothing runs: nothing happens
    EXPECT_EQ(done.size(), 1);
}

// A fetch replaced by another reports nothing, even when its page has come
// meanwhile; a fetcher destroyed while its request waits ends it quietly.
TEST_F(FetcherTest, OnlyTheLastFetchIsReportedAndABusyFetcherCanGo) {
    {
        Fetcher fetcher;
        QSignalSpy done(&fetcher, &Fetcher::finished);
        fetcher.fetch(vtrPage(40));
        // msleep() holds this thread's event loop, so the first page can arrive but not be
        // reported; QTest::qWait() here would let its signal out and the case would be lost.
        QThread::msleep(200); // the first page is in before the second fetch is asked for
        fetcher.fetch(vtrPage(41));
        ASSERT_TRUE(done.wait(5000));
        // Gives a late report of the replaced fetch the time to show before the count is checked.
        QTest::qWait(100);
        ASSERT_EQ(done.size(), 1);
        const FetchResult r = done.first().first().value<FetchResult>();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.text, fetch(fetcher, vtrPage(41)).text) << "the second page's own";
        EXPECT_NE(r.text, fetch(fetcher, vtrPage(40)).text);
    }
    sim->setFault(Forum::Vtr, 42, Fault::Stall);
    auto fetcher = std::make_unique<Fetcher>();
    QSignalSpy done(fetcher.get(), &Fetcher::finished);
    fetcher->fetch(vtrPage(42));
    QTest::qWait(100);
    fetcher.reset();
    // The event loop runs on after the fetcher is gone, so anything still queued for it would come
    // now.
    QTest::qWait(100);
    EXPECT_TRUE(done.isEmpty());
}

// The pages asked for next go out one after another, each as the fetch before
// it ends with a page or a not-found, and only then; after any other end, a
// page of over Fetcher::MaxFollowedBody bytes, or a cancel, none of the rest
// is asked for.
TEST_F(FetcherTest, TheNextPagesFollowOnlyAPageOrANotFound) {
    struct Case {
        int at; // which of the three pages has the fault
        Fault fault;
        bool cancel;
        // How many results are reported, which is also how many of the three pages are asked for:
        // a fault at page 1 with 503 gives 2, the good page and the failed one.
        int told;
        qint64 maxBody = Fetcher::DefaultMaxBodySize;
    };
    const Case cases[] = {
        {0, Fault::None, false, 3},
        {0, Fault::Gone, false, 3},
        {0, Fault::ServiceUnavailable, false, 1},
        {0, Fault::Found, false, 1},
        {0, Fault::DropMidBody, false, 1},
        {0, Fault::Stall, true, 1},
        {1, Fault::ServiceUnavailable, false, 2},
        {0, Fault::Huge, false, 1, 64 * 1024 * 1024}, // 40 MB, whole
    };
    // Three fresh numbers a case, 50 to 73 over the eight, so the request counts need no reset
    // between cases.
    qint32 n = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        sim->setFault(Forum::Vtr, n + c.at, c.fault);
        Fetcher fetcher;
        fetcher.setMaxBodySize(c.maxBody);
        QSignalSpy done(&fetcher, &Fetcher::finished);
        // Notes busy() at the moment of each signal: a listener must see the fetcher still busy
        // while another page is to follow.
        std::vector<bool> busyWhenTold;
        QObject::connect(&fetcher, &Fetcher::finished,
                         [&] { busyWhenTold.push_back(fetcher.busy()); });
        fetcher.fetch(vtrPage(n));
        fetcher.fetchNext(vtrPage(n + 1));
        fetcher.fetchNext(vtrPage(n + 2));
        // The running fetch counts as well as the two that wait.
        EXPECT_EQ(fetcher.pending(), 3);
        if (c.cancel) {
            QTest::qWait(100);
            fetcher.cancel();
        }
        // One wait may bring several signals or only one, so it is repeated until enough have come
        // or five seconds pass without any.
        while (done.size() < c.told && done.wait(5000)) {
        }
        // Time for a report or request too many to show, since the checks below are for exact
        // numbers.
        QTest::qWait(150);
        ASSERT_EQ(done.size(), c.told);
        EXPECT_EQ(fetcher.pending(), 0);
        // Has to come before the texts are compared: that comparison fetches the pages again and
        // would raise these counts.
        for (int k = 1; k < 3; ++k)
            EXPECT_EQ(sim->requests(Forum::Vtr, n + k), k < c.told ? 1 : 0) << k;
        for (int k = 0; k < c.told; ++k) {
            // With three told the values are true, true, false: only the last report finds the
            // fetcher idle.
            EXPECT_EQ(busyWhenTold[std::size_t(k)], k + 1 < c.told) << k;
            const FetchResult r = done.at(k).first().value<FetchResult>();
            if (c.fault == Fault::Huge) {
                EXPECT_TRUE(r.ok());
            } else if (k < c.at || c.fault == Fault::None) {
                // The repeated fetch adds its own signals to the spy, but at the end, so the
                // positions below c.told still hold the results under test.
                EXPECT_EQ(r.text, fetch(fetcher, vtrPage(n + k)).text) << k;
            }
        }
        n += 3;
    }
}

TEST_F(FetcherTest, TheProxyOfTheEnvironmentReachesTheAnalystsForumByName) {
    // Made before any proxy is set: the fetches succeed only if the environment is read later than
    // construction.
    Fetcher fetcher;
    const QString front = sim->kmbHost(QStringLiteral("an"));
    for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
        qputenv(variable, QStringLiteral("http://127.0.0.1:%1").arg(sim.port()).toLatin1());
        const FetchResult r = fetch(fetcher, front);
        ASSERT_TRUE(r.ok()) << variable << " " << r.error.toStdString();
        EXPECT_TRUE(r.text.contains(QStringLiteral("/default.asp?action=view&id=")));
        // Leaves the second round with HTTP_PROXY alone, so each spelling has to work by itself.
        qunsetenv(variable);
    }
    // "no_proxy" names the host: it is asked directly (and cannot be found).
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(sim.port()).toLatin1());
    qputenv("no_proxy", "kmb-forums.invalid");
    EXPECT_FALSE(fetch(fetcher, front).ok());
    // Cleared here because TearDown() clears only the two proxy variables; the check above is not
    // fatal, so this line is reached even when it fails.
    qunsetenv("no_proxy");
}

} // namespace
