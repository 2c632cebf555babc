#pragma once
// Helpers the importers share: message numbers read into 32 bits, the row's
// number column, and the message date in its three written forms.

#include <QDate>
#include <QString>
#include <optional>

namespace quellary {

// The number read from `text` by the common rule (leading number, rounded half
// to even, 0 when there is none); nothing when it does not fit 32 bits.
std::optional<qint32> ReadInt32(const QString& text);

// `n` in at least five digits with leading zeros ("00042"; "-00042" below zero).
QString FiveDigits(qint64 n);

// The date of a "year-month-day" text, the form the page parsers build from the
// page's date. Accepted: exactly Y-M-D with '-' between and nothing around,
// where Y is four digits (0100..9999) or two digits (00..29 read as 2000..2029,
// 30..99 as 1930..1999), M one or two digits 1..12 and D one or two digits that
// name a day of that month (leap years counted). Anything else reads as no date.
std::optional<QDate> ParseMessageDate(const QString& text);

// "Дата" as stored: the date at midnight, "yyyy-mm-dd 00:00:00"; ZeroArchiveDate
// when there is no date. Formatted directly, since local midnight does not exist
// on the days some zones move their clocks at midnight.
QString ArchiveDateText(const std::optional<QDate>& date);

// The date in the download list's "Дата" column: "dd.mm.yy".
QString RowDateText(const QDate& date);

// The date in the event log: "dd.mm.yyyy"; the zero date (30.12.1899) when there is none.
QString LogDateText(const std::optional<QDate>& date);

} // namespace quellary
