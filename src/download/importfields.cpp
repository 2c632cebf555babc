/*
 * Converts numbers and dates between page text and the forms the archive, the download list and
 * the event log use. Input that does not read gives no value rather than a guess, and the date
 * formatters that accept a missing date write a fixed zero date for it.
 */
#include "download/importfields.h"

#include "archive/record.h"
#include "text/number.h"

#include <QStringList>
#include <limits>

namespace quellary {

namespace {

// The value of minDigits..maxDigits ASCII digits, or -1 for anything else.
int DigitsValue(QStringView s, qsizetype minDigits, qsizetype maxDigits) {
    if (s.size() < minDigits || s.size() > maxDigits)
        return -1;
    int value = 0;
    for (const QChar c : s) {
        // Compared with '0' and '9' directly, since QChar::isDigit would also accept digits of
        // other scripts.
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

std::optional<qint32> ReadInt32(const QString& text) {
    const std::int64_t v = ReadWholeNumber(text);
    // Checked while still 64 bits wide: 2147483647 passes, 2147483648 gives nothing instead of
    // wrapping in the cast.
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(v);
}

QString FiveDigits(qint64 n) {
    // Unsigned, so that the magnitude of the smallest 64-bit value fits too.
    const quint64 magnitude = n < 0 ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n);
    const QString digits = QStringLiteral("%1").arg(magnitude, 5, 10, QLatin1Char('0'));
    // The sign is added after padding; inside the field it would take one of the five places, and
    // -42 would lose a zero.
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

std::optional<QDate> ParseMessageDate(const QString& text) {
    const QList<QStringView> parts = QStringView(text).split(u'-');
    if (parts.size() != 3)
        return std::nullopt;
    int year = -1;
    if (parts[0].size() == 4) {
        year = DigitsValue(parts[0], 4, 4);
        // Catches both the -1 of a non-digit and years such as "0099".
        if (year < 100)
            return std::nullopt;
    } else {
        year = DigitsValue(parts[0], 2, 2);
        if (year < 0)
            return std::nullopt;
        year += year < 30 ? 2000 : 1900;
    }
    const int month = DigitsValue(parts[1], 1, 2);
    const int day = DigitsValue(parts[2], 1, 2);
    // A -1 from DigitsValue also makes the date invalid, so month and day need no check of their
    // own. "24-2-29" passes as 2024 is a leap year; "23-2-29" does not.
    const QDate date(year, month, day); // invalid for a month or day out of range
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString ArchiveDateText(const std::optional<QDate>& date) {
    if (!date)
        return ZeroArchiveDate;
    return date->toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

QString RowDateText(const QDate& date) {
    return date.toString(QStringLiteral("dd.MM.yy"));
}

QString LogDateText(const std::optional<QDate>& date) {
    return date ? date->toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("30.12.1899");
}

} // namespace quellary
