#pragma once
// Windows-1251 bytes to text and back, for pages, forum.ini, forum.log and
// exported files.

#include <QByteArray>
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

} // namespace quellary
