// The archive's exports for other tools, read with Qt's XML reader (the XML
// file and the HTML page), stopped half-way, and refused a destination. The
// mail and JSON formats are read back by Python's parsers (readback.py).

#include "archive/archive.h"
#include "export/archiveexport.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quellary {
namespace {

using test::Record;

// Texts that must come back as text, never as markup.
const std::vector<QString> Hostile = {
    QStringLiteral("<script>alert(1)</script>"),
    QStringLiteral("\"><img src=x onerror=alert(1)>"),
    QStringLiteral("a]]>b<![CDATA[c]]>"),
    QStringLiteral("</SUBJECT></MESSAGE></MESSAGES></div></body>"),
    QStringLiteral("From me\r\n>From you"),
    QStringLiteral("bare\rCR, LF\nand NUL") + QChar(0) + QStringLiteral("end"),
    QStringLiteral("вне 1251: ") + QString::fromUcs4(U"\U0001F600 中文 ẞ"),
    QStringLiteral("&amp; &#60; &lt;"),
};

// What an XML reader makes of a text: every line break a LF, and U+FFFD for a
// character XML cannot hold.
QString asXmlReads(QString s) {
    // The pair goes first so that a CRLF ends up as one LF. With the lone CR replaced first, "From
    // me\r\n>From you" would hold two line breaks, where an XML reader reports one.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    s.replace(QChar(0), QChar(0xFFFD));
    return s;
}

// Gives each test a fresh archive in its own temporary directory, filled from Hostile, and keeps
// the same records in memory as the expected values.
class ArchiveExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.filePath(QStringLiteral("vtr.mdb"));
        Archive::create(path);
        auto a = Archive::open(path);
        std::vector<MessageRecord> records;
        // The offsets i to i + 3, taken modulo the list's size, put each text once into each of
        // the four text arguments. With eight texts, record 107 takes texts 7, 0, 1 and 2.
        for (size_t i = 0; i < Hostile.size(); ++i) {
            const qint32 n = qint32(100 + i);
            // The first record answers nothing and the others answer message 100. The date pattern
            // has room for one digit, so a list of more than nine texts needs another pattern: i =
            // 9 would give "2004-03-010".
            records.push_back(Record(
                n, i == 0 ? 0 : 100, Hostile[i], QStringLiteral("2004-03-0%1 12:00:05").arg(i + 1),
                Hostile[(i + 1) % Hostile.size()], Hostile[(i + 2) % Hostile.size()],
                Hostile[(i + 3) % Hostile.size()]));
        }
        a->addRecords(records);
        // The local vector hides the member of the same name, hence the this->.
        this->records = records;
        archive = Archive::open(path);
    }

    // Returns the result unchecked, because the callers expect different ends: done, stopped or
    // failed. The title is itself markup, which the HTML test must get back as text.
    ArchiveExportResult run(ExportFormat format, const QString& out, const ExportTick& tick = {}) {
        ArchiveExportRequest r;
        r.format = format;
        r.output = out;
        r.forumKey = QStringLiteral("vtr");
        r.title = QStringLiteral("<title>");
        return ExportArchive(*archive, r, tick);
    }

    // Members are destroyed in reverse order, so the archive is closed before dir removes the
    // directory under it. Keep dir declared ahead of archive.
    QTemporaryDir dir;
    QString path;
    std::vector<MessageRecord> records;
    std::unique_ptr<Archive> archive;
};

TEST_F(ArchiveExportTest, XmlFileReadsBackEveryFieldWithQtsReader) {
    const QString out = dir.filePath(QStringLiteral("a.xml"));
    ASSERT_EQ(run(ExportFormat::Xml, out).status, ArchiveExportResult::Status::Done);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(
        bytes.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<MESSAGES>"));
    // The bytes are decoded before the reader sees them, so the test does not rest on the reader's
    // own support for the declared encoding. Characters with no place in 1251, such as U+1F600,
    // must have been written in another form, for instance as numeric references, to compare equal
    // below.
    QXmlStreamReader xml(FromCp1251(bytes));
    std::vector<QHash<QString, QString>> messages;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // The root's start tag brings depth to 1 and each message's to 2. The && keeps the count
        // untouched for tokens that are not start tags.
        if (token == QXmlStreamReader::StartElement && ++depth == 2) {
            EXPECT_EQ(xml.name(), u"MESSAGE");
            QHash<QString, QString> m;
            // Each readElementText stops on its field's end tag, which bears the same name, so the
            // key is right whichever argument of insert is evaluated first. The loop ends once the
            // message's own end tag has been read.
            while (xml.readNextStartElement())
                m.insert(xml.name().toString(), xml.readElementText());
            // Makes up for that end tag, which the outer loop never sees. Without this the second
            // message would start at depth 3 and be passed over.
            --depth;
            messages.push_back(m);
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // atEnd() is also true after a parse error, so a malformed file leaves the loop early and is
    // told apart only here.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i and
    // so also expects the messages in record order.
    ASSERT_EQ(messages.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const MessageRecord& r = records[i];
        const auto& m = messages[i];
        EXPECT_EQ(m.value(QStringLiteral("Код")), QString::number(r.number));
        EXPECT_EQ(m.value(QStringLiteral("Вответ")), QString::number(r.replyTo));
        EXPECT_EQ(m.value(QStringLiteral("Дата")), r.date);
        EXPECT_EQ(m.value(QStringLiteral("Тема")), asXmlReads(r.subject)) << i;
        EXPECT_EQ(m.value(QStringLiteral("Автор")), asXmlReads(r.author)) << i;
        EXPECT_EQ(m.value(QStringLiteral("АвторMail")), asXmlReads(r.authorMail)) << i;
        EXPECT_EQ(m.value(QStringLiteral("Текст")), asXmlReads(r.text)) << i;
        // Holds for an empty element and for an absent one alike, as value() returns an empty
        // string for a missing key.
        EXPECT_EQ(m.value(QStringLiteral("Картинка")), QString());
    }
}

TEST_F(ArchiveExportTest, HtmlPageIsWellFormedAndHoldsTheTextsAsText) {
    const QString out = dir.filePath(QStringLiteral("a.html"));
    ASSERT_EQ(run(ExportFormat::Html, out).status, ArchiveExportResult::Status::Done);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Here the reader takes the raw bytes and works out the encoding itself. Reading the page as
    // XML makes any unclosed tag or unescaped ampersand an error.
    QXmlStreamReader xml(&file);
    QHash<QString, QHash<QString, QString>> messages; // by id: class -> text
    QStringList elements;
    QString id, title;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        elements << xml.name().toString();
        const QString cls = xml.attributes().value(QStringLiteral("class")).toString();
        // A message element sets id, and the fields after it are filed under that id until the
        // next one. The title is read without allowing child elements, so a title written as
        // markup would raise an error.
        if (xml.name() == u"title")
            title = xml.readElementText();
        else if (cls == u"message")
            id = xml.attributes().value(QStringLiteral("id")).toString();
        else if (cls == u"subject" || cls == u"author" || cls == u"date" || cls == u"text" ||
                 cls == u"email")
            messages[id][cls] = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(title, QStringLiteral("<title>"));
    // Elements nested inside a field are consumed by readElementText and do not reach this list.
    // Markup there shows up in the comparisons below instead: a live script element would leave
    // only "alert(1)" of its text.
    EXPECT_FALSE(elements.contains(QStringLiteral("script")));
    EXPECT_FALSE(elements.contains(QStringLiteral("img")));
    ASSERT_EQ(messages.size(), qsizetype(records.size()));
    for (const MessageRecord& r : records) {
        const auto& m = messages.value(QStringLiteral("m%1").arg(r.number));
        EXPECT_EQ(m.value(QStringLiteral("subject")), asXmlReads(r.subject)) << r.number;
        EXPECT_EQ(m.value(QStringLiteral("author")), asXmlReads(r.author)) << r.number;
        EXPECT_EQ(m.value(QStringLiteral("email")),
                  QStringLiteral("<") + asXmlReads(r.authorMail) + QStringLiteral(">"));
        EXPECT_EQ(m.value(QStringLiteral("date")), r.date);
        EXPECT_EQ(m.value(QStringLiteral("text")), asXmlReads(r.text)) << r.number;
    }
}

// Stopped after the second message, or refused its destination, no format
// leaves a file under the output's name nor a temporary one beside it; a
// Maildir keeps the mails delivered before the stop, each whole.
TEST_F(ArchiveExportTest, StoppedOrFailedExportLeavesNoHalfFile) {
    for (const ExportFormat format :
         {ExportFormat::Mbox, ExportFormat::JsonLines, ExportFormat::Html, ExportFormat::Xml,
          ExportFormat::Maildir}) {
        SCOPED_TRACE(ExportFormatName(format).toStdString());
        // A new directory for each format, so the listings below show only what this format left
        // behind.
        QTemporaryDir outDir;
        const QString out = outDir.filePath(QStringLiteral("out"));
        // The tick answers true while fewer than two messages are written and false from the
        // second on, which asks the export to stop.
        const ArchiveExportResult stopped =
            run(format, out, [](qint64 written, double) { return written < 2; });
        EXPECT_EQ(stopped.status, ArchiveExportResult::Status::Stopped);
        EXPECT_EQ(stopped.messages, 2);
        if (format == ExportFormat::Maildir) {
            EXPECT_EQ(QDir(out + QStringLiteral("/new")).entryList(QDir::Files).size(), 2);
            EXPECT_TRUE(QDir(out + QStringLiteral("/tmp")).entryList(QDir::Files).isEmpty());
        } else {
            // QDir::Hidden is needed because a temporary file with a leading dot would otherwise
            // be missing from the listing.
            EXPECT_TRUE(QDir(outDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }

        // vtr.mdb is a regular file, so nothing can be created beneath it, neither a file nor a
        // Maildir, whatever rights the user running the test has.
        const ArchiveExportResult refused =
            run(format, dir.filePath(QStringLiteral("vtr.mdb/out")));
        EXPECT_EQ(refused.status, ArchiveExportResult::Status::Failed);
        // The destination is at fault here, not the archive being read, and the result must keep
        // the two apart.
        EXPECT_FALSE(refused.archiveFault);
        EXPECT_FALSE(refused.error.isEmpty());
    }
}

// A JSON line's text from the stored bytes, whatever they are: escapes for
// what JSON needs, well-formed UTF-8 as it is and U+FFFD for each byte of
// anything else, also where a sequence or a bad byte falls on the edge
// between two of the sixteen-byte pieces the writer looks at together.
TEST(ArchiveExportJsonTest, StoredBytesBecomeValidJsonTextAtEveryPlace) {
    // Prefixes that set the offset of what follows: after a15 a two-byte letter has its lead at
    // offset 15 and its continuation at 16, in the next piece. ya8 is exactly sixteen bytes
    // without any ASCII.
    const std::string a15(15, 'a'), a16(16, 'a'), ya = "\xD1\x8F", bad = "\xEF\xBF\xBD";
    std::string ya8;
    for (int i = 0; i < 8; ++i)
        ya8 += ya;
    struct Case {
        std::string stored, json;
    };
    // The malformed row covers an overlong form, a surrogate, a value above U+10FFFF, an overlong
    // slash and a lone 0xFF, giving 3, 3, 4, 2 and 1 replacements. The row with a NUL passes its
    // length, since a plain literal would end at the NUL. DEL, the slash and U+FFFE go through
    // unescaped.
    const std::vector<Case> cases = {
        {a15 + ya + "b", a15 + ya + "b"},              // a letter across the edge
        {a15 + "\xC3", a15 + bad},                     // ends with a lead at the edge
        {a15 + "\xC3" + a16, a15 + bad + a16},         // a lead at the edge, no continuation
        {a15 + "\xC3\xC3" + ya, a15 + bad + bad + ya}, // two leads across the edge
        {a16 + "\x80" + ya, a16 + bad + ya},           // a continuation starting a piece
        {ya8 + ya8 + "\xD1", ya8 + ya8 + bad},         // a lead after whole pieces
        {"a" + ya + "\xD1", "a" + ya + bad},           // ... and in a short tail
        {std::string(14, 'a') + "\xE2\x80\x94" + "z", std::string(14, 'a') + "\xE2\x80\x94z"},
        {ya8 + "\r\n\"\\\t\x01\x1F\x7F/", ya8 + "\\r\\n\\\"\\\\\\t\\u0001\\u001f\x7F/"},
        {std::string("n\0l", 3), "n\\u0000l"},
        {"\xF0\x9F\x98\x80\xEF\xBF\xBE", "\xF0\x9F\x98\x80\xEF\xBF\xBE"},
        {"\xE0\x80\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xC0\xAF|\xFF",
         bad + bad + bad + "|" + bad + bad + bad + "|" + bad + bad + bad + bad + "|" + bad + bad +
             "|" + bad},
        {"", ""},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vtr.mdb"));
    Archive::create(path);
    {
        // Written with plain SQL because a QString could not carry these broken sequences. The
        // inner block closes the statement and the connection before the archive is opened.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        // The value is bound as a blob with its length, so a NUL does not cut it, and the cast
        // turns it into TEXT with the bytes unchanged.
        SQLite::Statement insert(db, "INSERT INTO \"База\" (\"Код\", \"Текст\") "
                                     "VALUES (?1, CAST(?2 AS TEXT))");
        for (size_t i = 0; i < cases.size(); ++i) {
            insert.bind(1, int(i + 1));
            insert.bind(2, cases[i].stored.data(), int(cases[i].stored.size()));
            insert.exec();
            // A statement that has been run must be reset before new values can be bound to it.
            insert.reset();
        }
    }
    Archive::Options readOnly;
    readOnly.readOnly = true;
    const auto archive = Archive::open(path, readOnly);
    ArchiveExportRequest request;
    request.format = ExportFormat::JsonLines;
    request.output = dir.filePath(QStringLiteral("out.jsonl"));
    request.forumKey = QStringLiteral("vtr");
    ASSERT_EQ(ExportArchive(*archive, request).status, ArchiveExportResult::Status::Done);
    QFile file(request.output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The newline after the last object leaves one empty piece, hence the extra one. A line break
    // written raw from a stored text would raise the count too.
    ASSERT_EQ(size_t(lines.size()), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const QByteArray& line = lines[qsizetype(i)];
        // Eight is the length of the searched key with its opening quote. If the key is missing,
        // -1 + 8 gives 7 and the assertion below fails. For the empty text from equals to, which
        // must pass.
        const qsizetype from = line.indexOf("\"text\":\"") + 8;
        const qsizetype to = line.lastIndexOf("\",\"picture\":null}");
        ASSERT_TRUE(from >= 8 && to >= from) << line.toStdString();
        EXPECT_EQ(line.mid(from, to - from).toStdString(), cases[i].json) << "case " << i;
    }
}

// The until bound lies one step past the named time: the next midnight for a bare day, the next
// second for a time. A time without seconds counts as second 00, so 10:20 ends at 10:20:01, not at
// 10:21.
TEST(ExportBoundsTest, CommandLineDatesBecomeStoredBounds) {
    struct Case {
        const char* text;
        const char* since; // "" for no date
        const char* until;
    };
    for (const Case& c : {
             Case{"2005-01-02", "2005-01-02 00:00:00", "2005-01-03 00:00:00"},
             Case{"2005-12-31", "2005-12-31 00:00:00", "2006-01-01 00:00:00"},
             Case{"2005-01-02 10:20:30", "2005-01-02 10:20:30", "2005-01-02 10:20:31"},
             Case{"2005-01-02T10:20", "2005-01-02 10:20:00", "2005-01-02 10:20:01"},
             Case{"2005-02-30", "", ""},
             Case{"yesterday", "", ""},
         }) {
        const QString text = QString::fromLatin1(c.text);
        // A text that is no date, like 30 February, yields no value, which value_or turns into the
        // empty string of the table.
        EXPECT_EQ(SinceBound(text).value_or(QString()), QLatin1String(c.since)) << c.text;
        EXPECT_EQ(UntilBound(text).value_or(QString()), QLatin1String(c.until)) << c.text;
    }
}

} // namespace
} // namespace quellary
