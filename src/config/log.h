#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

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
// together once the event loop comes round (or when the last one goes), in
// one write instead of an open, a write and a close each: a download logs
// several lines per message. The entries keep the times they were made at.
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

// While one lives, WriteLog on its thread reads "IsLog" once, when it begins,
// and gathers the entries, each stamped as it comes; they are appended when
// the batch ends, or earlier once they pass LogBatchBytes, in one opening of
// the file, turning it over between two entries as WriteLog would. For work
// that logs many entries in a row (an export logs a block as it grows). A
// failure is shown once for what could not be written.
class LogBatch {
public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    friend void WriteLog(const QString& message);
    void add(QByteArray entry);
    void flush();
    LogBatch* outer_;
    bool on_;
    std::vector<QByteArray> entries_;
    qsizetype bytes_ = 0;
};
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
