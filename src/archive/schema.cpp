#include "archive/schema.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace quellary {

namespace {

constexpr const char* treeViewSql =
    R"(CREATE VIEW "БазаИндекс" AS
        SELECT "Код", "Вответ", "Тема", "Дата", "Автор" FROM "База")";
constexpr const char* downloadViewSql =
    R"(CREATE VIEW "БазаЗапрос" AS
        SELECT "Код", "Вответ", "Тема", "Дата", "Автор", "АвторMail", "Текст", "Картинка"
        FROM "База" ORDER BY "Код")";
constexpr const char* downloadInsertTriggerSql =
    R"(CREATE TRIGGER "БазаЗапрос_вставка" INSTEAD OF INSERT ON "БазаЗапрос"
        BEGIN
            INSERT INTO "База" ("Код", "Вответ", "Тема", "Дата", "Автор", "АвторMail",
                                "Текст", "Картинка")
            VALUES (NEW."Код", coalesce(NEW."Вответ", 0), NEW."Тема", NEW."Дата", NEW."Автор",
                    NEW."АвторMail", NEW."Текст", NEW."Картинка");
        END)";

constexpr const char* schemaSql[] = {
    // "Код" is the row id: unique, and the order the tree and the downloaders read in.
    R"(CREATE TABLE "База" (
        "Код" INTEGER PRIMARY KEY,
        "Вответ" INTEGER NOT NULL DEFAULT 0,
        "Тема" TEXT,
        "Дата" DATETIME,
        "Автор" TEXT,
        "АвторMail" TEXT,
        "Текст" LONGTEXT,
        "Картинка" TEXT))",
    // Serves the date condition of the tree query.
    R"(CREATE INDEX "База_Дата" ON "База" ("Дата"))",
    treeViewSql,
    downloadViewSql,
    downloadInsertTriggerSql,
};

// The search index: trigrams of "Тема" and "Текст", stored without positions.
// It only narrows the rows down; the search then tests each candidate itself, so
// a trigram that occurs in either field anywhere is all it has to answer for.
// The trigram tokenizer stops at a U+0000 in a text; rows holding one are listed
// in "БазаПоискНуль", and the search always tests them.
//
// Removing a row's postings means putting its texts through the tokenizer
// again, which costs a bulk deletion many times the deletion itself. So
// deleteRecords leaves them: it notes the deleted rows' texts in
// "БазаПоискОтложено" and their postings are removed later, a few after each
// added message or all at once (ApplyPendingIndexDeletes). Until then the
// postings only name rows that "База" no longer has, which the search drops.
// A removal ("delete" marker) hides every older posting of its row id, so the
// pending removal of a number has to be made before that number gets postings
// again: the insert and update triggers see to that. A delete by any other
// statement (the program's single deletion, another tool) removes the postings
// at once, so the file needs nothing of ours to stay right.
//
// Indexing a row is most of what storing it costs, so from form 5 on the
// triggers only note an added or changed row in "БазаПоискОжидает", and
// UpdateSearchIndex indexes the noted rows in batches (a download run every
// thousand rows and once a second). The search tests the waiting rows
// itself, as it tests those of "БазаПоискНуль", so its hits stay those of
// reading every row, whoever wrote the rows. A waiting row has no postings:
// deleting it or changing it again removes none, and a batch makes the
// pending removals of its numbers before it gives them postings.
constexpr const char* searchIndexTableSql =
    R"(CREATE VIRTUAL TABLE "БазаПоиск" USING fts5("Тема", "Текст", content='База',
        content_rowid='Код', tokenize='trigram', detail=none, columnsize=0))";
constexpr const char* nullRowsTableSql =
    R"(CREATE TABLE "БазаПоискНуль" ("Код" INTEGER PRIMARY KEY))";
// "Номер" orders the pending removals oldest first.
constexpr const char* pendingTableSql =
    R"(CREATE TABLE "БазаПоискОтложено" ("Номер" INTEGER PRIMARY KEY,
        "Код" INTEGER NOT NULL, "Тема" TEXT, "Текст" TEXT))";
constexpr const char* pendingIndexSql =
    R"(CREATE INDEX "БазаПоискОтложено_Код" ON "БазаПоискОтложено" ("Код"))";

// The rows waiting for the index (form 5).
constexpr const char* waitingTableSql =
    R"(CREATE TABLE "БазаПоискОжидает" ("Код" INTEGER PRIMARY KEY))";

constexpr const char* insertTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_вставка" AFTER INSERT ON "База"
        BEGIN
            INSERT OR IGNORE INTO "БазаПоискОжидает" ("Код") VALUES (NEW."Код");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)";
constexpr const char* deleteTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_удаление" AFTER DELETE ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            SELECT 'delete', OLD."Код", OLD."Тема", OLD."Текст"
            WHERE NOT EXISTS (SELECT 1 FROM "БазаПоискОжидает" WHERE "Код" = OLD."Код");
            DELETE FROM "БазаПоискОжидает" WHERE "Код" = OLD."Код";
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
        END)";
constexpr const char* updateTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_изменение" AFTER UPDATE OF "Код", "Тема", "Текст" ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            SELECT 'delete', OLD."Код", OLD."Тема", OLD."Текст"
            WHERE NOT EXISTS (SELECT 1 FROM "БазаПоискОжидает" WHERE "Код" = OLD."Код");
            DELETE FROM "БазаПоискОжидает" WHERE "Код" = OLD."Код";
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
            INSERT OR IGNORE INTO "БазаПоискОжидает" ("Код") VALUES (NEW."Код");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)";
// What stands in for the delete trigger inside a bulk deletion's transaction,
// which puts the usual one back before it commits.
constexpr const char* deferringDeleteTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_удаление" AFTER DELETE ON "База"
        BEGIN
            INSERT INTO "БазаПоискОтложено" ("Код", "Тема", "Текст")
            SELECT OLD."Код", OLD."Тема", OLD."Текст"
            WHERE NOT EXISTS (SELECT 1 FROM "БазаПоискОжидает" WHERE "Код" = OLD."Код");
            DELETE FROM "БазаПоискОжидает" WHERE "Код" = OLD."Код";
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
        END)";

constexpr const char* triggerSql[] = {insertTriggerSql, deleteTriggerSql, updateTriggerSql};

// The triggers of forms 2 to 4, which index every row as it is written and
// make a number's pending removal before its new postings; the step to form 5
// replaces them.
constexpr const char* pendingInsertTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_вставка" AFTER INSERT ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            SELECT 'delete', "Код", "Тема", "Текст" FROM "БазаПоискОтложено"
            WHERE "Код" = NEW."Код";
            DELETE FROM "БазаПоискОтложено" WHERE "Код" = NEW."Код";
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)";
constexpr const char* earlierDeleteTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_удаление" AFTER DELETE ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
        END)";
constexpr const char* pendingUpdateTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_изменение" AFTER UPDATE OF "Код", "Тема", "Текст" ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            SELECT 'delete', "Код", "Тема", "Текст" FROM "БазаПоискОтложено"
            WHERE "Код" = NEW."Код";
            DELETE FROM "БазаПоискОтложено" WHERE "Код" = NEW."Код";
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)";
constexpr const char* earlierDeferringDeleteTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_удаление" AFTER DELETE ON "База"
        BEGIN
            INSERT INTO "БазаПоискОтложено" ("Код", "Тема", "Текст")
            VALUES (OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
        END)";

constexpr const char* pendingTriggerSql[] = {pendingInsertTriggerSql, earlierDeleteTriggerSql,
                                             pendingUpdateTriggerSql};

// The insert and update triggers of indexes made before deferred removals
// (their delete trigger is that of forms 2 to 4); the step to form 2 replaces
// them.
constexpr const char* earlierInsertTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_вставка" AFTER INSERT ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)";
constexpr const char* earlierUpdateTriggerSql =
    R"(CREATE TRIGGER "БазаПоиск_изменение" AFTER UPDATE OF "Код", "Тема", "Текст" ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)";

// The archive's identity: one row, written when the archive is made (or into
// an older one when it is first opened for writing) and never changed, so
// that a journal left by another archive can be told from the file's own.
constexpr const char* identityTable = "БазаИдентификатор";
constexpr const char* identityTableSql =
    R"(CREATE TABLE "БазаИдентификатор" ("Идентификатор" TEXT NOT NULL))";

// The ledger: every number a download has asked the forum for, how its last
// try ended (the outcome's keyword, the HTTP status or 0), when, and how many
// runs have tried it. A number that failed to load is tried again by later
// automatic runs through it.
constexpr const char* ledgerTableSql =
    R"(CREATE TABLE IF NOT EXISTS "БазаЖурнал" (
        "Код" INTEGER PRIMARY KEY,
        "Исход" TEXT NOT NULL,
        "Статус" INTEGER NOT NULL DEFAULT 0,
        "Когда" TEXT NOT NULL,
        "Попыток" INTEGER NOT NULL DEFAULT 1))";

// The e-mail look-up by nick: "Автор" with its address beside it, so that
// the look-up seeks the stored spellings of a nick and reads their entries
// alone, nothing of the rows. Plain byte order, nothing of ours: any program
// can still write the file.
constexpr const char* authorIndex = "База_АвторMail";
constexpr const char* authorIndexSql =
    R"(CREATE INDEX IF NOT EXISTS "База_АвторMail" ON "База" ("Автор", "АвторMail"))";

constexpr const char* searchIndexSql[] = {
    searchIndexTableSql,
    nullRowsTableSql,
    pendingTableSql,
    pendingIndexSql,
    waitingTableSql,
    insertTriggerSql,
    deleteTriggerSql,
    updateTriggerSql,
    // Fill both from the rows already there (nothing in a new archive).
    R"(INSERT INTO "БазаПоиск" ("БазаПоиск") VALUES ('rebuild'))",
    R"(INSERT INTO "БазаПоискНуль" ("Код") SELECT "Код" FROM "База"
        WHERE instr("Тема", char(0)) OR instr("Текст", char(0)))",
};

constexpr const char* indexTable = "БазаПоиск";
constexpr const char* pendingTable = "БазаПоискОтложено";
constexpr const char* waitingTable = "БазаПоискОжидает";
constexpr const char* insertTrigger = "БазаПоиск_вставка";
constexpr const char* deleteTrigger = "БазаПоиск_удаление";
constexpr const char* updateTrigger = "БазаПоиск_изменение";

// Every object of the search index, with the kind sqlite_master gives it; the
// first five are all an index made before deferred removals has.
constexpr std::pair<const char*, const char*> searchIndexObjects[] = {
    {"table", indexTable},
    {"table", "БазаПоискНуль"},
    {"trigger", insertTrigger},
    {"trigger", deleteTrigger},
    {"trigger", updateTrigger},
    {"table", pendingTable},
    {"index", "БазаПоискОтложено_Код"},
    {"table", waitingTable},
};
constexpr std::size_t searchableObjects = 5;
// Then the two of pending removals (form 2 on), and the rows waiting (form 5 on).
constexpr std::size_t pendingObjects = 2;

void createSearchIndexObjects(SQLite::Database& db) {
    for (const char* sql : searchIndexSql)
        db.exec(sql);
}

void replaceDeleteTrigger(SQLite::Database& db, const char* sql) {
    db.exec(std::string("DROP TRIGGER \"") + deleteTrigger + "\"");
    db.exec(sql);
}

const QStringList recordColumns = {
    QStringLiteral("Код"),   QStringLiteral("Вответ"),   QStringLiteral("Тема"),
    QStringLiteral("Дата"),  QStringLiteral("Автор"),    QStringLiteral("АвторMail"),
    QStringLiteral("Текст"), QStringLiteral("Картинка"),
};

// Every view and trigger the program has ever written into an archive, by
// name. Their SQL is all that runs on its own when the program reads or
// writes an archive; anything else (a view that never ends, a trigger that
// writes elsewhere) came from another tool.
struct OwnDefinition {
    const char* type;
    const char* name;
    const char* sql;
};
constexpr OwnDefinition ownDefinitions[] = {
    {"view", "БазаИндекс", treeViewSql},
    {"view", "БазаЗапрос", downloadViewSql},
    {"trigger", "БазаЗапрос_вставка", downloadInsertTriggerSql},
    {"trigger", insertTrigger, insertTriggerSql},
    {"trigger", insertTrigger, pendingInsertTriggerSql},
    {"trigger", insertTrigger, earlierInsertTriggerSql},
    {"trigger", deleteTrigger, deleteTriggerSql},
    {"trigger", deleteTrigger, deferringDeleteTriggerSql},
    {"trigger", deleteTrigger, earlierDeleteTriggerSql},
    {"trigger", deleteTrigger, earlierDeferringDeleteTriggerSql},
    {"trigger", updateTrigger, updateTriggerSql},
    {"trigger", updateTrigger, pendingUpdateTriggerSql},
    {"trigger", updateTrigger, earlierUpdateTriggerSql},
};

// The statement with every run of white space made one space: the text
// sqlite_master keeps is the text the statement was written with.
QString normalisedSql(const QString& sql) {
    return sql.simplified();
}

struct RequiredObject {
    const char* name;
    const char* kindText; // for the error message
    bool mustBeTable;
    QStringList columns;
};

} // namespace

namespace {

// --- The numbered forms of an archive ---
//
// PRAGMA user_version holds the form a file has; 0 is a file made before
// forms were numbered, whose form is told from its objects (toldVersion).
//   1  "База", its date index, "БазаИндекс", "БазаЗапрос" and the trigger that
//      makes the latter take inserts; the search index, when the archive has
//      one ("БазаПоиск", its list of rows holding a U+0000 "БазаПоискНуль" and
//      three triggers), removes a row's postings at once.
//   2  Removals from the search index may wait: "БазаПоискОтложено" and the
//      triggers that make a number's pending removal before its new postings.
//   3  The archive's identity, "БазаИдентификатор".
//   4  The downloads' ledger, "БазаЖурнал".
//   5  The search index is brought up to date in batches: the triggers note
//      the rows written in "БазаПоискОжидает", which the search tests itself.
//   6  The e-mail look-up's index on "Автор" and "АвторMail", "База_АвторMail".
// The search index is not part of any form: an archive of every form may be
// made without it and have it added later, always in the form of its version.

// Whether the file holds every object of a search index (the first
// `searchableObjects` of searchIndexObjects), the two that hold pending
// removals and the table of rows waiting for it, by name and kind; one
// look-up in sqlite_master.
struct IndexObjects {
    bool searchable = false;
    bool pending = false;
    bool waiting = false;
};

// The rows of sqlite_master that name an object of the search index, with
// `columns`.
std::unique_ptr<SQLite::Statement> indexObjectRows(SQLite::Database& db, const char* columns) {
    std::string sql = std::string("SELECT ") + columns + " FROM sqlite_master WHERE name IN (?1";
    for (std::size_t i = 2; i <= std::size(searchIndexObjects); ++i)
        sql += ", ?" + std::to_string(i);
    auto s = std::make_unique<SQLite::Statement>(db, sql + ")");
    int index = 1;
    for (const auto& object : searchIndexObjects)
        s->bind(index++, object.second);
    return s;
}

IndexObjects indexObjectsOf(SQLite::Database& db) {
    const auto rows = indexObjectRows(db, "type, name");
    SQLite::Statement& s = *rows;
    std::size_t searchable = 0, pending = 0, waiting = 0;
    while (s.executeStep()) {
        const std::string type = s.getColumn(0).getString();
        const std::string name = s.getColumn(1).getString();
        for (std::size_t i = 0; i < std::size(searchIndexObjects); ++i)
            if (name == searchIndexObjects[i].second && type == searchIndexObjects[i].first)
                ++(i < searchableObjects                    ? searchable
                   : i < searchableObjects + pendingObjects ? pending
                                                            : waiting);
    }
    return {searchable == searchableObjects, pending == pendingObjects,
            waiting == std::size(searchIndexObjects) - searchableObjects - pendingObjects};
}

// The search index of a file made before forms were numbered, told the only
// way such a file can tell it: by the SQL of its objects.
SearchIndexForm unversionedIndexForm(SQLite::Database& db) {
    const auto rows = indexObjectRows(db, "type, name, sql");
    SQLite::Statement& s = *rows;
    std::size_t searchable = 0, deferring = 0;
    // Triggers that make the pending removals of a number before its new postings.
    int triggersMakingPendingRemovals = 0;
    const QString pendingName = QStringLiteral("\"%1\"").arg(QString::fromUtf8(pendingTable));
    while (s.executeStep()) {
        const std::string type = s.getColumn(0).getString();
        const std::string name = s.getColumn(1).getString();
        const QString text = QString::fromStdString(s.getColumn(2).getString());
        for (std::size_t i = 0; i < std::size(searchIndexObjects); ++i)
            if (name == searchIndexObjects[i].second && type == searchIndexObjects[i].first)
                if (i < searchableObjects + pendingObjects)
                    ++(i < searchableObjects ? searchable : deferring);
        // A table of that name made by someone else is not ours to query.
        if (name == indexTable && !text.contains(QLatin1String("trigram"), Qt::CaseInsensitive))
            return SearchIndexForm::None;
        if ((name == insertTrigger || name == updateTrigger) && type == "trigger" &&
            text.contains(pendingName))
            ++triggersMakingPendingRemovals;
    }
    if (searchable != searchableObjects)
        return SearchIndexForm::None;
    return deferring == pendingObjects && triggersMakingPendingRemovals == 2
               ? SearchIndexForm::Deferred
               : SearchIndexForm::Immediate;
}

// The form a file made before forms were numbered has: the first one whose
// change it lacks, less one. Such a file never holds anything of the forms
// after the identity.
int toldVersion(SQLite::Database& db, SearchIndexForm index) {
    if (index == SearchIndexForm::Immediate)
        return 1;
    return ArchiveIdentityOf(db).isEmpty() ? 2 : 3;
}

void storeVersion(SQLite::Database& db, int version) {
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

// The index's three triggers made anew from `sql`.
void replaceIndexTriggers(SQLite::Database& db, const char* const (&sql)[3]) {
    for (const char* trigger : {insertTrigger, deleteTrigger, updateTrigger})
        db.exec(std::string("DROP TRIGGER \"") + trigger + "\"");
    for (const char* statement : sql)
        db.exec(statement);
}

// Removals from the search index may wait (form 2). A table of pending
// removals beside triggers of the earlier form was left by an index made anew
// since (by a program that does not know the table): its rows name postings
// that are no longer there, so it is made anew as well.
bool deferIndexRemovals(SQLite::Database& db) {
    if (!indexObjectsOf(db).searchable)
        return false; // an archive without the index gets it in the current form
    db.exec(std::string("DROP TABLE IF EXISTS \"") + pendingTable + "\"");
    db.exec(pendingTableSql);
    db.exec(pendingIndexSql);
    replaceIndexTriggers(db, pendingTriggerSql);
    return false;
}

// The identity (form 3), when the file has none yet. It has to reach the file
// itself at once: a journal holding it beside a file without it would be
// refused as another archive's, together with everything written after it.
bool giveIdentity(SQLite::Database& db) {
    if (!ArchiveIdentityOf(db).isEmpty())
        return false;
    WriteArchiveIdentity(db);
    return true;
}

// The ledger (form 4).
bool addLedger(SQLite::Database& db) {
    db.exec(ledgerTableSql);
    return false;
}

// The search index brought up to date in batches (form 5): the table of rows
// waiting for it and the triggers that note rows there instead of indexing
// them. The index itself and its pending removals stay as they are.
bool batchIndexUpdates(SQLite::Database& db) {
    if (!indexObjectsOf(db).searchable)
        return false;
    db.exec(std::string("DROP TABLE IF EXISTS \"") + waitingTable + "\"");
    db.exec(waitingTableSql);
    replaceIndexTriggers(db, triggerSql);
    return false;
}

// The author index (form 6).
bool addAuthorIndex(SQLite::Database& db) {
    db.exec(authorIndexSql);
    return false;
}

// One change of the form. `apply` runs in the step's transaction, which also
// stores `version`, and tells whether what it wrote has to reach the file
// before the archive is used (the checkpoint after the commit); should that
// not be possible now, `takeBack` undoes it, in a transaction of its own, and
// the step is made at a later open. Every step leaves alone what is already
// in the form it makes, as a file of before the numbering may hold parts of
// later forms.
struct UpgradeStep {
    int version; // the form the step makes
    bool (*apply)(SQLite::Database&);
    void (*takeBack)(SQLite::Database&);
};

// Oldest first; a change of the form is one more entry here, and makes the
// form new archives are made in.
constexpr UpgradeStep upgradeSteps[] = {
    {2, deferIndexRemovals, nullptr}, {3, giveIdentity, DropArchiveIdentity},
    {4, addLedger, nullptr},          {5, batchIndexUpdates, nullptr},
    {6, addAuthorIndex, nullptr},
};

constexpr int currentVersion = upgradeSteps[std::size(upgradeSteps) - 1].version;

// Whether the whole journal has reached the file.
bool checkpointed(SQLite::Database& db) {
    try {
        SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        checkpoint.executeStep();
        const int frames = checkpoint.getColumn(1).getInt();
        return frames >= 0 && checkpoint.getColumn(2).getInt() == frames;
    } catch (const SQLite::Exception&) {
        return false;
    }
}

} // namespace

int CurrentArchiveVersion() {
    return currentVersion;
}

int StoredArchiveVersion(SQLite::Database& db) {
    return db.execAndGet("PRAGMA user_version").getInt();
}

ArchiveForm ArchiveFormOf(SQLite::Database& db) {
    ArchiveForm form;
    const int stored = StoredArchiveVersion(db);
    form.stored = stored;
    if (stored == 0) {
        form.index = unversionedIndexForm(db);
        form.version = toldVersion(db, form.index);
        return form;
    }
    form.version = stored;
    const IndexObjects objects = indexObjectsOf(db);
    if (objects.searchable)
        form.index = stored >= 5 && objects.pending && objects.waiting ? SearchIndexForm::Batched
                     : stored >= 2 && objects.pending                  ? SearchIndexForm::Deferred
                                                                       : SearchIndexForm::Immediate;
    return form;
}

int UpgradeArchive(SQLite::Database& db, int target) {
    for (;;) {
        SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Asked inside the transaction: another connection may have made a
        // step meanwhile.
        const int stored = StoredArchiveVersion(db);
        const int version = stored == 0 ? toldVersion(db, unversionedIndexForm(db)) : stored;
        const UpgradeStep* step = nullptr;
        for (const UpgradeStep& s : upgradeSteps)
            if (s.version > version && s.version <= target) {
                step = &s;
                break;
            }
        if (!step) {
            // A file of before the numbering that has the form it is to have
            // is only given its number.
            if (stored == 0 && version <= target) {
                storeVersion(db, version);
                t.commit();
            }
            return version;
        }
        const bool mustReachFile = step->apply(db);
        storeVersion(db, step->version);
        t.commit();
        if (mustReachFile && step->takeBack && !checkpointed(db)) {
            // Another connection keeps the journal from the file: the file is
            // left as it was, to be given the step at a later open.
            SQLite::Transaction back(db, SQLite::TransactionBehavior::IMMEDIATE);
            step->takeBack(db);
            storeVersion(db, stored);
            back.commit();
            return version;
        }
    }
}

void CreateArchiveSchema(SQLite::Database& db, bool withSearchIndex) {
    SQLite::Transaction t(db);
    // The first form, then what every later one adds to an archive without
    // the search index, which comes last in the current form.
    for (const char* sql : schemaSql)
        db.exec(sql);
    for (const UpgradeStep& step : upgradeSteps)
        step.apply(db);
    if (withSearchIndex)
        createSearchIndexObjects(db);
    storeVersion(db, currentVersion);
    t.commit();
}

SearchIndexForm SearchIndexFormOf(SQLite::Database& db) {
    return ArchiveFormOf(db).index;
}

bool HasSearchIndex(SQLite::Database& db) {
    return SearchIndexFormOf(db) != SearchIndexForm::None;
}

void BeginDeferredIndexDeletes(SQLite::Database& db, SearchIndexForm form) {
    replaceDeleteTrigger(db, form == SearchIndexForm::Batched ? deferringDeleteTriggerSql
                                                              : earlierDeferringDeleteTriggerSql);
}

void EndDeferredIndexDeletes(SQLite::Database& db, SearchIndexForm form) {
    replaceDeleteTrigger(db, form == SearchIndexForm::Batched ? deleteTriggerSql
                                                              : earlierDeleteTriggerSql);
}

SearchIndexUpdate UpdateSearchIndex(SQLite::Database& db, qint64 removalLimit) {
    SearchIndexUpdate update;
    SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
    const SearchIndexForm form = SearchIndexFormOf(db);
    if (form != SearchIndexForm::Deferred && form != SearchIndexForm::Batched)
        return update;
    const std::string index = std::string("\"") + indexTable + "\"";
    const std::string pending = std::string("\"") + pendingTable + "\"";
    const std::string waiting = std::string("\"") + waitingTable + "\"";
    const std::string removal = "INSERT INTO " + index + " (" + index +
                                ", rowid, \"Тема\", \"Текст\") SELECT 'delete', \"Код\", "
                                "\"Тема\", \"Текст\" FROM " +
                                pending;
    if (form == SearchIndexForm::Batched) {
        // The old postings of the numbers about to get new ones go first (a
        // removal would hide the new ones too).
        const std::string ofWaiting = " WHERE \"Код\" IN (SELECT \"Код\" FROM " + waiting + ")";
        db.exec(removal + ofWaiting + " ORDER BY \"Код\", \"Номер\"");
        update.removed += db.exec("DELETE FROM " + pending + ofWaiting);
    }
    if (removalLimit != 0) {
        // The oldest `removalLimit`, removed in ascending row id: the index then
        // adds the markers to one segment instead of starting a new one at
        // every step down.
        const std::string oldest =
            "SELECT \"Номер\" FROM " + pending + " ORDER BY \"Номер\" LIMIT ?1";
        SQLite::Statement apply(db,
                                removal + " WHERE \"Номер\" IN (" + oldest + ") ORDER BY \"Код\"");
        const auto count = static_cast<std::int64_t>(removalLimit < 0 ? -1 : removalLimit);
        apply.bind(1, count);
        apply.exec();
        SQLite::Statement remove(db,
                                 "DELETE FROM " + pending + " WHERE \"Номер\" IN (" + oldest + ")");
        remove.bind(1, count);
        update.removed += remove.exec();
    }
    if (form == SearchIndexForm::Batched) {
        db.exec("INSERT INTO " + index +
                " (rowid, \"Тема\", \"Текст\") SELECT b.\"Код\", b.\"Тема\", b.\"Текст\" "
                "FROM \"База\" b JOIN " +
                waiting + " w ON w.\"Код\" = b.\"Код\" ORDER BY b.\"Код\"");
        update.indexed = db.exec("DELETE FROM " + waiting);
    }
    t.commit();
    return update;
}

bool SearchIndexNeedsUpdate(SQLite::Database& db) {
    for (const char* table : {pendingTable, waitingTable}) {
        if (!db.tableExists(table))
            continue;
        if (db.execAndGet(std::string("SELECT EXISTS (SELECT 1 FROM \"") + table + "\")")
                .getInt() != 0)
            return true;
    }
    return false;
}

qint64 RowsWaitingForSearchIndex(SQLite::Database& db) {
    if (!db.tableExists(waitingTable))
        return 0;
    return db.execAndGet(std::string("SELECT count(*) FROM \"") + waitingTable + "\"").getInt64();
}

bool HasAuthorIndex(SQLite::Database& db) {
    // Ours by name, and on the columns it needs (another program may have
    // made an index of that name).
    SQLite::Statement s(db, "SELECT group_concat(name, ',') FROM "
                            "(SELECT name FROM pragma_index_info(?1) ORDER BY seqno)");
    s.bind(1, authorIndex);
    return s.executeStep() && s.getColumn(0).getString() == "Автор,АвторMail";
}

void CreateSearchIndex(SQLite::Database& db) {
    SQLite::Transaction t(db);
    // Whatever is left of an earlier index goes first: it may be out of step,
    // and removals pending for it have no postings to remove in the new one.
    for (const auto& object : searchIndexObjects) {
        const std::string name = std::string("\"") + object.second + "\"";
        db.exec(std::string("DROP ") + object.first + " IF EXISTS " + name);
    }
    createSearchIndexObjects(db);
    t.commit();
}

void CheckArchiveSchema(SQLite::Database& db) {
    // A later program's form may hold views and triggers this one cannot
    // tell from another tool's, and objects it would not keep in step.
    if (const int version = StoredArchiveVersion(db); version > currentVersion)
        throw ArchiveError(QStringLiteral("Архив записан более новой версией программы: формат "
                                          "архива %1, а эта версия знает форматы до %2. "
                                          "Откройте его более новой версией программы.")
                               .arg(version)
                               .arg(currentVersion));
    CheckOwnDefinitions(db);
    const RequiredObject required[] = {
        {"БазаЗапрос", "запрос", false, recordColumns},
        {"БазаИндекс", "запрос", false, recordColumns.mid(0, 5)},
        {"База", "таблица", true, recordColumns},
    };
    for (const auto& object : required) {
        SQLite::Statement kind(db, "SELECT type FROM sqlite_master WHERE name = ?1 "
                                   "AND type IN ('table', 'view')");
        kind.bind(1, object.name);
        const QString name = QString::fromUtf8(object.name);
        if (!kind.executeStep())
            throw ArchiveError(QStringLiteral("В файле нет объекта «%1» (%2)")
                                   .arg(name, QString::fromUtf8(object.kindText)));
        if (object.mustBeTable && kind.getColumn(0).getString() != "table")
            throw ArchiveError(QStringLiteral("«%1» в файле не таблица").arg(name));

        SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?1)");
        info.bind(1, object.name);
        QStringList present;
        while (info.executeStep())
            present << QString::fromStdString(info.getColumn(0).getString());
        for (const QString& column : object.columns)
            if (!present.contains(column, Qt::CaseInsensitive))
                throw ArchiveError(QStringLiteral("В «%1» нет поля «%2»").arg(name, column));
    }
    // Touch both ends of the message table, so a damaged file is refused now.
    db.exec("SELECT \"Код\" FROM \"База\" ORDER BY \"Код\" LIMIT 1");
    db.exec("SELECT \"Код\" FROM \"База\" ORDER BY \"Код\" DESC LIMIT 1");
}

QString ArchiveIdentityOf(SQLite::Database& db) {
    SQLite::Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    table.bind(1, identityTable);
    if (!table.executeStep())
        return {};
    SQLite::Statement s(db, std::string("SELECT \"Идентификатор\" FROM \"") + identityTable +
                                "\" ORDER BY rowid LIMIT 1");
    if (!s.executeStep())
        return {};
    return QString::fromStdString(s.getColumn(0).getString());
}

void WriteArchiveIdentity(SQLite::Database& db) {
    SQLite::Statement table(db, "SELECT 1 FROM sqlite_master WHERE name = ?1");
    table.bind(1, identityTable);
    if (!table.executeStep())
        db.exec(identityTableSql);
    SQLite::Statement insert(db, std::string("INSERT INTO \"") + identityTable +
                                     "\" (\"Идентификатор\") SELECT ?1 WHERE NOT EXISTS "
                                     "(SELECT 1 FROM \"" +
                                     identityTable + "\")");
    // 128 random bits from the system's source, as 32 hexadecimal digits.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    insert.bind(1, bytes.toHex().toStdString());
    insert.exec();
}

void DropArchiveIdentity(SQLite::Database& db) {
    db.exec(std::string("DROP TABLE IF EXISTS \"") + identityTable + "\"");
}

void CheckOwnDefinitions(SQLite::Database& db) {
    SQLite::Statement s(db, "SELECT type, name, sql FROM sqlite_master "
                            "WHERE type IN ('view', 'trigger') ORDER BY type, name");
    while (s.executeStep()) {
        const std::string type = s.getColumn(0).getString();
        const std::string name = s.getColumn(1).getString();
        const QString sql = normalisedSql(QString::fromStdString(s.getColumn(2).getString()));
        bool named = false;
        bool same = false;
        for (const OwnDefinition& own : ownDefinitions) {
            if (type != own.type || name != own.name)
                continue;
            named = true;
            same = same || sql == normalisedSql(QString::fromUtf8(own.sql));
        }
        if (same)
            continue;
        const QString what =
            type == "view" ? QStringLiteral("запрос (представление)") : QStringLiteral("триггер");
        const QString found =
            named ? QStringLiteral("%1 «%2» в нём не такой, каким его создаёт программа")
                  : QStringLiteral("в нём есть %1 «%2», которого программа не создаёт");
        throw ArchiveError(
            QStringLiteral("Архив изменён другой программой: %1. Чужие запросы и триггеры "
                           "программа не выполняет: такой мог бы работать без конца или менять "
                           "архив по-своему. Откройте копию архива, сделанную до изменения, или "
                           "удалите этот объект (либо верните ему прежний вид) той программой, "
                           "которой архив был изменён.")
                .arg(found.arg(what, QString::fromStdString(name))));
    }
}

void CheckMessageNumbers(SQLite::Database& db) {
    for (const char* sql :
         {"SELECT max(\"Код\") FROM \"База\"", "SELECT min(\"Код\") FROM \"База\""}) {
        SQLite::Statement s(db, sql);
        s.executeStep();
        const SQLite::Column number = s.getColumn(0);
        if (number.isNull())
            return; // no rows
        if (!number.isInteger())
            throw ArchiveError(QStringLiteral("В поле «Код» архива есть значение «%1», а не "
                                              "целое число")
                                   .arg(QString::fromStdString(number.getString())));
        if (!MessageNumberFits(number.getInt64()))
            throw ArchiveError(MessageNumberOutOfRange(number.getInt64()));
    }
}

bool MessageNumberFits(qint64 number) {
    return number > ReplyOutOfRange && number <= std::numeric_limits<qint32>::max();
}

QString MessageNumberOutOfRange(qint64 number) {
    return QStringLiteral("В поле «Код» архива есть номер %1, а программа работает только с "
                          "номерами от %2 до %3")
        .arg(number)
        .arg(qint64(ReplyOutOfRange) + 1)
        .arg(std::numeric_limits<qint32>::max());
}

ArchiveField::Kind FieldKindOfDeclaredType(const char* declaredType) {
    const QString t = QString::fromUtf8(declaredType ? declaredType : "").toUpper();
    if (t.contains(QStringLiteral("INT")))
        return ArchiveField::Kind::Integer;
    if (t.contains(QStringLiteral("DATE")) || t.contains(QStringLiteral("TIME")))
        return ArchiveField::Kind::Date;
    return ArchiveField::Kind::Text;
}

} // namespace quellary
