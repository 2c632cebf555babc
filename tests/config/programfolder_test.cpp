#include "config/forumini.h"
#include "config/forumlist.h"
#include "config/inifile.h"
#include "config/programfolder.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellary {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ProgramFolderTest, ExecutableFolderOnlyWithAForumIniOrInTheBuildTree) {
    const struct {
        const char* what;
        const char* exeFolder; // under the temporary folder
        const char* file;      // made under the temporary folder, "" for none
        QByteArray content;
        bool executableFolder;
    } cases[] = {
        // An install's bin folder: writable for root, yet no program folder.
        {"bare bin folder", "usr/local/bin", "", "", false},
        {"bin folder with forum.ini", "opt/q/bin", "opt/q/bin/forum.ini", "[FORUMS]\r\n", true},
        {"a folder named forum.ini", "opt/q/bin", "opt/q/bin/forum.ini/x", "", false},
        {"the build tree", "build/tools", "build/CMakeCache.txt",
         "CMAKE_BUILD_TYPE:STRING=Debug\nQuellary_BINARY_DIR:STATIC=/b\n", true},
        {"another project's build tree", "build/tools", "build/CMakeCache.txt",
         "Other_BINARY_DIR:STATIC=/b\n", false},
    };
    for (const auto& c : cases) {
        QTemporaryDir root;
        const QString exeFolder = root.filePath(QLatin1String(c.exeFolder));
        ASSERT_TRUE(QDir().mkpath(exeFolder));
        if (*c.file)
            writeFile(root.filePath(QLatin1String(c.file)), c.content);
        const QString perUser = root.filePath(QStringLiteral("home/.local/share/Quellary"));
        EXPECT_EQ(ChooseProgramFolder(exeFolder, perUser), c.executableFolder ? exeFolder : perUser)
            << c.what;
    }
    EXPECT_EQ(ChooseProgramFolder(QString(), QStringLiteral("/per/user")),
              QStringLiteral("/per/user"));
}

// The choice is made once per process; QUELLARY_HOME still counts on every call.
TEST(ProgramFolderTest, HomeVariableOverridesOnEveryCall) {
    const QByteArray old = qgetenv("QUELLARY_HOME");
    const bool had = qEnvironmentVariableIsSet("QUELLARY_HOME");
    qunsetenv("QUELLARY_HOME");
    // The test program runs from the build tree.
    const QString exeFolder = QCoreApplication::applicationDirPath();
    EXPECT_EQ(ProgramFolder(), exeFolder);
    qputenv("QUELLARY_HOME", "/tmp/first/");
    EXPECT_EQ(ProgramFolder(), QStringLiteral("/tmp/first"));
    EXPECT_EQ(ForumIniPath(), QStringLiteral("/tmp/first/forum.ini"));
    qputenv("QUELLARY_HOME", "/tmp/second");
    EXPECT_EQ(ProgramFolder(), QStringLiteral("/tmp/second"));
    qunsetenv("QUELLARY_HOME");
    EXPECT_EQ(ProgramFolder(), exeFolder);
    if (had)
        qputenv("QUELLARY_HOME", old);
}

class CreateProgramFolderTest : public ::testing::Test {
protected:
    // The new folder is the program folder, so the forum.ini functions read it.
    void SetUp() override { qputenv("QUELLARY_HOME", folder.toLocal8Bit()); }

    test::TempHome home; // restores QUELLARY_HOME afterwards
    QString folder = home.file(QStringLiteral("share/Quellary/Quellary"));
};

TEST_F(CreateProgramFolderTest, NewFolderGetsTheDefaultForumIni) {
    ASSERT_EQ(CreateProgramFolder(folder), QString());
    const QString expected =
        QStringLiteral("[FORUMS]\r\nmax=6\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n"
                       "f4=plimek\r\nf5=zavlin\r\nf6=lun_bekt\r\n"
                       "[vtr]\r\nname=Форум Вантории\r\n"
                       "[kmb-an]\r\nname=Аналитики биржи\r\n"
                       "[bekt]\r\nname=Бект\r\nURL=\r\n"
                       "[plimek]\r\nname=Плимек\r\nURL=\r\n"
                       "[zavlin]\r\nname=Завлин\r\nURL=\r\n"
                       "[lun_bekt]\r\nname=Лунный Бект\r\nURL=\r\nURL1=\r\n"
                       "[LOG]\r\nIsLog=0\r\n");
    const QByteArray written = readFile(ForumIniPath());
    EXPECT_EQ(written, ToCp1251(expected));
    // The first start makes each listed forum's archive folder as well.
    EXPECT_EQ(
        QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name),
        (QStringList{QStringLiteral("bekt"), QStringLiteral("forum.ini"), QStringLiteral("kmb-an"),
                     QStringLiteral("lun_bekt"), QStringLiteral("plimek"), QStringLiteral("vtr"),
                     QStringLiteral("zavlin")}));

    // Read back as the program reads it: nothing is missing, so nothing is added.
    const QStringList keys{QStringLiteral("vtr"),    QStringLiteral("kmb-an"),
                           QStringLiteral("bekt"),   QStringLiteral("plimek"),
                           QStringLiteral("zavlin"), QStringLiteral("lun_bekt")};
    EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum} + keys);
    EXPECT_EQ(ReadForumIni(QStringLiteral("LUN_BEKT"), QStringLiteral("NAME")),
              QStringLiteral("Лунный Бект"));
    EXPECT_FALSE(GetIsLog());
    EXPECT_EQ(readFile(ForumIniPath()), written);
}

TEST_F(CreateProgramFolderTest, KeepsAnExistingForumIni) {
    const QByteArray mine("[FORUMS]\r\nmax=1\r\nf1=mine\r\n");
    writeFile(ForumIniPath(), mine);
    EXPECT_EQ(CreateProgramFolder(folder), QString());
    EXPECT_EQ(readFile(ForumIniPath()), mine);
}

TEST_F(CreateProgramFolderTest, SaysWhatItCouldNotMake) {
    // A file where the folder should be.
    writeFile(home.file(QStringLiteral("share")), "x");
    EXPECT_TRUE(CreateProgramFolder(folder).contains(folder));
    EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum});

    // A folder where forum.ini should be.
    const QString other = home.file(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/forum.ini")));
    EXPECT_TRUE(CreateProgramFolder(other).contains(other + QStringLiteral("/forum.ini")));
    EXPECT_FALSE(QFile::exists(other + QStringLiteral("/forum.ini.new")));
}

// A FIFO as forum.ini: the start names it instead of waiting on it, and the
// forum list, which writes the default "max", reads as empty and leaves it be.
TEST_F(CreateProgramFolderTest, AForumIniThatIsNoFileIsNamedAndLeftAsItIs) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray fifo = QFile::encodeName(ForumIniPath());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QString refused = QStringLiteral("Это не файл: ") + ForumIniPath();
    EXPECT_EQ(PrepareProgramFolder(), refused);
    EXPECT_EQ(CreateProgramFolder(folder), refused);
    EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum});
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
              QStringList{QStringLiteral("forum.ini")});

    // A readable forum.ini is nothing to report.
    ASSERT_TRUE(QFile::remove(ForumIniPath()));
    writeFile(ForumIniPath(), "[FORUMS]\r\nmax=1\r\nf1=vtr\r\n");
    EXPECT_EQ(PrepareProgramFolder(), QString());
}

// At a start, a forum.ini that lists nothing is as good as none: it is replaced
// by the default one, and the forums' folders are made. One that holds
// anything of the user's is left as it is, and no folder is made.
TEST_F(CreateProgramFolderTest, AMissingOrEmptyForumIniGetsTheDefaultForums) {
    const QByteArray mine("[FORUMS]\r\nmax=1\r\nf1=mine\r\n");
    const struct {
        const char* what;
        bool present;
        QByteArray content;
        bool replaced;
    } cases[] = {
        {"missing", false, "", true},
        {"no bytes", true, "", true},
        {"blank lines", true, "\r\n  \r\n\t\n", true},
        {"only max, as an earlier start left it", true, "[FORUMS]\r\nmax=5\r\n", true},
        {"only max, UTF-8 with its mark", true, "\xEF\xBB\xBF[ forums ]\nMAX = 5\n", true},
        {"a forum of the user's", true, mine, false},
        {"other keys, no forum", true, "[LOG]\r\nIsLog=1\r\n", false},
        {"a comment", true, "; mine\r\n", false},
    };
    QByteArray defaultIni;
    {
        test::TempHome other;
        ASSERT_EQ(CreateProgramFolder(other.path()), QString());
        defaultIni = readFile(other.file(QStringLiteral("forum.ini")));
        qputenv("QUELLARY_HOME", folder.toLocal8Bit());
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.present)
            writeFile(ForumIniPath(), c.content);
        EXPECT_EQ(PrepareProgramFolder(), QString()) << c.what;
        EXPECT_EQ(readFile(ForumIniPath()), c.replaced ? defaultIni : c.content) << c.what;
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/lun_bekt")).isDir(), c.replaced) << c.what;
        EXPECT_FALSE(QFile::exists(ForumIniPath() + QStringLiteral(".new"))) << c.what;
    }
}

// A forum.ini that cannot be read: the start says why and writes nothing, and
// the forum list is empty.
TEST_F(CreateProgramFolderTest, AnUnreadableForumIniIsNamedAndNothingIsWritten) {
    const struct {
        const char* what;
        void (*make)(const QString& path);
        const char* says;
    } cases[] = {
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }, "Это не файл"},
        {"larger than any forum list",
         [](const QString& p) {
             writeFile(p, "[FORUMS]\r\nmax=1\r\nf1=vtr\r\n");
             QFile f(p);
             ASSERT_TRUE(f.resize(IniFile::MaxFileSize + 1));
         },
         "больше"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        c.make(ForumIniPath());
        const QFileInfo before(ForumIniPath());
        const QString said = PrepareProgramFolder();
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.says)))
            << c.what << ": " << said.toStdString();
        EXPECT_TRUE(said.contains(ForumIniPath())) << c.what;
        EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum}) << c.what;
        EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{QStringLiteral("forum.ini")})
            << c.what;
        EXPECT_EQ(QFileInfo(ForumIniPath()).lastModified(), before.lastModified()) << c.what;
    }
}

TEST_F(CreateProgramFolderTest, AForumIniWithoutTheRightToReadItIsNamed) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray mine("[FORUMS]\r\nmax=1\r\nf1=vtr\r\n");
    writeFile(ForumIniPath(), mine);
    ASSERT_TRUE(QFile::setPermissions(ForumIniPath(), QFileDevice::WriteOwner));
    const QString said = PrepareProgramFolder();
    EXPECT_EQ(
        said,
        QStringLiteral("Не удаётся прочитать файл %1: нет прав на чтение").arg(ForumIniPath()));
    EXPECT_EQ(GetForumList(), QStringList{UnrecognisedForum});
    ASSERT_TRUE(
        QFile::setPermissions(ForumIniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(readFile(ForumIniPath()), mine);
}

// What the open dialog asks of a forum's folder: whether it is there, and to make it.
TEST_F(CreateProgramFolderTest, AForumFolderIsToldMissingAndMade) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString nested = home.file(QStringLiteral("archives/2024/bekt"));
    writeFile(home.file(QStringLiteral("plain")), "x");
    writeFile(ForumIniPath(), ToCp1251(QStringLiteral("[FORUMS]\r\nmax=3\r\nf1=bekt\r\nf2=vtr\r\n"
                                                      "f3=zavlin\r\n[bekt]\r\nPATHDB=%1\r\n"
                                                      "[zavlin]\r\nPATHDB=%2/zavlin\r\n")
                                           .arg(nested, home.file(QStringLiteral("plain")))));
    EXPECT_FALSE(ForumFolderExists(QStringLiteral("bekt")));
    EXPECT_EQ(CreateForumFolder(QStringLiteral("bekt")), QString());
    EXPECT_TRUE(ForumFolderExists(QStringLiteral("bekt")));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(CreateForumFolder(QStringLiteral("bekt")), QString()); // already there

    // Without "PATHDB": the program folder and the key, written as the dialog reads it.
    EXPECT_FALSE(ForumFolderExists(QStringLiteral("vtr")));
    EXPECT_EQ(CreateForumFolder(QStringLiteral("vtr")), QString());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/vtr")).isDir());
    EXPECT_EQ(ReadForumIni(QStringLiteral("vtr"), QStringLiteral("PATHDB")),
              folder + QStringLiteral("/vtr"));

    // A file where a parent folder should be.
    const QString said = CreateForumFolder(QStringLiteral("zavlin"));
    EXPECT_TRUE(said.contains(QStringLiteral("zavlin"))) << said.toStdString();
    EXPECT_TRUE(said.contains(home.file(QStringLiteral("plain/zavlin")))) << said.toStdString();
    EXPECT_FALSE(ForumFolderExists(QStringLiteral("zavlin")));
}

} // namespace
} // namespace quellary
