/*
 * Checks how the program associated with an XML file is found and started, without touching the
 * real desktop. The fixture points PATH and XDG_DATA_DIRS at a temporary folder, where xdgMime and
 * desktopFile write the answers that FindExec will meet. Both have to be written before FindExec
 * or StartAssociatedProgram is called, and the file asked about must exist. TearDown puts the two
 * variables back, since they belong to the whole process.
 */
#include "export/viewerlauncher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace quellary {
namespace {

// A desktop of our own: a stand-in "xdg-mime" first on PATH and a data folder
// with one .desktop file, both in a temporary folder.
class FindExecTest : public ::testing::Test {
protected:
    // The old values are read before the first ASSERT. Googletest calls TearDown even when SetUp
    // fails, and it would otherwise write empty values back.
    void SetUp() override {
        oldPath_ = qgetenv("PATH");
        oldDataDirs_ = qgetenv("XDG_DATA_DIRS");
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("share/applications")));
        // The old PATH stays behind the new folder, so the scripts still find tools such as mv.
        qputenv("PATH", (dir_.filePath(QStringLiteral("bin")) + ':').toLocal8Bit() + oldPath_);
        qputenv("XDG_DATA_DIRS", dir_.filePath(QStringLiteral("share")).toLocal8Bit());
    }
    void TearDown() override {
        qputenv("PATH", oldPath_);
        qputenv("XDG_DATA_DIRS", oldDataDirs_);
    }

    // "xdg-mime query filetype" prints `type`, "query default text/xml" prints `desktop`.
    void xdgMime(const QString& type, const QString& desktop, int exitCode = 0) const {
        // The script prints a type only for an existing file and a default only for exactly
        // text/xml, so a charset parameter has to be stripped before the second query. The exit
        // code is applied after the printing: with 1 the answer still appears, but the call counts
        // as failed.
        script(QStringLiteral("bin/xdg-mime"),
               QStringLiteral("case \"$1 $2\" in\n"
                              "'query filetype') [ -f \"$3\" ] && printf '%s\\n' '%1' ;;\n"
                              "'query default') [ \"$3\" = text/xml ] && printf '%s\\n' '%2' ;;\n"
                              "esac\nexit %3\n")
                   .arg(type, desktop)
                   .arg(exitCode));
    }
    void desktopFile(const QString& text) const {
        write(QStringLiteral("share/applications/viewer.desktop"), text.toUtf8());
    }
    void script(const QString& name, const QString& body) const {
        write(name, ("#!/bin/sh\n" + body).toUtf8());
        // Without the execute bit the script could not be started by its name.
        QFile(dir_.filePath(name))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString exported() const {
        // Spaces and Cyrillic letters in the path show whether it survives being handed to another
        // program.
        const QString path = dir_.filePath(QStringLiteral("Неопознанный формат базы/a b.xml"));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // EXPECT, because an ASSERT returns without a value and does not compile in a function
        // that returns one.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    QTemporaryDir dir_;
    QByteArray oldPath_;
    QByteArray oldDataDirs_;
};

TEST_F(FindExecTest, TakesTheProgramOfTheAssociatedDesktopEntry) {
    // Quotes keep a space inside the program path, and the escape \s stands for a space, which
    // ends the name at view. An Exec line in a group other than Desktop Entry is passed over.
    const struct {
        QString type, desktop, entry, program;
    } cases[] = {
        {"text/xml; charset=us-ascii", "viewer.desktop",
         "[Desktop Entry]\nName=V\nExec=\"/opt/my viewer/view\" --new %u\n", "/opt/my viewer/view"},
        {"text/xml", "viewer.desktop",
         "[Desktop Action new]\nExec=wrong %u\n[Desktop Entry]\nExec = view\\sit %f\n", "view"},
        {"text/xml", "viewer.desktop", "[Desktop Entry]\nName=no Exec line\n", ""},
        {"text/xml", "", "[Desktop Entry]\nExec=view\n", ""},                  // no default
        {"text/xml", "../viewer.desktop", "[Desktop Entry]\nExec=view\n", ""}, // not an id
        {"text/xml", "other.desktop", "[Desktop Entry]\nExec=view\n", ""},     // not installed
    };
    const QString path = exported();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        xdgMime(c.type, c.desktop);
        desktopFile(c.entry);
        EXPECT_EQ(FindExec(path), c.program);
    }
    // The desktop entry of the last case is still in place and valid, so only the exit code can
    // empty the result.
    xdgMime(QStringLiteral("text/xml"), QStringLiteral("viewer.desktop"), 1);
    EXPECT_EQ(FindExec(path), QString()); // xdg-mime failed
    qputenv("PATH", dir_.filePath(QStringLiteral("share")).toLocal8Bit());
    EXPECT_EQ(FindExec(path), QString()); // no xdg-mime at all
}

TEST_F(FindExecTest, StartsTheProgramWithThePathAsItsOneArgument) {
    const QString out = dir_.filePath(QStringLiteral("args"));
    // The output is written under another name and then moved, so once the awaited file exists it
    // is complete.
    script(
        QStringLiteral("bin/viewer"),
        QStringLiteral("printf '%s|%s' \"$#\" \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(out));
    xdgMime(QStringLiteral("text/xml"), QStringLiteral("viewer.desktop"));
    desktopFile(QStringLiteral("[Desktop Entry]\nExec=viewer %u\n"));
    const QString path = exported();
    ASSERT_TRUE(StartAssociatedProgram(path));
    // The program runs on its own after StartAssociatedProgram returns, so its output is polled
    // for up to ten seconds.
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(out) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The count of 1 proves that the spaces did not split the path.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("1|") + path);

    xdgMime(QStringLiteral("text/xml"), QString());
    EXPECT_FALSE(StartAssociatedProgram(path));
    EXPECT_EQ(CutAtNul(QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("cd")), "ab");
}

} // namespace
} // namespace quellary
