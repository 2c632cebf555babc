#pragma once
// A record's row as the archive export reads it: the fields every format
// writes, found by their column names once.

#include "archive/archive.h"

#include <optional>
#include <string_view>

namespace quellary::exporting {

// One row with the record's fields; nothing for a field without a value.
struct Row {
    qint32 number = 0;
    qint64 replyTo = 0;
    std::optional<std::string_view> subject, date, author, email, text, picture;
};

class RowColumns {
public:
    explicit RowColumns(const RecordRowReader& r)
        : number_(r.column(QStringLiteral("Код"))), replyTo_(r.column(QStringLiteral("Вответ"))),
          subject_(r.column(QStringLiteral("Тема"))), date_(r.column(QStringLiteral("Дата"))),
          author_(r.column(QStringLiteral("Автор"))), email_(r.column(QStringLiteral("АвторMail"))),
          text_(r.column(QStringLiteral("Текст"))), picture_(r.column(QStringLiteral("Картинка"))) {
    }

    Row read(const RecordRowReader& r) const {
        Row row;
        row.number = qint32(r.integer(number_));
        row.replyTo = replyTo_ < 0 ? 0 : r.integer(replyTo_);
        row.subject = field(r, subject_);
        row.date = field(r, date_);
        row.author = field(r, author_);
        row.email = field(r, email_);
        row.text = field(r, text_);
        row.picture = field(r, picture_);
        return row;
    }

private:
    static std::optional<std::string_view> field(const RecordRowReader& r, int column) {
        if (column < 0 || r.isNull(column))
            return std::nullopt;
        return r.text(column);
    }
    int number_, replyTo_, subject_, date_, author_, email_, text_, picture_;
};

} // namespace quellary::exporting
