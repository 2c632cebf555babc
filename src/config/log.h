#pragma once

#include <QString>

namespace quellary {

// Appends "yyyy-mm-dd HH:MM:SS --> message" CR LF to forum.log in the program
// folder when forum.ini "LOG" "IsLog" is "1". A failure is shown through the
// prompter with a stop icon; the caller goes on.
//
// The log turns over: when an entry would take forum.log past LogSizeLimit
// bytes, forum.log becomes forum.log.1 (replacing the one before) and the entry
// starts a new forum.log, so the two files never hold much more than twice the
// limit. Only a regular file is written: a FIFO, a device or a folder in
// forum.log's place is reported, never waited on.
void WriteLog(const QString& message);

// While one is alive, WriteLog collects its entries and appends them
// together LogHoldMs after the first of them, from the event loop (or when
// the last one goes, or past LogBatchBytes), in one opening of the file
// instead of an open, a write and a close each, turning it over between two entries as WriteLog
// would: a download logs several lines per message, a thread's export a few per block. "IsLog" is
// read once for each such batch; the entries keep the times they were made at, and a failure is
// shown once for the batch. For the program's main thread only.
class HeldLog {
public:
    HeldLog();
    ~HeldLog();
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;
};
// Appends what is held now.
void FlushLog();

inline constexpr qint64 LogSizeLimit = qint64(10) << 20;

// How long HeldLog holds an entry at most while the event loop runs: a
// process killed meanwhile loses those entries.
inline constexpr int LogHoldMs = 200;

// What HeldLog holds is appended before it grows past this.
inline constexpr qsizetype LogBatchBytes = qsizetype(1) << 20;

// ProgramFolder() + "/forum.log", and the older file it turns over to.
QString LogPath();
QString OlderLogPath();

// A fetched page as the log keeps it: whole when it has at most LoggedPageLength
// characters; longer, its first LoggedPageLength characters and a line that
// gives its full length.
inline constexpr qsizetype LoggedPageLength = 4096;
QString PageForLog(const QString& page);

} // namespace quellary
