#pragma once
// The pieces the configured forums' page parsers are built from: splitting,
// replacing, number texts, calendar dates with rollover and the clean-up of a
// cut-out text. A helper that cannot do its work throws ParseFailure; each
// parser catches it and gives the empty text for the field asked for.

#include "text/number.h"
#include "text/textutil.h"

#include <QString>
#include <QStringList>

namespace quellary::configured {

// Thrown where a parser cannot go on: a piece that does not exist, a part that
// is not a whole number, a date that cannot be formed.
struct ParseFailure {};

// `text` cut at every `separator` (exact match), empty pieces kept; the empty
// text gives no pieces at all.
QStringList SplitPieces(const QString& text, const QString& separator);

// Piece `index` of `pieces`; ParseFailure when there is no such piece.
const QString& PieceAt(const QStringList& pieces, qsizetype index);

// The piece after the last `separator` (the whole text when there is none);
// ParseFailure for the empty text, which has no pieces.
QString LastPiece(const QString& text, const QString& separator);

// Every `from` replaced by `to`, letter case ignored.
QString ReplaceAll(const QString& text, QStringView from, QStringView to);

// The steps of `chain` applied in turn, letter case ignored: what ReplaceAll once per
// step gives, in one pass.
QString ReplaceAllInOrder(QStringView text, std::span<const Replacement> chain);

// The value of the leading number of `text` rounded half to even, as a whole
// number for date arithmetic; ParseFailure when it is far beyond any date.
int WholeNumber(const QString& text);

// `text` converted to a whole number as a date part: a number and nothing else
// but white space, rounded half to even; ParseFailure for anything else.
int WholePart(const QString& text);

// The date of year `year`, month `month`, day `day` with rollover (month 13 is
// January of the next year, day 0 the last day of the month before); a year of
// 0..99 is read as 2000..2029 or 1930..1999. ParseFailure when the result lies
// outside the years 100..9999.
QString DateText(int year, int month, int day);

// Weekday of that same date, 1 = Sunday .. 7 = Saturday; ParseFailure as above.
int WeekdayOf(int year, int month, int day);

// Tags removed, entities decoded, then spaces, TABs, CRs and LFs trimmed at both ends.
QString CleanUp(const QString& text);

// One forum's way of cutting each field out of a page.
struct FieldCutters {
    using Cutter = QString (*)(const QString& page);
    Cutter subject, author, email, reply, date, text;
};

// The field named `field` ("Тема", "Автор", "АвторMail", "Вответ", "Дата",
// "Текст") cut out of `page`; the empty text for any other name and whenever
// the cutter fails.
QString CutField(const QString& page, const QString& field, const FieldCutters& cutters);

} // namespace quellary::configured
