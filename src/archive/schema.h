#pragma once
// The objects an archive file holds, how a new one is made, and how an
// existing file is checked before it is accepted.

#include "archive/archive.h"

namespace SQLite {
class Database;
}

namespace quellary {

// The form of an archive is a number, PRAGMA user_version: 0 for a file made
// before forms were numbered, then one more for each change of the form (the
// list is in schema.cpp). A writable open brings a file of an earlier form to
// the current one, a step at a time; a read-only one reads it as it is.
int CurrentArchiveVersion();
// The number the file holds (0 for a file made before the numbering).
int StoredArchiveVersion(SQLite::Database& db);

// Which search index the file holds: none; one of form 1 (searched alike,
// but every deletion removes postings at once); one of forms 2 to 4, with
// "БазаПоискОтложено" and triggers that make its pending removals; or one of
// form 5 on, whose triggers note the rows written in "БазаПоискОжидает" for
// UpdateSearchIndex to index.
enum class SearchIndexForm { None, Immediate, Deferred, Batched };

struct ArchiveForm {
    // The stored number; for a file made before the numbering, the form its
    // objects show (told by their SQL, as nothing else tells it there).
    int version = 0;
    int stored = 0; // the number the file holds
    SearchIndexForm index = SearchIndexForm::None;
};
// A read of the header and one look-up in sqlite_master.
ArchiveForm ArchiveFormOf(SQLite::Database& db);
SearchIndexForm SearchIndexFormOf(SQLite::Database& db);

// Whether the file holds a search index of either form ("БазаПоиск",
// "БазаПоискНуль" and the triggers that keep them in step with "База").
bool HasSearchIndex(SQLite::Database& db);

// Makes the steps from the file's form up to `target`, each in one
// transaction that also stores its number; a file made before the numbering
// is first told its form, and only given its number when it has the form
// asked for already. Returns the form reached. Throws SQLite::Exception when
// a step fails (a lock, say): the steps before it stay made, the failing
// one leaves the file as it was. A step whose writing has to reach the file
// at once (the identity) and cannot now is taken back, and the form before
// it returned. A file of a later form is left alone.
int UpgradeArchive(SQLite::Database& db, int target = CurrentArchiveVersion());

// Creates "База", its date index, the views "БазаИндекс" and "БазаЗапрос", the
// trigger that makes "БазаЗапрос" take inserts, what each later form adds and
// the search index, in one transaction, numbered as the current form.
void CreateArchiveSchema(SQLite::Database& db, bool withSearchIndex = true);

// Inside a transaction on a file whose index is `form` (Deferred or Batched):
// between the two, deleting a row from "База" notes its texts in
// "БазаПоискОтложено" instead of removing its postings. The transaction must
// not commit in between.
void BeginDeferredIndexDeletes(SQLite::Database& db, SearchIndexForm form);
void EndDeferredIndexDeletes(SQLite::Database& db, SearchIndexForm form);

// One batch of the search index's upkeep, in a transaction of its own: the
// pending removals of the numbers waiting, then the oldest `removalLimit`
// other ones (all of them for a negative limit), then the postings of every
// row waiting. Nothing when the file has no index of form 2 on.
SearchIndexUpdate UpdateSearchIndex(SQLite::Database& db, qint64 removalLimit);
// Whether a removal is pending or a row waits; reads without a transaction of
// its own.
bool SearchIndexNeedsUpdate(SQLite::Database& db);
qint64 RowsWaitingForSearchIndex(SQLite::Database& db);

// Whether the file holds the author index of the e-mail look-up (form 6 on).
bool HasAuthorIndex(SQLite::Database& db);

// Adds the search index to an archive made without it and fills it from "База",
// in one transaction; an index already there is made anew.
void CreateSearchIndex(SQLite::Database& db);

// The archive's identity, 32 hexadecimal digits in the table "БазаИдентификатор",
// written when the archive is made and never changed; empty in an archive made
// before identities (WriteArchiveIdentity adds one when it is first opened for
// writing). It tells a journal left by another archive from the file's own.
QString ArchiveIdentityOf(SQLite::Database& db);
// Gives a file without an identity a new random one; nothing when it has one.
// In the caller's transaction, if any.
void WriteArchiveIdentity(SQLite::Database& db);
// Takes the identity away again (see UpgradeArchive).
void DropArchiveIdentity(SQLite::Database& db);

// Throws ArchiveError, naming the object, when the file holds a view or a
// trigger that is not one of the program's own definitions (by name and SQL,
// white space aside): such SQL runs whenever the program reads or writes the
// archive, and another tool's might never end. Tables and indexes are
// accepted: their expressions hold no query and so always end.
void CheckOwnDefinitions(SQLite::Database& db);

// Throws ArchiveError for a file of a later form than CurrentArchiveVersion,
// and unless "База" is a table and "БазаИндекс" and "БазаЗапрос" are views (or
// tables), each with the columns the program reads from it, and the file
// passes CheckOwnDefinitions.
void CheckArchiveSchema(SQLite::Database& db);

// Throws ArchiveError when a "Код" of "База" is not a whole number or lies
// outside what the program reads as a message number (MessageNumberFits); the
// smallest and the largest are looked up, which the row id serves at once.
void CheckMessageNumbers(SQLite::Database& db);

// Whether a stored "Код" can be read as a message number: 32 bits, and not the
// one value that stands for a reply to a number beyond them (ReplyOutOfRange).
bool MessageNumberFits(qint64 number);
QString MessageNumberOutOfRange(qint64 number);

// Integer for INTEGER-like types, Date for DATE/TIME types, Text otherwise.
ArchiveField::Kind FieldKindOfDeclaredType(const char* declaredType);

} // namespace quellary
