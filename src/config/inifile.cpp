#include "config/inifile.h"

#include "config/programfolder.h"
#include "text/codepage.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quellary {

namespace {

// The file is parsed as bytes. Windows-1251 and UTF-8 both keep every
// character the syntax needs ('[', ']', '=', ';', quotes, space, TAB, CR, LF,
// NUL) at its ASCII byte, and no byte of a UTF-8 multibyte sequence is ASCII,
// so the same byte scan serves both; only names and values are decoded.

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

const QByteArray Utf8Mark("\xEF\xBB\xBF");

// True when `data` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) holding at least one multibyte sequence.
bool isMultibyteUtf8(const QByteArray& data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    bool multibyte = false;
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (qsizetype k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        multibyte = true;
        i += length;
    }
    return multibyte;
}

// How a file is written: its code page, where its text starts (after a
// UTF-8 mark) and the line end that lines added to it get.
//
// A UTF-8 mark makes the file UTF-8 and stays in place. Without a mark, a file
// that is well-formed UTF-8 with at least one non-ASCII character is UTF-8 as
// well: Russian text in Windows-1251 practically never forms valid multibyte
// sequences (a Cyrillic letter followed by another letter never does). Any
// other file, a new one included, is Windows-1251. Added text is written in
// the file's own code page, so a file keeps the form it was detected in.
//
// The line end is the file's first one (CR LF, LF or a lone CR); CR LF for a
// file that has none yet.
struct Format {
    bool utf8 = false;
    qsizetype textStart = 0;
    QByteArray lineEnd = "\r\n";

    explicit Format(const QByteArray& data) {
        if (data.startsWith(Utf8Mark)) {
            utf8 = true;
            textStart = Utf8Mark.size();
        } else {
            utf8 = isMultibyteUtf8(data);
        }
        const char* d = data.constData();
        const char* end = d + data.size();
        const char* e = std::find_if(d + textStart, end, isLineEnd);
        if (e != end)
            lineEnd = *e == '\n' ? "\n" : (e + 1 != end && e[1] == '\n') ? "\r\n" : "\r";
    }

    QString decode(const char* p, qsizetype n) const {
        return utf8 ? QString::fromUtf8(p, n) : FromCp1251(QByteArray(p, n));
    }
    QByteArray encode(const QString& text) const { return utf8 ? text.toUtf8() : ToCp1251(text); }

    // What goes at the end of `data` before a line is added after it: a line
    // end when the last line has none, the LF of a CR LF cut short.
    QByteArray beforeAppending(const QByteArray& data) const {
        if (data.size() == textStart || data.endsWith('\n'))
            return {};
        if (data.endsWith('\r'))
            return lineEnd == "\r\n" ? QByteArray("\n") : QByteArray();
        return lineEnd;
    }
};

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
// line starts. A line ends at CR LF, at a lone LF or at a lone CR; the last
// line may have no line end.
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

class LineReader {
public:
    LineReader(const QByteArray& data, qsizetype from)
        : d_(data.constData()), size_(data.size()), pos_(from) {}

    bool next(Line& line) {
        if (pos_ >= size_)
            return false;
        line.begin = pos_;
        line.end = std::find_if(d_ + pos_, d_ + size_, isLineEnd) - d_;
        line.next = line.end;
        if (line.next < size_ && d_[line.next++] == '\r' && line.next < size_ &&
            d_[line.next] == '\n')
            ++line.next;
        pos_ = line.next;
        return true;
    }

private:
    const char* d_;
    qsizetype size_;
    qsizetype pos_;
};

// Case-insensitive comparison of a name in the file with a wanted name (Latin
// and Cyrillic letters alike). A UTF-16 unit takes one Windows-1251 byte and
// one to three UTF-8 bytes, so most names are ruled out by length alone.
bool sameName(const QByteArray& data, const Format& format, Span s, const QString& wanted) {
    if (format.utf8 ? (s.size() < wanted.size() || s.size() > 3 * wanted.size())
                    : s.size() != wanted.size())
        return false;
    const QString name = format.decode(data.constData() + s.begin, s.size());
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
Location locate(const QByteArray& data, const Format& format, const QString& section,
                const QString& key) {
    const char* d = data.constData();
    Location loc;
    LineReader reader(data, format.textStart);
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
                if (sameName(data, format, trimmed(d, Span{p + 1, close}), section)) {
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
        if (sameName(data, format, trimmed(d, Span{p, at}), key)) {
            loc.keyFound = true;
            loc.keyLine = line;
            loc.value = Span{at + 1, line.end};
            break;
        }
    }
    return loc;
}

// A stored value as the caller sees it: trimmed, without one matching pair of
// enclosing quotes, cut at the first NUL and to the read buffer's length (a
// surrogate pair is not split).
QString storedValue(const QByteArray& data, const Format& format, Span raw) {
    const char* d = data.constData();
    Span v = trimmed(d, raw);
    if (v.size() >= 2 && (d[v.begin] == '"' || d[v.begin] == '\'') && d[v.end - 1] == d[v.begin]) {
        ++v.begin;
        --v.end;
    }
    if (const void* nul = std::memchr(d + v.begin, '\0', static_cast<size_t>(v.size())))
        v.end = static_cast<const char*>(nul) - d;
    if (!format.utf8 && v.size() > IniFile::MaxValueLength)
        v.end = v.begin + IniFile::MaxValueLength;
    QString value = format.decode(d + v.begin, v.size());
    if (value.size() > IniFile::MaxValueLength)
        value.truncate(value[IniFile::MaxValueLength - 1].isHighSurrogate()
                           ? IniFile::MaxValueLength - 1
                           : IniFile::MaxValueLength);
    return value;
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

// The content of the file read last, kept while the file's identity stays the
// same (device, inode, size, modification and change times to the nanosecond):
// a hand edit is seen at the next read, and our own writes replace the file
// through a rename, which gives it a new inode. A run reads forum.ini several
// times per message; this keeps those reads to one stat() each.
struct Snapshot {
    QByteArray data;
    Format format;
    explicit Snapshot(QByteArray bytes) : data(std::move(bytes)), format(data) {}
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// What reading the file found.
enum class ReadResult { Read, Missing, NotAFile, TooLarge, Failed };

ReadResult refusalOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return ReadResult::NotAFile;
    return st.st_size > IniFile::MaxFileSize ? ReadResult::TooLarge : ReadResult::Read;
}

// What stat() says of the file: Read for a regular file of a size we read.
ReadResult examine(const QString& path, struct stat& st) {
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    return refusalOf(st);
}

// Reads the whole file into `data` when it is a regular file of at most
// MaxFileSize bytes. The file is opened without blocking and examined again
// through the open descriptor, so a FIFO or a device put in its place meanwhile
// is refused rather than waited on or read without end; a file that grows past
// the limit while it is read is refused too. `st` is what the open file was.
ReadResult readBounded(const QString& path, QByteArray& data, struct stat& st) {
    if (const ReadResult r = examine(path, st); r != ReadResult::Read)
        return r;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    ReadResult result = ::fstat(fd, &st) == 0 ? refusalOf(st) : ReadResult::Failed;
    if (result == ReadResult::Read) {
        data.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        for (;;) {
            if (got == data.size()) {
                if (got > IniFile::MaxFileSize) {
                    result = ReadResult::TooLarge;
                    break;
                }
                data.resize(std::min<qsizetype>(got * 2, IniFile::MaxFileSize + 1));
            }
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = ReadResult::Failed;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        data.resize(result == ReadResult::Read ? got : 0);
    }
    ::close(fd);
    return result;
}

std::shared_ptr<const Snapshot> readSnapshot(const QString& path) {
    static std::mutex mutex;
    static QString cachedPath;
    static FileIdentity cachedIdentity;
    static std::shared_ptr<const Snapshot> cached;

    struct stat st {};
    if (examine(path, st) != ReadResult::Read)
        return nullptr;
    {
        const FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        std::lock_guard lock(mutex);
        if (cached && cachedPath == path && cachedIdentity == identity)
            return cached;
    }
    QByteArray data;
    if (readBounded(path, data, st) != ReadResult::Read)
        return nullptr;
    auto snapshot = std::make_shared<const Snapshot>(std::move(data));
    // A file that changed while it was read is used once, not kept; so is one
    // changed in the last moments, since file times move in coarse steps and a
    // second change now could leave them as they are.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ageMs = (qint64(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                         (qint64(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
    if (snapshot->data.size() == st.st_size && ageMs > 50) {
        std::lock_guard lock(mutex);
        cachedPath = path;
        cachedIdentity = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        cached = snapshot;
    }
    return snapshot;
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
    const std::shared_ptr<const Snapshot> file = readSnapshot(path_);
    if (!file)
        return defaultValue;
    const Location loc = locate(file->data, file->format, sec, k);
    return loc.keyFound ? storedValue(file->data, file->format, loc.value) : defaultValue;
}

bool IniFile::setValue(const QString& section, const QString& key, const QString& value) const {
    const QString sec = requestedName(oneLine(section));
    const QString k = requestedName(oneLine(key));
    if (sec.isEmpty() || k.isEmpty())
        return false;

    // Never replace a file whose content was not read: a FIFO, a device, a
    // folder or a file too large to be a forum list stays as it is.
    QByteArray data;
    struct stat st {};
    if (const ReadResult r = readBounded(path_, data, st);
        r != ReadResult::Read && r != ReadResult::Missing)
        return false;

    const Format format(data);
    const QByteArray keyLine = format.encode(k) + '=' + format.encode(oneLine(value));
    const QByteArray& eol = format.lineEnd;
    const Location loc = locate(data, format, sec, k);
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
        if (last.next == data.size())
            out.append(format.beforeAppending(data));
        out.append(keyLine).append(eol);
        out.append(data.constData() + last.next, data.size() - last.next);
    } else {
        out = data;
        out.append(format.beforeAppending(data));
        out.append('[').append(format.encode(sec)).append(']').append(eol);
        out.append(keyLine).append(eol);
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

QString IniFile::refusal() const {
    struct stat st {};
    switch (examine(path_, st)) {
    case ReadResult::NotAFile:
        return QStringLiteral("Это не файл: %1").arg(path_);
    case ReadResult::TooLarge:
        return QStringLiteral("Файл больше %1 МБ: %2").arg(MaxFileSize >> 20).arg(path_);
    default:
        return {};
    }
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
