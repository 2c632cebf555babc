#pragma once
// What the steps of a download tell each other: the verdict on a fetched page,
// what an import did, and how each number of a run ended.

#include <QString>
#include <optional>

namespace quellary {

// What a fetched page is.
enum class PageVerdict {
    NothingLoaded, // an empty page, or a proxy's report instead of the forum's page
    Message,       // a message page
    NoSuchMessage, // the forum has no such message, or answered with an error page
};

// What an import did with a message page.
struct ImportResult {
    enum class Kind {
        Stored,            // the record is in the archive
        StoredWithoutDate, // stored with the zero date: the page's date did not read
        AlreadyThere,      // the archive held the number; nothing written
        NotAMessage,       // the page did not give a record; nothing written
        Failed,            // the archive refused; nothing written; `reason` says why
    };
    Kind kind = Kind::Stored;
    QString reason;

    static ImportResult stored(bool withDate) {
        return {withDate ? Kind::Stored : Kind::StoredWithoutDate, {}};
    }
    static ImportResult failed(const QString& why) { return {Kind::Failed, why}; }
    bool isStored() const { return kind == Kind::Stored || kind == Kind::StoredWithoutDate; }
};

// How one number of a run ended.
enum class MessageOutcome {
    Imported,            // stored
    ImportedWithoutDate, // stored with the zero date
    NotFound,            // the forum has no such message
    AlreadyThere,        // the archive held it; not asked for
    NotImported,         // a page came, but it gave no record
    NotLoaded,           // no page: an empty one, a proxy's report, an error status, a redirect
    FetchFailed,         // the request failed: no connection, time-out, stop, a page too large
    ArchiveFailed,       // the archive could not be read or written
};

// Whether the number ended as it should: stored, or rightly not (not there, or held already).
constexpr bool IsCompleted(MessageOutcome outcome) {
    return outcome == MessageOutcome::Imported || outcome == MessageOutcome::ImportedWithoutDate ||
           outcome == MessageOutcome::NotFound || outcome == MessageOutcome::AlreadyThere;
}

// The outcome's fixed keyword ("imported", "not-found", ...), as the ledger
// stores it and the command line's --porcelain lines print it; and back
// (nothing for a text that is no keyword).
QString OutcomeKey(MessageOutcome outcome);
std::optional<MessageOutcome> OutcomeFromKey(const QString& key);

// Whether a number that ended so failed to load and is tried again by later
// automatic runs: no page, a server error, a failed request, or a page the
// archive could not store. "Not found" is tried again only when asked.
constexpr bool IsRetried(MessageOutcome outcome) {
    return outcome == MessageOutcome::NotLoaded || outcome == MessageOutcome::FetchFailed ||
           outcome == MessageOutcome::ArchiveFailed;
}

} // namespace quellary
