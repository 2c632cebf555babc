#pragma once
// A download without a window, for scheduled runs: one line per number on
// standard output (number, outcome, the subject stored or what went wrong), a
// summary at the end, and Ctrl-C (SIGINT) or SIGTERM stopping after the
// current message as the Stop button does. People read Russian lines; scripts
// ask for --porcelain: tab-separated fields with fixed English keywords.

#include "download/outcomes.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quellary {

inline const QString ArchiveToolName = QStringLiteral("quellary-archive");

// The exit status of the archive tool.
namespace ExitStatus {
// Every number ended imported, imported without a date, not found or already
// there (or the forum had nothing new).
inline constexpr int Completed = 0;
// Some number could not be loaded, gave no record or failed; or the run was
// stopped, or could not learn the forum's newest number.
inline constexpr int Incomplete = 1;
inline constexpr int Usage = 2;           // the command line is wrong
inline constexpr int ArchiveUnusable = 3; // the archive cannot be opened, read or written
inline constexpr int ForumUnusable = 4;   // the archive's forum is unknown or has no address
inline constexpr int ArchiveBusy = 5;     // another run is downloading into the archive
} // namespace ExitStatus

struct CommandLineDownload {
    QString file;
    std::optional<qint32> first, last; // both or neither
    bool porcelain = false;            // tab-separated lines with keywords
    bool quiet = false;                // only the summary and errors
    bool retryFailed = false;          // only the numbers the ledger holds as failed
    bool withNotFound = false;         // with --retry-failed: the not-found ones too
};

// The arguments after "download": FILE [--first N --last M] [--porcelain]
// [--quiet]. Nothing when they are wrong; `error` then names the argument at
// fault and why.
std::optional<CommandLineDownload> ParseDownloadArguments(const QStringList& args, QString& error);

// The keyword of an outcome in --porcelain lines ("imported", "not-found", ...)
// and its Russian text in the lines people read.
QString OutcomeKeyword(MessageOutcome outcome);
QString OutcomeText(MessageOutcome outcome);

// "status FILE [--porcelain]": the ledger's counts by outcome, the failed
// and the given-up numbers. Returns an ExitStatus (Completed, Usage or
// ArchiveUnusable).
int RunCommandLineStatus(const QStringList& args);

// Downloads into the archive from the forum its file name belongs to: the
// numbers first..last when both are given, else everything newer than the
// archive's last message. Needs a QCoreApplication. Errors go to standard
// error, each starting with "quellary-archive: ". Returns an ExitStatus.
int RunCommandLineDownload(const CommandLineDownload& options);

} // namespace quellary
