#pragma once
// What a download run needs to know of one forum: where its pages are, how
// its newest number is found, how a page is judged and imported, and the
// rules in which the two download windows' runs differ.

#include "download/importsink.h"

#include <QString>
#include <chrono>
#include <optional>

namespace quellary {

// How a run goes for a forum. The built-in forums' defaults; the configured
// forums' run differs where its fields say so.
struct RunRules {
    // GetFirst of an empty archive.
    qint32 emptyArchiveNumber = 1;
    // The automatic range: up to the forum's newest number (asked for), or
    // else the next `automaticCount` numbers after the archive's last.
    bool asksForumForNewest = true;
    qint32 automaticCount = 100;
    // A typed range of a single number is downloaded (else refused with
    // `firstAboveLastText` as well).
    bool singleNumberRange = true;
    QString firstAboveLastText;
    // The "Код" column of a new row: the number as is, or in this many digits.
    int kodDigits = 0;
    QString skippedBar = QStringLiteral("Пропущено ");
    // A fetch that fails gives the empty page (else the message fails as a time-out).
    bool failedFetchIsEmptyPage = false;
    // A stop is looked at once more when the page has come.
    bool stopCheckedAfterFetch = false;
    // The whole page text goes to the event log after each fetch.
    bool logsWholePage = false;
    // The hourglass shows while the newest number is asked for.
    bool busyWhileAskingLast = false;
    // "Нет соединения с сайтом" goes to the event log a second time on a failure.
    bool noConnectionLoggedTwice = true;
    // Written into the row's status after the marking of these outcomes, and
    // into the current row when a run stops (empty: nothing more).
    QString notLoadedStatus;
    QString notFoundStatus;
    QString stoppedStatus;
    // The import reports success; a failed import counts as skipped.
    bool importMayFail = false;
    // The transfer's states are shown in the status bar (and logged) while a page comes.
    bool showsTransferStates = false;
};

class ForumDriver {
public:
    virtual ~ForumDriver() = default;

    // The forum's source key ("vtr", "kmb-an", ...).
    virtual QString sourceKey() const = 0;
    virtual const RunRules& rules() const = 0;
    virtual QString messageAddress(qint32 n) const = 0;
    // The request time-out to set when a run starts; nothing: leave it as it is.
    virtual std::optional<std::chrono::milliseconds> requestTimeout() const { return {}; }

    // Where the newest message number is published, and reading it from that
    // page (0 when it is not there). Only for rules().asksForumForNewest.
    virtual QString lastNumberAddress() const { return {}; }
    virtual qint32 lastNumberFromPage(const QString&) const { return 0; }

    // 0 nothing loaded, 1 a message page, 2 no such message.
    virtual int pageCheck(const QString& page) const = 0;

    // Where an import is: done (and whether it succeeded, which counts when
    // rules().importMayFail), or waiting for another page the run is to fetch
    // and hand to continueImport.
    struct ImportStep {
        bool done = true;
        bool success = true;
        QString nextPage;
    };
    // Imports a message page; reports through the sink and never throws.
    virtual ImportStep import(const QString& page, qint32 n, DownloadSink& sink) = 0;
    // Goes on with the page asked for (the empty text when it could not be had).
    virtual ImportStep continueImport(const QString&, DownloadSink&) { return {}; }
};

} // namespace quellary
