#pragma once
// An INI file read and written with the semantics of the platform's
// private-profile functions: case-insensitive section and key names, values cut
// to 254 characters on read, values replaced in place, a missing section
// appended at the end of the file and a missing key at the end of its section,
// CR and LF of a written value replaced by spaces, Windows-1251 text with CR LF
// line ends. The file is opened and closed for every access; nothing is cached.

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

    static constexpr int MaxValueLength = 254;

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
