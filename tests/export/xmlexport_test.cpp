/*
 * Checks the export of a message thread to an XML file and the HTML page beside it. The fixture
 * builds a four-message archive, a matching tree and a forum.ini in a temporary home; a test
 * alters one of these, calls ExportThread through run(), and compares the files, forum.log,
 * message boxes and viewer calls with expected values. The settings take effect at the next run,
 * so a test may rewrite the ini between two exports. Expected files are put together from the
 * block constants, which mirror the records added in SetUp and have to change with them. The
 * wrapping, file name and tag name functions are also called directly with tables of cases.
 */
#include "archive/archive.h"
#include "export/htmlpage.h"
#include "export/viewerlauncher.h"
#include "export/xmlexport.h"
#include "support/recordingviewer.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quellary {
namespace {

// The stamp of the fixture's fixed clock. logEntries() splits the log on it, so the two must show
// the same second.
const QString Prefix = QStringLiteral("2002-02-22 13:05:09 --> ");

using test::Record;
using test::RecordingViewer;

// The window's tree: children by key; the keys in `broken` cannot be listed.
class FakeTree : public ExportTree {
public:
    QStringList childKeys(const QString& key) const override {
        // Throws before the lookup, so a key in `broken` fails even if it has children listed.
        if (broken.contains(key))
            throw std::runtime_error("узел не найден");
        // A key without an entry gives an empty list, so leaves such as C0000103 need not be
        // listed.
        return children.value(key);
    }
    // The order within each list is the order in which the siblings are expected in the export.
    QHash<QString, QStringList> children;
    QSet<QString> broken;
};

// Ends every line in CR LF, the last one too. An empty last element therefore gives a blank line,
// which expectedFile() uses after the stylesheet instruction.
QString lines(const QStringList& l) {
    return l.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// The thread C0000100 -> (C0000101 -> C0000102), C0000103, exported at LINESIZE 10.
const QString Block100 = lines({
    "<MESSAGE>",
    "<Код>100</Код>",
    "<Вответ>0</Вответ>",
    "<Тема><![CDATA[ Вопрос]]></Тема>",
    "<Дата>2002-02-22</Дата>",
    "<Автор><![CDATA[ Иван]]></Автор>",
    "<АвторMail><![CDATA[ ivan@example.org]]></АвторMail>", // wider than the line, still spaced
    "<Текст><![CDATA[ aaa bbb ccc\r\nddd]]></Текст>",
    "<Картинка><![CDATA[]]></Картинка>",
    "</MESSAGE>",
});
// Message 101 answers 100, and <Вответ> holds that parent number. Its record has no mail address,
// which gives an empty CDATA section without the leading space that filled fields get.
const QString Block101 = lines({
    "<MESSAGE>",
    "<Код>101</Код>",
    "<Вответ>100</Вответ>",
    "<Тема><![CDATA[ Re: Вопрос]]></Тема>",
    "<Дата>2002-02-23</Дата>",
    "<Автор><![CDATA[ Пётр]]></Автор>",
    "<АвторMail><![CDATA[]]></АвторMail>",
    "<Текст><![CDATA[ первая\r вторая]]></Текст>", // a break of LF alone as one of CR LF
    "<Картинка><![CDATA[]]></Картинка>",
    "</MESSAGE>",
});
// ZeroArchiveDate is written out as 1899-12-30, not left blank; compare Block103, whose record has
// no date at all.
const QString Block102 = lines({
    "<MESSAGE>",
    "<Код>102</Код>",
    "<Вответ>101</Вответ>",
    "<Тема><![CDATA[]]></Тема>", // only spaces
    "<Дата>1899-12-30</Дата>",
    "<Автор><![CDATA[]]></Автор>",
    "<АвторMail><![CDATA[]]></АвторMail>",
    "<Текст><![CDATA[ one\r two]]></Текст>", // lines split by CR LF keep a CR
    "<Картинка><![CDATA[]]></Картинка>",
    "</MESSAGE>",
});
// The record's author is " Иван" with a space of its own, yet a single space is expected: the
// value is trimmed before the export puts its own space in front.
const QString Block103 = lines({
    "<MESSAGE>",
    "<Код>103</Код>",
    "<Вответ>100</Вответ>",
    "<Тема><![CDATA[ Итог]]></Тема>",
    "<Дата></Дата>",
    "<Автор><![CDATA[ Иван]]></Автор>",
    "<АвторMail><![CDATA[]]></АвторMail>",
    "<Текст><![CDATA[ x]]></Текст>",
    "<Картинка><![CDATA[ pic_gif]]></Картинка>",
    "</MESSAGE>",
});

// The declared encoding has to agree with the ToCp1251 call that turns the expected text into
// bytes.
const QString Declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>");

// Builds the whole file from its blocks. A block already ends in CR LF and gets another, so a
// blank line follows each message; an empty string stands for a message whose query failed and
// leaves just that blank line.
QByteArray expectedFile(const QStringList& blocks, bool withStylesheet = false) {
    QString text = Declaration + QStringLiteral("\r\n");
    if (withStylesheet)
        text += lines({"<?xml-stylesheet type=\"text/xsl\" href=\"../message.xsl\"?>", ""});
    text += QStringLiteral("<MESSAGES>\r\n");
    for (const QString& b : blocks)
        text += b + QStringLiteral("\r\n");
    text += QStringLiteral("</MESSAGES>\r\n");
    // Converted as a whole and compared as bytes, so a difference in encoding or line ends fails a
    // test just as a wrong word does.
    return ToCp1251(text);
}

// Holds the world an export runs in. Members are destroyed in reverse order of declaration, so the
// archive closes before the home directory object goes; keep `home` declared first.
class XmlExportTest : public ::testing::Test {
protected:
    // Creates the archive file and then opens it, as two steps. Tests that change the table
    // through another connection repeat only the second.
    void SetUp() override {
        Archive::create(archivePath());
        archive = Archive::open(archivePath());
        // Built apart from the others because the picture is set on the record afterwards. The
        // empty date and the extra space before the author are cases of their own.
        MessageRecord last = Record(103, 100, "Итог", {}, " Иван", {}, "x");
        last.picture = QStringLiteral("pic_gif");
        archive->addRecords({
            Record(100, 0, "  Вопрос ", "2002-02-22 13:05:09", "Иван", "ivan@example.org",
                   "aaa bbb ccc ddd"),
            Record(101, 100, "Re: Вопрос", "2002-02-23 08:00:00", "Пётр", {}, "первая\nвторая"),
            Record(102, 101, "   ", ZeroArchiveDate, {}, {}, "one\r\ntwo"),
            last,
        });
        // Mirrors the parent numbers of the records. The export walks this tree, not the parent
        // numbers, so a record added to the archive alone would not be exported.
        tree.children = {{"C0000100", {"C0000101", "C0000103"}}, {"C0000101", {"C0000102"}}};
        // LINESIZE=10 is narrow enough to wrap the text of message 100: three words of three
        // letters make 9, and a fourth would make 12.
        ini(QStringLiteral("IsXSL=0\r\nLINESIZE=10\r\nNeedOpenIE=1\r\nOpenNewIE=1\r\n"));
    }

    QString archivePath() const { return home.file(QStringLiteral("vtr2002.mdb")); }
    // Rewrites the whole file. A null `exportKeys` leaves out the [EXPORT] section altogether,
    // while an empty but non-null string would write the section heading with no keys.
    void ini(const QString& exportKeys, const QString& isLog = QStringLiteral("0")) const {
        home.writeCp1251(
            QStringLiteral("forum.ini"),
            QStringLiteral("[LOG]\r\nIsLog=") + isLog + QStringLiteral("\r\n") +
                (exportKeys.isNull() ? QString() : QStringLiteral("[EXPORT]\r\n") + exportKeys));
    }
    QString run(const QString& label = QStringLiteral("Вопрос"),
                const QString& source = QStringLiteral("vtr")) {
        // Starts at C0000100. The label gives the file name and the source gives the folder, as
        // expectedPath() spells out.
        return ExportThread(tree, *archive, QStringLiteral("C0000100"), label, source, viewer);
    }
    QString expectedPath(const QString& name = QStringLiteral("Вопрос.xml")) const {
        return home.path() + QStringLiteral("/vtr/") + name;
    }
    // The HTML page written beside the XML file, which is what gets opened.
    QString pagePath() const { return expectedPath(QStringLiteral("Вопрос.htm")); }
    // A file that cannot be opened yields a marker instead of an empty array, so it cannot pass
    // for an empty file and the failure output shows the cause.
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The entries of forum.log, each without its time stamp and final CR LF.
    QStringList logEntries() const {
        // Splits on CR LF followed by a stamp, not on CR LF alone, because entries may hold line
        // breaks themselves. With P for the stamp, "P a CRLF b CRLF P c CRLF" gives two entries,
        // "a CRLF b" and "c".
        QString log = home.readCp1251(QStringLiteral("forum.log"));
        if (!log.startsWith(Prefix) || !log.endsWith(QStringLiteral("\r\n")))
            return {QStringLiteral("<malformed>")};
        // Takes off the final CR LF, which has no stamp after it and would otherwise stay on the
        // last entry.
        log.chop(2);
        return log.mid(Prefix.size()).split(QStringLiteral("\r\n") + Prefix);
    }
    // The stop-icon message boxes shown.
    QStringList stops() const {
        // Filters by kind and icon, so a notice with another icon is not counted; tests that
        // expect no box at all look at prompts.asked instead.
        QStringList texts;
        for (const auto& a : prompts.asked)
            if (a.kind == test::ScriptedPrompter::Asked::Message && a.icon == PromptIcon::Stop)
                texts << a.text;
        return texts;
    }
    void dropTable() const {
        // A second connection, so the fixture's archive object stays open and meets the missing
        // table only when it next queries it.
        SQLite::Database other(archivePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("DROP TABLE \"База\"");
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    // Has to match Prefix to the second.
    test::FixedClock clock{QDateTime(QDate(2002, 2, 22), QTime(13, 5, 9))};
    std::unique_ptr<Archive> archive;
    FakeTree tree;
    RecordingViewer viewer;
};

// Runs twice into the same path. The second expected file is compared whole, so anything left over
// from the longer first one would show.
TEST_F(XmlExportTest, WritesTheThreadDepthFirstInWindows1251) {
    EXPECT_EQ(run(), expectedPath());
    EXPECT_EQ(bytes(expectedPath()), expectedFile({Block100, Block101, Block102, Block103}));
    EXPECT_TRUE(prompts.asked.empty());

    // With the stylesheet on; the earlier file is replaced.
    ini(QStringLiteral("IsXSL=1\r\nXSL=..\\message.xsl\r\nLINESIZE=10\r\n"));
    // The tree still names C0000102, so the walk reaches a number without a record. An empty
    // <MESSAGE/> takes its place, and 103 after it is still written.
    archive->deleteRecord(102); // deleted after the tree was built
    EXPECT_EQ(run(), expectedPath());
    EXPECT_EQ(bytes(expectedPath()),
              expectedFile({Block100, Block101, "<MESSAGE/>\r\n", Block103}, true));
}

TEST_F(XmlExportTest, UnknownForumExportsIntoItsOwnFolderUnderASafeName) {
    // The colon, question mark and full stop each become an underscore while the spaces stay. The
    // source is used as the folder name unchanged.
    const QString path =
        run(QStringLiteral("Что: где? когда."), QStringLiteral("Неопознанный формат базы"));
    EXPECT_EQ(path, home.path() + QStringLiteral("/Неопознанный формат базы/Что_ где_ когда_.xml"));
    EXPECT_EQ(bytes(path), expectedFile({Block100, Block101, Block102, Block103}));
}

TEST_F(XmlExportTest, MakeFileNameReplacesWhatFileNamesCannotHold) {
    const struct {
        QString label, name;
    } cases[] = {
        {"a>b<c?d:e*f\\g/h&i\"j.k", "a_b_c_d_e_f_g_h_i_j_k"},
        {"Київ і Іра", "Київ _ _ра"}, // Ukrainian і and І; ї stays
        {"tab\there", "tabhere"},
        {"  пробелы | ! ' ", "  пробелы | ! ' "},
    };
    // The table shows three treatments: forbidden characters become "_", a tab is dropped, and
    // characters such as "|", "!" and the apostrophe pass through with the surrounding spaces.
    for (const auto& c : cases)
        EXPECT_EQ(MakeFileName(c.label), c.name) << c.label.toStdString();
    // Tag names keep the full stop that file names lose: "d.e" stays, where MakeFileName would
    // give "d_e".
    EXPECT_EQ(MakeTagName(QStringLiteral("a<b>c&d.e")), QStringLiteral("a_b_c_d.e"));
}

// The limit is in UTF-8 bytes with ".xml" included, which leaves 251 for the label. At 2 bytes a
// letter 125 fit, making 250; "a" and 62 emoji make 249, and a 63rd would make 253.
TEST_F(XmlExportTest, LongLabelsAreCutToA255ByteFileName) {
    const QString cyrillic(200, u'ж');                                           // 2 bytes a letter
    const QString emoji = QString(100, u'x').replace(u'x', QStringLiteral("😀")); // 4 bytes
    const struct {
        QString label, name;
    } cases[] = {
        {QString(251, u'a'), QString(251, u'a') + ".xml"}, // exactly 255 bytes
        {QString(300, u'a'), QString(251, u'a') + ".xml"},
        {cyrillic, QString(125, u'ж') + ".xml"},
        {"a" + emoji, "a" + emoji.left(124) + ".xml"}, // 62 whole pairs
        {"Тема", "Тема.xml"},
    };
    for (const auto& c : cases) {
        const QString name = ExportFileName(c.label);
        EXPECT_EQ(name, c.name);
        // Measured on the UTF-8 form, since size() of the QString counts UTF-16 units and would
        // give 129 for the Cyrillic name.
        EXPECT_LE(name.toUtf8().size(), 255);
    }
    // Also runs a real export, to show that the shortened name is one the file system accepts.
    const QString path = run(cyrillic);
    EXPECT_EQ(path, expectedPath(QString(125, u'ж') + ".xml"));
    EXPECT_TRUE(QFile::exists(path));
}

// The wrapping the exports have always had, kept as the reference for texts
// whose breaks are CR LF: the breaks folded by a chain of replacements, then
// each line's words wrapped.
QString referenceWrapWords(const QString& line, int width) {
    QString result;
    // Counts the letters of the words but not the spaces between them. "aaaa bbbb" at width 8 thus
    // stays on one line, although the result with its two spaces is 10 characters long.
    qsizetype count = 0;
    for (const QString& word : line.split(QLatin1Char(' '))) {
        if (count + word.size() > width) {
            // A first word wider than the line gets neither a break nor a space here, whereas
            // WrapText keeps the space. The table compared with this reference therefore holds no
            // such word; that case is tested separately.
            if (!result.isEmpty())
                result += QStringLiteral("\r\n");
            result += word;
            count = word.size();
        } else {
            result += QLatin1Char(' ') + word;
            count += word.size();
        }
    }
    // Splitting an empty line gives one empty word, which the loop turns into a single space; this
    // check makes the result empty instead.
    return line.isEmpty() ? QString() : result;
}

QString referenceWrapText(QString text, int width) {
    // The order of the replacements matters. "a CRLF b" becomes "a CR LF LF b", then "a CR CR LF
    // CR LF b", and the last step folds that to "a CR CR LF b". The split leaves "a CR" and "b",
    // which is where the lone CR in exported texts comes from.
    text.replace("\n\n", "\n");
    text.replace("\r\r", "\r");
    text.replace("\r", "\r\n");
    text.replace("\n", "\r\n");
    text.replace("\r\n\r\n", "\r\n");
    QString result;
    // The wrapped lines are joined with nothing between them; the CR left on a line and the space
    // before the next line's first word are all that separates them.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        result += referenceWrapWords(line, width);
    return result;
}

TEST_F(XmlExportTest, WrapTextKeepsTheFormerOutputOfCrLfTexts) {
    const struct {
        QString text;
        int width;
    } cases[] = {
        {"aaa bbb ccc ddd", 10},
        {"first\r\nsecond", 80},
        {"a\r\n\r\nb", 80},
        {"a\r\n\r\n\r\nb", 80},
        {"\r\na", 80},
        {"a\r\n", 80},
        {"\r\n", 80},
        {"a  b", 80},
        {" a", 1},
        {"aaaa bbbb", 8},
        {"aaaa bbbbb\r\nccc dddd eeee", 8},
        {"aaaa bbbb\r\ncc", 8}, // the CR counts on its line
        {"Привет, мир. Это длинная строка\r\nи ещё одна, тоже длинная строка", 12},
        {"", 10},
    };
    // At width 8, "aaaa bbbb CRLF cc" shows the CR at work: the second word is then 5 long, 4 + 5
    // exceeds 8, and the line breaks, although "aaaa bbbb" alone fits.
    for (const auto& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width), referenceWrapText(c.text, c.width))
            << c.text.toStdString();
}

// A CR LF pair, a lone LF and a lone CR each count as one break and come out as one CR. LF CR is
// two breaks, and CR CR LF is a CR followed by a pair, so two as well.
TEST_F(XmlExportTest, WrapTextKeepsEveryBreakAndNeverJoinsWords) {
    const struct {
        QString text;
        int width;
        QString wrapped;
    } cases[] = {
        {"first\nsecond", 80, " first\r second"},
        {"a\rb", 80, " a\r b"},
        {"a\n\nb", 80, " a\r \r b"},
        {"a\n\n\nb", 80, " a\r \r \r b"},
        {"a\r\rb", 80, " a\r \r b"},
        {"a\n\rb", 80, " a\r \r b"},
        {"a\r\r\nb", 80, " a\r \r b"},
        {"\n", 80, " \r"},
        {"lf1\nlf2", 80, " lf1\r lf2"},
        // A first word wider than the line keeps its space.
        {"abcdefghijkl ab", 10, " abcdefghijkl\r\nab"},
        {"слово\nЖЖЖЖЖЖЖЖЖЖЖЖ", 10, " слово\r ЖЖЖЖЖЖЖЖЖЖЖЖ"},
        {"слово\r\nЖЖЖЖЖЖЖЖЖЖЖЖ x", 10, " слово\r ЖЖЖЖЖЖЖЖЖЖЖЖ\r\nx"},
        {"a b", 0, " a\r\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width), c.wrapped) << c.text.toStdString();
}

TEST_F(XmlExportTest, ExportedFileIsWellFormedAndKeepsEveryCharacter) {
    // Gathers the hard cases in one text: "]]>" inside and "]]" at the very end, a character the
    // code page has, two it lacks, and two that XML 1.0 forbids.
    const QString text = QStringLiteral("a]]>b € 漢 😀 \x01 \uFFFE end]]");
    archive->deleteRecord(100);
    archive->addRecord(Record(100, 0, "漢]]>", "2002-02-22 13:05:09", "Иван", {}, text));
    // A column added to the file by other means, with a name no element may have.
    {
        // The column is added behind the archive's back. SQLite keeps text that does not read as a
        // number even in an INTEGER column, so the value arrives as written.
        SQLite::Database other(archivePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("ALTER TABLE \"База\" ADD COLUMN \"1 b<c\" INTEGER");
        other.exec("UPDATE \"База\" SET \"1 b<c\" = 'x<&漢' WHERE \"Код\" = 100");
    }
    archive = Archive::open(archivePath());
    ini(QStringLiteral("IsXSL=0\r\nLINESIZE=80\r\nNeedOpenIE=0\r\n"));
    // Leaves message 100 alone in the thread, so each element name occurs once and the hash below
    // cannot overwrite a value.
    tree.children.clear();

    // References are not decoded inside CDATA, so the section closes before each one and opens
    // again after it. "]]>" is split between its brackets and the ">", over two sections. A
    // forbidden character is replaced by U+FFFD, written as &#65533;.
    const QByteArray file = bytes(run());
    EXPECT_TRUE(file.contains(ToCp1251(QStringLiteral(
        "<Текст><![CDATA[ a]]]]><![CDATA[>b € ]]>&#28450;<![CDATA[ ]]>&#128512;<![CDATA[ ]]>"
        "&#65533;<![CDATA[ ]]>&#65533;<![CDATA[ end]]]]></Текст>\r\n"))));
    // The added column is written as escaped text without CDATA or a leading space. Its name gets
    // an underscore in front, as an element name may not start with a digit, and one for the space
    // and the "<".
    EXPECT_TRUE(file.contains("<_1_b_c>x&lt;&amp;&#28450;</_1_b_c>\r\n"));

    // Decoded beforehand, so the reader gets characters and need not know the declared code page.
    QXmlStreamReader xml(FromCp1251(file));
    QHash<QString, QString> values;
    while (!xml.atEnd()) {
        // The two container elements are passed over because readElementText raises an error when
        // it meets a child element.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != u"MESSAGES" &&
            xml.name() != u"MESSAGE") {
            const QString name = xml.name().toString();
            values[name] = xml.readElementText();
        }
    }
    // Reading stops at the first XML error, so the values mean something only once this holds.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(values.value("Текст"), QStringLiteral(" a]]>b € 漢 😀 \uFFFD \uFFFD end]]"));
    EXPECT_EQ(values.value("Тема"), QStringLiteral(" 漢]]>"));
    EXPECT_EQ(values.value("_1_b_c"), QStringLiteral("x<&漢"));
}

// Keys already present keep their value and place; missing ones are appended with their defaults.
// XSL appears only in the second case, as it is read only when IsXSL is 1.
TEST_F(XmlExportTest, FirstExportAppendsTheExportKeysInTheOrderItReadsThem) {
    const struct {
        QString before, after;
    } cases[] = {
        {QString(), "IsXSL=0\r\nLINESIZE=80\r\nNeedOpenIE=1\r\nOpenNewIE=1\r\n"},
        {"IsXSL=1\r\n", "IsXSL=1\r\nXSL=..\\message.xsl\r\nLINESIZE=80\r\nNeedOpenIE=1\r\n"
                        "OpenNewIE=1\r\n"},
    };
    for (const auto& c : cases) {
        ini(c.before);
        EXPECT_EQ(run(), expectedPath());
        QFile f(home.file(QStringLiteral("forum.ini")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), ToCp1251("[LOG]\r\nIsLog=0\r\n[EXPORT]\r\n" + c.after));
    }
}

// NeedOpenIE decides whether the page is opened, and a value that is not a number, such as "yes",
// counts as off. OpenNewIE then chooses between starting a program and the desktop's own handler.
TEST_F(XmlExportTest, ViewerIsChosenByTheExportKeys) {
    const struct {
        const char* keys;
        QStringList calls;
    } cases[] = {
        {"NeedOpenIE=1\r\nOpenNewIE=1\r\n", {"program:" + pagePath()}},
        {"NeedOpenIE=1\r\nOpenNewIE=0\r\n", {"desktop:" + pagePath()}},
        {"NeedOpenIE=0\r\nOpenNewIE=1\r\n", {}},
        {"NeedOpenIE=yes\r\nOpenNewIE=0\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ini(QStringLiteral("IsXSL=0\r\n") + QLatin1String(c.keys));
        // The viewer records calls over the whole test, so each case starts with an empty list.
        viewer.calls.clear();
        EXPECT_EQ(run(), expectedPath());
        EXPECT_EQ(viewer.calls, c.calls);
    }
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(XmlExportTest, LogsQueriesGrowingBlocksAndNodeKeysInOrder) {
    ini(QStringLiteral("IsXSL=0\r\nLINESIZE=10\r\nNeedOpenIE=1\r\nOpenNewIE=0\r\n"),
        QStringLiteral("1"));
    const QString path = run();
    const QStringList entries = logEntries();
    const QString query = QStringLiteral("select * FROM База WHERE Код=");

    QStringList outline;
    // Keeps the queries, node keys and the closing export line, and drops the growing blocks,
    // which start with "<MESSAGE>". What is left shows that a node's key is logged after its query
    // and before its first child's.
    for (const QString& e : entries)
        if (e.startsWith(query) || e.startsWith(u'C') || e.startsWith(QStringLiteral("export")))
            outline << e;
    EXPECT_EQ(outline, QStringList({query + "0000100", "C0000100", query + "0000101", "C0000101",
                                    query + "0000102", "C0000102", query + "0000103", "C0000103",
                                    "export:  " + pagePath()}));

    // Per message: the query, the text so far after each opening and each
    // closing tag of its eight fields, then the whole block.
    ASSERT_EQ(entries.size(), 4 * 18 + 4 + 1);
    // A message takes 18 entries: the query at 0, two for each of eight fields at 1 to 16, and the
    // finished block at 17. Four node keys and the export line make up the rest, 77 in all.
    EXPECT_EQ(entries[1], QStringLiteral("<MESSAGE>\r\n<Код>"));
    EXPECT_EQ(entries[2], QStringLiteral("<MESSAGE>\r\n<Код>100</Код>\r\n"));
    EXPECT_EQ(entries[16], Block100.left(Block100.indexOf("</MESSAGE>")));
    EXPECT_EQ(entries[17], Block100);
    // Odd entries were logged after an opening tag and end in ">", even ones after a closing tag
    // and its CR LF. Each must be a prefix of the final block, so text is only ever added at the
    // end.
    for (int i = 1; i < 17; ++i) {
        EXPECT_TRUE(Block100.startsWith(entries[i]));
        EXPECT_TRUE(entries[i].endsWith(i % 2 ? QStringLiteral(">") : QStringLiteral(">\r\n")));
    }
}

TEST_F(XmlExportTest, FileThatCannotBeCreatedIsReported) {
    ini(QStringLiteral("IsXSL=0\r\nLINESIZE=10\r\nNeedOpenIE=1\r\nOpenNewIE=1\r\n"),
        QStringLiteral("1"));
    QFile blocker(home.file(QStringLiteral("vtr"))); // the export folder's place is a file
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // An empty path is how the caller learns that no file was written.
    EXPECT_EQ(run(), QString());
    ASSERT_EQ(stops().size(), 1);
    EXPECT_TRUE(stops()[0].startsWith(QStringLiteral("Ошибка экспорта! \r\n")));
    // Asks for more than the heading, so the box has to carry a reason too.
    EXPECT_GT(stops()[0].size(), QStringLiteral("Ошибка экспорта! \r\n").size());
    const QStringList entries = logEntries();
    ASSERT_GE(entries.size(), 3);
    EXPECT_TRUE(entries[entries.size() - 3].startsWith(QStringLiteral("Ошибка экспорта! \r\n")));
    // An error entry is followed by its context: the key of the thread's root and the path that
    // could not be written.
    EXPECT_EQ(entries.mid(entries.size() - 2), QStringList({"C0000100", expectedPath()}));
    EXPECT_TRUE(viewer.calls.isEmpty());

    EXPECT_TRUE(stops()[0].contains(QStringLiteral("Файл не записан: ") + expectedPath()));
}

TEST_F(XmlExportTest, ViewerThatCannotBeStartedIsToldApartFromAFailedExport) {
    ini(QStringLiteral("IsXSL=0\r\nLINESIZE=10\r\nNeedOpenIE=1\r\nOpenNewIE=1\r\n"),
        QStringLiteral("1"));
    // Makes the viewer report failure. The file is complete by then, so the path is still returned
    // and the box is a warning, not a stop.
    viewer.startResult = false;
    EXPECT_EQ(run(), expectedPath());
    EXPECT_EQ(bytes(expectedPath()), expectedFile({Block100, Block101, Block102, Block103}));
    EXPECT_TRUE(stops().isEmpty());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Exclamation);
    EXPECT_EQ(prompts.asked[0].text, "Экспорт выполнен, файл записан полностью:\r\n" +
                                         expectedPath() +
                                         "\r\nНе удалось запустить программу просмотра.");
    // The log uses the same heading as for a failed export, so there only the second line tells
    // the two cases apart.
    EXPECT_EQ(logEntries().mid(logEntries().size() - 3),
              QStringList({"Ошибка экспорта! \r\nНе удалось запустить программу просмотра",
                           "C0000100", expectedPath()}));
}

TEST_F(XmlExportTest, FailingQueryIsReportedAndTheExportGoesOn) {
    ini(QStringLiteral("IsXSL=0\r\nNeedOpenIE=1\r\nOpenNewIE=0\r\n"), QStringLiteral("1"));
    // Dropped after SetUp has opened the archive, so it is the queries that fail and not the
    // opening.
    dropTable();
    EXPECT_EQ(run(), expectedPath());
    EXPECT_EQ(bytes(expectedPath()), expectedFile({"", "", "", ""}));
    ASSERT_EQ(stops().size(), 4);
    // The heading is 25 characters long with its CR LF, so a size over 30 means that the
    // database's own message follows.
    for (const QString& s : stops())
        EXPECT_TRUE(s.startsWith(QStringLiteral("Ошибка экспорта из БД! \r\n")) && s.size() > 30)
            << s.toStdString();
    const QStringList entries = logEntries();
    // The query is in the log twice: once before it runs, and again after the error text as its
    // context.
    EXPECT_EQ(entries.mid(0, 3), QStringList({"select * FROM База WHERE Код=0000100", stops()[0],
                                              "select * FROM База WHERE Код=0000100"}));
    EXPECT_EQ(viewer.calls, QStringList({"desktop:" + pagePath()}));
}

TEST_F(XmlExportTest, NodeThatCannotBeWalkedIsReportedAndTheRestIsExported) {
    ini(QStringLiteral("IsXSL=0\r\nLINESIZE=10\r\nNeedOpenIE=0\r\n"), QStringLiteral("1"));
    // Listing the children of 101 fails after its own block was written. Its child 102 is lost
    // with the branch, while its sibling 103 is still exported.
    tree.broken = {"C0000101"};
    EXPECT_EQ(run(), expectedPath());
    EXPECT_EQ(bytes(expectedPath()), expectedFile({Block100, Block101, Block103}));
    EXPECT_EQ(stops(), QStringList({"Ошибка разузлования! \r\nузел не найден"}));
    const QStringList entries = logEntries();
    const qsizetype at = entries.indexOf(stops()[0]);
    // Guards the access to at - 1 below, and stops when the error was not logged, as indexOf then
    // gives -1.
    ASSERT_GT(at, 0);
    // The key appears on both sides of the error: before it as the usual entry for the node, after
    // it as the context of the error. The next query is already that for 103.
    EXPECT_EQ(entries[at - 1], QStringLiteral("C0000101"));
    EXPECT_EQ(entries[at + 1], QStringLiteral("C0000101"));
    EXPECT_EQ(entries[at + 2], QStringLiteral("select * FROM База WHERE Код=0000103"));
}

// The messages of a page in the program's own layout, read with Qt's XML
// reader: per message div, its id, indentation and the texts of its parts.
struct PageMessage {
    QString id, indent, subject, author, email, date, text;
};

// Collects the messages in page order. Problems are appended to `error`, so one empty string
// stands for a page that is both well formed and free of unexpected elements.
std::vector<PageMessage> readPage(const QByteArray& page, QString* error) {
    std::vector<PageMessage> messages;
    QXmlStreamReader xml(page);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // An element with one of these names can only come from message text that was not escaped.
        // In the text parts any child element shows up as well, as readElementText fails on it.
        if (xml.name() == u"script" || xml.name() == u"img")
            *error += QStringLiteral("live markup: ") + xml.name().toString();
        const QString cls = xml.attributes().value(QStringLiteral("class")).toString();
        if (cls == u"message") {
            // Opens a new entry that the parts after it fill through back(); parts met before the
            // first message div are ignored.
            messages.emplace_back();
            messages.back().id = xml.attributes().value(QStringLiteral("id")).toString();
            messages.back().indent = xml.attributes().value(QStringLiteral("style")).toString();
        } else if (messages.empty() || cls.isEmpty() || cls == u"head")
            continue;
        else if (cls == u"subject")
            messages.back().subject = xml.readElementText();
        else if (cls == u"author")
            messages.back().author = xml.readElementText();
        else if (cls == u"email")
            messages.back().email = xml.readElementText();
        else if (cls == u"date")
            messages.back().date = xml.readElementText();
        else if (cls == u"text")
            messages.back().text = xml.readElementText();
    }
    // An error ends the loop as the end of the page does, so it has to be asked for afterwards.
    if (xml.hasError())
        *error += xml.errorString();
    return messages;
}

// The texts of each message's field in the exported XML file, read with Qt's XML reader.
std::vector<QHash<QString, QString>> readExport(const QByteArray& file) {
    std::vector<QHash<QString, QString>> messages;
    QXmlStreamReader xml(FromCp1251(file));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"MESSAGE")
            continue;
        messages.emplace_back();
        // Goes over the direct children of MESSAGE and stops at its end tag. readElementText
        // leaves the reader on an end tag of the same name, so the order in which the two
        // arguments are evaluated makes no difference.
        while (xml.readNextStartElement())
            messages.back().insert(xml.name().toString(), xml.readElementText());
    }
    return messages;
}

TEST_F(XmlExportTest, PageShowsTheThreadNestedAndEveryTextAsText) {
    // Each text is used as subject, author, address and body at once, so one that breaks out of
    // any of these places changes the page's structure or fails the comparison.
    const QString hostile[] = {
        "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
        "a]]>b</Текст></MESSAGE>",   "漢字 😀 € ё\r\nвторая строка",
        "&amp; &lt; &#x3C;",
    };
    ini(QStringLiteral("IsXSL=0\r\nLINESIZE=80\r\nNeedOpenIE=1\r\nOpenNewIE=1\r\n"));
    for (const QString& text : hostile) {
        SCOPED_TRACE(text.toStdString());
        // Only message 103 changes from round to round; the other three show that their
        // neighbour's text does not spill over into them.
        archive->deleteRecord(103);
        archive->addRecord(Record(103, 100, text, "2002-02-24 10:00:00", text, text, text));
        EXPECT_EQ(run(), expectedPath());
        EXPECT_EQ(viewer.calls.back(), "program:" + pagePath());
        QString error;
        const auto page = readPage(bytes(pagePath()), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const auto exported = readExport(bytes(expectedPath()));
        // Both counts are asserted because the loop below indexes the two lists side by side.
        ASSERT_EQ(page.size(), 4u);
        ASSERT_EQ(exported.size(), 4u);
        const QString ids[] = {"m100", "m101", "m102", "m103"};
        // Each level adds 1.5em: the root is at 0, its answers 101 and 103 at 1.5, and 102, an
        // answer to 101, at 3.
        const QString indents[] = {"margin-left: 0em", "margin-left: 1.5em", "margin-left: 3em",
                                   "margin-left: 1.5em"};
        for (size_t i = 0; i < page.size(); ++i) {
            const auto& x = exported[i];
            EXPECT_EQ(page[i].id, ids[i]);
            EXPECT_EQ(page[i].indent, indents[i]);
            // Subject, author and address lose the export's leading space on the page, while the
            // body is compared with that space included.
            EXPECT_EQ(page[i].subject, x.value("Тема").trimmed());
            EXPECT_EQ(page[i].author, x.value("Автор").trimmed());
            EXPECT_EQ(page[i].email, x.value("АвторMail").trimmed().isEmpty()
                                         ? QString()
                                         : "<" + x.value("АвторMail").trimmed() + ">");
            EXPECT_EQ(page[i].date, x.value("Дата"));
            EXPECT_EQ(page[i].text, x.value("Текст"));
        }
        // The hostile text itself shows, as text, in every part.
        const auto bare = [](QString t) { return t.remove(u' ').remove(u'\r').remove(u'\n'); };
        for (const QString& shown : {page[3].subject, page[3].author, page[3].email, page[3].text})
            EXPECT_TRUE(bare(shown).contains(bare(text))) << shown.toStdString();
    }
    EXPECT_TRUE(prompts.asked.empty());
}

// The export makes the program's page as it writes the blocks; it is the page
// made by reading the written file back, byte for byte: line ends, characters
// the code page lacks or XML forbids, "]]>", blank and absent fields, a date
// that is no date, a column added by another program.
TEST_F(XmlExportTest, PageMadeWhileExportingIsThePageOfTheFileReadBack) {
    // The fourth text holds the two halves of a surrogate pair with a letter between them, so
    // neither is a valid character on its own.
    const QString texts[] = {
        "one\r\ntwo\rthree\nfour\n\r\r\n",
        "a]]>b]]]>c\r]]>",
        "漢 😀 € ё \x01 \uFFFE \uFFFF end",
        QString(QChar(0xD800)) + "x" + QChar(0xDC00),
        "   ",
        "",
    };
    {
        // Only message 101 gets a value in the new column; in the others it stays NULL, which
        // covers a field that is there and one that is absent.
        SQLite::Database other(archivePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("ALTER TABLE \"База\" ADD COLUMN \"Заметка\" TEXT");
        other.exec("UPDATE \"База\" SET \"Заметка\" = 'x<&漢' WHERE \"Код\" = 101");
    }
    archive = Archive::open(archivePath());
    // A width of 10 wraps some of these texts and 80 wraps none, so the page is compared for both
    // forms of the file.
    for (const int width : {10, 80}) {
        ini(QStringLiteral("IsXSL=0\r\nLINESIZE=%1\r\nNeedOpenIE=0\r\n").arg(width));
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            archive->deleteRecord(103);
            MessageRecord r = Record(103, 100, text, "2002-02-24 10:00:00", text, text, text);
            // Replaces the valid date by the test text, which reads as no date, and by a null
            // string for the empty text, so that the field is not set.
            r.date = text.isEmpty() ? QString() : text;
            archive->addRecord(r);
            EXPECT_EQ(run(), expectedPath());
            const QString readBack = home.file(QStringLiteral("read-back.htm"));
            // Makes the page a second time, from the XML file alone, under another name, so the
            // one made during the export stays for the byte comparison.
            ASSERT_EQ(WriteOwnHtmlPage(expectedPath(), readBack), QString());
            EXPECT_EQ(bytes(pagePath()), bytes(readBack));
        }
    }
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(XmlExportTest, StylesheetIsWrittenWhenMissingAndTheUsersOwnMakesThePage) {
    // The default value names the program's stylesheet, written on the first export.
    ini(QStringLiteral("IsXSL=1\r\nLINESIZE=10\r\nNeedOpenIE=0\r\n"));
    // The default value ..\message.xsl is relative to the export folder, so the file is expected
    // in the home directory, one level above vtr.
    EXPECT_EQ(run(), expectedPath());
    EXPECT_EQ(bytes(home.file(QStringLiteral("message.xsl"))), BuiltInStylesheet());
    EXPECT_TRUE(bytes(expectedPath()).contains("href=\"../message.xsl\""));
    QByteArray page = bytes(pagePath());
    for (const char* id : {"id=\"m100\"", "id=\"m101\"", "id=\"m102\"", "id=\"m103\""})
        EXPECT_TRUE(page.contains(id)) << id;
    // 102 answers 101, so it is listed inside 101's item, which closes before 103's.
    EXPECT_LT(page.indexOf("id=\"m102\""), page.indexOf("</li>", page.indexOf("id=\"m101\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("Пётр").toUtf8()));

    // A stylesheet of the user's own, and one kept: the file is not overwritten.
    const QByteArray mine =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"xml\"/><xsl:template match=\"/\"><mine>"
        "<xsl:value-of select=\"count(//MESSAGE)\"/></mine></xsl:template></xsl:stylesheet>";
    // Replaces the built-in stylesheet under the same name. It counts the messages instead of
    // listing them, so <mine>4</mine> proves that this file made the page and was left in place.
    home.writeCp1251(QStringLiteral("message.xsl"), QString::fromUtf8(mine));
    EXPECT_EQ(run(), expectedPath());
    EXPECT_TRUE(bytes(pagePath()).contains("<mine>4</mine>")) << bytes(pagePath()).toStdString();
    EXPECT_TRUE(prompts.asked.empty());

    // A stylesheet that is not there: the page in the program's layout, and a box saying so.
    ini(QStringLiteral("IsXSL=1\r\nXSL=..\\absent.xsl\r\nLINESIZE=10\r\nNeedOpenIE=0\r\n"));
    EXPECT_EQ(run(), expectedPath());
    // Exactly one box in the whole test, and a warning: the missing stylesheet costs only its
    // layout, as the XML file and a page with all four messages are still written.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Exclamation);
    EXPECT_TRUE(prompts.asked[0].text.contains(QStringLiteral("absent.xsl")));
    QString error;
    EXPECT_EQ(readPage(bytes(pagePath()), &error).size(), 4u);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

// Each message answers the one before it, 100000 levels deep. A walk that called itself once per
// level would need as many nested calls, so this guards against using up the stack.
TEST_F(XmlExportTest, VeryDeepThreadExportsInOrder) {
    constexpr int depth = 100000;
    std::vector<MessageRecord> chain;
    tree.children.clear();
    // Numbers start at 1000 to stay clear of messages 100 to 103 from SetUp. The keys are padded
    // to seven digits, from C0001000 to C0100999.
    for (int k = 1000; k < 1000 + depth; ++k) {
        chain.push_back(Record(k, k == 1000 ? 0 : k - 1, "t", "2002-02-22 13:05:09", "a", {}, "x"));
        // Links each message to the one before it; the first has no predecessor in the chain and
        // serves as the root.
        if (k > 1000)
            tree.children.insert(QStringLiteral("C%1").arg(k - 1, 7, 10, QLatin1Char('0')),
                                 {QStringLiteral("C%1").arg(k, 7, 10, QLatin1Char('0'))});
    }
    archive->addRecords(chain);
    ini(QStringLiteral("IsXSL=0\r\nNeedOpenIE=0\r\n"));
    const QString path =
        ExportThread(tree, *archive, QStringLiteral("C0001000"), "deep", "vtr", viewer);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray file = bytes(path);
    const QByteArray open = ToCp1251(QStringLiteral("<Код>"));
    qsizetype at = 0;
    int expected = 1000;
    bool inOrder = true;
    while ((at = file.indexOf(open, at)) >= 0) {
        // Steps past the tag just found. This lets the number be read up to the next "<", and
        // keeps indexOf from finding the same tag for ever.
        at += open.size();
        inOrder = inOrder && file.mid(at, file.indexOf('<', at) - at).toInt() == expected;
        ++expected;
    }
    EXPECT_TRUE(inOrder);
    // Catches a file that is in order but stops early, which the order check alone would let
    // through.
    EXPECT_EQ(expected, 1000 + depth);
    EXPECT_TRUE(file.endsWith("</MESSAGE>\r\n\r\n</MESSAGES>\r\n"));
    EXPECT_TRUE(prompts.asked.empty());
}

} // namespace
} // namespace quellary
