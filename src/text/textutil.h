#pragma once
// Stateless string helpers shared by the page parsers, the record assembly and
// the open-archive dialog. Every function takes its inputs by value semantics
// (nothing passed in is changed) and returns a new string.

#include <QString>
#include <QStringView>

#include <span>

namespace quellary {

// One step of a chain of replacements: every `from` (not empty, no surrogates)
// becomes `to`.
struct Replacement {
    QStringView from;
    QStringView to;
};

// `text` after each step of `chain` in turn has replaced every `from` in what the
// steps before it gave: left to right, each match starting after the previous one,
// the inserted `to` never searched again by its own step (later steps do see it).
// That is what the same series of QString::replace calls gives, done in one pass
// whose time grows with the length of the text alone.
QString ReplaceInOrder(QStringView text, std::span<const Replacement> chain,
                       Qt::CaseSensitivity cs);

// Every `from` replaced by `to`: ReplaceInOrder with that one step.
QString ReplaceEvery(QStringView text, QStringView from, QStringView to, Qt::CaseSensitivity cs);

// The piece of `text` between the first `start` and the first `end` after it
// (markers match case-insensitively). Empty when `start` is missing; the whole
// rest when `end` is missing.
QString GetBetween(const QString& text, const QString& start, const QString& end);

// GetBetween as a view into `text`: a piece cut out of a piece without copying.
QStringView BetweenView(QStringView text, QStringView start, QStringView end);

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

// Re-maps the Cyrillic letters of KOI8-R between the KOI8-R and Windows-1251 code
// orders. KoiToWin turns the character whose Windows-1251 code is x into the letter
// whose KOI8-R code is x (repairing KOI8-R text read as Windows-1251): the 64 letters
// C0..FF, and 'Ј' (A3) and 'і' (B3) into 'ё' and 'Ё'. So that the two stay
// inverse to each other on every text, 'ё' and 'Ё' also become 'Ј' and 'і'.
// WinToKoi is the reverse mapping.
QString KoiToWin(const QString& text);
QString WinToKoi(const QString& text);

// `text` as a piece of an address in KOI8-R: the letters and digits of ASCII
// and "-._~" stay as they are, every other character is written as "%XX" for each of
// its KOI8-R bytes, or, outside KOI8-R, for each of its UTF-8 bytes (a lone
// surrogate as U+FFFD). Nothing from `text` can end the path or start a query.
QString UrlEncodeKoi(const QString& text);

} // namespace quellary
