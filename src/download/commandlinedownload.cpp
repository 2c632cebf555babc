/*
 * Runs one download without a window and turns its course into printed lines and an exit code. It
 * opens the archive, picks a driver by the forum recognised from the file, starts the run and
 * stays in an event loop until the run reports its end. Results come back by two ways: signals of
 * the run deliver each message's outcome, and the view receives the hints and remembers whether
 * there was nothing new. An interrupt asks the run to stop, so the summary is still printed.
 */
#include "download/commandlinedownload.h"

#include "archive/archive.h"
#include "archive/forumlist.h"
#include "archive/forumrecognition.h"
#include "download/builtin/builtindrivers.h"
#include "download/configureddriver.h"
#include "download/downloadrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace quellary {

namespace {

void printLine(std::FILE* to, const QString& text) {
    // Text goes out in the locale's encoding and is flushed line by line, so a program reading
    // through a pipe sees each outcome at once.
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

// Shows the run as lines: the outcomes on standard output, the hints (why a
// run did not start, what it is doing) on standard error.
class ConsoleView : public DownloadView {
public:
    void Log(const QString&) override {}
    void Bar(const QString&) override {}
    void setCounters(const QString&) override {}
    void clearLog() override {}
    void setHint(const QString& text) override {
        // Kept for the exit code, where this hint tells an idle success from a run that could not
        // start.
        if (text == NoNewMessagesHint)
            noNewMessages = true;
        if (text != DownloadHint)
            printLine(stderr, text);
    }
    void setProgress(int) override {}
    void setBusyPointer(bool) override {}
    void setWorking(bool) override {}
    void clearRows() override {}
    void addRow(const QString&, const QString&) override {}
    void setRowIcon(int) override {}
    void setRowStatus(const QString&) override {}
    void setRowFields(const QString&, const QString&, const QString&, const QString&) override {}
    void setRowColumn(const QString&, const QString&) override {}
    void markRow(const QString&) override {}
    void runEnded(bool) override {}

    bool noNewMessages = false;
};

// SIGINT and SIGTERM reach the event loop through a pipe.
int signalPipe[2] = {-1, -1};
// A signal handler may call only async-signal-safe functions: write() is one, while Qt and stdio
// calls are not. The actual reaction therefore happens in the event loop, when the byte arrives.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &c, 1);
}

} // namespace

int RunCommandLineDownload(const QString& file, std::optional<qint32> first,
                           std::optional<qint32> last) {
    std::unique_ptr<Archive> archive;
    try {
        archive = Archive::open(file);
    } catch (const ArchiveError& e) {
        printLine(stderr, e.message());
        return 1;
    }
    if (archive->isReadOnly()) {
        printLine(stderr,
                  QStringLiteral("Архив открыт только для чтения: загружать в него нельзя"));
        return 1;
    }
    const ForumRecognition forum = RecogniseForum(file);
    const QStringList forums = GetForumList();
    // Index 0 and indexes outside the list give an empty key; with four entries, 1 to 3 are
    // accepted.
    const QString key =
        forum.bsType > 0 && forum.bsType < forums.size() ? forums[forum.bsType] : QString();
    std::unique_ptr<ForumDriver> driver;
    if (key == QLatin1String("vtr"))
        driver = MakeVtrDriver();
    else if (key == QLatin1String("kmb-an"))
        driver = MakeKmbDriver(forum.kmbDomain);
    else
        driver = MakeConfiguredDriver(key);
    if (!driver) {
        printLine(stderr, QStringLiteral("Из имени файла базы сообщений непонятно, что это за "
                                         "база. Поэтому откуда качать, я тоже не знаю..."));
        return 1;
    }

    // Declared before the run, as the archive is, so both are destroyed after it.
    ConsoleView view;
    DownloadRun run(*archive, std::move(driver), view);
    int failures = 0;
    QObject::connect(
        &run, &DownloadRun::messageDone,
        [&failures](qint32 n, const QString& outcome, const QString& subject) {
            // These three outcomes make the exit code 1; others are just printed.
            if (outcome == QLatin1String("failed") || outcome == QLatin1String("not loaded") ||
                outcome == QLatin1String("not imported"))
                ++failures;
            printLine(stdout, QStringLiteral("%1\t%2\t%3").arg(n).arg(outcome, subject));
        });
    QEventLoop loop;
    QObject::connect(&run, &DownloadRun::finished, &loop, &QEventLoop::quit);

    std::unique_ptr<QSocketNotifier> notifier;
    // If no pipe can be made, the handlers are not installed and the download runs without this
    // way of stopping.
    if (::pipe(signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&run] {
            char c;
            // The byte has to be taken out, or the notifier would fire again and again for the
            // same signal.
            [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &c, 1);
            printLine(stderr, QStringLiteral("Стоп: останавливаюсь после текущего сообщения"));
            run.requestStop();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    // A range needs both ends; with one or neither the automatic run starts.
    if (first && last)
        run.startRange(*first, *last);
    else
        run.startAutomatic();
    // A run may be over before its start call returns. Its finished signal would then have come
    // too early, since quit() does nothing to a loop that is not running, and exec() would wait
    // forever.
    if (run.working())
        loop.exec();

    // The default handling returns before the pipe is closed, so onSignal cannot write to a closed
    // descriptor, and the notifier goes before the descriptor it watches.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);

    const DownloadRun::Counters& c = run.counters();
    printLine(stdout, QStringLiteral("Загружено %1, не найдено %2, пропущено %3, ошибок %4. Всего "
                                     "к загрузке - %5")
                          .arg(c.loaded)
                          .arg(c.notFound)
                          .arg(c.skipped)
                          .arg(c.failed)
                          .arg(c.total));
    // Nothing new on the forum is a success; no run at all for any other
    // reason (no connection, a bad range) is not.
    const bool ran = c.total > 0;
    // Five messages with one failure give 1; a total of 0 gives 0 with the hint about no new
    // messages and 1 without it.
    return failures == 0 && (ran || view.noNewMessages) ? 0 : 1;
}

} // namespace quellary
