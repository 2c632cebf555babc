// Download benchmark: messages of the forum simulator on the loopback,
// automatic range, into an empty archive, in the download window (offscreen)
// with logging on — fetch, check, import, durable commit, list row and log
// lines for every message — against curl fetching the same addresses one
// after another over one connection, in the same run.
//
// Four cases: the loopback and a server answering each page in DELAY ms (a
// delaying proxy in front of the simulator), each with CONNECTIONS=1 and 4.
// Every case runs ROUNDS times; each round measures the run, curl, the
// program's fetcher alone (as many requests in flight as the run) and the
// durable commits alone (generated texts, one commit per message with its
// ledger line, as the run makes them); the ratios printed are the medians.
//   quellary-bench-download [N [ROUNDS [DELAY]]]
//     N: pages on the loopback (default 2000; the delayed cases fetch N/10),
//     ROUNDS: at least 5 (default 15 on the loopback, where one round's ratio
//     ranges from 0.7 to 1.1 on a shared machine, and 5 behind the delay),
//     DELAY: ms per page (default 20).
//   BENCH_CASE=loopback-1 (or delayed-4, ...) runs that case alone, and
//   BENCH_RUN_ONLY=1 the window's runs alone, without the floors (profiles).

#include "archive/archive.h"
#include "archive/openarchive.h"
#include "dialogs/frmdownload.h"
#include "download/fetcher.h"
#include "download/outcomes.h"
#include "forumsim/forumsimulator.h"
#include "generator/archivegen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// A TCP relay in front of the simulator that hands each piece of a response
// to the client `delayMs` after it came: every request waits that long for
// its answer, as from a server that takes that long per page.
class DelayingRelay : public QObject {
public:
    DelayingRelay(quint16 upstream, int delayMs) : upstream_(upstream), delayMs_(delayMs) {}

    bool listen() {
        connect(&server_, &QTcpServer::newConnection, this, &DelayingRelay::accept);
        return server_.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server_.serverPort(); }

private:
    struct Pair {
        QPointer<QTcpSocket> client, server;
        std::deque<std::pair<qint64, QByteArray>> pending; // (due, bytes) to the client
    };

    void accept() {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            auto pair = std::make_shared<Pair>();
            pair->client = client;
            client->setParent(this);
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* up = new QTcpSocket(this);
            pair->server = up;
            up->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            up->connectToHost(QHostAddress::LocalHost, upstream_);
            connect(client, &QTcpSocket::readyRead, up, [pair] {
                if (pair->server)
                    pair->server->write(pair->client->readAll());
            });
            connect(up, &QTcpSocket::readyRead, this, [this, pair] {
                pair->pending.emplace_back(clock_.elapsed() + delayMs_, pair->server->readAll());
                QTimer::singleShot(delayMs_, Qt::PreciseTimer, this, [this, pair] { flush(pair); });
            });
            connect(client, &QTcpSocket::disconnected, up, [pair] {
                if (pair->server)
                    pair->server->disconnectFromHost();
                if (pair->client)
                    pair->client->deleteLater();
            });
            connect(up, &QTcpSocket::disconnected, this, [pair] {
                if (pair->server)
                    pair->server->deleteLater();
            });
        }
    }

    // Hands on everything due by now, in the order it came.
    void flush(const std::shared_ptr<Pair>& pair) {
        while (!pair->pending.empty() && pair->pending.front().first <= clock_.elapsed()) {
            if (pair->client)
                pair->client->write(pair->pending.front().second);
            pair->pending.pop_front();
        }
    }

    QTcpServer server_{this}; // a child: it moves to the relay's thread with it
    quint16 upstream_;
    int delayMs_;
    QElapsedTimer clock_ = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
};

// The relay on a thread of its own, so that the run's work does not delay it.
class RelayThread {
public:
    RelayThread(quint16 upstream, int delayMs) {
        thread_.start();
        relay_ = new DelayingRelay(upstream, delayMs);
        relay_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            relay_, [this] { listening_ = relay_->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~RelayThread() {
        QMetaObject::invokeMethod(
            relay_, [this] { delete relay_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool listening() const { return listening_; }
    quint16 port() const { return relay_->port(); }

private:
    QThread thread_;
    DelayingRelay* relay_ = nullptr;
    bool listening_ = false;
};

QString pageAddress(const QString& base, qint32 n) {
    return QStringLiteral("%1/messages/%2.html").arg(base).arg(n);
}

// The program's own fetcher alone: the same addresses, `inFlight` at a time
// (one fetcher, and so one connection, each), nothing judged or stored; the
// pages to follow asked for ahead on the fetchers' threads, as many in all as
// the run keeps asked for.
double fetchOnlySeconds(const QString& base, int count, int inFlight) {
    std::vector<std::unique_ptr<Fetcher>> fetchers;
    QEventLoop loop;
    qint32 next = 2;
    const qint32 last = count + 1;
    int running = 0;
    const auto chain = [&](Fetcher* f) {
        while (next <= last && f->pending() < 1 + DownloadRun::ChainPages / inFlight)
            f->fetchNext(pageAddress(base, next++));
    };
    for (int i = 0; i < inFlight; ++i) {
        fetchers.push_back(std::make_unique<Fetcher>());
        Fetcher* f = fetchers.back().get();
        QObject::connect(f, &Fetcher::finished, &loop, [&, f](const FetchResult&) {
            if (!f->busy() && next <= last)
                f->fetch(pageAddress(base, next++));
            chain(f);
            if (!f->busy() && --running == 0)
                loop.quit();
        });
    }
    QElapsedTimer clock;
    clock.start();
    for (auto& f : fetchers) {
        if (next > last)
            break;
        ++running;
        f->fetch(pageAddress(base, next++));
        chain(f.get());
    }
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

// The durable commits alone: as many one-message transactions (the record
// and its ledger line) as the run makes, of generated texts, into an empty
// archive in the same folder, synced as the run's are.
double commitsOnlySeconds(const QString& path, const std::vector<MessageRecord>& records) {
    QFile::remove(path);
    Archive::create(path);
    const std::unique_ptr<Archive> archive = Archive::open(path);
    const LedgerNote note{OutcomeKey(MessageOutcome::Imported), 200,
                          QStringLiteral("2026-12-01T10:00:00"), true};
    QElapsedTimer clock;
    clock.start();
    archive->setRunCommits(true);
    for (const MessageRecord& r : records)
        archive->addRecord(r, note);
    archive->setRunCommits(false);
    return clock.nsecsElapsed() / 1e9;
}

// curl: the same addresses, one after another, over one connection; 0 when
// curl could not run.
double curlSeconds(const QString& base, int count) {
    QStringList args{QStringLiteral("-s")};
    for (qint32 n = 2; n <= count + 1; ++n)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null")
             << QStringLiteral("http://") + pageAddress(base, n);
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
        return 0;
    return clock.nsecsElapsed() / 1e9;
}

struct RunFigures {
    double seconds = 0;
    qint64 stored = 0;
    double growth = 0;   // the last 200 messages' time over the first 200's
    double mainBusy = 0; // seconds of the main thread's processor time
};

// One run of the download window over messages 2..count+1 into a new archive.
RunFigures downloadSeconds(const QString& home, const QString& base, int connections, int count,
                           int round) {
    {
        QFile ini(home + QStringLiteral("/forum.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return {};
        ini.write("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n[vtr]\r\nname=Vantoria\r\nURL=" +
                  base.toLatin1() + "\r\nCONNECTIONS=" + QByteArray::number(connections) +
                  "\r\n[LOG]\r\nIsLog=1\r\n");
    }
    const QString path =
        QStringLiteral("%1/vtr-%2-%3-%4.mdb").arg(home).arg(connections).arg(count).arg(round);
    QFile::remove(path);
    Archive::create(path);
    OpenArchive state;
    state.dbVTR = Archive::open(path);
    state.forum.bsType = 1;
    state.forum.sourceKey = QStringLiteral("vtr");
    RunFigures figures;
    {
        frmDownload window(state);
        window.show();
        std::vector<qint64> doneAt;
        doneAt.reserve(std::size_t(count));
        QElapsedTimer clock;
        QObject::connect(window.run(), &DownloadRun::messageDone,
                         [&] { doneAt.push_back(clock.nsecsElapsed()); });
        QEventLoop loop;
        QObject::connect(window.run(), &DownloadRun::finished, &loop, &QEventLoop::quit);
        // The window's thread's own time: how near it is to being the limit.
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        clock.start();
        window.findChild<QPushButton*>(QStringLiteral("cmdDownload"))->click();
        loop.exec();
        figures.seconds = clock.nsecsElapsed() / 1e9;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        figures.mainBusy = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) / 1e9;
        if (doneAt.size() >= 400)
            figures.growth = double(doneAt.back() - doneAt[doneAt.size() - 201]) / doneAt[199];
    }
    figures.stored = state.dbVTR->count();
    return figures;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(400, std::atoi(argv[1])) : 2000;
    const int givenRounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 0;
    const int delayMs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const int delayedCount = std::max(200, count / 10);

    // Two forums: one on the loopback, one of fewer pages behind the relay
    // (an automatic run goes up to the forum's newest number).
    Options options;
    options.vtrNewest = count + 1; // an empty archive's run starts at 2
    options.missingShare = 0;
    ForumSimulatorThread sim(options);
    options.vtrNewest = delayedCount + 1;
    ForumSimulatorThread slowSim(options);
    if (!sim.start() || !slowSim.start()) {
        std::fprintf(stderr, "the simulator could not listen\n");
        return 1;
    }
    RelayThread relay(slowSim->port(), delayMs);
    if (!relay.listening()) {
        std::fprintf(stderr, "the delaying relay could not listen\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("QUELLARY_HOME", home.path().toLocal8Bit());
    const QString loopBase = sim->vtrBaseAddress();
    QString delayedBase = slowSim->vtrBaseAddress();
    delayedBase.replace(QStringLiteral(":%1/").arg(slowSim->port()),
                        QStringLiteral(":%1/").arg(relay.port()));

    std::vector<MessageRecord> texts;
    GeneratorOptions gen;
    gen.messages = count;
    gen.batchSize = count;
    GenerateRecords(gen, [&](std::vector<MessageRecord>& batch) {
        for (MessageRecord& r : batch)
            texts.push_back(std::move(r));
    });

    struct Case {
        const char* name;
        QString base;
        int pages;
        int connections;
    };
    const std::vector<Case> cases = {
        {"loopback", loopBase, count, 1},
        {"loopback", loopBase, count, 4},
        {"delayed", delayedBase, delayedCount, 1},
        {"delayed", delayedBase, delayedCount, 4},
    };
    const auto roundsOf = [&](const QString& base) {
        return givenRounds > 0 ? givenRounds : base == loopBase ? 15 : 5;
    };
    std::printf("%d rounds on the loopback (%d pages), %d delayed (%d ms a page, %d pages)\n",
                roundsOf(loopBase), count, roundsOf(delayedBase), delayMs, delayedCount);
    bool curlMissing = false;
    const QByteArray only = qgetenv("BENCH_CASE");
    const bool runOnly = qEnvironmentVariableIsSet("BENCH_RUN_ONLY");
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != QByteArray(c.name) + '-' + QByteArray::number(c.connections))
            continue;
        std::vector<double> vsCurl, vsFetcher, fetcherVsCurl, commitsVsCurl, runRate, growth, busy;
        qint64 stored = 0;
        const int rounds = roundsOf(c.base);
        for (int round = 0; round < rounds && !curlMissing; ++round) {
            const RunFigures run =
                downloadSeconds(home.path(), c.base, c.connections, c.pages, round);
            runRate.push_back(c.pages / run.seconds);
            busy.push_back(run.mainBusy / run.seconds);
            stored = run.stored;
            if (runOnly)
                continue;
            const double curl = curlSeconds(c.base, c.pages);
            if (curl <= 0) {
                curlMissing = true;
                break;
            }
            const double fetcher = fetchOnlySeconds(c.base, c.pages, c.connections);
            const std::vector<MessageRecord> some(texts.begin(), texts.begin() + c.pages);
            const double commits = commitsOnlySeconds(home.filePath(QStringLiteral("c.mdb")), some);
            vsCurl.push_back(curl / run.seconds);
            vsFetcher.push_back(fetcher / run.seconds);
            fetcherVsCurl.push_back(curl / fetcher);
            commitsVsCurl.push_back(curl / commits);
            if (run.growth > 0)
                growth.push_back(run.growth);
        }
        if (curlMissing)
            break;
        std::printf("\n%s, CONNECTIONS=%d: run %.0f messages/s (%lld of %d stored)\n", c.name,
                    c.connections, median(runRate), static_cast<long long>(stored), c.pages);
        std::printf("  the window's thread busy %.0f %% of the run\n", 100 * median(busy));
        if (runOnly)
            continue;
        std::printf("  floors: fetcher alone (%d in flight) %.2f x curl, durable commits alone "
                    "%.2f x curl\n",
                    c.connections, median(fetcherVsCurl), median(commitsVsCurl));
        const double r = median(vsCurl), f = median(vsFetcher);
        std::printf("  run / curl = %.3f, run / fetcher alone = %.3f\n", r, f);
        if (!growth.empty()) {
            const double g = median(growth);
            std::printf("  last 200 / first 200 = %.2f (target <= 1.5: %s)\n", g,
                        verdict(g <= 1.5));
        }
        const bool loop = c.base == loopBase;
        if (loop && c.connections == 1)
            std::printf("  target run >= 0.9 x fetcher alone: %s\n", verdict(f >= 0.9));
        else if (loop)
            std::printf("  target run >= 0.9 x curl: %s\n", verdict(r >= 0.9));
        else if (c.connections == 1)
            std::printf("  target run >= 0.97 x curl: %s\n", verdict(r >= 0.97));
        else
            std::printf("  target run >= 3.5 x curl: %s\n", verdict(r >= 3.5));
        std::fflush(stdout);
    }
    if (curlMissing)
        std::printf("curl did not run (install Debian's curl); no ratio\n");
    return 0;
}
