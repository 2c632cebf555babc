// Opening an exported file with the desktop's own handler, against stand-in
// xdg-open and xdg-mime programs first on PATH.

#include "widgets/desktopviewer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

class DesktopViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = qgetenv("PATH");
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
        qputenv("PATH", dir_.filePath(QStringLiteral("bin")).toLocal8Bit());
        file_ = dir_.filePath(QStringLiteral("vtr/Ветка.xml"));
        QDir().mkpath(QFileInfo(file_).path());
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    // A stand-in that writes its arguments into `out` and succeeds.
    void program(const QString& name) const {
        const QString path = dir_.filePath(QStringLiteral("bin/") + name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.tmp' && /bin/mv '%1.tmp' '%1'\n")
                    .arg(out())
                    .toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString out() const { return dir_.filePath(QStringLiteral("args")); }
    QString arguments() const {
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(out()) && !deadline.hasExpired())
            QThread::msleep(20);
        QFile f(out());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir dir_;
    QByteArray oldPath_;
    QString file_;
};

TEST_F(DesktopViewerTest, TheDesktopsHandlerGetsThePathAndAMissingOneIsReported) {
    DesktopViewerLauncher viewer;
    // No handler at all: both ways report the failure.
    EXPECT_FALSE(viewer.openWithDesktop(file_));
    EXPECT_FALSE(viewer.openWithAssociatedProgram(file_));

    // xdg-open, also for "the associated program" when the MIME database names none.
    program(QStringLiteral("xdg-open"));
    for (bool associated : {false, true}) {
        SCOPED_TRACE(associated);
        QFile::remove(out());
        EXPECT_TRUE(associated ? viewer.openWithAssociatedProgram(file_)
                               : viewer.openWithDesktop(file_));
        EXPECT_EQ(arguments(), file_ + QLatin1Char('|'));
    }
}

} // namespace
