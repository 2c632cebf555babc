// The fetcher against the forum simulator on the loopback: whole pages
// whatever the status, and every way a fetch can fail.

#include "download/fetcher.h"
#include "forumsim/forumsimulator.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

class FetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
    }
    QString vtrPage(qint32 n) const {
        return sim_()->vtrBaseAddress() + QStringLiteral("/messages/%1.html").arg(n);
    }
    ForumSimulatorThread& sim_() const { return const_cast<ForumSimulatorThread&>(sim); }

    FetchResult fetch(Fetcher& fetcher, const QString& address) {
        QSignalSpy done(&fetcher, &Fetcher::finished);
        fetcher.fetch(address);
        if (done.isEmpty() && !done.wait(20000))
            return {};
        return done.first().first().value<FetchResult>();
    }

    ForumSimulatorThread sim{[] {
        Options o;
        o.vtrNewest = 100;
        o.hugeBytes = 40 * 1024 * 1024;
        return o;
    }()};
};

TEST_F(FetcherTest, PagesComeWholeWhateverTheStatus) {
    Fetcher fetcher;
    const FetchResult page = fetch(fetcher, vtrPage(10));
    ASSERT_TRUE(page.ok()) << page.error.toStdString();
    EXPECT_TRUE(page.text.contains(QStringLiteral("COLS=55 ROWS=6>")));
    EXPECT_TRUE(page.text.contains(QChar(0x0430))) << "Cyrillic decoded from Windows-1251";

    sim->setMissing(Forum::Vtr, 11, Missing::NotFound404);
    const FetchResult notFound = fetch(fetcher, vtrPage(11));
    ASSERT_TRUE(notFound.ok());
    EXPECT_TRUE(notFound.text.contains(QStringLiteral("404 Not Found")));

    sim->setFault(Forum::Vtr, 12, Fault::Empty);
    const FetchResult empty = fetch(fetcher, vtrPage(12));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.text.isEmpty());

    const FetchResult data = fetch(fetcher, QStringLiteral("http://") + sim->vtrBaseAddress() +
                                                QStringLiteral("/data.txt"));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.text, QStringLiteral("100\r\n"));
}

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
    qint32 n = 20;
    for (const Case& c : cases) {
        sim->setFault(Forum::Vtr, n, c.fault);
        const FetchResult r = fetch(fetcher, vtrPage(n));
        EXPECT_EQ(int(r.outcome), int(c.outcome)) << n << " " << r.error.toStdString();
        EXPECT_TRUE(r.text.isEmpty());
        EXPECT_TRUE(fetch(fetcher, vtrPage(n + 1)).ok()) << n;
        n += 2;
    }

    // Nothing listens there: the fetch fails at once.
    EXPECT_EQ(int(fetch(fetcher, QStringLiteral("127.0.0.1:1/x")).outcome),
              int(FetchResult::Outcome::Failed));
}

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

TEST_F(FetcherTest, TheProxyOfTheEnvironmentReachesTheAnalystsForumByName) {
    Fetcher fetcher;
    const QString front = sim->kmbHost(QStringLiteral("an"));
    for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
        qputenv(variable, QStringLiteral("http://127.0.0.1:%1").arg(sim.port()).toLatin1());
        const FetchResult r = fetch(fetcher, front);
        ASSERT_TRUE(r.ok()) << variable << " " << r.error.toStdString();
        EXPECT_TRUE(r.text.contains(QStringLiteral("/default.asp?action=view&id=")));
        qunsetenv(variable);
    }
    // "no_proxy" names the host: it is asked directly (and cannot be found).
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(sim.port()).toLatin1());
    qputenv("no_proxy", "kmb-forums.invalid");
    EXPECT_FALSE(fetch(fetcher, front).ok());
    qunsetenv("no_proxy");
}

} // namespace
