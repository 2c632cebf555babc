#pragma once
// "export FILE --format F [--thread N] [--since DATE] [--until DATE] [-o OUT]
// [--quiet]": the archive, or a part of it, in a format other tools read (see
// export/archiveexport.h). Ctrl-C (SIGINT) or SIGTERM stops it, leaving no
// file under the output's name.

#include "export/archiveexport.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quellary {

struct CommandLineExport {
    QString file;
    ExportFormat format = ExportFormat::JsonLines;
    std::optional<qint32> thread;
    QString since, until; // stored date texts, as ArchiveExportRequest takes them
    QString output;       // empty: the archive's name with the format's ending, here
    bool quiet = false;
};

// The arguments after "export"; nothing when they are wrong, `error` then
// naming the argument at fault and why.
std::optional<CommandLineExport> ParseExportArguments(const QStringList& args, QString& error);

// Runs the export; errors go to standard error. Returns an ExitStatus:
// Completed, Incomplete (stopped, no such thread, or the output could not be
// written), ArchiveUnusable.
int RunCommandLineExport(const CommandLineExport& options);

} // namespace quellary
