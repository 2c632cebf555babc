#include "dialogs/frmabout.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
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
        const QString version = box.findChild<QLabel*>(QStringLiteral("lblVer"))->text();
        EXPECT_EQ(version, frmAbout::VersionLine());
        EXPECT_TRUE(
            version.contains(QRegularExpression(QStringLiteral("^Ver\\. \\d+\\.\\d+ beta \\d+$"))))
            << version.toStdString();
        EXPECT_TRUE(helpText(box).isEmpty()); // no readme.txt: no text, no message
    }
    home.writeCp1251(QStringLiteral("readme.txt"), QStringLiteral("Прочти меня\r\nвторая строка"));
    {
        frmAbout box;
        EXPECT_EQ(helpText(box), QStringLiteral("Прочти меня\nвторая строка"));
    }
    // There, but not readable as a file.
    QFile::remove(home.file(QStringLiteral("readme.txt")));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("readme.txt")));
    frmAbout box;
    EXPECT_EQ(helpText(box), QStringLiteral("файл readme.txt не найден"));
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
    QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(second.width() - 5, 5));
    EXPECT_FALSE(second.isVisible());
}

} // namespace
