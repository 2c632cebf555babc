#pragma once
// Reading a number from typed or fetched text, the one rule every caller uses:
// spaces, TABs and line feeds are ignored wherever they stand; from the start an
// optional sign, digits, at most one decimal point and an optional exponent are
// read; the first other character ends the number; no number gives 0.

#include <QString>
#include <cstdint>
#include <optional>

namespace quellary {

// The numeric value of the leading number of `text` (0 when there is none). The
// exponent may be written E or D in either case; values beyond the range of double
// give the largest finite double of that sign.
double ReadNumber(const QString& text);

// Rounds to the nearest whole number, a half to the even neighbour.
double RoundHalfEven(double value);

// ReadNumber rounded half to even, as a 64-bit integer (saturated at the range ends).
std::int64_t ReadWholeNumber(const QString& text);

// ReadWholeNumber when it fits a signed 16-bit integer, nothing otherwise.
std::optional<std::int16_t> ReadInt16(const QString& text);

// True when `text` holds a number and nothing else but the ignored white space
// (the strict form used for integer keys of forum.ini). A fraction counts as a
// number; rounding is the caller's business. A CR is not ignored here either.
bool IsWholeNumberText(const QString& text);

// The numeric value of the leading number written back as text: "5 дней"
// gives "5", "1.5" stays "1.5", no number gives "0".
QString NumberText(const QString& text);

} // namespace quellary
