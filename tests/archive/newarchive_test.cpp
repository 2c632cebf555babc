/*
 * Runs the naming, creation and proposal of new archives against a temporary home whose forum.ini
 * each test gets afresh. The name check returns an empty string for a usable name and the user's
 * message otherwise, and creation reports its result in the same way. Proposal and creation are
 * then chained: each proposed path is created, which takes that name and pushes the next proposal
 * further along.
 */
#include "archive/archive.h"
#include "archive/newarchive.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

class NewArchiveTest : public ::testing::Test {
protected:
    // "lun" is listed before "lun_bekt", and so wins for the names both begin.
    void SetUp() override {
        // Only vtr has a section with PATHDB, so its archives belong in archives/vantoria; bekt
        // has none, and its proposals fall in a folder named by its key under the home.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=4\r\nf1=bekt\r\nf2=lun\r\nf3=lun_bekt\r\n"
                                        "f4=vtr\r\n[vtr]\r\nPATHDB=%1\r\n")
                             .arg(home.file(QStringLiteral("archives/vantoria"))));
    }

    test::TempHome home;
    // Pins the year that proposed names carry: vtr2024.mdb is expected whatever the real date.
    test::FixedClock clock{QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))};
};

// The paths need not exist, as only the file name is judged: case is ignored (BEKT2002.MDB passes
// for bekt), while a folder named after the forum does not help (/bekt/x.mdb is refused).
TEST_F(NewArchiveTest, ANameMustTellItsForum) {
    const QString why = QStringLiteral(
        ": по началу имени файла программа узнаёт, к какому форуму относится архив.");
    const struct {
        const char* path;
        const char* key; // "" for any listed forum, as the command line asks
        QString problem; // "" for a good name; else the start of the text
    } cases[] = {
        {"/a/bekt.mdb", "bekt", {}},
        {"/a/BEKT2002.MDB", "bekt", {}},
        {"/a/vtr-2.mdb", "", {}},
        {"/a/lun.mdb", "", {}},
        {"/a/new.mdb", "bekt",
         QStringLiteral("Имя архива форума bekt должно начинаться с bekt, например bekt.mdb") +
             why + QStringLiteral(" Имя \"new.mdb\" не подходит.")},
        {"/a/old_bekt.mdb", "bekt", QStringLiteral("Имя архива форума bekt должно начинаться")},
        {"/bekt/x.mdb", "bekt", QStringLiteral("Имя архива форума bekt должно начинаться")},
        {"/a/lun_bekt.mdb", "lun_bekt",
         QStringLiteral("Архив с именем \"lun_bekt.mdb\" будет принят за архив форума lun, "
                        "который стоит в forum.ini раньше: выберите другое имя.")},
        {"/a/new.mdb", "",
         QStringLiteral("Имя архива должно начинаться с ключа одного из форумов (bekt, lun, "
                        "lun_bekt, vtr), например bekt.mdb") +
             why + QStringLiteral(" Имя \"new.mdb\" не подходит.")},
        {"/a/bekt.db", "bekt",
         QStringLiteral("Имя архива должно оканчиваться на .mdb: в списке архивов показываются "
                        "только такие файлы. Имя \"bekt.db\" не подходит.")},
        {"/a/bekt", "", QStringLiteral("Имя архива должно оканчиваться на .mdb")},
    };
    for (const auto& c : cases) {
        const QString said =
            ArchiveNameProblem(QString::fromUtf8(c.path), QString::fromUtf8(c.key));
        // Good names need their own comparison, because every string starts with the empty one and
        // startsWith would accept any message.
        if (c.problem.isEmpty())
            EXPECT_EQ(said, QString()) << c.path << " " << c.key;
        else
            EXPECT_TRUE(said.startsWith(c.problem))
                << c.path << " " << c.key << ": " << said.toStdString();
    }

    // Replaces the list the cases above rely on, so it has to come after them. With max=5 but no
    // f1 to f5, even bekt.mdb, accepted before, is refused.
    home.writeCp1251(QStringLiteral("forum.ini"), QStringLiteral("[FORUMS]\r\nmax=5\r\n"));
    EXPECT_EQ(ArchiveNameProblem(QStringLiteral("/a/bekt.mdb")),
              QStringLiteral("В forum.ini не перечислено ни одного форума, и архив \"bekt.mdb\" "
                             "не принадлежал бы никакому форуму."));
}

// The archive and the folders it needs are made; a refused name makes nothing,
// and an existing file is never replaced.
TEST_F(NewArchiveTest, CreatesTheFoldersAndTheArchive) {
    const QString folder = home.file(QStringLiteral("deep/er/bekt"));
    const QString path = folder + QStringLiteral("/bekt2024.mdb");
    EXPECT_TRUE(CreateNewArchive(folder + QStringLiteral("/new.mdb"), QStringLiteral("bekt"))
                    .startsWith(QStringLiteral("Имя архива форума bekt")));
    // Looks at the topmost missing folder, so a refusal that had made just part of deep/er/bekt
    // would show too.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("deep"))));

    EXPECT_EQ(CreateNewArchive(path, QStringLiteral("bekt")), QString());
    auto archive = Archive::open(path);
    EXPECT_FALSE(archive->isReadOnly());
    EXPECT_EQ(archive->count(), 0);
    // Lets go of the archive first, so that the second attempt meets a file this test no longer
    // holds open.
    archive.reset();

    const QString again = CreateNewArchive(path);
    EXPECT_TRUE(again.contains(QStringLiteral("уже существует"))) << again.toStdString();
    EXPECT_EQ(Archive::open(path)->count(), 0);

    // A file where the folder should be.
    home.writeCp1251(QStringLiteral("plain"), QStringLiteral("x"));
    // The name itself is good, so the failure comes from the folder step, and the message names
    // the folder rather than the archive.
    const QString blocked = CreateNewArchive(home.file(QStringLiteral("plain/bekt.mdb")));
    EXPECT_EQ(blocked,
              QStringLiteral("Не удалось создать папку ") + home.file(QStringLiteral("plain")));
}

// "<key>.mdb" in the forum's folder, then this year's name, then numbered ones;
// the folder itself is not made by the proposal.
TEST_F(NewArchiveTest, ProposesAFreeNameInTheForumsFolder) {
    const QString bekt = home.file(QStringLiteral("bekt"));
    EXPECT_EQ(ProposedArchivePath(QStringLiteral("bekt")), bekt + QStringLiteral("/bekt.mdb"));
    EXPECT_FALSE(QFileInfo::exists(bekt));

    const QString vtr = home.file(QStringLiteral("archives/vantoria"));
    // The order matters, since each name is free only once those before it are taken; numbering
    // starts at 2, after the plain vtr2024.mdb.
    const QStringList expected{QStringLiteral("vtr.mdb"), QStringLiteral("vtr2024.mdb"),
                               QStringLiteral("vtr2024-2.mdb"), QStringLiteral("vtr2024-3.mdb")};
    for (const QString& name : expected) {
        const QString proposed = ProposedArchivePath(QStringLiteral("vtr"));
        EXPECT_EQ(proposed, vtr + QLatin1Char('/') + name);
        // Creating the file is what moves the next pass on. It also shows that a proposed name
        // passes the name check for its own forum.
        EXPECT_EQ(CreateNewArchive(proposed, QStringLiteral("vtr")), QString())
            << name.toStdString();
    }
}

} // namespace
