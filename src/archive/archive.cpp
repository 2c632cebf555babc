#include "archive/archive.h"

#include "archive/archivefiles.h"
#include "archive/schema.h"
#include "archive/searchindex.h"
#include "archive/unicodecase.h"
#include "config/clock.h"
#include "text/casefold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <linux/magic.h>
#include <string>
#include <sys/vfs.h>
#include <unordered_set>

namespace quellary {

namespace {

std::string utf8(const QString& s) {
    return s.toStdString();
}

// NULL reads as a null QString, a stored empty text as an empty one.
QString columnText(const SQLite::Column& c) {
    if (c.isNull())
        return {};
    const int size = c.getBytes();
    if (size == 0)
        return QStringLiteral("");
    return QString::fromUtf8(static_cast<const char*>(c.getBlob()), size);
}

// Binds a text; a null QString becomes SQL NULL.
void bindText(SQLite::Statement& s, int index, const QString& value) {
    if (value.isNull())
        s.bind(index);
    else
        s.bind(index, utf8(value));
}

QString sqliteMessage(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

ArchiveError notAnArchive(const std::exception& e) {
    return ArchiveError(QStringLiteral("Файл не является архивом сообщений или повреждён (%1)")
                            .arg(sqliteMessage(e)));
}

// Checks the objects and the message numbers on a read-only connection that
// changes nothing: while a connection has the file open its journal is read
// with it; otherwise there is nothing to recover (a pending journal has been
// checked on a copy instead), and the file is read as immutable, which creates
// no -wal or -shm file either.
void probe(const QString& path, bool live, int busyTimeoutMs) {
    try {
        SQLite::Database db(live ? utf8(path) : ImmutableUri(path),
                            live ? SQLite::OPEN_READONLY : SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                            busyTimeoutMs);
        CheckArchiveSchema(db);
        CheckMessageNumbers(db);
    } catch (const ArchiveError&) {
        throw;
    } catch (const std::exception& e) {
        throw notAnArchive(e);
    }
}

// "Вответ" as stored, or ReplyOutOfRange when it does not fit in 32 bits.
qint32 replyNumber(const SQLite::Column& c) {
    const qint64 v = c.getInt64();
    return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()
               ? qint32(v)
               : ReplyOutOfRange;
}

// Whether any character of `text` is half of a surrogate pair without its
// other half: such a text has no UTF-8 form (converting it gives '?').
bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::open(const QString& path) {
    return open(path, Options{});
}

std::unique_ptr<Archive> Archive::open(const QString& path, const Options& options) {
    // A file this process holds open is in use and checked already; reading it
    // here would drop the locks of the connection holding it.
    const bool heldHere = HeldArchiveFile::isHeld(path);
    const ArchiveFileHeader header = heldHere ? ArchiveFileHeader{true} : ReadArchiveHeader(path);
    // SQLite keeps the journals beside the file a link leads to.
    const QString real = QFileInfo(path).canonicalFilePath();
    const ArchiveJournals journals = InspectJournals(real);

    auto archive = std::unique_ptr<Archive>(new Archive);
    archive->path_ = path;
    // No connection may apply a journal before it is known to fit the file.
    if (!journals.pending.isEmpty())
        archive->recovered_ = std::make_unique<RecoveredCopy>(real, journals.pending);
    else
        probe(path, journals.live, options.busyTimeoutMs);

    const std::string file = utf8(path);
    const QString whyNot = WhyNotWritable(real, header.walMode);
    const bool readOnly = options.readOnly || options.inspect;
    archive->readOnly_ = readOnly || !whyNot.isEmpty();
    if (!options.readOnly)
        archive->readOnlyReason_ = whyNot;
    auto& db = archive->db_;
    // A look that must leave nothing behind reads a file nobody has open as
    // one nobody changes, as a file that cannot be written is read.
    bool cannotWrite = !whyNot.isEmpty() || options.inspect;
    if (!archive->readOnly_) {
        try {
            db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE,
                                                    options.busyTimeoutMs);
            // WAL with a full sync on every commit: a record whose addition
            // returned survives a crash and a power cut.
            db->exec("PRAGMA journal_mode=WAL");
            db->exec("PRAGMA synchronous=FULL");
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode() & 0xFF;
            if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
                throw ArchiveError(
                    QStringLiteral("Архив занят другой программой (%1)").arg(sqliteMessage(e)));
            if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_PERM)
                throw ArchiveError(
                    QStringLiteral("Не удаётся открыть архив (%1)").arg(sqliteMessage(e)));
            db.reset();
            archive->readOnly_ = true;
            archive->readOnlyReason_ = sqliteMessage(e);
            cannotWrite = true;
        }
    }
    if (archive->readOnly_) {
        // Read what the check read: the recovered copy, the file with the
        // journal of the connection that has it open, or a file that nobody can
        // change now, without looking for a journal. A file that could be
        // written (opened read-only on request) is read with SQLite's locks, as
        // another program may be writing it.
        const bool immutable = !journals.live && cannotWrite;
        try {
            if (archive->recovered_)
                db = std::make_unique<SQLite::Database>(ImmutableUri(archive->recovered_->path()),
                                                        SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                                                        options.busyTimeoutMs);
            else if (immutable)
                db = std::make_unique<SQLite::Database>(ImmutableUri(path),
                                                        SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                                                        options.busyTimeoutMs);
            else
                db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY,
                                                        options.busyTimeoutMs);
        } catch (const std::exception& e) {
            throw ArchiveError(
                QStringLiteral("Не удаётся открыть архив (%1)").arg(sqliteMessage(e)));
        }
        if (!archive->recovered_ && !immutable)
            archive->held_ = std::make_unique<HeldArchiveFile>(path);
    } else {
        // SQLite has applied the journal to the file itself, as to the copy.
        archive->recovered_.reset();
        archive->held_ = std::make_unique<HeldArchiveFile>(path);
    }
    RegisterUnicodeCaseFunctions(db->getHandle());
    try {
        ArchiveForm form = ArchiveFormOf(*db);
        // A file of an earlier form, or of the current one made before the
        // numbering (which is only given its number). Should another program
        // hold the lock now, the next writable open makes the steps left;
        // meanwhile the archive is used in the form it has (deletions remove
        // postings at once in an index of the first form, say). A step that
        // fails leaves the archive as it was before it.
        if (!archive->readOnly_ && (form.version < CurrentArchiveVersion() || form.stored == 0)) {
            try {
                UpgradeArchive(*db);
            } catch (const SQLite::Exception&) {
            }
            form = ArchiveFormOf(*db);
        }
        archive->searchIndex_ = form.index != SearchIndexForm::None;
        archive->batchedIndex_ = form.index == SearchIndexForm::Batched;
        archive->authorIndex_ = HasAuthorIndex(*db);
        archive->formVersion_ = form.version;
    } catch (const std::exception& e) {
        throw ArchiveError(QStringLiteral("Не удаётся открыть архив (%1)").arg(sqliteMessage(e)));
    }
    return archive;
}

void Archive::create(const QString& path, bool withSearchIndex) {
    if (QFileInfo::exists(path))
        throw ArchiveError(QStringLiteral("Файл уже существует: %1").arg(path));
    try {
        SQLite::Database db(utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode=WAL");
        CreateArchiveSchema(db, withSearchIndex);
    } catch (const std::exception& e) {
        QFile::remove(path);
        throw ArchiveError(QStringLiteral("Не удаётся создать архив (%1)").arg(sqliteMessage(e)));
    }
}

void Archive::fail(const QString& what, const std::exception& e) const {
    QString detail = sqliteMessage(e);
    if (auto* se = dynamic_cast<const SQLite::Exception*>(&e)) {
        const int code = se->getErrorCode() & 0xFF;
        if (code == SQLITE_READONLY || readOnly_)
            throw ArchiveError(
                QStringLiteral("%1: архив открыт только для чтения (%2)")
                    .arg(what, readOnlyReason_.isEmpty() ? detail : readOnlyReason_));
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            throw ArchiveError(
                QStringLiteral("%1: архив занят другой программой (%2)").arg(what, detail));
    }
    throw ArchiveError(QStringLiteral("%1 (%2)").arg(what, detail));
}

namespace {
// "Дата > now() - days": the threshold is computed from the clock and bound.
std::string treeCondition(int days) {
    return days == WholeArchiveDays ? std::string() : std::string(" WHERE \"Дата\" > ?1");
}
void bindTreeCondition(SQLite::Statement& s, int days) {
    if (days != WholeArchiveDays)
        s.bind(1, utf8(FormatArchiveDate(Now().addDays(-days))));
}

// Statements stepped through SQLite's own interface, where the wrapper's
// per-column objects cost more than the reading.
sqlite3_stmt* prepareRaw(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (const int rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr);
        rc != SQLITE_OK)
        throw SQLite::Exception(db, rc);
    return s;
}
// Whether the file lies on a local disk's file system (not a network's or
// one run by a user program), where a mapped page is as safe as a read one.
bool onLocalDisk(const QString& path) {
    struct statfs fs;
    if (statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

void bindRawText(sqlite3_stmt* s, int index, const std::string& text) {
    if (const int rc = sqlite3_bind_text(s, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        throw SQLite::Exception(sqlite3_db_handle(s), rc);
}
} // namespace

QString Archive::treeQueryPlan(int days, bool withAuthor) const {
    const TreeDays found = treeDays(days);
    try {
        SQLite::Statement s(*db_, "EXPLAIN QUERY PLAN " + treeQuerySql(days, withAuthor, found));
        bindTreeCondition(s, days);
        QStringList steps;
        while (s.executeStep())
            steps << QString::fromUtf8(s.getColumn(3).getText());
        return steps.join(QLatin1Char('\n'));
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка запроса к архиву"), e);
    }
}

TreeCursor Archive::treeQuery(int days, bool withAuthor) const {
    const TreeDays found = treeDays(days);
    try {
        auto s = std::make_unique<SQLite::Statement>(*db_, treeQuerySql(days, withAuthor, found));
        bindTreeCondition(*s, days);
        return TreeCursor(std::move(s), withAuthor);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка запроса к архиву"), e);
    }
}

std::string Archive::treeQuerySql(int days, bool withAuthor, const TreeDays& found) const {
    std::string sql = "SELECT \"Код\", \"Вответ\", \"Тема\", \"Дата\"";
    if (withAuthor)
        sql += ", \"Автор\"";
    sql += " FROM \"БазаИндекс\"" + treeCondition(days);
    const qint64 rows = found.rows;
    // Without statistics SQLite reads the whole table in "Код" order rather
    // than the date index and a sort. When the days hold a small part of the
    // archive, ordering by the expression +"Код" (the same order: "Код" is
    // unique) lets it take the index; for most of the archive the reading in
    // order is the cheaper one. "Small" is judged by the span of the message
    // numbers (two index look-ups) rather than by counting the archive, which
    // costs as much as reading the days.
    const bool fewRows = found.fewRows(days);
    // Messages are numbered about as they are dated, so the days' rows mostly
    // lie together in "Код" order: then the rows from the days' lowest number
    // to the archive's highest are read in that order, the older ones among
    // them passed over, and the first rows come at once instead of after a
    // sort of all.
    if (fewRows && found.last - found.first + 1 <= 2 * rows) {
        sql += " AND \"Код\" BETWEEN " + std::to_string(found.first) + " AND " +
               std::to_string(found.last) + " ORDER BY \"Код\"";
        return sql;
    }
    sql += fewRows ? " ORDER BY +\"Код\"" : " ORDER BY \"Код\"";
    return sql;
}

TreeRowReader Archive::treeRows(int days, bool withAuthor, qint64* rows) const {
    const TreeDays found = treeDays(days);
    if (rows)
        *rows = found.rows;
    try {
        // While a few days' rows are read the connection maps the file (up
        // to SQLite's limit of 2 GiB): a new connection's every page would
        // otherwise be a system call and a copy, which costs such a build a
        // sixth of its reading. (For most of the archive the mapping of every
        // page costs more than that.) Only for a file on a local disk, and
        // only meanwhile: a page the system cannot read ends the program where
        // a read gives an error.
        const bool mapped = found.fewRows(days) && onLocalDisk(path_) &&
                            sqlite3_exec(db_->getHandle(), "PRAGMA mmap_size=2147418112", nullptr,
                                         nullptr, nullptr) == SQLITE_OK;
        TreeRowReader reader(prepareRaw(db_->getHandle(), treeQuerySql(days, withAuthor, found)),
                             withAuthor, mapped);
        if (days != WholeArchiveDays)
            bindRawText(reader.statement_, 1, utf8(FormatArchiveDate(Now().addDays(-days))));
        return reader;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка запроса к архиву"), e);
    }
}

qint64 Archive::treeQueryCount(int days) const {
    return treeDays(days).rows;
}

Archive::TreeDays Archive::treeDays(int days) const {
    try {
        // The days' lowest number comes from the date index alone, which holds
        // "Код" beside "Дата"; for their highest the archive's is taken (one
        // look-up): the days are the newest, and a second aggregate over the
        // index would cost as much as the count and the lowest together. The
        // whole archive is only counted (the query needs no bounds, and a bare
        // count is the cheaper one).
        SQLite::Statement s(*db_, days == WholeArchiveDays
                                      ? std::string("SELECT count(*), 0, 0, 0 FROM \"БазаИндекс\"")
                                      : "SELECT count(*), min(\"Код\"), (SELECT max(\"Код\") FROM "
                                        "\"База\"), (SELECT min(\"Код\") FROM \"База\") FROM "
                                        "\"БазаИндекс\"" +
                                            treeCondition(days));
        bindTreeCondition(s, days);
        s.executeStep();
        TreeDays found;
        found.rows = s.getColumn(0).getInt64();
        found.first = s.getColumn(1).getInt64();
        found.last = s.getColumn(2).getInt64();
        // An empty archive has no span.
        found.span = s.getColumn(3).isNull() ? 0 : found.last - s.getColumn(3).getInt64() + 1;
        return found;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка запроса к архиву"), e);
    }
}

namespace {
MessageRecord readRecord(const SQLite::Statement& s) {
    MessageRecord r;
    r.number = s.getColumn(0).getInt();
    r.replyTo = replyNumber(s.getColumn(1));
    r.subject = columnText(s.getColumn(2));
    r.date = columnText(s.getColumn(3));
    r.author = columnText(s.getColumn(4));
    r.authorMail = columnText(s.getColumn(5));
    r.text = columnText(s.getColumn(6));
    r.picture = columnText(s.getColumn(7));
    return r;
}

constexpr const char* recordColumns =
    "\"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\", \"АвторMail\", \"Текст\", \"Картинка\"";
} // namespace

std::optional<MessageRecord> Archive::record(qint32 kod) const {
    try {
        SQLite::Statement s(*db_, std::string("SELECT ") + recordColumns +
                                      " FROM \"База\" WHERE \"Код\" = ?1");
        s.bind(1, kod);
        if (!s.executeStep())
            return std::nullopt;
        return readRecord(s);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения сообщения из архива"), e);
    }
}

namespace {

// The search's statement, stepped through SQLite's own interface: a hit costs
// its number and its subject, nothing more.
class SearchStatement {
public:
    SearchStatement(sqlite3* db, const char* sql) : db_(db), s_(prepareRaw(db, sql)) {}
    ~SearchStatement() { sqlite3_finalize(s_); }
    SearchStatement(const SearchStatement&) = delete;
    SearchStatement& operator=(const SearchStatement&) = delete;

    void bind(int index, const std::string& text) { bindRawText(s_, index, text); }
    void reset() { sqlite3_reset(s_); }
    // Moves to the next hit; false after the last one.
    bool next() {
        const int rc = sqlite3_step(s_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw SQLite::Exception(db_, rc);
        return rc == SQLITE_ROW;
    }
    // "Код" and "Тема" (as columnText reads it) of the current hit.
    SearchHit hit() const {
        SearchHit h{sqlite3_column_int(s_, 0), {}};
        if (sqlite3_column_type(s_, 1) != SQLITE_NULL) {
            const int size = sqlite3_column_bytes(s_, 1);
            h.subject =
                size == 0
                    ? QStringLiteral("")
                    : QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(s_, 1)), size);
        }
        return h;
    }

    // Column `i` of the current row as its stored bytes, and whether it is text.
    std::string_view text(int i) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, i));
        return {p ? p : "", std::size_t(sqlite3_column_bytes(s_, i))};
    }
    bool isText(int i) const { return sqlite3_column_type(s_, i) == SQLITE_TEXT; }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

} // namespace

std::vector<SearchHit> Archive::search(const QString& text) const {
    std::vector<SearchHit> hits;
    // Stored texts are UTF-8 and so hold no lone surrogate: a pattern with one
    // matches no row (its UTF-8 form would hold a '?' in its place instead).
    if (hasLoneSurrogate(text))
        return hits;
    try {
        const std::string pattern = utf8(text);
        const std::string match = searchIndex_ ? SearchIndexMatch(*db_, pattern) : std::string();
        SearchStatement s(db_->getHandle(), match.empty()   ? ScanSearchSql
                                            : batchedIndex_ ? IndexedSearchSql
                                                            : EarlierIndexedSearchSql);
        s.bind(1, pattern);
        if (!match.empty())
            s.bind(2, match);
        while (s.next())
            hits.push_back(s.hit());
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка поиска по архиву"), e);
    }
    return hits;
}

void Archive::createSearchIndex() {
    try {
        CreateSearchIndex(*db_);
        searchIndex_ = true;
        batchedIndex_ = SearchIndexFormOf(*db_) == SearchIndexForm::Batched;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка построения поискового индекса"), e);
    }
}

SearchIndexCheck Archive::checkSearchIndex() const {
    if (!searchIndex_)
        throw ArchiveError(QStringLiteral("В архиве нет поискового индекса"));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quellary-check-XXXXXX"));
    if (!dir.isValid())
        throw ArchiveError(QStringLiteral("Не удаётся сделать копию архива для проверки (%1)")
                               .arg(dir.errorString()));
    try {
        SQLite::Database copy(utf8(dir.filePath(QStringLiteral("archive.mdb"))),
                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The backup reads one consistent state of the file, whoever writes it.
        sqlite3_backup* backup =
            sqlite3_backup_init(copy.getHandle(), "main", db_->getHandle(), "main");
        if (!backup)
            throw SQLite::Exception(copy.getHandle(), sqlite3_errcode(copy.getHandle()));
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            throw SQLite::Exception(copy.getHandle(), rc);
        RegisterUnicodeCaseFunctions(copy.getHandle());
        UpdateSearchIndex(copy, AllPendingIndexDeletes);
        return CompareSearchIndexWithTexts(copy);
    } catch (const std::exception& e) {
        // The copy is written, not the archive: not a matter of read-only.
        throw ArchiveError(
            QStringLiteral("Ошибка проверки поискового индекса (%1)").arg(sqliteMessage(e)));
    }
}

QString Archive::identity() const {
    try {
        return ArchiveIdentityOf(*db_);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения архива"), e);
    }
}

qint64 Archive::applyPendingIndexDeletes(qint64 limit) {
    return updateSearchIndex(limit).removed;
}

SearchIndexUpdate Archive::updateSearchIndex(qint64 removalLimit) {
    if (readOnly_ || !searchIndex_)
        return {};
    addedSinceBatch_ = 0;
    try {
        // Most of the time outside a run there is nothing to do: a read,
        // without a write lock.
        if (!SearchIndexNeedsUpdate(*db_))
            return {};
        beforeCommit();
        const SearchIndexUpdate update = UpdateSearchIndex(*db_, removalLimit);
        afterCommit(true);
        return update;
    } catch (const std::exception& e) {
        afterCommit(false);
        fail(QStringLiteral("Ошибка обновления поискового индекса"), e);
    }
}

qint64 Archive::rowsWaitingForSearchIndex() const {
    if (!searchIndex_)
        return 0;
    try {
        return RowsWaitingForSearchIndex(*db_);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения архива"), e);
    }
}

void Archive::afterRecordAdded() {
    ++addedSinceBatch_;
    indexIfDue();
}

void Archive::indexIfDue() {
    if (!searchIndex_ || readOnly_ || addedSinceBatch_ == 0)
        return;
    if (batchedIndex_ && runCommits_ && addedSinceBatch_ < IndexBatchRows)
        return;
    updateSearchIndexQuietly(runCommits_ ? IndexRemovalsPerBatch : PendingIndexDeletesPerRecord);
}

void Archive::updateSearchIndexQuietly(qint64 removalLimit) {
    try {
        updateSearchIndex(removalLimit);
    } catch (const ArchiveError&) {
    }
}

namespace {

// The stored spellings of `nick` (UTF-8): every distinct "Автор" that equals
// it as UNOCASE compares, found in the author index. Such a spelling is, code
// point by code point, one of the byte forms that DecodeUtf8 reads as a
// character folding alike, so the spellings are grown a character at a time
// from the prefixes the index holds; a prefix that no "Автор" starts with ends
// its line at once.
std::vector<std::string> storedSpellings(sqlite3* db, const std::string& nick) {
    SearchStatement from(db, "SELECT \"Автор\" FROM \"База\" WHERE \"Автор\" >= ?1 "
                             "ORDER BY \"Автор\" LIMIT 1");
    // Whether some "Автор" starts with `prefix`, or (`whole`) is it.
    const auto held = [&](const std::string& prefix, bool whole) {
        from.reset();
        from.bind(1, prefix);
        if (!from.next())
            return false;
        const std::string_view found = from.text(0);
        return from.isText(0) && (whole ? found == prefix : found.starts_with(prefix));
    };
    std::vector<std::string> prefixes{std::string()};
    auto p = reinterpret_cast<const unsigned char*>(nick.data());
    const auto end = p + nick.size();
    while (p < end && !prefixes.empty()) {
        std::vector<std::string> forms;
        for (const char32_t c : CaseVariants(DecodeUtf8(p, end)))
            for (std::string& form : Utf8Forms(c))
                forms.push_back(std::move(form));
        std::vector<std::string> longer;
        for (const std::string& prefix : prefixes)
            for (const std::string& form : forms)
                if (held(prefix + form, false))
                    longer.push_back(prefix + form);
        prefixes = std::move(longer);
    }
    std::erase_if(prefixes, [&](const std::string& s) { return !held(s, true); });
    return prefixes;
}

// The two texts with every code point folded, as UNOCASE compares them, and a
// separator no code point is: equal keys, equal pairs.
std::u32string foldedKey(const std::string& a, const std::string& b) {
    std::u32string key;
    for (const std::string* text : {&a, &b}) {
        auto p = reinterpret_cast<const unsigned char*>(text->data());
        const auto end = p + text->size();
        while (p < end)
            key.push_back(FoldCase(DecodeUtf8(p, end)));
        key.push_back(0xFFFFFFFFu);
    }
    return key;
}

} // namespace

std::vector<AuthorMail> Archive::authorMails(const QString& nick) const {
    std::vector<AuthorMail> result;
    if (hasLoneSurrogate(nick))
        return result; // no stored nick equals it (see search)
    try {
        // Pairs are told apart as the engine compares text, ignoring letter
        // case; each comes as first spelled in "Код" order (the bare columns
        // are those of the row with the smallest "Код" in the group).
        if (!authorIndex_) {
            SQLite::Statement s(*db_,
                                "SELECT \"Автор\", \"АвторMail\", min(\"Код\") AS first "
                                "FROM \"База\" "
                                "WHERE \"Автор\" = ?1 COLLATE UNOCASE AND \"АвторMail\" <> '' "
                                "GROUP BY \"Автор\" COLLATE UNOCASE, \"АвторMail\" COLLATE UNOCASE "
                                "ORDER BY first");
            s.bind(1, utf8(nick));
            while (s.executeStep())
                result.push_back({columnText(s.getColumn(0)), columnText(s.getColumn(1))});
            return result;
        }
        // The same from the index: the distinct pairs of each stored spelling
        // with their first "Код" (the index's order, no sorting), then the
        // pairs that are equal ignoring case taken together.
        struct Pair {
            std::string author, mail;
            qint64 first;
        };
        std::vector<Pair> pairs;
        SQLite::Statement s(*db_, "SELECT \"АвторMail\", min(\"Код\") FROM \"База\" "
                                  "WHERE \"Автор\" = ?1 AND \"АвторMail\" <> '' "
                                  "GROUP BY \"АвторMail\"");
        for (const std::string& spelling : storedSpellings(db_->getHandle(), utf8(nick))) {
            s.reset();
            s.bind(1, spelling);
            while (s.executeStep())
                pairs.push_back({spelling, s.getColumn(0).getString(), s.getColumn(1).getInt64()});
        }
        std::sort(pairs.begin(), pairs.end(),
                  [](const Pair& a, const Pair& b) { return a.first < b.first; });
        std::unordered_set<std::u32string> seen;
        for (const Pair& pair : pairs)
            if (seen.insert(foldedKey(pair.author, pair.mail)).second)
                result.push_back(
                    {QString::fromStdString(pair.author), QString::fromStdString(pair.mail)});
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка поиска адресов в архиве"), e);
    }
    return result;
}

void Archive::deleteRecord(qint32 kod) {
    try {
        SQLite::Statement s(*db_, "DELETE FROM \"База\" WHERE \"Код\" = ?1");
        s.bind(1, kod);
        s.exec();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка удаления сообщения из архива"), e);
    }
}

void Archive::deleteRecords(const std::vector<qint32>& kods,
                            const std::function<void(qint64 done, qint64 total)>& progress) {
    // A statement per chunk of numbers, in ascending order; which order and how
    // many statements, nobody can tell inside one transaction. The search index
    // keeps its changes in memory and writes them out as a new segment, to be
    // merged later, at the start of every statement and whenever a row id is
    // lower than the one before: a statement per number, or numbers in the
    // order a thread comes here (reply before parent, mostly descending), make
    // one segment per message. Even so, removing postings means tokenizing the
    // texts again, most of the cost: the rows' texts are set aside instead, and
    // their postings removed later (applyPendingIndexDeletes).
    std::vector<qint32> sorted(kods);
    std::sort(sorted.begin(), sorted.end());
    const qint64 total = qint64(sorted.size());
    const qint64 chunk = std::clamp<qint64>(total / 100, 1, 200);
    const auto deleteSql = [](qint64 count) {
        std::string sql = "DELETE FROM \"База\" WHERE \"Код\" IN (?1";
        for (qint64 i = 2; i <= count; ++i)
            sql += ", ?" + std::to_string(i);
        return sql + ")";
    };
    try {
        SQLite::Transaction t(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        // Asked inside the transaction: another connection may have changed it.
        const SearchIndexForm form = SearchIndexFormOf(*db_);
        const bool deferred = form == SearchIndexForm::Deferred || form == SearchIndexForm::Batched;
        if (deferred)
            BeginDeferredIndexDeletes(*db_, form);
        std::optional<SQLite::Statement> whole, rest;
        for (qint64 done = 0; done < total;) {
            const qint64 count = std::min(chunk, total - done);
            auto& s = count == chunk ? whole : rest;
            if (!s)
                s.emplace(*db_, deleteSql(count));
            s->reset();
            for (qint64 i = 0; i < count; ++i)
                s->bind(int(i + 1), sorted[done + i]);
            s->exec();
            done += count;
            if (progress && done < total)
                progress(done, total);
        }
        whole.reset();
        rest.reset();
        if (deferred)
            EndDeferredIndexDeletes(*db_, form);
        t.commit();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка удаления сообщений из архива"), e);
    }
    // Rows left waiting by a run or another program are indexed now, without
    // the removals just left pending.
    updateSearchIndexQuietly(0);
    if (progress)
        progress(total, total);
}

RecordRowReader Archive::recordRows(const RecordRange& range) const {
    // "+Дата" keeps SQLite from reading by the date index and sorting: the rows
    // come in the table's own order, one at a time, whatever their number.
    std::string sql = "SELECT * FROM \"База\" WHERE \"Код\" >= ?1";
    if (!range.since.isEmpty())
        sql += " AND +\"Дата\" >= ?2";
    if (!range.until.isEmpty())
        sql += " AND +\"Дата\" < ?3";
    sql += " ORDER BY \"Код\"";
    try {
        sqlite3* db = db_->getHandle();
        RecordRowReader reader(
            prepareRaw(db, sql),
            prepareRaw(db, "SELECT \"Вответ\" FROM \"База\" WHERE \"Код\" = ?1"));
        sqlite3_bind_int(reader.rows_, 1, range.firstNumber);
        if (!range.since.isEmpty())
            bindRawText(reader.rows_, 2, utf8(range.since));
        if (!range.until.isEmpty())
            bindRawText(reader.rows_, 3, utf8(range.until));
        return reader;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка запроса к архиву"), e);
    }
}

std::optional<std::vector<ArchiveField>> Archive::exportRecord(qint32 kod) const {
    try {
        // Kept prepared, with the columns' names and kinds: an export asks
        // once per message of the thread. "*" is expanded when the statement is
        // prepared; another program adding a column makes SQLite prepare it
        // anew, so the columns are read again when their number changes.
        if (!exportStatement_) {
            exportStatement_ = std::make_unique<SQLite::Statement>(
                *db_, "SELECT * FROM \"База\" WHERE \"Код\" = ?1");
            exportColumns_.clear();
        }
        SQLite::Statement& s = *exportStatement_;
        s.tryReset();
        s.bind(1, kod);
        struct Reset {
            SQLite::Statement& s;
            ~Reset() { s.tryReset(); }
        } reset{s};
        if (!s.executeStep())
            return std::nullopt;
        if (exportColumns_.size() != std::size_t(s.getColumnCount())) {
            exportColumns_.clear();
            for (int i = 0; i < s.getColumnCount(); ++i)
                exportColumns_.emplace_back(QString::fromUtf8(s.getColumnName(i)),
                                            FieldKindOfDeclaredType(s.getColumnDeclaredType(i)));
        }
        std::vector<ArchiveField> fields;
        fields.reserve(exportColumns_.size());
        for (int i = 0; i < s.getColumnCount(); ++i) {
            const SQLite::Column c = s.getColumn(i);
            ArchiveField f;
            f.name = exportColumns_[std::size_t(i)].first;
            f.kind = exportColumns_[std::size_t(i)].second;
            if (c.isNull())
                f.value = QVariant();
            else if (f.kind == ArchiveField::Kind::Integer && c.isInteger())
                f.value = QVariant::fromValue<qint64>(c.getInt64());
            else
                f.value = columnText(c);
            fields.push_back(std::move(f));
        }
        return fields;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения сообщения из архива"), e);
    }
}

Archive::ReadScope::ReadScope(const Archive& archive) {
    sqlite3* db = archive.db_->getHandle();
    if (!sqlite3_get_autocommit(db))
        return;
    // A failure leaves the reads to take their own locks, as without the scope.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
        archive_ = &archive;
}

Archive::ReadScope::~ReadScope() {
    if (archive_)
        sqlite3_exec(archive_->db_->getHandle(), "COMMIT", nullptr, nullptr, nullptr);
}

bool Archive::exists(qint32 kod) const {
    try {
        // Kept prepared: a download asks once per message.
        if (!existsStatement_)
            existsStatement_ = std::make_unique<SQLite::Statement>(
                *db_, "SELECT 1 FROM \"База\" WHERE \"Код\" = ?1");
        SQLite::Statement& s = *existsStatement_;
        s.tryReset();
        s.bind(1, kod);
        const bool found = s.executeStep();
        s.tryReset();
        return found;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка поиска сообщения в архиве"), e);
    }
}

std::vector<qint32> Archive::numbersBetween(qint32 first, qint32 last) const {
    std::vector<qint32> numbers;
    try {
        SQLite::Statement s(*db_, "SELECT \"Код\" FROM \"База\" WHERE \"Код\" BETWEEN ?1 AND ?2 "
                                  "ORDER BY \"Код\"");
        s.bind(1, first);
        s.bind(2, last);
        while (s.executeStep())
            numbers.push_back(s.getColumn(0).getInt());
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка поиска сообщения в архиве"), e);
    }
    return numbers;
}

qint32 Archive::lastNumber(qint32 whenEmpty) const {
    try {
        SQLite::Statement s(*db_, "SELECT max(\"Код\") FROM \"База\"");
        s.executeStep();
        if (s.getColumn(0).isNull())
            return whenEmpty;
        const qint64 last = s.getColumn(0).getInt64();
        if (!MessageNumberFits(last))
            throw ArchiveError(MessageNumberOutOfRange(last));
        return qint32(last);
    } catch (const ArchiveError&) {
        throw;
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения архива"), e);
    }
}

namespace {
constexpr const char* insertSql =
    "INSERT INTO \"БазаЗапрос\" (\"Код\", \"Вответ\", \"Тема\", \"Дата\", \"Автор\", "
    "\"АвторMail\", \"Текст\", \"Картинка\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
}

void Archive::insert(SQLite::Statement& s, const MessageRecord& r) {
    // A kept statement may still hold the error of its last run (a lock):
    // reset it without raising that error again.
    s.tryReset();
    s.clearBindings();
    s.bind(1, r.number);
    s.bind(2, r.replyTo);
    bindText(s, 3, r.subject);
    bindText(s, 4, r.date);
    bindText(s, 5, r.author);
    bindText(s, 6, r.authorMail);
    bindText(s, 7, r.text);
    bindText(s, 8, r.picture);
    s.exec();
}

void Archive::addRecord(const MessageRecord& record) {
    if (commitGroup_) {
        try {
            requireGroup();
            if (!insertStatement_)
                insertStatement_ = std::make_unique<SQLite::Statement>(*db_, insertSql);
            // One statement, undone alone when it fails.
            insert(*insertStatement_, record);
            insertStatement_->tryReset();
        } catch (const std::exception& e) {
            if (insertStatement_)
                insertStatement_->tryReset();
            fail(QStringLiteral("Ошибка записи сообщения %1 в архив").arg(record.number), e);
        }
        ++addedSinceBatch_;
        return;
    }
    try {
        // Kept prepared: a download adds its messages one by one.
        if (!insertStatement_)
            insertStatement_ = std::make_unique<SQLite::Statement>(*db_, insertSql);
        beforeCommit();
        insert(*insertStatement_, record);
        insertStatement_->tryReset();
        afterCommit(true);
    } catch (const std::exception& e) {
        afterCommit(false);
        fail(QStringLiteral("Ошибка записи сообщения %1 в архив").arg(record.number), e);
    }
    // The record is committed; its postings, and removals left by a bulk
    // deletion, follow in a batch of their own.
    afterRecordAdded();
}

namespace {
constexpr const char* noteSql =
    "INSERT INTO \"БазаЖурнал\" (\"Код\", \"Исход\", \"Статус\", \"Когда\", \"Попыток\") "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(\"Код\") DO UPDATE SET \"Исход\" = "
    "excluded.\"Исход\", "
    "\"Статус\" = excluded.\"Статус\", \"Когда\" = excluded.\"Когда\", "
    "\"Попыток\" = \"Попыток\" + ?6";

LedgerEntry ledgerEntry(SQLite::Statement& s) {
    return {s.getColumn(0).getInt(), columnText(s.getColumn(1)), s.getColumn(2).getInt(),
            columnText(s.getColumn(3)), s.getColumn(4).getInt()};
}
} // namespace

void Archive::writeNote(qint32 n, const LedgerNote& note) {
    if (!noteStatement_)
        noteStatement_ = std::make_unique<SQLite::Statement>(*db_, noteSql);
    SQLite::Statement& s = *noteStatement_;
    s.tryReset();
    s.clearBindings();
    s.bind(1, n);
    s.bind(2, utf8(note.outcome));
    s.bind(3, note.httpStatus);
    s.bind(4, utf8(note.when));
    s.bind(5, note.newAttempt ? 1 : 0);
    s.bind(6, note.newAttempt ? 1 : 0);
    s.exec();
    s.tryReset();
}

void Archive::noteAttempt(qint32 n, const LedgerNote& note) {
    if (!hasLedger() || readOnly_)
        return;
    if (commitGroup_) {
        try {
            requireGroup();
            writeNote(n, note);
        } catch (const std::exception& e) {
            if (noteStatement_)
                noteStatement_->tryReset();
            fail(QStringLiteral("Ошибка записи в журнал загрузок"), e);
        }
        return;
    }
    try {
        beforeCommit();
        writeNote(n, note);
        afterCommit(true);
    } catch (const std::exception& e) {
        afterCommit(false);
        fail(QStringLiteral("Ошибка записи в журнал загрузок"), e);
    }
}

void Archive::addRecord(const MessageRecord& record, const LedgerNote& note) {
    if (!hasLedger()) {
        addRecord(record);
        return;
    }
    if (commitGroup_) {
        try {
            requireGroup();
            if (!insertStatement_)
                insertStatement_ = std::make_unique<SQLite::Statement>(*db_, insertSql);
            // The record and its note are kept or undone together.
            db_->exec("SAVEPOINT record");
            try {
                insert(*insertStatement_, record);
                insertStatement_->tryReset();
                writeNote(record.number, note);
            } catch (...) {
                insertStatement_->tryReset();
                if (noteStatement_)
                    noteStatement_->tryReset();
                if (!sqlite3_get_autocommit(db_->getHandle())) {
                    db_->exec("ROLLBACK TO record");
                    db_->exec("RELEASE record");
                }
                throw;
            }
            db_->exec("RELEASE record");
        } catch (const std::exception& e) {
            fail(QStringLiteral("Ошибка записи сообщения %1 в архив").arg(record.number), e);
        }
        ++addedSinceBatch_;
        return;
    }
    try {
        if (!insertStatement_)
            insertStatement_ = std::make_unique<SQLite::Statement>(*db_, insertSql);
        beforeCommit();
        SQLite::Transaction t(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        insert(*insertStatement_, record);
        insertStatement_->tryReset();
        writeNote(record.number, note);
        t.commit();
        afterCommit(true);
    } catch (const std::exception& e) {
        afterCommit(false);
        if (insertStatement_)
            insertStatement_->tryReset();
        if (noteStatement_)
            noteStatement_->tryReset();
        fail(QStringLiteral("Ошибка записи сообщения %1 в архив").arg(record.number), e);
    }
    afterRecordAdded();
}

namespace {
qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void Archive::setRunCommits(bool on) {
    if (readOnly_ || on == runCommits_)
        return;
    try {
        if (on) {
            db_->exec("PRAGMA synchronous=NORMAL");
            runCommits_ = true;
            unsynced_ = false;
            lastSyncMs_ = monotonicMs();
            return;
        }
        // The rows the run left waiting are indexed before its last sync.
        if (addedSinceBatch_ > 0)
            updateSearchIndexQuietly(IndexRemovalsPerBatch);
        runCommits_ = false;
        syncCommits();
        db_->exec("PRAGMA synchronous=FULL");
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка записи в архив"), e);
    }
}

void Archive::syncCommits() {
    if (readOnly_)
        return;
    if (runCommits_ && addedSinceBatch_ > 0)
        updateSearchIndexQuietly(IndexRemovalsPerBatch);
    if (!unsynced_)
        return;
    try {
        // A checkpoint syncs the write-ahead log before it copies it into the file.
        db_->exec("PRAGMA wal_checkpoint(PASSIVE)");
        unsynced_ = false;
        lastSyncMs_ = monotonicMs();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка записи в архив"), e);
    }
}

void Archive::requireGroup() const {
    // A step's failure may have undone the whole transaction (a full disk):
    // the steps after it must not commit on their own.
    if (sqlite3_get_autocommit(db_->getHandle()))
        throw SQLite::Exception("the group's transaction was rolled back");
}

bool Archive::beginCommitGroup() {
    if (readOnly_ || commitGroup_)
        return false;
    try {
        beforeCommit();
        db_->exec("BEGIN IMMEDIATE");
    } catch (const std::exception&) {
        afterCommit(false);
        return false;
    }
    commitGroup_ = true;
    return true;
}

void Archive::endCommitGroup() {
    if (!commitGroup_)
        return;
    commitGroup_ = false;
    try {
        requireGroup();
        db_->exec("COMMIT");
        afterCommit(true);
    } catch (const std::exception& e) {
        try {
            if (!sqlite3_get_autocommit(db_->getHandle()))
                db_->exec("ROLLBACK");
        } catch (const std::exception&) {
        }
        afterCommit(false);
        addedSinceBatch_ = 0;
        fail(QStringLiteral("Ошибка записи в архив"), e);
    }
    // The group's rows wait for the index with the run's others.
    indexIfDue();
}

void Archive::beforeCommit() {
    if (!runCommits_ || monotonicMs() - lastSyncMs_ < SyncIntervalMs)
        return;
    // This commit syncs the log, and with it every commit before it.
    db_->exec("PRAGMA synchronous=FULL");
    fullCommit_ = true;
}

void Archive::afterCommit(bool committed) {
    if (fullCommit_) {
        fullCommit_ = false;
        try {
            db_->exec("PRAGMA synchronous=NORMAL");
        } catch (const std::exception&) {
        }
        if (committed) {
            unsynced_ = false;
            lastSyncMs_ = monotonicMs();
        }
        return;
    }
    if (runCommits_ && committed)
        unsynced_ = true;
}

std::vector<LedgerEntry> Archive::ledger() const {
    std::vector<LedgerEntry> entries;
    if (!hasLedger())
        return entries;
    try {
        SQLite::Statement s(*db_, "SELECT \"Код\", \"Исход\", \"Статус\", \"Когда\", "
                                  "\"Попыток\" FROM \"БазаЖурнал\" ORDER BY \"Код\"");
        while (s.executeStep())
            entries.push_back(ledgerEntry(s));
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения журнала загрузок"), e);
    }
    return entries;
}

std::vector<LedgerEntry> Archive::ledgerMissing(const QStringList& outcomes) const {
    std::vector<LedgerEntry> entries;
    if (!hasLedger() || outcomes.isEmpty())
        return entries;
    try {
        std::string sql = "SELECT j.\"Код\", j.\"Исход\", j.\"Статус\", j.\"Когда\", "
                          "j.\"Попыток\" FROM \"БазаЖурнал\" j WHERE j.\"Исход\" IN (";
        for (qsizetype i = 0; i < outcomes.size(); ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ") AND NOT EXISTS (SELECT 1 FROM \"База\" b WHERE b.\"Код\" = j.\"Код\") "
               "ORDER BY j.\"Код\"";
        SQLite::Statement s(*db_, sql);
        for (qsizetype i = 0; i < outcomes.size(); ++i)
            s.bind(int(i + 1), utf8(outcomes[i]));
        while (s.executeStep())
            entries.push_back(ledgerEntry(s));
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения журнала загрузок"), e);
    }
    return entries;
}

void Archive::addRecords(const std::vector<MessageRecord>& records) {
    try {
        SQLite::Transaction t(*db_);
        SQLite::Statement s(*db_, insertSql);
        for (const auto& r : records)
            insert(s, r);
        t.commit();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка записи сообщений в архив"), e);
    }
    updateSearchIndexQuietly(0);
}

qint64 Archive::count() const {
    try {
        return db_->execAndGet("SELECT count(*) FROM \"База\"").getInt64();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Ошибка чтения архива"), e);
    }
}

// --- TreeCursor ---

TreeCursor::TreeCursor(std::unique_ptr<SQLite::Statement> statement, bool withAuthor)
    : statement_(std::move(statement)), withAuthor_(withAuthor) {}
TreeCursor::TreeCursor(TreeCursor&&) noexcept = default;
TreeCursor& TreeCursor::operator=(TreeCursor&&) noexcept = default;
TreeCursor::~TreeCursor() = default;

bool TreeCursor::next() {
    try {
        return statement_->executeStep();
    } catch (const std::exception& e) {
        throw ArchiveError(QStringLiteral("Ошибка чтения архива (%1)").arg(sqliteMessage(e)));
    }
}

qint32 TreeCursor::number() const {
    return statement_->getColumn(0).getInt();
}
qint32 TreeCursor::replyTo() const {
    return replyNumber(statement_->getColumn(1));
}
QString TreeCursor::subject() const {
    return columnText(statement_->getColumn(2));
}
QString TreeCursor::dateText() const {
    return columnText(statement_->getColumn(3));
}

std::pair<const char*, int> TreeCursor::dateUtf8() const {
    const SQLite::Column c = statement_->getColumn(3);
    if (c.isNull())
        return {"", 0};
    return {static_cast<const char*>(c.getBlob()), c.getBytes()};
}

QString TreeCursor::author() const {
    return withAuthor_ ? columnText(statement_->getColumn(4)) : QString();
}

// --- TreeRowReader ---

TreeRowReader::TreeRowReader(sqlite3_stmt* statement, bool withAuthor, bool mapped)
    : statement_(statement), withAuthor_(withAuthor), mapped_(mapped) {}

TreeRowReader::TreeRowReader(TreeRowReader&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), withAuthor_(other.withAuthor_),
      mapped_(std::exchange(other.mapped_, false)) {}

TreeRowReader& TreeRowReader::operator=(TreeRowReader&& other) noexcept {
    if (this != &other) {
        close();
        statement_ = std::exchange(other.statement_, nullptr);
        withAuthor_ = other.withAuthor_;
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

TreeRowReader::~TreeRowReader() {
    close();
}

void TreeRowReader::close() {
    sqlite3* const db = statement_ ? sqlite3_db_handle(statement_) : nullptr;
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    // The file is read through system calls again (see Archive::treeRows).
    if (db && mapped_)
        sqlite3_exec(db, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
    mapped_ = false;
}

bool TreeRowReader::next() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const SQLite::Exception e(sqlite3_db_handle(statement_), rc);
    throw ArchiveError(QStringLiteral("Ошибка чтения архива (%1)").arg(sqliteMessage(e)));
}

namespace {
// The bytes of a text column. The value is read through sqlite3_column_value,
// which takes the connection's lock once rather than once for the text and
// again for its size: the reader has the connection to itself while it steps.
std::string_view columnBytes(sqlite3_stmt* s, int column) {
    sqlite3_value* v = sqlite3_column_value(s, column);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, size_t(sqlite3_value_bytes(v))) : std::string_view();
}
} // namespace

TreeRow TreeRowReader::row() const {
    TreeRow r;
    r.number = sqlite3_column_int(statement_, 0);
    const qint64 reply = sqlite3_column_int64(statement_, 1);
    r.replyTo =
        reply >= std::numeric_limits<qint32>::min() && reply <= std::numeric_limits<qint32>::max()
            ? qint32(reply)
            : ReplyOutOfRange;
    r.subject = columnBytes(statement_, 2);
    r.date = columnBytes(statement_, 3);
    if (withAuthor_)
        r.author = columnBytes(statement_, 4);
    return r;
}

// --- RecordRowReader ---

RecordRowReader::RecordRowReader(sqlite3_stmt* rows, sqlite3_stmt* lookup)
    : rows_(rows), lookup_(lookup) {
    const int count = sqlite3_column_count(rows_);
    for (int i = 0; i < count; ++i) {
        names_.push_back(QString::fromUtf8(sqlite3_column_name(rows_, i)));
        kinds_.push_back(FieldKindOfDeclaredType(sqlite3_column_decltype(rows_, i)));
    }
}

RecordRowReader::RecordRowReader(RecordRowReader&& other) noexcept
    : rows_(std::exchange(other.rows_, nullptr)), lookup_(std::exchange(other.lookup_, nullptr)),
      names_(std::move(other.names_)), kinds_(std::move(other.kinds_)) {}

RecordRowReader& RecordRowReader::operator=(RecordRowReader&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(rows_);
        sqlite3_finalize(lookup_);
        rows_ = std::exchange(other.rows_, nullptr);
        lookup_ = std::exchange(other.lookup_, nullptr);
        names_ = std::move(other.names_);
        kinds_ = std::move(other.kinds_);
    }
    return *this;
}

RecordRowReader::~RecordRowReader() {
    sqlite3_finalize(rows_);
    sqlite3_finalize(lookup_);
}

bool RecordRowReader::next() {
    const int rc = sqlite3_step(rows_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const SQLite::Exception e(sqlite3_db_handle(rows_), rc);
    throw ArchiveError(QStringLiteral("Ошибка чтения архива (%1)").arg(sqliteMessage(e)));
}

int RecordRowReader::column(const QString& name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name)
            return int(i);
    return -1;
}

bool RecordRowReader::isNull(int column) const {
    return sqlite3_column_type(rows_, column) == SQLITE_NULL;
}

qint64 RecordRowReader::integer(int column) const {
    return sqlite3_column_int64(rows_, column);
}

std::string_view RecordRowReader::text(int column) const {
    return columnBytes(rows_, column);
}

std::optional<qint64> RecordRowReader::replyToOf(qint32 number) {
    sqlite3_reset(lookup_);
    sqlite3_bind_int(lookup_, 1, number);
    const int rc = sqlite3_step(lookup_);
    std::optional<qint64> reply;
    if (rc == SQLITE_ROW)
        reply = sqlite3_column_int64(lookup_, 0);
    sqlite3_reset(lookup_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        const SQLite::Exception e(sqlite3_db_handle(lookup_), rc);
        throw ArchiveError(QStringLiteral("Ошибка чтения архива (%1)").arg(sqliteMessage(e)));
    }
    return reply;
}

} // namespace quellary
