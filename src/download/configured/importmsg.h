#pragma once
// The import step of the configured forums' download: a message page parsed by
// its forum's parser, shown in the current row and the status bar, and written
// to the archive. It comes in two halves because lun_bekt needs a second page
// (the author's, for the e-mail address), which the run fetches in between
// without blocking the event loop.

#include "archive/record.h"
#include "download/forumregistry.h"
#include "download/importsink.h"
#include "download/outcomes.h"

#include <QString>

namespace quellary {

// What the import step reports to: the configured forums' download run, with
// its log box and single columns of the current row.
using ConfiguredImportSink = DownloadSink;

// One message between the two halves.
struct ConfiguredImport {
    const ForumInfo* forum = nullptr;
    qint32 number = 0;
    MessageRecord record; // the fields gathered so far
    bool success = true;  // cleared by a date that does not read and by a failed write
    // A forum whose e-mail is on the author's page (lun_bekt): fetch this page
    // and pass its text to FinishImportMsg; empty otherwise.
    QString authorPageAddress;
};

// Parses message `number` of the configured forum `forum` from `page` (text
// already decoded from the forum's code page), showing each field, up to the
// author page: for lun_bekt up to and including the log line that opens its
// address. A date that does not read clears the success flag and leaves the
// zero date. Throws std::invalid_argument for a forum without a parser, before
// reporting anything; a failing sink call throws as well.
ConfiguredImport BeginImportMsg(const ForumInfo& forum, const QString& page, qint32 number,
                                ConfiguredImportSink& sink);

// The rest: for lun_bekt the e-mail from `authorPage` (the empty text when its
// fetch failed; ignored for the other forums), then the record written. Returns
// stored (with or without a date), or failed with the archive's reason.
ImportResult FinishImportMsg(ConfiguredImport& import, const QString& authorPage,
                             ConfiguredImportSink& sink);

} // namespace quellary
