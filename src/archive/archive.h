#pragma once
// A message archive: one SQLite file holding the table "База" and the views
// "БазаИндекс" (the tree's source) and "БазаЗапрос" (the downloaders' updatable
// source). Every statement the program runs on an archive is a method here.

#include "archive/record.h"
#include "archive/searchindex.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite
struct sqlite3_stmt;

namespace quellary {

// Any failure of an archive operation; what() / message() is a text that can be
// shown to the user as the error's description.
class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// "Весь архив": the days value that loads the whole archive.
inline constexpr int WholeArchiveDays = 3000;

// What "Вответ" reads as when the stored number does not fit in 32 bits. No
// message has this number (an archive holding it as a "Код" is refused when it
// opens), so such a reply is shown among the broken threads, as a reply to a
// missing message is, instead of under the message its number would wrap to.
inline constexpr qint32 ReplyOutOfRange = std::numeric_limits<qint32>::min();

// One field of a record as stored, for the XML export.
struct ArchiveField {
    enum class Kind { Integer, Text, Date };
    QString name;   // the column's name ("Код", "Тема", ...)
    Kind kind;      // from the column's declared type
    QVariant value; // null when the field has no value; dates as their stored text
};

struct AuthorMail {
    QString author;
    QString mail;
};

struct SearchHit {
    qint32 number = 0; // "Код"
    QString subject;   // "Тема"
};

// The form from which an archive holds the downloads' ledger.
inline constexpr int LedgerArchiveVersion = 4;

// One number of the ledger: how the last try of it ended (the download's
// outcome keyword), the HTTP status then (0: no response), when
// ("yyyy-MM-ddTHH:mm:ss", local time), and how many runs have tried it.
struct LedgerEntry {
    qint32 number = 0;
    QString outcome;
    int httpStatus = 0;
    QString when;
    int attempts = 0;
};

// A try of one number, as the ledger is told it. `newAttempt`: one more run
// has tried the number (else the try only replaces what the row says).
struct LedgerNote {
    QString outcome;
    int httpStatus = 0;
    QString when;
    bool newAttempt = true;
};

class TreeCursor;
class TreeRowReader;
class RecordRowReader;

// Which rows recordRows reads: "Код" from `firstNumber` on, and "Дата" from
// `since` (inclusive) up to `until` (exclusive), each a stored date text
// ("yyyy-mm-dd hh:mm:ss"); an empty bound does not limit.
struct RecordRange {
    qint32 firstNumber = 0;
    QString since, until;
};
class RecoveredCopy;
class HeldArchiveFile;

class Archive {
public:
    struct Options {
        // How long a write waits for another writer's lock before it fails.
        int busyTimeoutMs = 5000;
        // Open for reading only, even when the file could be written.
        bool readOnly = false;
        // A short look that changes nothing and creates nothing beside the
        // file (the archive tool's check): read-only, and a file that no
        // connection has open is read as one that nobody changes meanwhile.
        bool inspect = false;
    };

    // Opens and checks an existing archive. Refuses, with an ArchiveError and
    // without changing the file or anything beside it, anything that is not an
    // archive: a missing, empty, truncated or corrupted file, a file that is not
    // SQLite, a SQLite file lacking "База", "БазаИндекс" or "БазаЗапрос", one
    // holding a "Код" beyond 32 bits, and a file beside which lies a journal that
    // does not fit it (see archivefiles.h). A journal left by a crash of this
    // archive is applied. A file that cannot be written where it lies (the file,
    // its folder, or a name too long for its journal's) opens read-only and
    // creates no file beside it. A file holding a view or a trigger that is
    // not the program's own is refused (CheckOwnDefinitions), and so is one of
    // a later form than this program knows. An archive of an earlier form
    // (see CurrentArchiveVersion: the search index of the first form, no
    // identity, ...) is brought to the current form when it opens for
    // writing, a step at a time; read-only, it is read in the form it has.
    static std::unique_ptr<Archive> open(const QString& path);
    static std::unique_ptr<Archive> open(const QString& path, const Options& options);

    // Makes a new empty archive of the current format; fails when `path` exists.
    // Without the search index, a bulk fill is much faster; createSearchIndex()
    // adds it afterwards.
    static void create(const QString& path, bool withSearchIndex = true);

    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const QString& path() const { return path_; }
    bool isReadOnly() const { return readOnly_; }
    // Why the archive could not be opened for writing (for an inspecting open,
    // why it could not be); empty when it was asked to open read-only or could
    // be written.
    const QString& readOnlyReason() const { return readOnlyReason_; }

    // The tree query: "Код", "Вответ", "Тема", "Дата" (and "Автор" when asked)
    // of "БазаИндекс" in ascending "Код", limited to messages newer than Now()
    // minus `days` days unless `days` is WholeArchiveDays.
    TreeCursor treeQuery(int days, bool withAuthor) const;
    // The number of rows treeQuery(days, ...) returns (served by the date index).
    qint64 treeQueryCount(int days) const;
    // How SQLite reads the tree query, by treeQuery and treeRows alike
    // (EXPLAIN QUERY PLAN, a step a line).
    QString treeQueryPlan(int days, bool withAuthor) const;
    // The rows of the tree query as they are stored (TreeRowReader), and their
    // number in `rows`, counted first.
    TreeRowReader treeRows(int days, bool withAuthor, qint64* rows) const;

    // "select * from [База] where Код = n" ("Вответ" as TreeCursor::vOtvet reads it).
    std::optional<MessageRecord> record(qint32 kod) const;

    // Every record whose "Текст" or "Тема" matches '%' + text + '%' (the engine's
    // pattern characters '%' and '_' keep their meaning; letter case is ignored for
    // Latin and Cyrillic alike), in ascending "Код". With the search index, a text
    // holding three characters in a row between pattern characters tests only the
    // rows the index names; the hits are the same.
    std::vector<SearchHit> search(const QString& text) const;

    // The number of the archive's form (CurrentArchiveVersion for one made
    // or opened for writing by this program, less for an older one opened
    // read-only or one whose steps another program's lock kept off), as it
    // was once the open was done.
    int formVersion() const { return formVersion_; }

    // Whether the file holds the search index "БазаПоиск" (archives made before
    // it do not; they are searched by reading every row).
    bool hasSearchIndex() const { return searchIndex_; }
    // Adds the search index to this archive and fills it; one made before is
    // made anew, without removals pending for it.
    void createSearchIndex();
    // Compares the search index with the texts (every row's look-up, the rows
    // holding a U+0000, all postings tokenized again) on a private copy of the
    // archive with the pending removals made there, so that the file is only
    // read, whether the archive was opened for writing or not. Reads the whole
    // archive twice. An ArchiveError when it has no search index.
    SearchIndexCheck checkSearchIndex() const;

    // The archive's identity (32 hexadecimal digits), empty for an archive
    // made before identities and not yet opened for writing.
    QString identity() const;
    // deleteRecords leaves the deleted rows' postings in the search index (they
    // only name rows that are gone, which the search drops) and notes them as
    // pending removals; and the rows written wait for the index (the search
    // tests them itself) until a batch indexes them. This makes one batch in
    // a transaction of its own: the removals of the numbers waiting, the
    // oldest `limit` other ones (all for AllPendingIndexDeletes), and the
    // postings of every row waiting; and returns how many removals it made.
    // 0 for a read-only archive and one without the index.
    static constexpr qint64 AllPendingIndexDeletes = -1;
    qint64 applyPendingIndexDeletes(qint64 limit);
    // The same batch, telling the rows indexed as well.
    SearchIndexUpdate updateSearchIndex(qint64 removalLimit);
    // How many rows wait for the search index.
    qint64 rowsWaitingForSearchIndex() const;

    // Distinct "Автор"/"АвторMail" pairs of the records whose "Автор" equals
    // `nick` ignoring letter case and whose "АвторMail" is not empty, told
    // apart ignoring case, each as spelled in its first record, in the order
    // of those records. With the author index (form 6 on) the stored
    // spellings of the nick are sought in it, without reading the rows.
    std::vector<AuthorMail> authorMails(const QString& nick) const;

    // "DELETE * FROM База WHERE Код=n"; a missing number changes nothing.
    void deleteRecord(qint32 kod);
    // Deletes the numbers in one transaction: all or none. `progress` is told
    // how many are done about every hundredth of them (at most every 200) and
    // once at the end; it must not use the archive. The search index's
    // postings of the rows are left as pending removals (see
    // applyPendingIndexDeletes).
    void deleteRecords(const std::vector<qint32>& kods,
                       const std::function<void(qint64 done, qint64 total)>& progress = {});

    // Every column of the rows of "База" in `range`, in ascending "Код", read
    // as stored and one row at a time (RecordRowReader), for the archive's
    // exports to other formats.
    RecordRowReader recordRows(const RecordRange& range) const;

    // All fields of one record in column order with their kinds, or nothing.
    std::optional<std::vector<ArchiveField>> exportRecord(qint32 kod) const;

    // While one lives, the archive's reads see one state of the file and take
    // its lock once, not at every statement (many small reads in a row, as an
    // export's). Nothing when a transaction is open already. Writing meanwhile
    // is not meant.
    class ReadScope {
    public:
        explicit ReadScope(const Archive& archive);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        const Archive* archive_ = nullptr; // null when it began nothing
    };

    // The download record set on "БазаЗапрос".
    bool exists(qint32 kod) const;
    // The numbers held from `first` to `last`, ascending.
    std::vector<qint32> numbersBetween(qint32 first, qint32 last) const;
    // The highest "Код", or `whenEmpty` for an empty archive (1 in the built-in
    // forums' window, 0 in the configured forums' window). An ArchiveError when
    // another program has since stored one beyond 32 bits.
    qint32 lastNumber(qint32 whenEmpty) const;
    // Adds one record through "БазаЗапрос"; durable once this returns. Then, in
    // a transaction of its own, indexes it with a few pending index removals
    // (PendingIndexDeletesPerRecord); during a download run (setRunCommits)
    // the rows wait instead, to be indexed IndexBatchRows at a time with
    // IndexRemovalsPerBatch removals, at the once-a-second sync and at the
    // run's end. A batch that fails leaves its work for the next and does not
    // fail the addition.
    static constexpr qint64 PendingIndexDeletesPerRecord = 50;
    static constexpr qint64 IndexBatchRows = 1000;
    static constexpr qint64 IndexRemovalsPerBatch = 1000;
    void addRecord(const MessageRecord& record);
    // Adds many records in one transaction (archive generation, imports),
    // then indexes them in another.
    void addRecords(const std::vector<MessageRecord>& records);

    qint64 count() const;

    // The downloads' ledger, in archives of LedgerArchiveVersion on (one
    // opened at an earlier form, read-only or while another program held the
    // lock, has none: the notes are then dropped and the reads are empty).
    bool hasLedger() const { return formVersion_ >= LedgerArchiveVersion; }
    // Notes a try of `n` in a transaction of its own.
    void noteAttempt(qint32 n, const LedgerNote& note);
    // Adds the record and notes the try in one transaction (see addRecord).
    void addRecord(const MessageRecord& record, const LedgerNote& note);
    // The ledger's rows in ascending "Код": all of them, or those whose
    // outcome is one of `outcomes` and whose number the archive does not hold.
    std::vector<LedgerEntry> ledger() const;
    std::vector<LedgerEntry> ledgerMissing(const QStringList& outcomes) const;

    // Commits of a download run: SQLite syncs a commit at a checkpoint only,
    // and the first commit after SyncInterval since the last sync is synced
    // in full. A process that dies loses nothing committed (the write-ahead
    // log is in the file system); a power cut may lose the last second, and
    // what is left is the earlier commits in order. Off again, every commit
    // is synced, and what is not yet synced is at once.
    static constexpr qint64 SyncIntervalMs = 1000;
    void setRunCommits(bool on);
    bool runCommits() const { return runCommits_; }
    // Indexes the rows a run has left waiting, then syncs the commits not
    // yet synced (a checkpoint); nothing when none.
    void syncCommits();
    // A group of a run's additions and notes in one commit: between
    // beginCommitGroup and endCommitGroup each addRecord and noteAttempt is a
    // step of one transaction (a step that fails is undone alone), and none
    // is durable before endCommitGroup returns. beginCommitGroup is false
    // when no group could start (read-only, the archive busy): each step then
    // commits on its own. endCommitGroup throws ArchiveError when the group's
    // commit failed, and then none of its steps is kept.
    bool beginCommitGroup();
    void endCommitGroup();
    bool inCommitGroup() const { return commitGroup_; }

private:
    // After a record's commit: its index batch, now or when enough wait.
    void afterRecordAdded();
    // The index batch for the rows added since the last one, when it is due:
    // at once outside a run, IndexBatchRows at a time during one.
    void indexIfDue();
    // updateSearchIndex, its failure leaving the work for the next batch.
    void updateSearchIndexQuietly(qint64 removalLimit);
    // Throws when the commit group's transaction is gone.
    void requireGroup() const;
    // Before and after a commit of the run: its sync mode, then the count.
    void beforeCommit();
    void afterCommit(bool committed);
    void writeNote(qint32 n, const LedgerNote& note);
    Archive() = default;
    void insert(SQLite::Statement& insert, const MessageRecord& record);
    // The chosen days' rows: their number and bounds of their message numbers.
    struct TreeDays {
        qint64 rows = 0;
        qint64 first = 0; // the lowest "Код" of the days
        qint64 last = 0;  // the archive's highest "Код", at least the days' highest
        qint64 span = 0;  // the archive's highest "Код" less its lowest, plus one
        // The days hold a small part of the archive.
        bool fewRows(int days) const { return days != WholeArchiveDays && rows * 4 < span; }
    };
    TreeDays treeDays(int days) const;
    // The tree query's SQL for the chosen days.
    std::string treeQuerySql(int days, bool withAuthor, const TreeDays& found) const;
    [[noreturn]] void fail(const QString& what, const std::exception& e) const;

    QString path_;
    // Declared before the connection, which closes first.
    std::unique_ptr<RecoveredCopy> recovered_; // read-only: the journal applied to a copy
    std::unique_ptr<HeldArchiveFile> held_;
    std::unique_ptr<SQLite::Database> db_;
    // Statements a download runs for every message; declared after the
    // connection, so they are finalised before it closes.
    mutable std::unique_ptr<SQLite::Statement> existsStatement_;
    mutable std::unique_ptr<SQLite::Statement> exportStatement_;
    mutable std::vector<std::pair<QString, ArchiveField::Kind>> exportColumns_;
    std::unique_ptr<SQLite::Statement> insertStatement_;
    std::unique_ptr<SQLite::Statement> noteStatement_;
    bool readOnly_ = false;
    QString readOnlyReason_;
    bool searchIndex_ = false;
    bool batchedIndex_ = false;  // the index's rows wait for batches
    qint64 addedSinceBatch_ = 0; // records a run has added since its last batch
    bool authorIndex_ = false;   // "База_АвторMail": the e-mail look-up seeks it
    int formVersion_ = 0;
    bool runCommits_ = false;
    bool fullCommit_ = false;  // the commit under way is synced in full
    bool unsynced_ = false;    // commits of the run wait for a sync
    bool commitGroup_ = false; // a group's transaction is open
    qint64 lastSyncMs_ = 0;    // on a monotonic clock
};

// A forward cursor over the rows of the tree query.
class TreeCursor {
public:
    TreeCursor(TreeCursor&&) noexcept;
    TreeCursor& operator=(TreeCursor&&) noexcept;
    ~TreeCursor();

    // Moves to the next row; false after the last one.
    bool next();

    // "Код", "Вответ" (ReplyOutOfRange for a number beyond 32 bits), "Тема".
    qint32 number() const;
    qint32 replyTo() const;
    QString subject() const;
    // "Дата" as stored ("yyyy-mm-dd hh:mm:ss"); empty when absent.
    QString dateText() const;
    // The same as UTF-8 bytes, valid until next(): the tree parses it without copies.
    std::pair<const char*, int> dateUtf8() const;
    // "Автор"; empty when absent or not asked for.
    QString author() const;

private:
    friend class Archive;
    TreeCursor(std::unique_ptr<SQLite::Statement> statement, bool withAuthor);
    std::unique_ptr<SQLite::Statement> statement_;
    bool withAuthor_ = false;
};

// One row of the tree query straight from the engine: the numbers, and the texts
// as their stored UTF-8 bytes, valid until the next step (no bytes for an empty or
// absent value).
struct TreeRow {
    qint32 number = 0;        // "Код"
    qint32 replyTo = 0;       // "Вответ"; ReplyOutOfRange for a number beyond 32 bits
    std::string_view subject; // "Тема"
    std::string_view date;    // "Дата"
    std::string_view author;  // "Автор"; empty when not asked for
};

// The tree query read without converting anything. It may step on another thread
// than the one that made it, as long as nothing else uses the archive meanwhile.
class TreeRowReader {
public:
    TreeRowReader(TreeRowReader&& other) noexcept;
    TreeRowReader& operator=(TreeRowReader&& other) noexcept;
    ~TreeRowReader();

    // Moves to the next row; false after the last one.
    bool next();
    TreeRow row() const;
    // Ends the reading before the reader goes (on the thread that reads):
    // the statement is finalized and the file no longer mapped. Only the
    // destructor may follow.
    void close();

private:
    friend class Archive;
    TreeRowReader(sqlite3_stmt* statement, bool withAuthor, bool mapped);
    sqlite3_stmt* statement_ = nullptr;
    bool withAuthor_ = false;
    bool mapped_ = false; // the connection maps the file while the rows are read
};

// The rows of recordRows straight from the engine. A text is its stored UTF-8
// bytes, valid until the next step. The reader uses its archive's connection:
// nothing else may use the archive while it steps.
class RecordRowReader {
public:
    RecordRowReader(RecordRowReader&& other) noexcept;
    RecordRowReader& operator=(RecordRowReader&& other) noexcept;
    ~RecordRowReader();

    // Moves to the next row; false after the last one. An ArchiveError when
    // the reading fails.
    bool next();

    int columnCount() const { return int(names_.size()); }
    const QString& columnName(int column) const { return names_[size_t(column)]; }
    ArchiveField::Kind columnKind(int column) const { return kinds_[size_t(column)]; }
    // The column of that name, or -1.
    int column(const QString& name) const;

    bool isNull(int column) const;
    qint64 integer(int column) const;
    std::string_view text(int column) const;

    // The "Вответ" of message `number` (any row of the archive, not only those
    // of the range), or nothing when the archive has no such message.
    std::optional<qint64> replyToOf(qint32 number);

private:
    friend class Archive;
    RecordRowReader(sqlite3_stmt* rows, sqlite3_stmt* lookup);
    sqlite3_stmt* rows_ = nullptr;
    sqlite3_stmt* lookup_ = nullptr;
    std::vector<QString> names_;
    std::vector<ArchiveField::Kind> kinds_;
};

} // namespace quellary
