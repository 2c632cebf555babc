// With logging on, a run of a forum that logs every fetched page keeps only the
// first kilobytes of a long page in forum.log, with the page's full length.

#include "archive/archive.h"
#include "config/log.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quellary;
using namespace quellary::forumsim;

TEST(PageLogTest, ALongPageIsLoggedCutWithItsLength) {
    Options o;
    o.hugeBytes = 200000;
    ForumSimulatorThread sim(o);
    ASSERT_TRUE(sim.start());
    sim->setFault(Forum::Plimek, 5, Fault::Huge);
    test::TempHome home;
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=plimek\r\n[plimek]\r\nURL=%1\r\n"
                                    "URLSFX=%2\r\nTIMEOUT=10\r\n[LOG]\r\nIsLog=1\r\n")
                         .arg(sim->configuredUrl(Forum::Plimek),
                              ForumSimulator::configuredUrlSuffix(Forum::Plimek)));
    const QString path = home.file(QStringLiteral("plimek.mdb"));
    Archive::create(path);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLARY_HOME"), home.path());
    env.remove(QStringLiteral("http_proxy"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ARCHIVE_TOOL),
               {QStringLiteral("download"), path, QStringLiteral("--first"), QStringLiteral("4"),
                QStringLiteral("--last"), QStringLiteral("6"), QStringLiteral("--quiet")});
    ASSERT_TRUE(tool.waitForFinished(60000));

    QFile f(home.file(QStringLiteral("forum.log")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    // The long page: its first 4096 characters, then the note.
    const QByteArray note =
        ToCp1251(QStringLiteral("[страница обрезана: в журнале первые 4096 из 200000 знаков]"));
    ASSERT_EQ(log.count(note), 1) << log.left(2000).constData();
    const QByteArray filler = FillerBlock(4097);
    EXPECT_NE(log.indexOf(" --> " + filler.left(4096) + "\r\n" + note + "\r\n"), -1);
    EXPECT_EQ(log.indexOf(filler), -1);
    // The short pages around it are logged whole.
    for (const qint32 n : {4, 6}) {
        const ExpectedMessage e = sim->expected(Forum::Plimek, n);
        if (e.exists) {
            EXPECT_NE(log.indexOf(ToCp1251(e.posting.subject)), -1) << n;
        }
    }
    EXPECT_LT(log.size(), 4096 * 4);
}
