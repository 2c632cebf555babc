#pragma once
// A download without a window, for scheduled runs: one line per number on
// standard output (number, outcome, subject), a summary at the end, and
// Ctrl-C (SIGINT) stopping after the current message as the Stop button does.

#include <QString>
#include <optional>

namespace quellary {

// Downloads into the archive `file` from the forum its name belongs to: the
// numbers first..last when both are given, else everything newer than the
// archive's last message. Needs a QCoreApplication. Returns the exit status:
// 0 when no number failed, 1 when one did or the run could not start.
int RunCommandLineDownload(const QString& file, std::optional<qint32> first,
                           std::optional<qint32> last);

} // namespace quellary
