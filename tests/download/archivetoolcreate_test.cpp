// `quellary-archive create` run as a user runs it: in a program folder of its
// own, which it makes as the program does, with names that must tell the forum.

#include "archive/archive.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

struct Created {
    int exit = -1;
    QString err;
};

Created RunCreate(const QString& home, const QString& file) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLARY_HOME"), home);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ARCHIVE_TOOL), {QStringLiteral("create"), file});
    EXPECT_TRUE(tool.waitForFinished(60000));
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromLocal8Bit(tool.readAllStandardError())};
}

// A fresh program folder: forum.ini and the forums' folders are made first, so
// "create" into a forum's folder works without a mkdir, and into any missing
// folder too; a name that tells no forum is refused with the reason.
TEST(ArchiveToolCreateTest, MakesFoldersAndRefusesNamesThatTellNoForum) {
    test::TempHome root;
    const QString home = root.file(QStringLiteral("fresh"));

    const QString bekt = home + QStringLiteral("/bekt/bekt.mdb");
    Created r = RunCreate(home, bekt);
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/forum.ini")).isFile());
    for (const char* key : {"vtr", "kmb-an", "plimek", "zavlin", "lun_bekt"})
        EXPECT_TRUE(QFileInfo(home + QLatin1Char('/') + QLatin1String(key)).isDir()) << key;
    EXPECT_EQ(Archive::open(bekt)->count(), 0);

    const QString nested = root.file(QStringLiteral("elsewhere/2024/Plimek2024.mdb"));
    r = RunCreate(home, nested);
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(nested).isFile());

    const QString plain = home + QStringLiteral("/new.mdb");
    r = RunCreate(home, plain);
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("quellary-archive: ") + plain +
                                 QStringLiteral(": Имя архива должно начинаться с ключа одного "
                                                "из форумов (vtr, kmb-an, bekt, plimek, zavlin, "
                                                "lun_bekt)")))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(plain));

    r = RunCreate(home, bekt);
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("уже существует"))) << r.err.toStdString();
}

} // namespace
