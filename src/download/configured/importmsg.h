#pragma once
// The import step of the configured forums' download: a message page parsed by
// its forum's parser, shown in the current row and the status bar, and written
// to the archive. It comes in two halves because lun_bekt needs a second page
// (the author's, for the e-mail address), which the run fetches in between
// without blocking the event loop.

#include "archive/record.h"
#include "download/importsink.h"

#include <QString>

namespace quellary {

// What the import step reports to: the configured forums' download run, with
// its log box and single columns of the current row.
using ConfiguredImportSink = DownloadSink;

// One message between the two halves.
struct ConfiguredImport {
    QString sourceKey;
    qint32 number = 0;
    MessageRecord record; // the fields gathered so far
    bool success = true;  // cleared by a date that does not read and by a failed write
    // lun_bekt: fetch this page and pass its text to FinishImportMsg; empty otherwise.
    QString authorPageAddress;
};

// Parses message `number` of the forum `sourceKey` ("bekt", "plimek", "zavlin"
// or "lun_bekt") from `page`, showing each field, up to the author page: for
// lun_bekt up to and including the log line that opens its address. A date that
// does not read clears the success flag and leaves the zero date. Throws
// std::invalid_argument for any other source key, before reporting anything;
// a failing sink call throws as well.
ConfiguredImport BeginImportMsg(const QString& sourceKey, const QString& page, qint32 number,
                                ConfiguredImportSink& sink);

// The rest: for lun_bekt the e-mail from `authorPage` (the empty text when its
// fetch failed; ignored for the other forums), then the record written. Returns
// the success flag: true when the record was written with a valid date. A record
// the archive refuses is reported in the status bar and gives false.
bool FinishImportMsg(ConfiguredImport& import, const QString& authorPage,
                     ConfiguredImportSink& sink);

} // namespace quellary
