/*
 * Turns the arguments of the export command into a request, runs it against an archive opened
 * read-only, and maps the result to an exit status. Parsing comes first and touches no archive, so
 * a wrong command line is reported before anything is opened. While the export runs, SIGINT and
 * SIGTERM only set a flag, which the progress callback reads to ask for a stop.
 */
#include "archivetool/commandlineexport.h"

#include "archivetool/commandlinedownload.h"
#include "config/forumrecognition.h"

#include <QFileInfo>
#include <csignal>
#include <cstdio>

namespace quellary {

namespace {

// Shared by the signal handler and the progress callback; volatile sig_atomic_t is a type a
// handler may safely write while the main code reads it.
volatile std::sig_atomic_t stopRequested = 0;
void onStopSignal(int) {
    stopRequested = 1;
}

// The temporary byte arrays live until the end of the full expression, so the pointers stay valid
// throughout the fprintf call.
void printError(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", ArchiveToolName.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
}

} // namespace

// Walks the list once, with options and the file in any order; a repeated option overrides its
// earlier value. A value is taken as it stands even if it begins with a dash, so "-o --quiet"
// names the output "--quiet".
std::optional<CommandLineExport> ParseExportArguments(const QStringList& args, QString& error) {
    CommandLineExport e;
    bool formatGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool takesValue = a == QLatin1String("--format") || a == QLatin1String("--thread") ||
                                a == QLatin1String("--since") || a == QLatin1String("--until") ||
                                a == QLatin1String("-o") || a == QLatin1String("--output");
        // This check keeps each args[++i] below within the list.
        if (takesValue && i + 1 >= args.size()) {
            error = QStringLiteral("%1: нужно значение").arg(a);
            return std::nullopt;
        }
        if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
            e.quiet = true;
        } else if (a == QLatin1String("--format")) {
            const std::optional<ExportFormat> f = ExportFormatOfName(args[++i]);
            if (!f) {
                error =
                    QStringLiteral("--format: \"%1\" не формат (mbox, maildir, jsonl, html, xml)")
                        .arg(args[i]);
                return std::nullopt;
            }
            e.format = *f;
            // The format field has a default, so only this flag tells that a format was named.
            formatGiven = true;
        } else if (a == QLatin1String("--thread")) {
            bool ok = false;
            const qint32 n = args[++i].toInt(&ok);
            // toInt clears ok for text that is no number or does not fit; 0 and negatives parse
            // but are refused here.
            if (!ok || n < 1) {
                error = QStringLiteral("--thread: \"%1\" не номер сообщения").arg(args[i]);
                return std::nullopt;
            }
            e.thread = n;
        } else if (a == QLatin1String("--since") || a == QLatin1String("--until")) {
            const bool since = a == QLatin1String("--since");
            // Only the chosen arm is evaluated, so the index advances once, and args[i] below is
            // the value just read.
            const std::optional<QString> bound =
                since ? SinceBound(args[++i]) : UntilBound(args[++i]);
            if (!bound) {
                error = QStringLiteral("%1: \"%2\" не дата (ГГГГ-ММ-ДД или ГГГГ-ММ-ДД ЧЧ:ММ:СС)")
                            .arg(a, args[i]);
                return std::nullopt;
            }
            (since ? e.since : e.until) = *bound;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            e.output = args[++i];
            // An empty output stands for the default name later, so an explicitly empty one is
            // refused.
            if (e.output.isEmpty()) {
                error = QStringLiteral("%1: пустое имя").arg(a);
                return std::nullopt;
            }
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            error = QStringLiteral("%1: неизвестный параметр").arg(a);
            return std::nullopt;
        } else if (e.file.isEmpty()) {
            e.file = a;
        } else {
            error =
                QStringLiteral("%1: лишний аргумент (файл архива уже назван: %2)").arg(a, e.file);
            return std::nullopt;
        }
    }
    if (e.file.isEmpty()) {
        error = QStringLiteral("export: не назван файл архива");
        return std::nullopt;
    }
    if (!formatGiven) {
        error = QStringLiteral("export: не назван формат (--format mbox|maildir|jsonl|html|xml)");
        return std::nullopt;
    }
    // An empty bound is an open side and skips the check. The texts are compared as strings, and
    // equal bounds are refused too.
    if (!e.since.isEmpty() && !e.until.isEmpty() && e.since >= e.until) {
        error = QStringLiteral("--since: позже --until");
        return std::nullopt;
    }
    return e;
}

int RunCommandLineExport(const CommandLineExport& options) {
    std::unique_ptr<Archive> archive;
    try {
        Archive::Options readOnly;
        readOnly.readOnly = true;
        archive = Archive::open(options.file, readOnly);
    } catch (const ArchiveError& e) {
        printError(options.file + QStringLiteral(": ") + e.message());
        return ExitStatus::ArchiveUnusable;
    }
    ArchiveExportRequest request;
    request.format = options.format;
    request.thread = options.thread;
    request.since = options.since;
    request.until = options.until;
    // The default drops the folder and the last extension, so "/data/a.b.mdb" gives "a.b" plus the
    // format's ending, in the current directory.
    request.output = options.output.isEmpty() ? QFileInfo(options.file).completeBaseName() +
                                                    ExportFormatSuffix(options.format)
                                              : options.output;
    request.forumKey = ExportForumKey(RecogniseForum(options.file).sourceKey, *archive);
    request.title = QFileInfo(options.file).fileName();

    // Cleared before the handlers go in, so a signal arriving right after that is not lost.
    stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    const ArchiveExportResult result =
        ExportArchive(*archive, request, [](qint64, double) { return stopRequested == 0; });
    // Puts back the earlier actions, so a later signal acts as it did before the export.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);

    switch (result.status) {
    case ArchiveExportResult::Status::Done:
        if (!options.quiet)
            std::printf("%s\n", QStringLiteral("экспортировано сообщений: %1 в %2")
                                    .arg(result.messages)
                                    .arg(request.output)
                                    .toLocal8Bit()
                                    .constData());
        return ExitStatus::Completed;
    case ArchiveExportResult::Status::Stopped:
        printError(
            request.format == ExportFormat::Maildir
                ? QStringLiteral("экспорт остановлен: в %1/new записано сообщений: %2")
                      .arg(request.output)
                      .arg(result.messages)
                : QStringLiteral("экспорт остановлен, файл %1 не записан").arg(request.output));
        return ExitStatus::Incomplete;
    case ArchiveExportResult::Status::Failed:
        // An archive fault gets the archive's name and its own status; other failures count as
        // incomplete.
        if (result.archiveFault) {
            printError(options.file + QStringLiteral(": ") + result.error);
            return ExitStatus::ArchiveUnusable;
        }
        printError(result.error);
        return ExitStatus::Incomplete;
    }
    return ExitStatus::Incomplete;
}

} // namespace quellary
