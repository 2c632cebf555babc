#pragma once
// An INI file read and written with the semantics of the platform's
// private-profile functions: case-insensitive section and key names (Latin and
// Cyrillic). Lines end in CR LF, LF or a lone CR.
//
// Code page: Windows-1251, or UTF-8 for a file that starts with the UTF-8 mark
// (which is skipped and kept) or that is well-formed UTF-8 with non-ASCII text
// in it. What is written goes in the file's own code page; a new file is
// Windows-1251.
//
// Reading: the first matching section and the first matching key in it count.
// Names and values are trimmed of spaces and TABs; one pair of matching double
// or single quotes around a value is removed; a value ends at its first NUL and
// is cut to 254 characters. Lines starting with ';' are comments, lines without
// '=' are no keys, and "[name" without ']' is an ordinary line.
//
// Writing: CR and LF of the value become spaces. An existing key's line is
// replaced in place; a missing key goes after the last non-blank line of its
// section; a missing section is appended at the end of the file. Added lines
// end like the file's first line (CR LF in a new file). The new content
// replaces the file through a temporary file and a rename, so the file is
// never left half-written. Every access looks at the file anew: a read is
// served from the content read last only while the file is unchanged on disk.
//
// Only a regular file of at most MaxFileSize bytes is read (through a link as
// well). Anything else in its place (a FIFO, a device, a folder, a file larger
// than any forum list) reads as a missing file and is never written over;
// refusal() tells the user why.

#include <QString>

namespace quellary {

class IniFile {
public:
    explicit IniFile(QString path) : path_(std::move(path)) {}

    // The value, or `defaultValue` when the file, section or key is missing.
    QString value(const QString& section, const QString& key, const QString& defaultValue) const;

    // Writes the value, creating file, section and key as needed. Returns false
    // when the file could not be written (callers of SetIniValue ignore it).
    bool setValue(const QString& section, const QString& key, const QString& value) const;

    const QString& path() const { return path_; }

    // Why the file is neither read nor written, for the user: "Это не файл:
    // <path>" or "Файл больше 16 МБ: <path>"; empty when it is missing or
    // can be read.
    QString refusal() const;

    static constexpr int MaxValueLength = 254;
    static constexpr qsizetype MaxFileSize = qsizetype(16) << 20;

private:
    QString path_;
};

// The private-profile style free functions.
QString GetIniValue(const QString& file, const QString& section, const QString& key,
                    const QString& defaultValue);
void SetIniValue(const QString& file, const QString& section, const QString& key,
                 const QString& value);

// GetIniValue on forum.ini with the default "".
QString ReadForumIni(const QString& section, const QString& key);

} // namespace quellary
