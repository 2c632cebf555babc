#include "config/inifile.h"

#include "config/programfolder.h"
#include "text/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

namespace quellary {

namespace {

// The file is parsed as bytes: Windows-1251 keeps every character the syntax
// needs ('[', ']', '=', ';', space, TAB, CR, LF) at its ASCII byte, and one
// byte is one character, so byte offsets and lengths are character ones too.

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype size() const { return end - begin; }
};

Span trimmed(const char* d, Span s) {
    while (s.begin < s.end && isBlank(d[s.begin]))
        ++s.begin;
    while (s.end > s.begin && isBlank(d[s.end - 1]))
        --s.end;
    return s;
}

// One line: its text [begin, end) without the line end, and where the next
// line starts. A line ends at LF; a CR directly before the LF (or at the very
// end of the file) belongs to the line end. The last line may lack the LF.
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
    bool hasLf = false;
};

class LineReader {
public:
    explicit LineReader(const QByteArray& data) : d_(data.constData()), size_(data.size()) {}

    bool next(Line& line) {
        if (pos_ >= size_)
            return false;
        line.begin = pos_;
        const void* lf = std::memchr(d_ + pos_, '\n', static_cast<size_t>(size_ - pos_));
        const qsizetype at = lf ? static_cast<const char*>(lf) - d_ : size_;
        line.hasLf = lf != nullptr;
        line.next = lf ? at + 1 : size_;
        line.end = (at > pos_ && d_[at - 1] == '\r') ? at - 1 : at;
        pos_ = line.next;
        return true;
    }

private:
    const char* d_;
    qsizetype size_;
    qsizetype pos_ = 0;
};

// Case-insensitive comparison of a name in the file with a wanted name (Latin
// and Cyrillic letters alike). One byte decodes to one character, so a length
// mismatch rules the name out without decoding it.
bool sameName(const QByteArray& data, Span s, const QString& wanted) {
    if (s.size() != wanted.size())
        return false;
    const QString name = FromCp1251(QByteArray(data.constData() + s.begin, s.size()));
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where a section and a key stand in the file content.
struct Location {
    bool sectionFound = false;
    Line lastNonBlank; // of the first matching section (its header at least)
    bool keyFound = false;
    Line keyLine;
    Span value; // raw value of the key line: after '=', not yet trimmed
};

// Finds the first section named `section` and the first key named `key` in
// it, in one pass over the content.
Location locate(const QByteArray& data, const QString& section, const QString& key) {
    const char* d = data.constData();
    Location loc;
    LineReader reader(data);
    Line line;
    while (reader.next(line)) {
        qsizetype p = line.begin;
        while (p < line.end && isBlank(d[p]))
            ++p;
        if (p == line.end)
            continue; // blank line
        if (d[p] == '[') {
            qsizetype close = line.end - 1;
            while (close > p && d[close] != ']')
                --close;
            if (close > p) { // a header; "[name" without ']' is an ordinary line
                if (loc.sectionFound)
                    break; // the first matching section has ended
                if (sameName(data, trimmed(d, Span{p + 1, close}), section)) {
                    loc.sectionFound = true;
                    loc.lastNonBlank = line;
                }
                continue;
            }
        }
        if (!loc.sectionFound)
            continue;
        loc.lastNonBlank = line;
        if (d[p] == ';')
            continue; // comment
        const void* eq = std::memchr(d + p, '=', static_cast<size_t>(line.end - p));
        if (!eq)
            continue; // not a key line
        const qsizetype at = static_cast<const char*>(eq) - d;
        if (sameName(data, trimmed(d, Span{p, at}), key)) {
            loc.keyFound = true;
            loc.keyLine = line;
            loc.value = Span{at + 1, line.end};
            break;
        }
    }
    return loc;
}

// A stored value as the caller sees it: trimmed, without one matching pair of
// enclosing quotes, cut at the first NUL and to the read buffer's length.
QString storedValue(const QByteArray& data, Span raw) {
    const char* d = data.constData();
    Span v = trimmed(d, raw);
    if (v.size() >= 2 && (d[v.begin] == '"' || d[v.begin] == '\'') && d[v.end - 1] == d[v.begin]) {
        ++v.begin;
        --v.end;
    }
    if (const void* nul = std::memchr(d + v.begin, '\0', static_cast<size_t>(v.size())))
        v.end = static_cast<const char*>(nul) - d;
    if (v.size() > IniFile::MaxValueLength)
        v.end = v.begin + IniFile::MaxValueLength;
    return FromCp1251(QByteArray(d + v.begin, v.size()));
}

// Text to be written on one line: ends at the first NUL (where the platform's
// string would end) and has every CR and LF replaced by a space.
QString oneLine(const QString& text) {
    QString s = text;
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    if (nul >= 0)
        s.truncate(nul);
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

QString requestedName(const QString& name) {
    qsizetype b = 0, e = name.size();
    while (b < e && (name[b] == u' ' || name[b] == u'\t'))
        ++b;
    while (e > b && (name[e - 1] == u' ' || name[e - 1] == u'\t'))
        --e;
    return name.mid(b, e - b);
}

} // namespace

// Section and key names are trimmed as the file's names are; an empty name
// matches nothing (value gives the default, setValue writes nothing).

QString IniFile::value(const QString& section, const QString& key,
                       const QString& defaultValue) const {
    const QString sec = requestedName(section);
    const QString k = requestedName(key);
    if (sec.isEmpty() || k.isEmpty())
        return defaultValue;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QByteArray data = file.readAll();
    file.close();
    const Location loc = locate(data, sec, k);
    return loc.keyFound ? storedValue(data, loc.value) : defaultValue;
}

bool IniFile::setValue(const QString& section, const QString& key, const QString& value) const {
    const QString sec = requestedName(oneLine(section));
    const QString k = requestedName(oneLine(key));
    if (sec.isEmpty() || k.isEmpty())
        return false;

    QByteArray data;
    if (QFileInfo::exists(path_)) {
        // Never replace a file whose content could not be read.
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
    }

    const QByteArray keyLine = ToCp1251(k) + '=' + ToCp1251(oneLine(value));
    const QByteArray crlf("\r\n");
    const Location loc = locate(data, sec, k);
    QByteArray out;
    if (loc.keyFound) {
        // Replace the line's text, keep its own line end and everything else.
        out.reserve(data.size() + keyLine.size());
        out.append(data.constData(), loc.keyLine.begin);
        out.append(keyLine);
        out.append(data.constData() + loc.keyLine.end, data.size() - loc.keyLine.end);
    } else if (loc.sectionFound) {
        // Insert after the section's last non-blank line, before any blank
        // lines that separate it from the next section.
        const Line& last = loc.lastNonBlank;
        out.reserve(data.size() + keyLine.size() + 4);
        out.append(data.constData(), last.next);
        if (!last.hasLf) // the file's last line, maybe ending in a lone CR
            out.append(last.end < last.next ? QByteArray("\n") : crlf);
        out.append(keyLine).append(crlf);
        out.append(data.constData() + last.next, data.size() - last.next);
    } else {
        out = data;
        if (out.endsWith('\r'))
            out.append('\n');
        else if (!out.isEmpty() && !out.endsWith('\n'))
            out.append(crlf);
        out.append('[').append(ToCp1251(sec)).append(']').append(crlf);
        out.append(keyLine).append(crlf);
    }

    // Write beside the file and rename over it, so a crash never leaves a
    // half-written file behind.
    QSaveFile save(path_);
    if (!save.open(QIODevice::WriteOnly))
        return false;
    if (save.write(out) != out.size()) {
        save.cancelWriting();
        return false;
    }
    return save.commit();
}

QString GetIniValue(const QString& file, const QString& section, const QString& key,
                    const QString& defaultValue) {
    return IniFile(file).value(section, key, defaultValue);
}

void SetIniValue(const QString& file, const QString& section, const QString& key,
                 const QString& value) {
    // As with the platform's function, a failed write goes unreported.
    IniFile(file).setValue(section, key, value);
}

QString ReadForumIni(const QString& section, const QString& key) {
    return GetIniValue(ForumIniPath(), section, key, QString());
}

} // namespace quellary
