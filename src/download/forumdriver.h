#pragma once
// What a download run needs to know of one forum: where its pages are, how
// its newest number is found, how a page is judged and imported, and the
// rules in which the two download windows' runs differ.

#include "download/importsink.h"
#include "download/outcomes.h"
#include "text/codepage.h"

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
    // A request that fails (no connection, time-out, stop) is shown as a page
    // that brought nothing (else the message fails as a time-out). Either way
    // nothing is judged or stored.
    bool failedFetchIsNotLoaded = false;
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
    // A message stored without a date counts as skipped ("Ошибка импорта"),
    // and a stored one shows "Ок"; else both count as loaded.
    bool dateMissingIsImportError = false;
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
    // A run's start and end: a driver may keep the addresses' settings for
    // the run instead of reading them for every number.
    virtual void beginRun() {}
    virtual void endRun() {}
    // How the forum's pages are decoded when they declare no charset.
    virtual PageCodePage codePage() const { return PageCodePage::Windows1251; }
    // A forum.ini key that must hold an address and does not: no run may start.
    // Empty when nothing is missing.
    virtual QString missingAddressKey() const { return {}; }
    // The request time-out to set when a run starts; nothing: leave it as it is.
    virtual std::optional<std::chrono::milliseconds> requestTimeout() const { return {}; }

    // Where the newest message number is published, and reading it from that
    // page (0 when it is not there). Only for rules().asksForumForNewest.
    virtual QString lastNumberAddress() const { return {}; }
    virtual qint32 lastNumberFromPage(const QString&) const { return 0; }

    virtual PageVerdict pageCheck(const QString& page) const = 0;

    // Where an import is: done, with what it did, or waiting for another page
    // the run is to fetch and hand to continueImport.
    struct ImportStep {
        bool done = true;
        ImportResult result;
        QString nextPage;
    };
    // Imports a message page, reporting through the sink.
    virtual ImportStep import(const QString& page, qint32 n, DownloadSink& sink) = 0;
    // Goes on with the page asked for (the empty text when it could not be had).
    virtual ImportStep continueImport(const QString&, DownloadSink&) { return {}; }
};

} // namespace quellary
