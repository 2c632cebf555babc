/*
 * Builds the About dialog over a temporary home folder and checks its version line, its help text
 * for several states of readme.txt, and two ways of closing it. Widgets are found by object name,
 * so the tests depend on those names as well as on the texts. A dialog is built anew after each
 * change of readme.txt. Which of two folders supplies the readme is tested through the static
 * ReadmeText, without a window.
 */
#include "dialogs/frmabout.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

QString helpText(const frmAbout& box) {
    return box.findChild<QPlainTextEdit*>(QStringLiteral("txtHelp"))->toPlainText();
}

TEST(FrmAboutTest, ShowsTheVersionAndTheReadmeOfTheProgramFolder) {
    test::TempHome home;
    {
        frmAbout box;
        EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
        EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("Метка1"))->text(),
                  QStringLiteral("Quellary"));
        // The program's version as the build gives it, "major.minor.revision":
        // 7.1.6 reads "Ver. 7.1 beta 6".
        const QStringList parts = QStringLiteral(QUELLARY_PROJECT_VERSION).split(QLatin1Char('.'));
        // Fatal, because parts[0] to parts[2] are indexed below.
        ASSERT_EQ(parts.size(), 3) << QUELLARY_PROJECT_VERSION;
        const QString line = QStringLiteral("Ver. ") + parts[0] + QLatin1Char('.') + parts[1] +
                             QStringLiteral(" beta ") + parts[2];
        EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("lblVer"))->text(), line);
        EXPECT_EQ(frmAbout::VersionLine(), line);
        EXPECT_TRUE(helpText(box).isEmpty()); // no readme.txt: no text, no message
    }
    home.writeCp1251(QStringLiteral("readme.txt"), QStringLiteral("Прочти меня\r\nвторая строка"));
    {
        frmAbout box;
        // The file has \r\n between its lines, but the text box gives back a plain \n.
        EXPECT_EQ(helpText(box), QStringLiteral("Прочти меня\nвторая строка"));
    }
    // There, but not readable as a file.
    QFile::remove(home.file(QStringLiteral("readme.txt")));
    // The name must be free before mkdir can take it, so this also catches a failed removal.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("readme.txt")));
    frmAbout box;
    EXPECT_EQ(helpText(box), QStringLiteral("файл readme.txt не найден"));
}

TEST(FrmAboutTest, WithoutAReadmeInTheProgramFolderTheInstalledOneIsShown) {
    QTemporaryDir folder, installed;
    // The file closes when the lambda returns, so the bytes are on disk before ReadmeText looks
    // for them.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const QString programReadme = folder.filePath(QStringLiteral("readme.txt"));
    const QString installedReadme = installed.filePath(QStringLiteral("readme.txt"));
    EXPECT_EQ(frmAbout::ReadmeText(folder.path(), installed.path()), QString());
    EXPECT_EQ(frmAbout::ReadmeText(folder.path(), QString()), QString());
    write(installedReadme, QStringLiteral("Архивы форумов").toUtf8()); // the program's own, UTF-8
    EXPECT_EQ(frmAbout::ReadmeText(folder.path(), installed.path()),
              QStringLiteral("Архивы форумов"));
    // The installed readme still exists here, so this shows the program folder's file taking
    // precedence. Each place has its own encoding, and mixing them up would garble the Cyrillic.
    write(programReadme, ToCp1251(QStringLiteral("Свой текст"))); // the user's, Windows-1251
    EXPECT_EQ(frmAbout::ReadmeText(folder.path(), installed.path()), QStringLiteral("Свой текст"));
    // The text shipped with the program says what the program does.
    QFile shipped(QStringLiteral(QUELLARY_SOURCE_DIR "/data/readme.txt"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(shipped.readAll());
    for (const char* line : {"Ctrl+O", "F5", "Ctrl+F", "Shift+Delete", "Ctrl+E", "quellary ФАЙЛ"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
}

TEST(FrmAboutTest, OkOrAClickOnTheBackgroundCloses) {
    test::TempHome home;
    frmAbout first;
    first.show();
    QTest::mouseClick(first.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(first.result(), QDialog::Accepted);

    frmAbout second;
    second.show();
    // Five pixels in from the right edge and five down from the top, sent to the dialog itself and
    // not to a child widget.
    QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(second.width() - 5, 5));
    EXPECT_FALSE(second.isVisible());
}

} // namespace
