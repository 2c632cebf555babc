#pragma once
// Stateless string helpers shared by the page parsers, the record assembly and
// the open-archive dialog. Every function takes its inputs by value semantics
// (nothing passed in is changed) and returns a new string.

#include <QString>

namespace quellary {

// The piece of `text` between the first `start` and the first `end` after it
// (markers match case-insensitively). Empty when `start` is missing; the whole
// rest when `end` is missing.
QString GetBetween(const QString& text, const QString& start, const QString& end);

// Like GetBetween, but trims spaces from the piece when `end` was found.
QString GetBetweenTrim(const QString& text, const QString& start, const QString& end);

// "01".."12" from a Russian or English month name anywhere in `text`; "01" when none.
QString MonthNumber(const QString& text);

// Decodes the fifteen entities the forums use, in their fixed order, one pass.
QString DecodeEntities(const QString& text);

// Removes every "<...>" pair: from each "<" to the first ">" after it. A "<"
// without a later ">" ends the stripping and stays with the rest of the text.
QString StripTags(const QString& text);

// Removes leading and trailing spaces (U+0020) only: TABs, line breaks and
// no-break spaces stay.
QString TrimSpaces(const QString& text);

// Removes leading / trailing spaces, TABs, CRs and LFs in any mixture.
QString LTrimWhite(const QString& text);
QString RTrimWhite(const QString& text);

// Trims spaces and reduces every run of spaces to one; optionally TABs become spaces first.
QString CompactSpaces(const QString& text, bool tabsToSpaces);

// Replaces each character of `fromSet` by its partner in `toSet` (deleted when
// `toSet` is empty; a short `toSet` is padded with its last character, a long one
// cut). A character repeated in `fromSet` maps by its first occurrence; ignoring
// case, the partner is written as it stands in `toSet`.
QString ReplaceChars(const QString& text, const QString& fromSet, const QString& toSet,
                     bool caseSensitive);

// Re-maps Cyrillic letters between the Windows-1251 and KOI8-R code orders.
QString KoiToWin(const QString& text);
QString WinToKoi(const QString& text);

// Percent-encodes every Cyrillic letter of the 64-letter alphabets with its KOI8-R code.
QString UrlEncodeKoi(const QString& text);

} // namespace quellary
