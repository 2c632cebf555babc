#pragma once
// The objects an archive file holds, how a new one is made, and how an
// existing file is checked before it is accepted.

#include "archive/archive.h"

namespace SQLite {
class Database;
}

namespace quellary {

// Creates "База", its date index, the views "БазаИндекс" and "БазаЗапрос" and
// the trigger that makes "БазаЗапрос" take inserts, in one transaction.
void CreateArchiveSchema(SQLite::Database& db);

// Throws ArchiveError unless "База" is a table and "БазаИндекс" and "БазаЗапрос"
// are views (or tables), each with the columns the program reads from it.
void CheckArchiveSchema(SQLite::Database& db);

// Integer for INTEGER-like types, Date for DATE/TIME types, Text otherwise.
ArchiveField::Kind FieldKindOfDeclaredType(const char* declaredType);

} // namespace quellary
