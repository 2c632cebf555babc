/*
 * Converts archive dates between text and QDateTime, to whole seconds.
 */
#include "archive/record.h"

#include "text/textutil.h"

namespace quellary {

QString FormatArchiveDate(const QDateTime& dateTime) {
    return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime ParseArchiveDate(const QString& text) {
    const QString t = TrimSpaces(text);
    QDateTime d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // "2004-05-01" fails the first pattern and becomes midnight; text failing both stays invalid.
    if (!d.isValid())
        d = QDateTime(QDate::fromString(t, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return d;
}

} // namespace quellary
