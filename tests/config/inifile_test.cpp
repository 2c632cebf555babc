/*
 * Pins, down to the byte, how ini files are looked up and edited. Tables of small files drive the
 * reading and writing rules, and further tests cover encodings, line ends, size limits, speed and
 * things that are no regular file. Each lookup builds a new IniFile on the same path in a
 * temporary home, so a value set by one call must reach the next through the disk. Edits are
 * compared with the complete expected file, which shows that bytes outside the edited line
 * survive.
 */
#include "config/forumini.h"
#include "config/inifile.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellary {
namespace {

class IniFileTest : public ::testing::Test {
protected:
    QString path() const { return home.file(QStringLiteral("forum.ini")); }

    // Opens with truncation, which keeps the same file on disk. The QFile closes at the end of the
    // scope, so the bytes are written out before the caller reads.
    void writeBytes(const QByteArray& bytes) const {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray bytes() const {
        QFile f(path());
        // The marker tells a file that cannot be opened from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString read(const QString& section, const QString& key) const {
        // The fallback text makes "not found" differ from "found but empty", which an empty
        // default would hide.
        return IniFile(path()).value(section, key, QStringLiteral("<default>"));
    }

    test::TempHome home;
};

struct ReadCase {
    const char* name;
    QByteArray file; // the file's bytes
    QString section;
    QString key;
    QString expected; // "<default>" when the key must not be found
};

TEST_F(IniFileTest, ReadsValuesAsThePrivateProfileFunctionsDo) {
    const QByteArray cyr = ToCp1251(QStringLiteral("[Раздел]\r\nКлюч=Значение\r\n"));
    // A line of 1048576 characters before "=", placed ahead of the wanted key to show that long
    // lines are passed over, not cut into pieces.
    const QByteArray longLine = QByteArray(1 << 20, 'x') + "=1\r\n";
    // The encoding is decided for the whole file: D0 A2 alone would be one UTF-8 letter, but the
    // later D2 FF is not valid UTF-8, so both lines are read as Windows-1251 and the value is
    // "Рў". The 254 limit counts UTF-16 units: 253 letters and an emoji make 255, and the cut
    // would split the pair, so 253 remain.
    const ReadCase cases[] = {
        {"latin names ignore case", "[Forums]\r\nMAX=7\r\n", "FORUMS", "max", "7"},
        {"cyrillic names ignore case", cyr, QStringLiteral("РАЗДЕЛ"), QStringLiteral("ключ"),
         QStringLiteral("Значение")},
        {"key and value trimmed", "[A]\r\n \tk \t=\t v w \t\r\n", "A", "k", "v w"},
        {"double quotes removed", "[A]\r\nk=\" v \"\r\n", "A", "k", " v "},
        {"single quotes removed", "[A]\r\nk='v'\r\n", "A", "k", "v"},
        {"unmatched quotes kept", "[A]\r\nk=\"v'\r\n", "A", "k", "\"v'"},
        {"a lone quote kept", "[A]\r\nk=\"\r\n", "A", "k", "\""},
        {"empty value", "[A]\r\nk=\r\n", "A", "k", ""},
        {"value holds '='", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        {"comment is no key", "[A]\r\n;k=1\r\n  ;k=2\r\n", "A", "k", "<default>"},
        {"line without '=' is no key", "[A]\r\nk\r\n", "A", "k", "<default>"},
        {"key before any section", "k=1\r\n[A]\r\n", "A", "k", "<default>"},
        {"key of another section", "[A]\r\nk=1\r\n[B]\r\n", "B", "k", "<default>"},
        {"first of duplicate keys", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "1"},
        {"first of duplicate sections", "[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\n", "A", "k", "1"},
        {"later duplicate section not read", "[A]\r\n[B]\r\n[A]\r\nk=2\r\n", "A", "k", "<default>"},
        {"header without ']' stays in its section", "[A]\r\n[B\r\nk=1\r\n", "A", "k", "1"},
        {"header without ']' opens nothing", "[A]\r\n[B\r\nk=1\r\n", "B", "k", "<default>"},
        {"indented header, name to the last ']'", "  [ a]b ] x\r\nk=1\r\n", "A]B", "k", "1"},
        {"LF-only lines", "[A]\nj=0\nk=1\n", "A", "k", "1"},
        {"CR-only lines", "[A]\rj=0\rk=1\r", "A", "k", "1"},
        {"a lone CR ends the line", "[A]\nk=a\rb=c\n", "A", "k", "a"},
        {"UTF-8 mark skipped", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "1"},
        {"UTF-8 without the mark", "[\xD0\xAF]\r\n\xD1\x8F=\xE2\x80\x94\r\n", QStringLiteral("я"),
         QStringLiteral("Я"), QStringLiteral("\u2014")},
        {"UTF-8 mixed with Windows-1251 is Windows-1251", "[A]\r\nk=\xD0\xA2\r\nj=\xD2\xFF\r\n",
         "A", "k", QStringLiteral("Рў")},
        {"last line without line end", "[A]\r\nk=1", "A", "k", "1"},
        {"value cut at NUL", QByteArray("[A]\r\nk=ab") + '\0' + "cd\r\n", "A", "k", "ab"},
        {"value cut to 254", "[A]\r\nk=" + QByteArray(300, 'v') + "\r\n", "A", "k",
         QString(254, u'v')},
        {"UTF-8 value cut to 254 characters", "[A]\r\nk=" + QString(300, u'ж').toUtf8(), "A", "k",
         QString(254, u'ж')},
        {"no half of a pair left at the cut",
         "[A]\r\nk=" + (QString(253, u'a') + QStringLiteral("😀")).toUtf8(), "A", "k",
         QString(253, u'a')},
        {"a 1 MB line before the key", "[A]\r\n" + longLine + "k=2\r\n", "A", "k", "2"},
        {"empty file", "", "A", "k", "<default>"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(c.file);
        EXPECT_EQ(read(c.section, c.key), c.expected);
    }
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesTheDefault) {
    // The home is new for this test, so no file exists yet.
    EXPECT_EQ(read("A", "k"), "<default>");
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("forum.ini")));
    EXPECT_EQ(read("A", "k"), "<default>");
}

struct WriteCase {
    const char* name;
    QByteArray before; // null: no file
    QString section;
    QString key;
    QString value;
    QByteArray after;
};

TEST_F(IniFileTest, WritesInPlaceInsertsAndAppends) {
    // A replaced line is rebuilt as key=value in the caller's spelling but keeps its own line end:
    // "  K = old " becomes "k=new". An inserted line takes the end of the file's first line, or CR
    // LF if there is none. So "[A]\rx=1\r\n" gains "k=v\r", although the line before it ends in CR
    // LF.
    const WriteCase cases[] = {
        {"missing file is created", QByteArray(), "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"replaced in place, other line ends kept", "; c\n[A]\nj=0\n  K = old \r\nz=1\n[B]", "a",
         "k", "new", "; c\n[A]\nj=0\nk=new\r\nz=1\n[B]"},
        {"replaced on an unterminated last line", "[A]\r\nk=old", "A", "k", "v", "[A]\r\nk=v"},
        {"first of duplicate keys replaced", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "3",
         "[A]\r\nk=3\r\nk=2\r\n"},
        {"inserted after last non-blank line", "[A]\r\nx=1\r\n;c\r\n\r\n \t\r\n[B]\r\ny=2\r\n", "A",
         "k", "v", "[A]\r\nx=1\r\n;c\r\nk=v\r\n\r\n \t\r\n[B]\r\ny=2\r\n"},
        {"inserted into the first duplicate section", "[A]\r\n[B]\r\n[A]\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n[B]\r\n[A]\r\n"},
        {"inserted after header at file end", "[A]", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"inserted after unterminated line", "[A]\r\nx=1", "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n"},
        {"inserted after line ending in lone CR", "[A]\r\nx=1\r", "A", "k", "v",
         "[A]\r\nx=1\r\nk=v\r\n"},
        {"inserted into LF-only section", "[A]\nx=1\n", "A", "k", "v", "[A]\nx=1\nk=v\n"},
        {"line end of the file's first line", "[A]\rx=1\r\n", "A", "k", "v", "[A]\rx=1\r\nk=v\r"},
        {"section appended", "[A]\r\nx=1\r\n", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"section appended after missing line end", "[A]\r\nx=1", "B", "k", "v",
         "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"section appended after LF", "x\n", "B", "k", "v", "x\n[B]\nk=v\n"},
        {"section appended after lone CR", "x\r", "B", "k", "v", "x\r[B]\rk=v\r"},
        {"only a UTF-8 mark", "\xEF\xBB\xBF", "A", "k", QStringLiteral("я"),
         "\xEF\xBB\xBF[A]\r\nk=\xD1\x8F\r\n"},
        {"ASCII file stays Windows-1251", "[A]\r\nx=1\r\n", "A", "k", QStringLiteral("я"),
         "[A]\r\nx=1\r\nk=\xFF\r\n"},
        {"header without ']' is no section", "[B\r\n", "B", "k", "v", "[B\r\n[B]\r\nk=v\r\n"},
        {"CR and LF become spaces", "", "A", "k", "a\r\nb\nc\rd", "[A]\r\nk=a  b c d\r\n"},
        {"value ends at NUL", "", "A", "k", QStringLiteral("ab") + QChar(u'\0') + "cd",
         "[A]\r\nk=ab\r\n"},
        {"empty value", "", "A", "k", "", "[A]\r\nk=\r\n"},
        {"Windows-1251 text", "", QStringLiteral("Ё"), QStringLiteral("я"), QStringLiteral("Тема"),
         "[\xA8]\r\n\xFF=\xD2\xE5\xEC\xE0\r\n"},
        {"Cyrillic section found regardless of case", "[\xA8]\r\n\xFF=1\r\n", QStringLiteral("ё"),
         QStringLiteral("Я"), "2", "[\xA8]\r\n\xDF=2\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before; otherwise a case with a null "before" would start
        // from old content.
        QFile::remove(path());
        // A null array means no file, while "" is not null and makes an empty one.
        if (!c.before.isNull())
            writeBytes(c.before);
        EXPECT_TRUE(IniFile(path()).setValue(c.section, c.key, c.value));
        EXPECT_EQ(bytes(), c.after);
    }
}

TEST_F(IniFileTest, KeepsTheFilesCodePageAndLineEnds) {
    // "|" stands for a line end and is replaced for each combination. The Cyrillic name matters:
    // with ASCII alone, a file without a mark would be taken as Windows-1251 and the plain UTF-8
    // case would fail.
    const QString before = QStringLiteral("[FORUMS]|max=2|f1=vtr|f2=kmb-an||[vtr]|name=Вантория");
    const QString after = QStringLiteral("[FORUMS]|max=2|f1=vtr|f2=kmb-an|f3=bekt||"
                                         "[vtr]|name=Вантория 2|DOMAIN=кмб|[EXPORT]|IsXSL=0|");
    const struct {
        const char* name;
        QByteArray mark;
        // A plain function pointer; the lambdas capture nothing and so convert to it.
        QByteArray (*encode)(const QString&);
    } codePages[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF", [](const QString& t) { return t.toUtf8(); }},
        {"UTF-8", "", [](const QString& t) { return t.toUtf8(); }},
        {"Windows-1251", "", ToCp1251},
    };
    const std::pair<const char*, QString> lineEnds[] = {
        {"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}};
    for (const auto& page : codePages) {
        for (const auto& [eolName, eol] : lineEnds) {
            SCOPED_TRACE(std::string(page.name) + ", " + eolName);
            // Takes the text by value because replace() changes it in place; before and after are
            // needed again for the next line end.
            const auto file = [&](QString text) {
                return page.mark + page.encode(text.replace(u'|', eol));
            };
            writeBytes(file(before));
            EXPECT_EQ(read("forums", "F2"), "kmb-an");
            EXPECT_EQ(read("VTR", "name"), QStringLiteral("Вантория"));

            // These four edits build on each other and give the expected text only together. The
            // file starts without a final line end, so "DOMAIN" must first complete the "name"
            // line, and "[EXPORT]" then follows directly.
            SetIniValue(path(), "FORUMS", "f3", "bekt");                      // key added inside
            SetIniValue(path(), "vtr", "name", QStringLiteral("Вантория 2")); // replaced
            SetIniValue(path(), "vtr", "DOMAIN", QStringLiteral("кмб"));      // after the last line
            SetIniValue(path(), "EXPORT", "IsXSL", "0");                      // section appended
            EXPECT_EQ(bytes(), file(after));
            EXPECT_EQ(read("vtr", "domain"), QStringLiteral("кмб"));
            EXPECT_EQ(read("forums", "f3"), "bekt");
        }
    }
}

TEST_F(IniFileTest, LongValueIsStoredWholeAndReadCut) {
    const QString value(300, u'z');
    SetIniValue(path(), "A", "k", value);
    // The limit of 254 belongs to reading; a write must not shorten the value.
    EXPECT_EQ(bytes(), "[A]\r\nk=" + QByteArray(300, 'z') + "\r\n");
    EXPECT_EQ(read("A", "k"), value.left(254));
}

TEST_F(IniFileTest, UnwritablePathFailsAndChangesNothing) {
    const QString inMissingFolder = home.file(QStringLiteral("no/such/forum.ini"));
    EXPECT_FALSE(IniFile(inMissingFolder).setValue("A", "k", "v"));
    // A write creates a missing file but not the folders above it.
    EXPECT_FALSE(QFile::exists(inMissingFolder));

    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("forum.ini")));
    EXPECT_FALSE(IniFile(path()).setValue("A", "k", "v"));
    SetIniValue(path(), "A", "k", "v"); // reports nothing
    EXPECT_TRUE(QFileInfo(path()).isDir());
    // Neither a file inside the folder nor a leftover beside it may remain after the failed
    // writes.
    EXPECT_EQ(QDir(path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList());
}

TEST_F(IniFileTest, BinaryFileKeepsItsBytesWhenASectionIsAdded) {
    QByteArray junk(64 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same 65536 bytes at each run, so a failure can be repeated.
    QRandomGenerator rng(1251);
    for (char& b : junk)
        b = static_cast<char>(rng.bounded(256));
    junk.prepend("\r\n"); // CR LF is the file's line end
    junk.append('x');     // and its last line has none
    writeBytes(junk);

    EXPECT_EQ(read("QUELLARY-TEST", "k"), "<default>");
    SetIniValue(path(), "QUELLARY-TEST", "k", "v");
    EXPECT_EQ(read("QUELLARY-TEST", "k"), "v");
    // The last line has no end, so CR LF is added before the header; everything ahead of it must
    // be unchanged, whatever the bytes would decode to.
    EXPECT_EQ(bytes(), junk + "\r\n[QUELLARY-TEST]\r\nk=v\r\n");
}

TEST_F(IniFileTest, ManyLinesWithoutKeysStayLinear) {
    // A search that ran past each line's end would take minutes here.
    QByteArray big = "[A]\r\n";
    // Each line has 21 bytes, about 4.2 million in total, which stays below the size limit so that
    // the file is really searched.
    for (int i = 0; i < 200000; ++i)
        big.append("no key on this line\r\n");
    writeBytes(big + "k=1\r\n");
    EXPECT_EQ(read("A", "k"), "1");
    // An insertion has to look through the whole section for an existing key before it can add one
    // at the end.
    SetIniValue(path(), "A", "j", "2");
    EXPECT_EQ(bytes(), big + "k=1\r\nj=2\r\n");
}

TEST_F(IniFileTest, AnEditInPlaceIsSeenAtTheNextRead) {
    // Rewritten in place with the same size and inode, at once and a while
    // after the first read: each read sees what is on disk.
    for (int wait : {0, 120}) {
        // Both texts have the same length, so neither size nor inode can reveal the later change.
        writeBytes("[LOG]\r\nIsLog=0\r\n");
        QThread::msleep(wait);
        EXPECT_EQ(read("LOG", "IsLog"), "0");
        writeBytes("[LOG]\r\nIsLog=1\r\n");
        EXPECT_EQ(read("LOG", "IsLog"), "1") << wait;
    }
    // Our own writes are seen as well, and so is a removed file.
    SetIniValue(path(), "LOG", "IsLog", "7");
    EXPECT_EQ(read("LOG", "IsLog"), "7");
    QFile::remove(path());
    EXPECT_EQ(read("LOG", "IsLog"), "<default>");
}

// What stands where forum.ini should be, when it is no file we read: each
// reads as a missing file at once, is never written over, and refusal() says
// why. A FIFO opened for reading would wait for a writer for good; /dev/zero
// would be read without end.
TEST_F(IniFileTest, OnlyARegularFileOfBoundedSizeIsReadOrWritten) {
    // The system calls below take the path as bytes in the file system's encoding, not as a
    // QString.
    const QByteArray enc = QFile::encodeName(path());
    struct Case {
        const char* name;
        // Puts the obstacle at the path and tells whether that worked; a false result stops the
        // test.
        std::function<bool()> make;
        QString refusal;
    };
    const QString notAFile = QStringLiteral("Это не файл: ") + path();
    const Case cases[] = {
        {"a FIFO", [&] { return ::mkfifo(enc.constData(), 0600) == 0; }, notAFile},
        {"a link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), path()); },
         notAFile},
        {"a folder", [&] { return QDir(home.path()).mkdir(QStringLiteral("forum.ini")); },
         notAFile},
        {"a file one byte over the limit",
         [&] {
             // A readable key comes first and the file is then extended with zero bytes to one
             // over the limit. Getting the default therefore shows that the size was refused, not
             // that the key was absent.
             writeBytes("[FORUMS]\r\nmax=7\r\n");
             return ::truncate(enc.constData(), IniFile::MaxFileSize + 1) == 0;
         },
         QStringLiteral("Файл больше 16 МБ: ") + path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        struct stat before {};
        // lstat describes the link itself; stat would follow it to the device and miss a replaced
        // link.
        ASSERT_EQ(::lstat(enc.constData(), &before), 0);

        EXPECT_EQ(IniFile(path()).refusal(), c.refusal);
        EXPECT_EQ(read("FORUMS", "max"), "<default>");
        // Refusal covers writing too: replacing the path with a new file would destroy what stands
        // there.
        EXPECT_FALSE(IniFile(path()).setValue("FORUMS", "max", "5"));
        // A missing key of forum.ini gets its default written: refused as well.
        EXPECT_EQ(ReadSelfInitialising("FORUMS", "max", "?", "5"), "5");

        struct stat after {};
        ASSERT_EQ(::lstat(enc.constData(), &after), 0);
        // A file written elsewhere and renamed over the path would have a new inode, and a write
        // in place would change the size or the time.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // The System filter is needed for a FIFO to be listed at all. Exactly one entry also rules
        // out a leftover temporary file.
        EXPECT_EQ(
            QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
            QStringList{QStringLiteral("forum.ini")});

        // Clears the path for the next case. QFile::remove deletes the link, not the device it
        // names.
        QFileInfo(path()).isDir() ? QDir(path()).removeRecursively() : QFile::remove(path());
    }
}

TEST_F(IniFileTest, AFileAtTheSizeLimitOrBehindALinkIsRead) {
    writeBytes("[FORUMS]\r\nmax=7\r\n");
    // Extends the file to exactly the limit, which is still accepted; one byte more is refused in
    // the test above.
    ASSERT_EQ(::truncate(QFile::encodeName(path()).constData(), IniFile::MaxFileSize), 0);
    EXPECT_EQ(IniFile(path()).refusal(), QString());
    EXPECT_EQ(read("FORUMS", "max"), "7");
    // The new value is as long as the old one, so the file stays at the limit and can be read
    // again.
    EXPECT_TRUE(IniFile(path()).setValue("FORUMS", "max", "5"));
    EXPECT_EQ(read("FORUMS", "max"), "5");

    // A link to a regular file reads and writes the file it names.
    writeBytes("[LOG]\r\nIsLog=1\r\n");
    const QString link = home.file(QStringLiteral("link.ini"));
    ASSERT_TRUE(QFile::link(path(), link));
    EXPECT_EQ(IniFile(link).refusal(), QString());
    EXPECT_EQ(IniFile(link).value("LOG", "IsLog", {}), "1");
    EXPECT_TRUE(IniFile(link).setValue("LOG", "IsLog", "0"));
    // Reading by the real path shows that the write through the link reached the file it names.
    EXPECT_EQ(read("LOG", "IsLog"), "0");
}

TEST_F(IniFileTest, ReadForumIniUsesTheProgramFolder) {
    home.writeCp1251(QStringLiteral("forum.ini"), QStringLiteral("[vtr]\r\nname=Вантория\r\n"));
    // No path is given, so the file must be found in the temporary home; both names differ in case
    // from the stored ones.
    EXPECT_EQ(ReadForumIni("VTR", "NAME"), QStringLiteral("Вантория"));
    EXPECT_EQ(ReadForumIni("vtr", "URL"), QString());
}

} // namespace
} // namespace quellary
