/*
 * Runs the download and status commands as plain text on the console. RunCommandLineDownload puts
 * the archive, the forum driver and a ConsoleView into a DownloadRun and waits in a local event
 * loop: results come through the messageDone signal, while waits, rates and hints come through the
 * view. SIGINT and SIGTERM enter the same loop through a pipe. After the loop, the counts, the
 * view's flags and the run's own state are put together into a summary and an exit status. The
 * Outcomes table serves both commands; its keywords are also what status matches against the
 * ledger.
 */
#include "archivetool/commandlinedownload.h"

#include "archive/archive.h"
#include "config/forumrecognition.h"
#include "download/downloadlock.h"
#include "download/downloadrun.h"
#include "download/forumregistry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace quellary {

namespace {

void printLine(std::FILE* to, const QString& text) {
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

void printError(const QString& text) {
    printLine(stderr, ArchiveToolName + QStringLiteral(": ") + text);
}

// keyword is what programs read and what RunCommandLineStatus compares with the outcome of a
// ledger entry, so entries written under another keyword would no longer be counted. text is for
// people, in UTF-16 for QString::fromUtf16.
struct OutcomeNames {
    MessageOutcome outcome;
    const char* keyword;
    const char16_t* text;
};

// In the order of the summary.
constexpr std::array<OutcomeNames, 8> Outcomes{{
    {MessageOutcome::Imported, "imported", u"загружено"},
    {MessageOutcome::ImportedWithoutDate, "imported-no-date", u"загружено без даты"},
    {MessageOutcome::NotFound, "not-found", u"нет на форуме"},
    {MessageOutcome::AlreadyThere, "already-there", u"уже есть"},
    {MessageOutcome::NotImported, "not-imported", u"не импортировано"},
    {MessageOutcome::NotLoaded, "not-loaded", u"не загружено"},
    {MessageOutcome::FetchFailed, "failed", u"ошибка загрузки"},
    {MessageOutcome::ArchiveFailed, "archive-error", u"ошибка архива"},
}};

// An outcome that is not in the table gets the last entry, archive-error, so the reference is
// valid for any value. A new MessageOutcome needs its own row, or it would be shown as that.
const OutcomeNames& names(MessageOutcome outcome) {
    for (const OutcomeNames& n : Outcomes)
        if (n.outcome == outcome)
            return n;
    return Outcomes.back();
}

// Shows the run as lines: only what the run says when it cannot go on, or
// that the forum has nothing new; the rows come through messageDone.
class ConsoleView : public DownloadView {
public:
    void Log(const QString&) override {}
    void Bar(const QString&) override {}
    void setCounters(const QString&) override {}
    void clearLog() override {}
    // Hints are recognised by their text. noNewMessages stays set once that hint was seen, while
    // lastHint is replaced by each later one; both are read after the loop has ended.
    void setHint(const QString& text) override {
        if (text == NoNewMessagesHint)
            noNewMessages = true;
        lastHint = text;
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
    void runEnded(bool stopped) override { this->stopped = stopped; }
    // The wait before the next request, on standard error: one line
    // rewritten on a terminal, else a line when it starts (porcelain:
    // "wait<TAB>seconds"), so that standard output keeps its lines.
    void setWaiting(int seconds, WaitReason) override {
        if (quiet)
            return;
        if (porcelain) {
            // inWait still holds the state of the previous call here, so a countdown of 5, 4, 3
            // prints a single line, the one with 5.
            if (seconds > 0 && !inWait)
                printLine(stderr, QStringLiteral("wait\t%1").arg(seconds));
        } else if (terminal) {
            // The escape sequence erases to the end of the line; without it a shorter text would
            // leave the tail of a longer one. At 0 seconds the line is just erased.
            std::fprintf(stderr, "\r\033[K%s",
                         seconds > 0
                             ? QStringLiteral("Жду %1 с...").arg(seconds).toLocal8Bit().constData()
                             : "");
            std::fflush(stderr);
        } else if (seconds > 0 && !inWait) {
            printLine(stderr, QStringLiteral("Жду %1 с...").arg(seconds));
        }
        inWait = seconds > 0;
    }
    // The rate and the time left, on standard error too: on a terminal one
    // line, rewritten once a second, that the lines of the numbers pass
    // above; else a plain line every PlainProgressSeconds. Not with
    // --porcelain or --quiet.
    static constexpr int PlainProgressSeconds = 10;
    void setRate(const RunRate& rate) override {
        if (quiet || porcelain)
            return;
        const QString rateText = RunRateText(rate);
        // The test of total also keeps zero from the division. With 30 done of 120 the share is 30
        // * 100 / 120 = 25 percent; integer division drops the fraction.
        progress = rateText.isEmpty() || rate.total <= 0 ? QString()
                                                         : QStringLiteral("%1 из %2 (%3%), %4")
                                                               .arg(rate.done)
                                                               .arg(rate.total)
                                                               .arg(rate.done * 100 / rate.total)
                                                               .arg(rateText);
        if (terminal) {
            if (!inWait)
                showProgress();
        } else if (!progress.isEmpty() && ++ticks % PlainProgressSeconds == 0) {
            // ticks rises only in calls that have progress text, so the first line comes with the
            // tenth such call, not at once.
            printLine(stderr, progress);
        }
    }
    // A line of standard output, with the progress line out of its way.
    void printAbove(const QString& line) {
        if (!terminal) {
            printLine(stdout, line);
            return;
        }
        const bool shown = !inWait && !progress.isEmpty();
        if (shown)
            std::fputs("\r\033[K", stderr);
        // The two streams are buffered apart: the erasing has to reach the terminal before the
        // line does, or the line would be written over the progress text.
        std::fflush(stderr);
        printLine(stdout, line);
        std::fflush(stdout);
        if (shown)
            showProgress();
    }
    void showProgress() {
        std::fprintf(stderr, "\r\033[K%s", progress.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    bool porcelain = false, quiet = false, terminal = false, inWait = false;
    QString progress; // the line shown now on a terminal
    int ticks = 0;

    bool noNewMessages = false;
    bool stopped = false;
    QString lastHint;
};

// SIGINT and SIGTERM reach the event loop through a pipe.
int signalPipe[2] = {-1, -1};
// A signal handler may call only async-signal-safe functions; write() is one, Qt and stdio are
// not. So it puts one byte into the pipe and leaves the printing and stopping to the notifier in
// the event loop.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &c, 1);
}

// A text as one tab-separated field on one line.
QString oneField(QString text) {
    // Works on its own copy and puts one space for each such character, so a porcelain row keeps
    // exactly its three tabs whatever the subject holds.
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

std::optional<qint32> messageNumber(const QString& text) {
    bool ok = false;
    const qint32 n = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

} // namespace

QString OutcomeKeyword(MessageOutcome outcome) {
    return QString::fromLatin1(names(outcome).keyword);
}

QString OutcomeText(MessageOutcome outcome) {
    return QString::fromUtf16(names(outcome).text);
}

// Reads the arguments in turn, then checks the combinations, which can be judged only when all are
// known. error is set before each return of nullopt. A result has a file, and either both first
// and last, in order, or neither of them.
std::optional<CommandLineDownload> ParseDownloadArguments(const QStringList& args, QString& error) {
    CommandLineDownload d;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--porcelain")) {
            d.porcelain = true;
        } else if (a == QLatin1String("--retry-failed")) {
            d.retryFailed = true;
        } else if (a == QLatin1String("--with-not-found")) {
            d.withNotFound = true;
        } else if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
            d.quiet = true;
        } else if (a == QLatin1String("--first") || a == QLatin1String("--last")) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1: нужен номер сообщения").arg(a);
                return std::nullopt;
            }
            // The increment consumes the value, so that the loop does not take it for FILE. In the
            // message below args[i] is therefore the value, while a still refers to the option.
            const std::optional<qint32> n = messageNumber(args[++i]);
            if (!n) {
                error = QStringLiteral("%1: \"%2\" не номер сообщения").arg(a, args[i]);
                return std::nullopt;
            }
            (a == QLatin1String("--first") ? d.first : d.last) = *n;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            error = QStringLiteral("%1: неизвестный параметр").arg(a);
            return std::nullopt;
        } else if (d.file.isEmpty()) {
            d.file = a;
        } else {
            error =
                QStringLiteral("%1: лишний аргумент (файл архива уже назван: %2)").arg(a, d.file);
            return std::nullopt;
        }
    }
    if (d.file.isEmpty()) {
        error = QStringLiteral("download: не назван файл архива");
        return std::nullopt;
    }
    // Both or neither: the checks below can then take first alone as the sign of a range and read
    // last without a test.
    if (d.first.has_value() != d.last.has_value()) {
        error =
            d.first ? QStringLiteral("--first: без --last") : QStringLiteral("--last: без --first");
        return std::nullopt;
    }
    if (d.retryFailed && d.first) {
        error = QStringLiteral("--retry-failed: вместе с --first и --last нельзя");
        return std::nullopt;
    }
    if (d.withNotFound && !d.retryFailed) {
        error = QStringLiteral("--with-not-found: только вместе с --retry-failed");
        return std::nullopt;
    }
    if (d.first && *d.first > *d.last) {
        error = QStringLiteral("--first: %1 больше, чем --last %2").arg(*d.first).arg(*d.last);
        return std::nullopt;
    }
    return d;
}

int RunCommandLineDownload(const CommandLineDownload& options) {
    std::shared_ptr<Archive> archive;
    try {
        archive = Archive::open(options.file);
    } catch (const ArchiveError& e) {
        printError(options.file + QStringLiteral(": ") + e.message());
        return ExitStatus::ArchiveUnusable;
    }
    if (archive->isReadOnly()) {
        printError(options.file +
                   QStringLiteral(": архив открыт только для чтения: загружать в него нельзя"));
        return ExitStatus::ArchiveUnusable;
    }
    const ForumRecognition recognised = RecogniseForum(options.file);
    std::unique_ptr<ForumDriver> driver = MakeForumDriver(recognised.sourceKey, recognised.domain);
    if (!driver) {
        printError(options.file +
                   QStringLiteral(": из имени файла базы сообщений непонятно, что это за база. "
                                  "Поэтому откуда качать, я тоже не знаю..."));
        return ExitStatus::ForumUnusable;
    }

    ConsoleView view;
    view.porcelain = options.porcelain;
    view.quiet = options.quiet;
    // Progress goes to standard error, so that stream is asked: standard output may go to a file
    // while the line is still rewritten on the terminal.
    view.terminal = ::isatty(STDERR_FILENO) == 1;
    DownloadRun run(archive, std::move(driver), view);
    // Tests shorten the run's waits.
    if (const QByteArray scale = qgetenv("QUELLARY_WAIT_SCALE"); !scale.isEmpty())
        run.setWaitScale(scale.toDouble());
    if (const QString reason = run.cannotStartReason(); !reason.isEmpty()) {
        printError(options.file + QStringLiteral(": ") + reason);
        return ExitStatus::ForumUnusable;
    }

    // The summary is the lines added up.
    std::array<qint32, Outcomes.size()> counts{};
    // The counting comes before the test of --quiet, as the summary is printed in that mode too.
    QObject::connect(
        &run, &DownloadRun::messageDone,
        [&](qint32 n, MessageOutcome outcome, const QString& subject, const QString& reason) {
            for (std::size_t i = 0; i < Outcomes.size(); ++i)
                if (Outcomes[i].outcome == outcome)
                    ++counts[i];
            if (options.quiet)
                return;
            if (options.porcelain) {
                // The three texts go into one arg() call, which fills their places in a single
                // pass: a subject holding "%4" stays as it is, while chained calls would put the
                // reason into it.
                printLine(stdout,
                          QStringLiteral("%1\t%2\t%3\t%4")
                              .arg(n)
                              .arg(OutcomeKeyword(outcome), oneField(subject), oneField(reason)));
                return;
            }
            QString line = QStringLiteral("%1: %2").arg(n).arg(OutcomeText(outcome));
            const QString detail = subject.isEmpty() ? reason : subject;
            if (!detail.isEmpty())
                line += QStringLiteral(": ") + detail;
            view.printAbove(line);
        });
    QEventLoop loop;
    QObject::connect(&run, &DownloadRun::finished, &loop, &QEventLoop::quit);

    std::unique_ptr<QSocketNotifier> notifier;
    // If no pipe can be made, the handlers stay uninstalled and Ctrl-C has its default effect.
    // Otherwise they are set last, because onSignal writes to signalPipe[1].
    if (::pipe(signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&run, &options] {
            char c;
            // The byte has to be read, or the notifier would fire again and again for the same
            // signal.
            [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &c, 1);
            if (!options.quiet)
                printLine(stderr, QStringLiteral("Стоп: останавливаюсь после текущего сообщения"));
            run.requestStop();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    if (options.first && options.last)
        run.startRange(*options.first, *options.last);
    else if (options.retryFailed)
        run.startRetryFailed(options.withNotFound);
    else
        run.startAutomatic();
    // A start that is refused or finds nothing to do may be over already. Its finished signal
    // would have come before exec(), when quit() has no effect, and the loop would wait for an end
    // that has passed.
    if (run.working())
        loop.exec();

    // The default handling comes back before the pipe is closed, or a late signal would write to a
    // closed descriptor. From here on Ctrl-C ends the process.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);

    // The wait line has no newline of its own; this ends it, so that what follows begins on a
    // fresh line.
    if (view.inWait && view.terminal)
        std::fprintf(stderr, "\n");
    if (run.refusedBusy()) {
        printError(options.file + QStringLiteral(": ") + ArchiveBusyText);
        return ExitStatus::ArchiveBusy;
    }
    if (run.forumSilent())
        printError(options.file + QStringLiteral(": ") + view.lastHint);
    const qint32 total = run.counters().total;
    const bool ran = total > 0;
    const bool nothingFailed = view.lastHint == NoFailedHint;
    // The test of --quiet stands inside the branch: as part of the condition it would send a quiet
    // run with nothing to retry on to the error branch.
    if (!ran && nothingFailed) {
        if (!options.quiet)
            printLine(stderr, NoFailedHint);
    } else if (!ran && !view.noNewMessages && !view.lastHint.isEmpty())
        printError(view.lastHint); // the run could not start: why
    else if (!ran && view.noNewMessages && !options.quiet)
        printLine(stderr, NoNewMessagesHint);

    qint32 done = 0;
    // A run without numbers is still complete when the forum had nothing new or nothing was left
    // to retry; one that could not start is incomplete.
    bool incomplete =
        view.stopped || run.forumSilent() || (!ran && !view.noNewMessages && !nothingFailed);
    bool archiveFailed = false;
    for (std::size_t i = 0; i < Outcomes.size(); ++i) {
        done += counts[i];
        if (counts[i] > 0 && !IsCompleted(Outcomes[i].outcome))
            incomplete = true;
        if (counts[i] > 0 && Outcomes[i].outcome == MessageOutcome::ArchiveFailed)
            archiveFailed = true;
    }
    const bool stopped = view.stopped && done < total;
    if (options.porcelain) {
        QString summary = QStringLiteral("summary");
        for (std::size_t i = 0; i < Outcomes.size(); ++i)
            summary += QStringLiteral("\t%1=%2")
                           .arg(QString::fromLatin1(Outcomes[i].keyword))
                           .arg(counts[i]);
        summary += QStringLiteral("\ttotal=%1\tstopped=%2").arg(total).arg(stopped ? 1 : 0);
        printLine(stdout, summary);
    } else {
        // The fixed indices depend on the order of Outcomes: moving a row there would put counts
        // under the wrong labels here. The last two kinds are added, so 2 failed downloads and 1
        // archive error read as 3.
        QString summary =
            QStringLiteral("Загружено %1, без даты %2, не найдено %3, уже есть %4, не "
                           "импортировано %5, не загружено %6, ошибок %7. Всего к загрузке - %8")
                .arg(counts[0])
                .arg(counts[1])
                .arg(counts[2])
                .arg(counts[3])
                .arg(counts[4])
                .arg(counts[5])
                .arg(counts[6] + counts[7])
                .arg(total);
        if (stopped)
            summary += QStringLiteral(". Остановлено: обработано %1").arg(done);
        printLine(stdout, summary);
    }
    // An archive error outranks an incomplete run, whatever else failed.
    if (archiveFailed)
        return ExitStatus::ArchiveUnusable;
    return incomplete ? ExitStatus::Incomplete : ExitStatus::Completed;
}

} // namespace quellary

namespace quellary {

// Reports the ledger without opening the archive for writing. Failed numbers in it do not alter
// the status: Completed means that the report was made.
int RunCommandLineStatus(const QStringList& args) {
    QString file;
    bool porcelain = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--porcelain"))
            porcelain = true;
        else if (a.startsWith(QLatin1Char('-')) || !file.isEmpty()) {
            printError(QStringLiteral("status: нужен файл архива и, может быть, --porcelain"));
            return ExitStatus::Usage;
        } else
            file = a;
    }
    if (file.isEmpty()) {
        printError(QStringLiteral("status: не назван файл архива"));
        return ExitStatus::Usage;
    }
    std::vector<LedgerEntry> ledger;
    std::vector<LedgerEntry> missing;
    bool hasLedger = false;
    try {
        Archive::Options inspect;
        inspect.inspect = true;
        auto archive = Archive::open(file, inspect);
        // Tells a missing ledger from an empty one, which the number of entries alone would not.
        hasLedger = archive->hasLedger();
        ledger = archive->ledger();
        missing = archive->ledgerMissing({OutcomeKey(MessageOutcome::NotLoaded),
                                          OutcomeKey(MessageOutcome::FetchFailed),
                                          OutcomeKey(MessageOutcome::ArchiveFailed)});
    } catch (const ArchiveError& e) {
        printError(file + QStringLiteral(": ") + e.message());
        return ExitStatus::ArchiveUnusable;
    }
    // Entries are matched by keyword. One whose outcome is not in the table is in no column, yet
    // it counts in ledger.size(), so the columns can add up to less than the number tried.
    std::array<qint64, Outcomes.size()> counts{};
    for (const LedgerEntry& e : ledger)
        for (std::size_t i = 0; i < Outcomes.size(); ++i)
            if (e.outcome == QLatin1String(Outcomes[i].keyword))
                ++counts[i];
    std::vector<qint32> failed, givenUp;
    // Reaching the limit is enough: if MaxAttempts is 5, a number with 4 attempts is still failed
    // and one with 5 is given up.
    for (const LedgerEntry& e : missing)
        (e.attempts >= DownloadRun::MaxAttempts ? givenUp : failed).push_back(e.number);
    const auto list = [](const std::vector<qint32>& numbers) {
        QStringList parts;
        for (qint32 n : numbers)
            parts << QString::number(n);
        return parts;
    };
    // Three lines in a fixed order, printed even without a ledger, which a program can tell by
    // ledger=0. An empty list leaves just the key and its tab.
    if (porcelain) {
        QString line = QStringLiteral("counts");
        for (std::size_t i = 0; i < Outcomes.size(); ++i)
            line += QStringLiteral("\t%1=%2")
                        .arg(QString::fromLatin1(Outcomes[i].keyword))
                        .arg(counts[i]);
        line += QStringLiteral("\ttried=%1\tledger=%2").arg(ledger.size()).arg(hasLedger ? 1 : 0);
        printLine(stdout, line);
        printLine(stdout, QStringLiteral("failed\t") + list(failed).join(QLatin1Char(' ')));
        printLine(stdout, QStringLiteral("given-up\t") + list(givenUp).join(QLatin1Char(' ')));
        return ExitStatus::Completed;
    }
    if (!hasLedger) {
        printLine(stdout, QStringLiteral("журнала загрузок в архиве ещё нет: он появится, когда "
                                         "архив откроют для записи"));
        return ExitStatus::Completed;
    }
    QStringList parts;
    for (std::size_t i = 0; i < Outcomes.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(QString::fromUtf16(Outcomes[i].text)).arg(counts[i]);
    printLine(stdout, QStringLiteral("Опробовано номеров: %1 (%2)")
                          .arg(ledger.size())
                          .arg(parts.join(QStringLiteral(", "))));
    printLine(stdout, QStringLiteral("Неудачные (попробую снова): %1%2")
                          .arg(failed.size())
                          .arg(failed.empty() ? QString()
                                              : QStringLiteral(": ") +
                                                    list(failed).join(QStringLiteral(", "))));
    printLine(stdout, QStringLiteral("Брошены после %1 попыток: %2%3")
                          .arg(DownloadRun::MaxAttempts)
                          .arg(givenUp.size())
                          .arg(givenUp.empty() ? QString()
                                               : QStringLiteral(": ") +
                                                     list(givenUp).join(QStringLiteral(", "))));
    return ExitStatus::Completed;
}

} // namespace quellary
