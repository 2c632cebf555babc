#pragma once
// What an importer talks to: the download window, or a run without a window.
// The importer reports every step to it and hands it the finished record.

#include "archive/record.h"

#include <QString>

namespace quellary {

class ImportSink {
public:
    virtual ~ImportSink() = default;

    // Whether the archive holds message `n` already. May throw ArchiveError.
    virtual bool msgExist(qint32 n) = 0;
    // Status panel 1, also written to the event log.
    virtual void Bar(const QString& text) = 0;
    // The "Статус" column of the current row.
    virtual void setRowStatus(const QString& text) = 0;
    // The "Код", "Автор", "Тема" and "Дата" columns of the current row.
    virtual void setRowFields(const QString& kod, const QString& author, const QString& subject,
                              const QString& date) = 0;
    // The event log only (WriteLog).
    virtual void eventLog(const QString& text) = 0;
    // Adds the record to the archive; durable once it returns. Throws ArchiveError
    // when the record could not be stored.
    virtual void addRecord(const MessageRecord& record) = 0;
};

// What a download run offers its importers: besides the above, the window's
// log box and single columns of the current row (the configured forums'
// import step fills them one by one).
class DownloadSink : public ImportSink {
public:
    // The log box (a new line with the time), also written to the event log.
    virtual void Log(const QString& text) = 0;
    // One column of the current row: "Код", "Автор", "Тема" or "Дата".
    virtual void setRowColumn(const QString& column, const QString& text) = 0;
};

} // namespace quellary
