#include "archive/schema.h"

#include <QString>
#include <QStringList>
#include <SQLiteCpp/SQLiteCpp.h>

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

void CreateArchiveSchema(SQLite::Database& db) {
    SQLite::Transaction t(db);
    for (const char* sql : schemaSql)
        db.exec(sql);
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

ArchiveField::Kind FieldKindOfDeclaredType(const char* declaredType) {
    const QString t = QString::fromUtf8(declaredType ? declaredType : "").toUpper();
    if (t.contains(QStringLiteral("INT")))
        return ArchiveField::Kind::Integer;
    if (t.contains(QStringLiteral("DATE")) || t.contains(QStringLiteral("TIME")))
        return ArchiveField::Kind::Date;
    return ArchiveField::Kind::Text;
}

} // namespace quellary
