/*
 * Writes an archive's messages to one file or a Maildir in the format asked for, and turns format
 * names, forum keys and date texts into the values an export takes. A single pass over the rows
 * gives each its parent by the tree's rule, keeps it or passes it over by thread, and hands it to
 * the format's writer through a buffer. A single file is committed only after the last row, so an
 * earlier return leaves it uncommitted.
 */
#include "export/archiveexport.h"

#include "export/archivehtml.h"
#include "export/archivexml.h"
#include "export/exportbuffer.h"
#include "export/exportoutput.h"
#include "export/exportrow.h"
#include "export/jsonlines.h"
#include "export/mailwriter.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quellary {

namespace {

using namespace exporting;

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
        // A parent is thus smaller than its child, so a climb must end and cannot circle, and the
        // number fits 32 bits. Message 7 replying to 3 gives 3; replying to 9 it gives 0.
        return replyTo > 0 && replyTo < number ? qint32(replyTo) : 0;
    }

    // Overwrites whatever message held the slot; that one is looked up again if it is needed.
    void note(qint32 number, qint32 parent) { slots_[slot(number)] = {number, parent}; }

    // The tree parent of `number`; Missing when the archive lacks it.
    static constexpr qint32 Missing = -1;
    qint32 parentOf(qint32 number) {
        // The stored number tells this message from another that shares the slot. Ask only for
        // numbers above 0: an unused slot carries number 0 and would pass for a hit.
        Slot& s = slots_[slot(number)];
        if (s.number != number) {
            const std::optional<qint64> reply = reader_.replyToOf(number);
            s = {number, reply ? treeParent(number, *reply) : Missing};
        }
        return s.parent;
    }

private:
    // Keeps the low 16 bits, which needs Size to be a power of two: 70000 falls into slot 4464, as
    // message 4464 does.
    static size_t slot(qint32 number) { return size_t(quint32(number)) & (Size - 1); }
    struct Slot {
        qint32 number = 0;
        qint32 parent = 0;
    };
    static constexpr size_t Size = 1 << 16;
    RecordRowReader& reader_;
    std::vector<Slot> slots_ = std::vector<Slot>(Size);
};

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
        // A recorded parent the archive lacks ends the climb, and the last message found is the
        // top: with 9 replying to 5 and 5 to an absent 2, the top is 5.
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
    // A new format must be added to this list too, or its name is not recognised. The comparison
    // is case-sensitive, so "Mbox" gives nothing.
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
    // Leaves ASCII letters, digits, '-' and '_' and turns each other UTF-16 unit into '-', so the
    // length stays: "kmb an.1" becomes "kmb-an-1". Different keys may end up equal.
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

// A bare day moves on to the next midnight, so the whole day is included; a time of 14:30:00 moves
// to 14:30:01, so a message of that very second still is.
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
            // A reader of its own makes the climb, since the main one is opened only when
            // firstNumber is known.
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
        // Where the writers append: the file's own buffer, or for a Maildir this one, which holds
        // one message at a time.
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
                // A row belongs when it is the top or its parent was kept before, so parents must
                // be read ahead of their replies. With top 5 at level 0, 8 replying to 5 gets
                // level 1 and 9 replying to 8 level 2, while 7 replying to 3 is passed over.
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
                    // Climbs from the nearest parent, so past MaxReferences the oldest ancestors
                    // are dropped. Both 0 and Missing end the climb, yet an absent parent is
                    // itself listed, being added before it is looked up. For 9 replying to 5 and 5
                    // to 2, the list 5, 2 is turned into 2, 5.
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
                // Progress goes by message number, not by count, and passed-over rows report too,
                // so a long search can be stopped. With first 100 and last 300, row 150 gives
                // 0.25; a span of zero gives 1. Doubles keep the subtraction from overflowing 32
                // bits.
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
        // Must follow the closing text above, which is appended after the last flush.
        if (file)
            if (QString e = file->commit(); !e.isEmpty())
                return failed(e);
        return result;
    } catch (const ArchiveError& e) {
        // Tells an archive error from a failure of the output, which does not set this flag.
        result.archiveFault = true;
        return failed(e.message());
    }
}

} // namespace quellary
