#include "archive/schema.h"

#include <QString>
#include <QStringList>
#include <SQLiteCpp/SQLiteCpp.h>

#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace quellary {

namespace {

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
    R"(CREATE VIEW "БазаИндекс" AS
        SELECT "Код", "Вответ", "Тема", "Дата", "Автор" FROM "База")",
    R"(CREATE VIEW "БазаЗапрос" AS
        SELECT "Код", "Вответ", "Тема", "Дата", "Автор", "АвторMail", "Текст", "Картинка"
        FROM "База" ORDER BY "Код")",
    R"(CREATE TRIGGER "БазаЗапрос_вставка" INSTEAD OF INSERT ON "БазаЗапрос"
        BEGIN
            INSERT INTO "База" ("Код", "Вответ", "Тема", "Дата", "Автор", "АвторMail",
                                "Текст", "Картинка")
            VALUES (NEW."Код", coalesce(NEW."Вответ", 0), NEW."Тема", NEW."Дата", NEW."Автор",
                    NEW."АвторMail", NEW."Текст", NEW."Картинка");
        END)",
};

// The search index: trigrams of "Тема" and "Текст", stored without positions.
// It only narrows the rows down; the search then tests each candidate itself, so
// a trigram that occurs in either field anywhere is all it has to answer for.
// The trigram tokenizer stops at a U+0000 in a text; rows holding one are listed
// in "БазаПоискНуль", and the search always tests them.
constexpr const char* searchIndexSql[] = {
    R"(CREATE VIRTUAL TABLE "БазаПоиск" USING fts5("Тема", "Текст", content='База',
        content_rowid='Код', tokenize='trigram', detail=none, columnsize=0))",
    R"(CREATE TABLE "БазаПоискНуль" ("Код" INTEGER PRIMARY KEY))",
    R"(CREATE TRIGGER "БазаПоиск_вставка" AFTER INSERT ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)",
    R"(CREATE TRIGGER "БазаПоиск_удаление" AFTER DELETE ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
        END)",
    R"(CREATE TRIGGER "БазаПоиск_изменение" AFTER UPDATE OF "Код", "Тема", "Текст" ON "База"
        BEGIN
            INSERT INTO "БазаПоиск" ("БазаПоиск", rowid, "Тема", "Текст")
            VALUES ('delete', OLD."Код", OLD."Тема", OLD."Текст");
            DELETE FROM "БазаПоискНуль" WHERE "Код" = OLD."Код";
            INSERT INTO "БазаПоиск" (rowid, "Тема", "Текст")
            VALUES (NEW."Код", NEW."Тема", NEW."Текст");
            INSERT INTO "БазаПоискНуль" ("Код") SELECT NEW."Код"
            WHERE instr(NEW."Тема", char(0)) OR instr(NEW."Текст", char(0));
        END)",
    // Fill both from the rows already there (nothing in a new archive).
    R"(INSERT INTO "БазаПоиск" ("БазаПоиск") VALUES ('rebuild'))",
    R"(INSERT INTO "БазаПоискНуль" ("Код") SELECT "Код" FROM "База"
        WHERE instr("Тема", char(0)) OR instr("Текст", char(0)))",
};

// Every object of the search index, with the kind sqlite_master gives it.
constexpr std::pair<const char*, const char*> searchIndexObjects[] = {
    {"table", "БазаПоиск"},
    {"table", "БазаПоискНуль"},
    {"trigger", "БазаПоиск_вставка"},
    {"trigger", "БазаПоиск_удаление"},
    {"trigger", "БазаПоиск_изменение"},
};

void createSearchIndexObjects(SQLite::Database& db) {
    for (const char* sql : searchIndexSql)
        db.exec(sql);
}

const QStringList recordColumns = {
    QStringLiteral("Код"),   QStringLiteral("Вответ"),   QStringLiteral("Тема"),
    QStringLiteral("Дата"),  QStringLiteral("Автор"),    QStringLiteral("АвторMail"),
    QStringLiteral("Текст"), QStringLiteral("Картинка"),
};

struct RequiredObject {
    const char* name;
    const char* kindText; // for the error message
    bool mustBeTable;
    QStringList columns;
};

} // namespace

void CreateArchiveSchema(SQLite::Database& db, bool withSearchIndex) {
    SQLite::Transaction t(db);
    for (const char* sql : schemaSql)
        db.exec(sql);
    if (withSearchIndex)
        createSearchIndexObjects(db);
    t.commit();
}

bool HasSearchIndex(SQLite::Database& db) {
    SQLite::Statement s(db, "SELECT type, name, sql FROM sqlite_master WHERE name IN "
                            "(?1, ?2, ?3, ?4, ?5)");
    int index = 1;
    for (const auto& object : searchIndexObjects)
        s.bind(index++, object.second);
    std::size_t found = 0;
    while (s.executeStep()) {
        const std::string type = s.getColumn(0).getString();
        const std::string name = s.getColumn(1).getString();
        for (const auto& object : searchIndexObjects)
            if (name == object.second && type == object.first)
                ++found;
        // A table of that name made by someone else is not ours to query.
        if (name == searchIndexObjects[0].second &&
            !QString::fromStdString(s.getColumn(2).getString())
                 .contains(QLatin1String("trigram"), Qt::CaseInsensitive))
            return false;
    }
    return found == std::size(searchIndexObjects);
}

void CreateSearchIndex(SQLite::Database& db) {
    SQLite::Transaction t(db);
    // Whatever is left of an earlier index goes first: it may be out of step.
    for (const auto& object : searchIndexObjects) {
        const std::string name = std::string("\"") + object.second + "\"";
        db.exec(std::string("DROP ") + object.first + " IF EXISTS " + name);
    }
    createSearchIndexObjects(db);
    t.commit();
}

void CheckArchiveSchema(SQLite::Database& db) {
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
