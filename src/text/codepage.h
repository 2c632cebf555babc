#pragma once
// Windows-1251 bytes to text and back, for pages, forum.ini, forum.log and
// exported files; KOI8-R bytes to text; and the decoding of a fetched page by the
// charset it declares.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quellary {

// The code page a forum writes its pages in when a page declares none.
enum class PageCodePage { Windows1251, Koi8r };

// Every byte maps to one character; the one unassigned byte (0x98) maps to U+FFFD.
QString FromCp1251(const QByteArray& bytes);

// Characters that Windows-1251 cannot encode become '?'.
QByteArray ToCp1251(const QString& text);

// True when `c` has a Windows-1251 byte.
bool IsCp1251Encodable(QChar c);

// Every byte maps to one character of KOI8-R: the letters (ё and Ё included), the
// box-drawing and other signs of 0x80..0xBF.
QString FromKoi8r(const QByteArray& bytes);

// The charset parameter of a Content-Type value ("text/html; charset=KOI8-R"),
// unquoted and in lower case; empty when there is none or it is no charset name.
QString CharsetFromContentType(QByteArrayView contentType);

// The charset a page names in a <meta charset="..."> or a <meta http-equiv=
// "Content-Type" content="...; charset=..."> within its first MetaScanBytes bytes
// (comments skipped), in lower case; empty when none.
inline constexpr qsizetype MetaScanBytes = 4096;
QString CharsetFromMeta(QByteArrayView body);

// The text of a fetched page. The charset of the Content-Type header, else the one
// of a <meta> near the top of the body, decides when it names a code page we can
// decode; otherwise (none declared, or an unknown or refused name) `fallback` does.
// Windows-1251 decodes as FromCp1251, KOI8-R as FromKoi8r. `declared`, when given,
// gets the charset that decided, else the one declared first, else the empty text.
QString DecodePage(const QByteArray& body, QByteArrayView contentType, PageCodePage fallback,
                   QString* declared = nullptr);

} // namespace quellary
