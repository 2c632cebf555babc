// Download benchmark: 2,000 messages of the forum simulator on the loopback,
// automatic range, into an empty archive, in the download window (offscreen)
// with logging on — fetch, check, import, durable commit, list row and log
// lines for every message — against curl fetching the same 2,000 addresses
// one after another over one connection, in the same run.
//   quellary-bench-download [N]        (default 2000)

#include "archive/archive.h"
#include "archive/openarchive.h"
#include "dialogs/frmdownload.h"
#include "download/fetcher.h"
#include "forumsim/forumsimulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

// The program's own fetcher alone: the same addresses one after another,
// nothing judged or stored.
double fetchOnlySeconds(const QString& base, int count) {
    Fetcher fetcher;
    QEventLoop loop;
    qint32 n = 2;
    const qint32 last = count + 1;
    QObject::connect(&fetcher, &Fetcher::finished, &loop, [&](const FetchResult&) {
        if (++n > last)
            loop.quit();
        else
            fetcher.fetch(QStringLiteral("%1/messages/%2.html").arg(base).arg(n));
    });
    QElapsedTimer clock;
    clock.start();
    fetcher.fetch(QStringLiteral("%1/messages/%2.html").arg(base).arg(n));
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

// The durable commits alone: as many one-message transactions as the run
// makes, into an empty archive in the same folder.
double commitsOnlySeconds(const QString& path, int count) {
    Archive::create(path);
    const std::unique_ptr<Archive> archive = Archive::open(path);
    MessageRecord r;
    r.subject = QStringLiteral("Тема сообщения");
    r.date = QStringLiteral("2026-12-01 10:00:00");
    r.author = QStringLiteral("Автор");
    r.text = QString(QStringLiteral("Текст сообщения. ")).repeated(40);
    QElapsedTimer clock;
    clock.start();
    for (qint32 n = 1; n <= count; ++n) {
        r.number = n;
        archive->addRecord(r);
    }
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("http_proxy");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(400, std::atoi(argv[1])) : 2000;

    Options options;
    options.vtrNewest = count + 1; // an empty archive's run starts at 2
    options.missingShare = 0;
    ForumSimulatorThread sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator could not listen\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("QUELLARY_HOME", home.path().toLocal8Bit());
    {
        QFile ini(home.filePath(QStringLiteral("forum.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n[vtr]\r\nname=Vantoria\r\nURL=" +
                  sim->vtrBaseAddress().toLatin1() + "\r\n[LOG]\r\nIsLog=1\r\n");
    }
    const QString path = home.filePath(QStringLiteral("vtr.mdb"));
    Archive::create(path);

    OpenArchive state;
    state.dbVTR = Archive::open(path);
    state.forum.bsType = 1;
    state.forum.sourceKey = QStringLiteral("vtr");
    frmDownload window(state);
    window.show();

    std::vector<qint64> doneAt;
    doneAt.reserve(count);
    QElapsedTimer clock;
    QObject::connect(window.run(), &DownloadRun::messageDone,
                     [&] { doneAt.push_back(clock.nsecsElapsed()); });
    QEventLoop loop;
    QObject::connect(window.run(), &DownloadRun::finished, &loop, &QEventLoop::quit);
    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("cmdDownload"))->click();
    loop.exec();
    const double runSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 stored = state.dbVTR->count();

    // curl: the same addresses, one after another, over one connection.
    QStringList args{QStringLiteral("-s")};
    for (qint32 n = 2; n <= count + 1; ++n)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null")
             << QStringLiteral("http://%1/messages/%2.html").arg(sim->vtrBaseAddress()).arg(n);
    QProcess curl;
    clock.restart();
    curl.start(QStringLiteral("curl"), args);
    const bool curlRan = curl.waitForFinished(120000) && curl.exitCode() == 0;
    const double curlSeconds = clock.nsecsElapsed() / 1e9;

    std::printf("download run: %d messages (%lld stored) in %.2f s = %.0f messages/s\n", count,
                static_cast<long long>(stored), runSeconds, count / runSeconds);
    if (doneAt.size() >= 400) {
        const double first = (doneAt[199] - 0) / 1e9;
        const double last = (doneAt.back() - doneAt[doneAt.size() - 201]) / 1e9;
        const double growth = last / first;
        std::printf("first 200: %.3f s, last 200: %.3f s, last/first %.2f (target <= 1.5: %s)\n",
                    first, last, growth, growth <= 1.5 ? "met" : "NOT met");
    }
    if (!curlRan) {
        std::printf("curl did not run (install Debian's curl); no ratio\n");
        return 0;
    }
    // What the run cannot be faster than: its fetches alone, and its durable
    // commits alone.
    const double fetchSeconds = fetchOnlySeconds(sim->vtrBaseAddress(), count);
    const double commitSeconds = commitsOnlySeconds(home.filePath(QStringLiteral("c.mdb")), count);
    std::printf("floors: fetcher alone %.0f pages/s (%.2f x curl), durable commits alone "
                "%.0f/s (%.2f x curl)\n",
                count / fetchSeconds, curlSeconds / fetchSeconds, count / commitSeconds,
                curlSeconds / commitSeconds);
    const double ratio = (count / runSeconds) / (count / curlSeconds);
    std::printf("curl: %d pages in %.2f s = %.0f pages/s\n", count, curlSeconds,
                count / curlSeconds);
    std::printf("run rate / curl rate = %.2f (target >= 0.9: %s)\n", ratio,
                ratio >= 0.9 ? "met" : "NOT met");
    return 0;
}
