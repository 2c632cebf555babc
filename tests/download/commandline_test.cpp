// The command-line download of a configured forum against the simulator.

#include "archive/archive.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

// Runs the archive tool as a separate process over messages 1 to 5, then compares its output
// lines, its exit code and the archive it filled. The simulator stays in this process and is
// reached through the address written to forum.ini.
TEST(CommandLineDownloadTest, AConfiguredForumDownloadsAndSaysWhatCame) {
    ForumSimulatorThread sim;
    ASSERT_TRUE(sim.start());
    test::TempHome home;
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=plimek\r\n[plimek]\r\nURL=%1\r\n"
                                    "URLSFX=%2\r\nTIMEOUT=5\r\n")
                         .arg(sim->configuredUrl(Forum::Plimek),
                              ForumSimulator::configuredUrlSuffix(Forum::Plimek)));
    const QString path = home.file(QStringLiteral("plimek.mdb"));
    Archive::create(path);
    // Forces the five messages to exist, so that each must end up in the archive and the count
    // below is exact.
    for (qint32 n = 1; n <= 5; ++n)
        sim->setMissing(Forum::Plimek, n, Missing::No);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child finds forum.ini through this variable, which is set for it alone and not for the
    // test process.
    env.insert(QStringLiteral("QUELLARY_HOME"), home.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ARCHIVE_TOOL),
               {QStringLiteral("download"), path, QStringLiteral("--first"), QStringLiteral("1"),
                QStringLiteral("--last"), QStringLiteral("5")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QStringList lines = QString::fromLocal8Bit(tool.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Must stop the test on a mismatch, because the loop below indexes the first five lines.
    ASSERT_EQ(lines.size(), 6)
        << lines.join(QLatin1Char('\n')).toStdString(); // five and the summary
    int imported = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QString::number(i + 1) + QLatin1Char('\t')));
        // Adds 1 for a line reporting an import and 0 otherwise; the total decides the expected
        // exit code.
        imported += lines[i].contains(QStringLiteral("\timported\t"));
    }
    // The archive is opened after the tool has ended. All five messages count here, even one whose
    // date did not read.
    const auto archive = Archive::open(path);
    EXPECT_EQ(archive->count(), 5);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Загружено ")));
    // A date that does not read stores the message and counts as a failure.
    EXPECT_EQ(tool.exitCode(), imported == 5 ? 0 : 1);
}
