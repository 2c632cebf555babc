#pragma once
// The message record: one row of "База".

#include <QDateTime>
#include <QString>

namespace quellary {

struct MessageRecord {
    qint32 number = 0;  // "Код": the forum's message number, 1..9999999
    qint32 replyTo = 0; // "Вответ": the parent's number; 0 starts a thread
    QString subject;    // "Тема"
    QString date;       // "Дата" as "yyyy-mm-dd hh:mm:ss" local time
    QString author;     // "Автор"
    QString authorMail; // "АвторMail"
    QString text;       // "Текст"
    QString picture;    // "Картинка"
    // A null QString (as opposed to an empty one) is stored as "no value".
};

// The engine's zero date, stored for a page whose date could not be read.
inline const QString ZeroArchiveDate = QStringLiteral("1899-12-30 00:00:00");

// Archive date text <-> local date and time.
QString FormatArchiveDate(const QDateTime& dateTime);
// An invalid QDateTime for a text that is not "yyyy-mm-dd hh:mm:ss" (a missing
// time of day reads as midnight).
QDateTime ParseArchiveDate(const QString& text);

} // namespace quellary
