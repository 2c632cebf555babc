#include "export/archiveexport.h"

#include "export/xmlexport.h"
#include "text/codepage.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellary {

namespace {

// Bytes are handed to the file in pieces of about this size.
constexpr size_t FlushBytes = 1 << 20;

// The bytes being written: grows without filling, so a writer can ask for
// room, write through a pointer and say where it stopped. Kept between
// messages, so after the first few it allocates nothing.
class OutBuffer {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return data_.get(); }
    void clear() { size_ = 0; }
    void truncate(size_t size) { size_ = size; }

    // Where `n` more bytes go; end() then says how many were written.
    char* room(size_t n) {
        if (capacity_ - size_ < n)
            grow(n);
        return data_.get() + size_;
    }
    void end(const char* at) { size_ = size_t(at - data_.get()); }
    // For a writer holding a pointer `at` into the room: how much is left
    // after it, and room for `n` more bytes there (the buffer may move).
    size_t capacityLeft(const char* at) const { return capacity_ - size_t(at - data_.get()); }
    char* room(char* at, size_t n) {
        end(at);
        return room(n);
    }

    void append(const char* p, size_t n) {
        std::memcpy(room(n), p, n);
        size_ += n;
    }
    OutBuffer& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }
    OutBuffer& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    OutBuffer& operator+=(const char* s) { return *this += std::string_view(s); }

private:
    [[gnu::noinline]] void grow(size_t n) {
        const size_t capacity = std::max({size_ + n, capacity_ * 2, size_t(4096)});
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0)
            std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// One row with the record's fields; nothing for a field without a value.
struct Row {
    qint32 number = 0;
    qint64 replyTo = 0;
    std::optional<std::string_view> subject, date, author, email, text, picture;
};

class RowColumns {
public:
    explicit RowColumns(const RecordRowReader& r)
        : number_(r.column(QStringLiteral("Код"))), replyTo_(r.column(QStringLiteral("Вответ"))),
          subject_(r.column(QStringLiteral("Тема"))), date_(r.column(QStringLiteral("Дата"))),
          author_(r.column(QStringLiteral("Автор"))), email_(r.column(QStringLiteral("АвторMail"))),
          text_(r.column(QStringLiteral("Текст"))), picture_(r.column(QStringLiteral("Картинка"))) {
    }

    Row read(const RecordRowReader& r) const {
        Row row;
        row.number = qint32(r.integer(number_));
        row.replyTo = replyTo_ < 0 ? 0 : r.integer(replyTo_);
        row.subject = field(r, subject_);
        row.date = field(r, date_);
        row.author = field(r, author_);
        row.email = field(r, email_);
        row.text = field(r, text_);
        row.picture = field(r, picture_);
        return row;
    }

private:
    static std::optional<std::string_view> field(const RecordRowReader& r, int column) {
        if (column < 0 || r.isNull(column))
            return std::nullopt;
        return r.text(column);
    }
    int number_, replyTo_, subject_, date_, author_, email_, text_, picture_;
};

// --- Dates.

struct StoredDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
};

int digits(std::string_view s, size_t from, size_t count, bool& ok) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// "yyyy-mm-dd[ hh:mm:ss]" as stored.
StoredDate parseStoredDate(std::string_view s) {
    StoredDate d;
    bool ok = s.size() >= 10 && s[4] == '-' && s[7] == '-';
    d.year = digits(s, 0, 4, ok);
    d.month = digits(s, 5, 2, ok);
    d.day = digits(s, 8, 2, ok);
    if (ok && s.size() >= 19 && (s[10] == ' ' || s[10] == 'T') && s[13] == ':' && s[16] == ':') {
        d.hour = digits(s, 11, 2, ok);
        d.minute = digits(s, 14, 2, ok);
        d.second = digits(s, 17, 2, ok);
    } else if (s.size() != 10) {
        ok = false;
    }
    d.valid =
        ok && QDate::isValid(d.year, d.month, d.day) && QTime::isValid(d.hour, d.minute, d.second);
    return d;
}

constexpr std::array<const char*, 7> WeekDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> Months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local time's offset from UTC in minutes. Working it out costs more than
// writing a whole mail, so it is kept per day: a day that starts and ends at
// the same offset has it all day; only the days the clock is moved on are
// worked out per message.
class LocalOffsets {
public:
    int minutes(const StoredDate& d) {
        const qint64 dayKey = (qint64(d.year) * 100 + d.month) * 100 + d.day;
        Slot& slot = slots_[size_t(dayKey) % slots_.size()];
        const QDate day(d.year, d.month, d.day);
        if (slot.key != dayKey)
            slot = {dayKey, offset(day, QTime(0, 0)), offset(day, QTime(23, 59, 59))};
        return slot.first == slot.last ? slot.first
                                       : offset(day, QTime(d.hour, d.minute, d.second));
    }

private:
    static int offset(const QDate& day, const QTime& time) {
        const int seconds = QDateTime(day, time).offsetFromUtc();
        return (seconds >= 0 ? seconds + 30 : seconds - 30) / 60;
    }
    struct Slot {
        qint64 key = -1;
        int first = 0, last = 0;
    };
    std::array<Slot, 1024> slots_{};
};

// --- Text pieces.

void appendNumber(OutBuffer& out, qint64 n) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    const bool negative = n < 0;
    quint64 u = negative ? quint64(0) - quint64(n) : quint64(n);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative)
        *--p = '-';
    out.append(p, size_t(end - p));
}

void appendTwo(OutBuffer& out, int n) {
    char* p = out.room(2);
    p[0] = char('0' + n / 10 % 10);
    p[1] = char('0' + n % 10);
    out.end(p + 2);
}

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr size_t base64Size(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// The two digits of every twelve bits.
constexpr auto Base64Pairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {Base64Digits[i >> 6], Base64Digits[i & 63]};
    return pairs;
}();

// Writes the base64 of `bytes` at `p` (base64Size bytes); the end.
char* base64(char* p, std::string_view bytes) {
    const auto* b = reinterpret_cast<const uchar*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3, p += 4) {
        const unsigned v = unsigned(b[i]) << 16 | unsigned(b[i + 1]) << 8 | unsigned(b[i + 2]);
        std::memcpy(p, Base64Pairs[v >> 12].data(), 2);
        std::memcpy(p + 2, Base64Pairs[v & 0xFFF].data(), 2);
    }
    if (const size_t rest = n - i; rest > 0) {
        const unsigned v = unsigned(b[i]) << 16 | (rest > 1 ? unsigned(b[i + 1]) << 8 : 0u);
        p[0] = Base64Digits[v >> 18];
        p[1] = Base64Digits[(v >> 12) & 63];
        p[2] = rest > 1 ? Base64Digits[(v >> 6) & 63] : '=';
        p[3] = '=';
        p += 4;
    }
    return p;
}

void appendBase64(OutBuffer& out, std::string_view bytes) {
    out.end(base64(out.room(base64Size(bytes.size())), bytes));
}

// The length of the UTF-8 sequence starting at `i`, never past the end and
// never splitting what a reader would take for one character.
size_t utf8Step(std::string_view s, size_t i) {
    const uchar c = uchar(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    n = std::min(n, s.size() - i);
    for (size_t k = 1; k < n; ++k)
        if ((uchar(s[i + k]) & 0xC0) != 0x80)
            return k;
    return n;
}

// The first CR, LF or NUL of `s` from `from` on, or its size.
size_t findBreakOrNul(std::string_view s, size_t from) {
    const char* p = s.data();
    size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned hits = unsigned(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul))));
        if (hits != 0)
            return i + size_t(std::countr_zero(hits));
    }
#endif
    for (; i < s.size(); ++i)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return i;
    return s.size();
}

// A header value that may stand as it is: printable ASCII without a space at
// either end, nothing that reads as an encoded word, and not too long a line.
bool plainHeaderText(std::string_view s) {
    if (s.size() > 900 || (!s.empty() && (s.front() == ' ' || s.back() == ' ')))
        return false;
    for (const char c : s)
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            return false;
    return s.find("=?") == std::string_view::npos;
}

// `s` as RFC 2047 encoded words of UTF-8, each on a line of its own after the
// first; no character is split between two words.
void appendEncodedWords(OutBuffer& out, std::string_view s) {
    constexpr size_t WordBytes = 45; // 60 base64 digits: a word of 72 characters
    bool first = true;
    for (size_t from = 0; from < s.size() || first;) {
        // The word ends at the last character's end that fits. A byte that
        // is no continuation starts a character; so does each continuation
        // after a whole sequence (a stray one stands alone).
        size_t to = s.size();
        if (s.size() - from > WordBytes) {
            const size_t limit = from + WordBytes;
            size_t start = limit;
            while (start > from && (uchar(s[start]) & 0xC0) == 0x80)
                --start;
            to = start + utf8Step(s, start) <= limit ? limit : start;
        }
        if (!first)
            out += "\n ";
        out += "=?UTF-8?B?";
        appendBase64(out, s.substr(from, to - from));
        out += "?=";
        first = false;
        from = to;
    }
}

void appendHeaderText(OutBuffer& out, std::string_view s) {
    if (plainHeaderText(s))
        out += s;
    else
        appendEncodedWords(out, s);
}

bool atext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// A dot-atom of `allowed` characters: no empty part.
template <typename Allowed> bool dotAtom(std::string_view s, Allowed allowed) {
    if (s.empty() || s.front() == '.' || s.back() == '.')
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.')
                return false;
        } else if (!allowed(s[i])) {
            return false;
        }
    }
    return true;
}

// An address a mail reader takes as it is: local@domain, both dot-atoms, a
// host name for the domain.
bool plainAddress(std::string_view s) {
    const size_t at = s.find('@');
    if (s.size() > 254 || at == std::string_view::npos)
        return false;
    const auto host = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    };
    return dotAtom(s.substr(0, at), atext) && dotAtom(s.substr(at + 1), host);
}

// --- Lineage: each message's parent by the thread tree's rule.

// The parents of recently seen messages, looked up in the archive when not
// at hand: a fixed table, so memory does not grow with the archive.
class Parents {
public:
    explicit Parents(RecordRowReader& reader) : reader_(reader) {}

    // The parent a reply is shown under: its recorded parent when that has a
    // smaller number (0 for a thread's first message and a reply to a later
    // one, which the tree shows among the broken threads).
    static qint32 treeParent(qint32 number, qint64 replyTo) {
        return replyTo > 0 && replyTo < number ? qint32(replyTo) : 0;
    }

    void note(qint32 number, qint32 parent) { slots_[slot(number)] = {number, parent}; }

    // The tree parent of `number`; Missing when the archive lacks it.
    static constexpr qint32 Missing = -1;
    qint32 parentOf(qint32 number) {
        Slot& s = slots_[slot(number)];
        if (s.number != number) {
            const std::optional<qint64> reply = reader_.replyToOf(number);
            s = {number, reply ? treeParent(number, *reply) : Missing};
        }
        return s.parent;
    }

private:
    static size_t slot(qint32 number) { return size_t(quint32(number)) & (Size - 1); }
    struct Slot {
        qint32 number = 0;
        qint32 parent = 0;
    };
    static constexpr size_t Size = 1 << 16;
    RecordRowReader& reader_;
    std::vector<Slot> slots_ = std::vector<Slot>(Size);
};

// --- Output.

// The bytes of a single-file export, through a temporary file renamed when
// it is whole.
class FileOutput {
public:
    explicit FileOutput(const QString& path) : file_(path) {}
    QString open() {
        if (QFileInfo(file_.fileName()).isDir())
            return QStringLiteral("%1: это папка").arg(file_.fileName());
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
        return {};
    }
    OutBuffer& buffer() { return buffer_; }
    // Hands the buffer on when it is large; an error text when that failed.
    QString flush(bool always = false) {
        if (buffer_.empty() || (!always && buffer_.size() < FlushBytes))
            return {};
        const qint64 written = file_.write(buffer_.data(), qint64(buffer_.size()));
        buffer_.clear();
        if (written < 0 || file_.error() != QFileDevice::NoError)
            return QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
        return {};
    }
    QString commit() {
        if (QString e = flush(true); !e.isEmpty())
            return e;
        if (!file_.commit())
            return QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
        return {};
    }
    void discard() { file_.cancelWriting(); }

private:
    QSaveFile file_;
    OutBuffer buffer_;
};

// A Maildir: each mail written in tmp/ and moved to new/ when whole.
class MaildirOutput {
public:
    explicit MaildirOutput(const QString& path) : root_(path) {}
    QString open() {
        if (QFileInfo(root_).exists() && !QFileInfo(root_).isDir())
            return QStringLiteral("%1: это не папка").arg(root_);
        for (const char* sub : {"tmp", "new", "cur"})
            if (!QDir().mkpath(root_ + QLatin1Char('/') + QLatin1String(sub)))
                return QStringLiteral("%1: не удалось создать папку %2")
                    .arg(root_, QLatin1String(sub));
        return {};
    }
    // The mail's file name: the same for the same message every time, so an
    // export into the same Maildir again replaces rather than doubles it.
    QString deliver(const OutBuffer& mail, qint32 number, const QString& key) {
        const QString name =
            QStringLiteral("%1.%2.quellary").arg(number, 7, 10, QLatin1Char('0')).arg(key);
        const QString tmp = root_ + QStringLiteral("/tmp/") + name;
        QFile file(tmp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(mail.data(), qint64(mail.size())) != qint64(mail.size()) || !file.flush()) {
            const QString e = QStringLiteral("%1: %2").arg(tmp, file.errorString());
            file.close();
            QFile::remove(tmp);
            return e;
        }
        file.close();
        const QByteArray from = QFile::encodeName(tmp);
        const QByteArray to = QFile::encodeName(root_ + QStringLiteral("/new/") + name);
        if (std::rename(from.constData(), to.constData()) != 0) {
            QFile::remove(tmp);
            return QStringLiteral("%1: не удалось переместить в new").arg(tmp);
        }
        return {};
    }

private:
    QString root_;
};

// --- Writers.

class MailWriter {
public:
    MailWriter(const QString& key, bool mbox) : key_(key.toStdString()), mbox_(mbox) {}

    void messageId(OutBuffer& out, qint32 number) const {
        out += '<';
        appendNumber(out, number);
        out += '.';
        out += key_;
        out += "@quellary.invalid>";
    }

    // One mail; `ancestors` farthest first, ending with the parent.
    void write(OutBuffer& out, const Row& r, const std::vector<qint32>& ancestors) {
        const StoredDate d = r.date ? parseStoredDate(*r.date) : StoredDate{};
        if (mbox_) {
            out += "From quellary@";
            out += key_;
            out += ' ';
            if (d.valid) {
                out += WeekDays[size_t(QDate(d.year, d.month, d.day).dayOfWeek() - 1)];
                out += ' ';
                out += Months[size_t(d.month - 1)];
                out += ' ';
                out += d.day < 10 ? ' ' : char('0' + d.day / 10);
                out += char('0' + d.day % 10);
                out += ' ';
                appendTwo(out, d.hour);
                out += ':';
                appendTwo(out, d.minute);
                out += ':';
                appendTwo(out, d.second);
                out += ' ';
                appendNumber(out, d.year);
            } else {
                out += "Thu Jan  1 00:00:00 1970";
            }
            out += '\n';
        }
        out += "Message-ID: ";
        messageId(out, r.number);
        out += '\n';
        if (d.valid) {
            out += "Date: ";
            out += WeekDays[size_t(QDate(d.year, d.month, d.day).dayOfWeek() - 1)];
            out += ", ";
            appendTwo(out, d.day);
            out += ' ';
            out += Months[size_t(d.month - 1)];
            out += ' ';
            appendNumber(out, d.year);
            out += ' ';
            appendTwo(out, d.hour);
            out += ':';
            appendTwo(out, d.minute);
            out += ':';
            appendTwo(out, d.second);
            const int offset = offsets_.minutes(d);
            out += offset < 0 ? " -" : " +";
            appendTwo(out, std::abs(offset) / 60);
            appendTwo(out, std::abs(offset) % 60);
            out += '\n';
        }
        out += "From: ";
        const std::string_view author = r.author.value_or(std::string_view());
        const std::string_view email = r.email.value_or(std::string_view());
        if (!author.empty()) {
            if (plainHeaderText(author)) {
                out += '"';
                for (const char c : author) {
                    if (c == '"' || c == '\\')
                        out += '\\';
                    out += c;
                }
                out += '"';
            } else {
                appendEncodedWords(out, author);
            }
            out += ' ';
        }
        out += '<';
        const bool address = plainAddress(email);
        if (address) {
            out += email;
        } else {
            out += "unknown@";
            out += key_;
            out += ".invalid";
        }
        out += ">\n";
        if (!address && !email.empty()) {
            out += "X-Author-Mail: ";
            appendHeaderText(out, email);
            out += '\n';
        }
        out += "Subject: ";
        appendHeaderText(out, r.subject.value_or(std::string_view()));
        out += '\n';
        if (!ancestors.empty()) {
            out += "In-Reply-To: ";
            messageId(out, ancestors.back());
            out += "\nReferences: ";
            for (size_t i = 0; i < ancestors.size(); ++i) {
                if (i > 0)
                    out += "\n ";
                messageId(out, ancestors[i]);
            }
            out += '\n';
        }
        out += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n";
        const std::string_view text = r.text.value_or(std::string_view());
        out += "Content-Transfer-Encoding: ";
        const size_t encoding = out.size();
        if (!appendLines(out, text)) {
            out.truncate(encoding);
            out += "base64\n\n";
            // Lines of 76 digits: 57 bytes each.
            const size_t whole = text.size() / 57, rest = text.size() % 57;
            char* p = out.room(whole * 77 + (rest > 0 ? base64Size(rest) + 1 : 0));
            for (size_t from = 0; from < text.size(); from += 57) {
                p = base64(p, text.substr(from, 57));
                *p++ = '\n';
            }
            out.end(p);
        }
    }

private:
    // The text as the body's lines, when it can be: every break a CR LF, no
    // NUL, no line longer than 998 bytes. False (and part of it written)
    // when it cannot.
    bool appendLines(OutBuffer& out, std::string_view text) const {
        out += "8bit\n\n";
        for (size_t from = 0;;) {
            const size_t end = findBreakOrNul(text, from);
            if (end - from > 998)
                return false;
            if (mbox_ && from < text.size() && (text[from] == '>' || text[from] == 'F')) {
                // mboxrd: a line that reads as ">*From " gets one more '>'.
                const size_t quotes = text.find_first_not_of('>', from);
                if (quotes != std::string_view::npos && text.substr(quotes, 5) == "From ")
                    out += '>';
            }
            out.append(text.data() + from, end - from);
            out += '\n';
            if (end == text.size())
                return true;
            if (text[end] != '\r' || end + 1 >= text.size() || text[end + 1] != '\n')
                return false;
            from = end + 2;
        }
    }

    std::string key_;
    bool mbox_;
    LocalOffsets offsets_;
};

// One character of a JSON string at `s[i]`, written at `p` (at most 6
// bytes): ASCII escaped where JSON needs it, a well-formed UTF-8 sequence as
// it is, any other byte as U+FFFD. Returns the position after it.
size_t jsonCharacter(std::string_view s, size_t i, char*& p) {
    constexpr char Hex[] = "0123456789abcdef";
    const uchar c = uchar(s[i]);
    if (c < 0x80) {
        char escape = 0;
        switch (c) {
        case '"':
            escape = '"';
            break;
        case '\\':
            escape = '\\';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\r':
            escape = 'r';
            break;
        case '\t':
            escape = 't';
            break;
        default:
            if (c >= 0x20) {
                *p++ = char(c);
                return i + 1;
            }
            std::memcpy(p, "\\u00", 4);
            p[4] = Hex[c >> 4];
            p[5] = Hex[c & 15];
            p += 6;
            return i + 1;
        }
        p[0] = '\\';
        p[1] = escape;
        p += 2;
        return i + 1;
    }
    // A multibyte sequence: checked as QString would decode it.
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k)
        ok = (uchar(s[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
        const uchar c1 = uchar(s[i + 1]);
        ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) && !(c == 0xF0 && c1 < 0x90) &&
             !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
        std::memcpy(p, "\xEF\xBF\xBD", 3);
        p += 3;
        return i + 1;
    }
    std::memcpy(p, s.data() + i, n);
    p += n;
    return i + n;
}

// JSON text of UTF-8 bytes: a byte that starts no valid sequence becomes
// U+FFFD, so the line is always valid UTF-8.
//
// Sixteen bytes are looked at together: printable ASCII other than '"' and
// '\\', and two-byte sequences (the Cyrillic letters), are copied as they
// are up to the first byte that is anything else or breaks a sequence, and
// that one character goes through jsonCharacter. A two-byte sequence may
// straddle two blocks.
void appendJsonString(OutBuffer& out, std::string_view s) {
    // Room for a block, one character after it and the closing quote.
    constexpr size_t Room = 16 + 6 + 1;
    char* p = out.room(Room + 2);
    *p++ = '"';
    size_t i = 0;
#if defined(__SSE2__)
    const char* bytes = s.data();
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\'), leadLow = _mm_set1_epi8(char(0xC1)),
                  leadHigh = _mm_set1_epi8(char(0xE0)), contEnd = _mm_set1_epi8(char(0xC0));
    unsigned carry = 0;
    while (i < s.size()) {
        if (out.capacityLeft(p) < Room)
            p = out.room(p, Room);
        __m128i v;
        size_t count = s.size() - i;
        if (count >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            count = 16;
        } else {
            // The last bytes, filled up with spaces, which need nothing.
            alignas(16) char tail[16];
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, bytes + i, count);
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        // As signed bytes: ASCII is 0..127, a continuation byte -128..-65, a
        // two-byte lead (0xC2..0xDF) -62..-33.
        const unsigned high = unsigned(_mm_movemask_epi8(v));
        const unsigned belowSpace = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, space)));
        const unsigned special =
            (belowSpace & ~high) | unsigned(_mm_movemask_epi8(_mm_or_si128(
                                       _mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        const unsigned cont = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, contEnd)));
        const unsigned lead = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(v, leadLow), _mm_cmplt_epi8(v, leadHigh))));
        const unsigned other = high & ~cont & ~lead;
        // Every continuation byte must follow a lead and every lead be
        // followed by one; `carry`: the block before ended with a lead.
        const unsigned bad = special | other | (cont ^ ((lead << 1 | carry) & 0xFFFF));
        if (bad == 0) [[likely]] {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            p += count;
            i += count;
            carry = lead >> 15;
            continue;
        }
        size_t plain = size_t(std::countr_zero(bad));
        if (plain == 0 && carry != 0) {
            // The lead before has no continuation: it is taken back.
            --p;
            --i;
        } else {
            // Up to the bad byte, but for a lead just before it.
            plain -= (lead << 1 >> plain) & 1;
            plain = std::min(plain, count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            p += plain;
            i += plain;
        }
        carry = 0;
        if (i < s.size())
            i = jsonCharacter(s, i, p);
    }
    if (carry != 0) {
        // The text ends with a lead.
        --p;
        i = jsonCharacter(s, i - 1, p);
    }
#else
    while (i < s.size()) {
        if (out.capacityLeft(p) < Room)
            p = out.room(p, Room);
        i = jsonCharacter(s, i, p);
    }
#endif
    *p++ = '"';
    out.end(p);
}

void appendJsonField(OutBuffer& out, const char* name,
                     const std::optional<std::string_view>& value) {
    out += ",\"";
    out += name;
    out += "\":";
    if (value)
        appendJsonString(out, *value);
    else
        out += "null";
}

void writeJsonLine(OutBuffer& out, const Row& r) {
    out += "{\"number\":";
    appendNumber(out, r.number);
    out += ",\"replyTo\":";
    appendNumber(out, r.replyTo);
    appendJsonField(out, "subject", r.subject);
    out += ",\"date\":";
    if (!r.date) {
        out += "null";
    } else if (r.date->size() == 19 && (*r.date)[10] == ' ') {
        // ISO 8601: the stored text with "T" between the day and the time.
        out += '"';
        out += r.date->substr(0, 10);
        out += 'T';
        out += r.date->substr(11);
        out += '"';
    } else {
        appendJsonString(out, *r.date);
    }
    appendJsonField(out, "author", r.author);
    appendJsonField(out, "email", r.email);
    appendJsonField(out, "text", r.text);
    appendJsonField(out, "picture", r.picture);
    out += "}\n";
}

// Text for the page: escaped, with what no XML reader accepts as U+FFFD, so
// that the page is well-formed XML as well as HTML.
QString htmlText(const std::optional<std::string_view>& bytes) {
    if (!bytes)
        return {};
    const QString s = QString::fromUtf8(bytes->data(), qsizetype(bytes->size()));
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out += s[i];
            out += s[++i];
        } else if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE ||
                   c == 0xFFFF || QChar::isSurrogate(c)) {
            out += QChar(0xFFFD);
        } else if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else if (c == u'"') {
            out += QStringLiteral("&quot;");
        } else {
            out += s[i];
        }
    }
    return out;
}

void put(OutBuffer& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), size_t(bytes.size()));
}

void writeHtmlHead(OutBuffer& out, const QString& title) {
    put(out,
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"UTF-8\"/>\n"
                       "<title>") +
            htmlText(std::string_view(title.toUtf8().toStdString())) +
            QStringLiteral("</title>\n<style>\nbody { font-family: sans-serif; margin: 1em 2em; }\n"
                           ".message { border-left: 1px solid #ccc; padding-left: 0.5em; }\n"
                           ".head { background: #eef; padding: 0.2em 0.5em; }\n"
                           ".subject { font-weight: bold; }\n"
                           ".text { white-space: pre-wrap; margin: 0.3em 0.5em 0.8em; }\n"
                           "</style>\n</head>\n<body>\n"));
}

void writeHtmlMessage(OutBuffer& out, const Row& r, qint32 parent, int depth) {
    const QString number = QString::number(r.number);
    QString email = htmlText(r.email);
    if (!email.isEmpty())
        email =
            QStringLiteral(" <span class=\"email\">&lt;") + email + QStringLiteral("&gt;</span>");
    QString reply;
    if (parent > 0)
        reply = QStringLiteral(", <span class=\"reply\">ответ на <a href=\"#m%1\">%1</a></span>")
                    .arg(parent);
    put(out, QStringLiteral("<div class=\"message\" id=\"m") + number + QLatin1Char('"') +
                 (depth > 0 ? QStringLiteral(" style=\"margin-left: ") +
                                  QString::number(double(std::min(depth, 40)) * 1.5) +
                                  QStringLiteral("em\"")
                            : QString()) +
                 QStringLiteral("><div class=\"head\"><span class=\"number\">") + number +
                 QStringLiteral("</span> <span class=\"subject\">") + htmlText(r.subject) +
                 QStringLiteral("</span> — <span class=\"author\">") + htmlText(r.author) +
                 QStringLiteral("</span>") + email + QStringLiteral(", <span class=\"date\">") +
                 htmlText(r.date) + QStringLiteral("</span>") + reply +
                 QStringLiteral("</div>\n<div class=\"text\">") + htmlText(r.text) +
                 QStringLiteral("</div>\n</div>\n"));
}

void writeXmlMessage(OutBuffer& out, const RecordRowReader& reader) {
    std::vector<ArchiveField> fields;
    fields.reserve(size_t(reader.columnCount()));
    for (int i = 0; i < reader.columnCount(); ++i) {
        ArchiveField f{reader.columnName(i), reader.columnKind(i), QVariant()};
        if (!reader.isNull(i)) {
            if (f.kind == ArchiveField::Kind::Integer)
                f.value = QVariant::fromValue<qint64>(reader.integer(i));
            else {
                const std::string_view t = reader.text(i);
                f.value = QString::fromUtf8(t.data(), qsizetype(t.size()));
            }
        }
        fields.push_back(std::move(f));
    }
    const QByteArray bytes = ToCp1251(XmlRecordBlock(fields) + QStringLiteral("\r\n"));
    out.append(bytes.constData(), size_t(bytes.size()));
}

// The top of the thread that holds `number` as the tree shows it, or nothing
// when the archive lacks the message.
std::optional<qint32> threadTop(RecordRowReader& reader, qint32 number) {
    std::optional<qint64> reply = reader.replyToOf(number);
    if (!reply)
        return std::nullopt;
    qint32 top = number;
    while (true) {
        const qint32 parent = Parents::treeParent(top, *reply);
        if (parent == 0)
            return top;
        const std::optional<qint64> up = reader.replyToOf(parent);
        if (!up)
            return top;
        top = parent;
        reply = up;
    }
}

} // namespace

QString ExportFormatName(ExportFormat format) {
    switch (format) {
    case ExportFormat::Mbox:
        return QStringLiteral("mbox");
    case ExportFormat::Maildir:
        return QStringLiteral("maildir");
    case ExportFormat::JsonLines:
        return QStringLiteral("jsonl");
    case ExportFormat::Html:
        return QStringLiteral("html");
    case ExportFormat::Xml:
        return QStringLiteral("xml");
    }
    return {};
}

std::optional<ExportFormat> ExportFormatOfName(const QString& name) {
    for (const ExportFormat f : {ExportFormat::Mbox, ExportFormat::Maildir, ExportFormat::JsonLines,
                                 ExportFormat::Html, ExportFormat::Xml})
        if (ExportFormatName(f) == name)
            return f;
    return std::nullopt;
}

QString ExportFormatSuffix(ExportFormat format) {
    return QLatin1Char('.') + ExportFormatName(format);
}

QString ExportForumKey(const QString& sourceKey, const Archive& archive) {
    QString key = sourceKey;
    if (key.isEmpty())
        key = archive.identity();
    if (key.isEmpty())
        key = QStringLiteral("unknown");
    for (QChar& c : key) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
              u == u'-' || u == u'_'))
            c = u'-';
    }
    return key;
}

namespace {
std::optional<QDateTime> commandLineDate(const QString& text, bool& dayOnly) {
    const QString t = text.trimmed();
    dayOnly = false;
    const QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) {
        dayOnly = true;
        return QDateTime(day, QTime(0, 0));
    }
    for (const char* form :
         {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm"}) {
        const QDateTime at = QDateTime::fromString(t, QString::fromLatin1(form));
        if (at.isValid())
            return at;
    }
    return std::nullopt;
}
QString storedText(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
} // namespace

std::optional<QString> SinceBound(const QString& date) {
    bool dayOnly = false;
    const auto at = commandLineDate(date, dayOnly);
    return at ? std::optional<QString>(storedText(*at)) : std::nullopt;
}

std::optional<QString> UntilBound(const QString& date) {
    bool dayOnly = false;
    const auto at = commandLineDate(date, dayOnly);
    if (!at)
        return std::nullopt;
    // Texts compare as dates: the first second after the day or the time.
    return storedText(dayOnly ? at->addDays(1) : at->addSecs(1));
}

ArchiveExportResult ExportArchive(const Archive& archive, const ArchiveExportRequest& request,
                                  const ExportTick& tick) {
    ArchiveExportResult result;
    const auto failed = [&](const QString& error) {
        result.status = ArchiveExportResult::Status::Failed;
        result.error = error;
        return result;
    };
    try {
        RecordRange range;
        range.since = request.since;
        range.until = request.until;
        // The thread's top first: its rows are those from it on.
        std::optional<qint32> top;
        if (request.thread) {
            RecordRowReader probe = archive.recordRows(range);
            top = threadTop(probe, *request.thread);
            if (!top)
                return failed(QStringLiteral("в архиве нет сообщения %1").arg(*request.thread));
            range.firstNumber = *top;
        }
        RecordRowReader reader = archive.recordRows(range);
        const RowColumns columns(reader);
        Parents parents(reader);
        const qint32 last = archive.lastNumber(0);
        std::optional<qint32> first;

        std::unique_ptr<FileOutput> file;
        std::unique_ptr<MaildirOutput> maildir;
        OutBuffer mailBuffer;
        OutBuffer* out = &mailBuffer;
        if (request.format == ExportFormat::Maildir) {
            maildir = std::make_unique<MaildirOutput>(request.output);
            if (QString e = maildir->open(); !e.isEmpty())
                return failed(e);
        } else {
            file = std::make_unique<FileOutput>(request.output);
            if (QString e = file->open(); !e.isEmpty())
                return failed(e);
            out = &file->buffer();
        }
        MailWriter mail(request.forumKey, request.format == ExportFormat::Mbox);
        if (request.format == ExportFormat::Html)
            writeHtmlHead(*out, request.title);
        if (request.format == ExportFormat::Xml)
            *out += "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<MESSAGES>\r\n";

        // The thread's messages and, for the page, their depth.
        std::unordered_map<qint32, int> depth;
        std::vector<qint32> ancestors;
        while (reader.next()) {
            const Row r = columns.read(reader);
            if (!first)
                first = r.number;
            const qint32 parent = Parents::treeParent(r.number, r.replyTo);
            parents.note(r.number, parent);
            bool wanted = true;
            int level = 0;
            if (top) {
                const auto up = depth.find(parent);
                wanted = r.number == *top || (parent != 0 && up != depth.end());
                if (wanted) {
                    level = r.number == *top ? 0 : up->second + 1;
                    depth.emplace(r.number, level);
                }
            }
            if (wanted) {
                switch (request.format) {
                case ExportFormat::Mbox:
                case ExportFormat::Maildir: {
                    ancestors.clear();
                    for (qint32 p = parent; p > 0 && int(ancestors.size()) < MaxReferences;
                         p = parents.parentOf(p))
                        ancestors.push_back(p);
                    std::reverse(ancestors.begin(), ancestors.end());
                    mail.write(*out, r, ancestors);
                    if (maildir) {
                        if (QString e = maildir->deliver(mailBuffer, r.number, request.forumKey);
                            !e.isEmpty())
                            return failed(e);
                        mailBuffer.clear();
                    } else {
                        *out += '\n';
                    }
                    break;
                }
                case ExportFormat::JsonLines:
                    writeJsonLine(*out, r);
                    break;
                case ExportFormat::Html:
                    writeHtmlMessage(*out, r, parent, level);
                    break;
                case ExportFormat::Xml:
                    writeXmlMessage(*out, reader);
                    break;
                }
                ++result.messages;
                if (file)
                    if (QString e = file->flush(); !e.isEmpty())
                        return failed(e);
            }
            if (tick) {
                const double span = double(last) - double(*first);
                const double fraction = span > 0 ? (double(r.number) - double(*first)) / span : 1;
                if (!tick(result.messages, fraction)) {
                    if (file)
                        file->discard();
                    result.status = ArchiveExportResult::Status::Stopped;
                    return result;
                }
            }
        }
        if (request.format == ExportFormat::Html)
            *out += "</body>\n</html>\n";
        if (request.format == ExportFormat::Xml)
            *out += "</MESSAGES>\r\n";
        if (file)
            if (QString e = file->commit(); !e.isEmpty())
                return failed(e);
        return result;
    } catch (const ArchiveError& e) {
        result.archiveFault = true;
        return failed(e.message());
    }
}

} // namespace quellary
