/*
 * Checks that what SaveSetting writes lands in an INI file under the test config folder and comes
 * back from GetSetting, and that QUELLARY_SETTINGS moves both to another file. The fixture deletes
 * the store before and after each test, so a test starts with no saved values and none leak into
 * the next. Several tests bypass the settings functions and read or write the file itself, to pin
 * its exact format.
 */
#include "config/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quellary {
namespace {

// The store GetSetting and SaveSetting use, for checking where it lives.
QString storePath() {
    // The temporary object is built just to compute the path. Format, scope and both names decide
    // it together, so all four must match what the settings code uses, or the fixture would delete
    // and compare the wrong file.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellary"),
                     QStringLiteral("Quellary"))
        .fileName();
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(storePath()); }
    void TearDown() override { QFile::remove(storePath()); }
};

TEST_F(SettingsTest, StoreLivesUnderTheTestConfigFolder) {
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("45"));
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Qt's test mode puts the config folder below .qttest. With that mode off, the fixture's
    // remove would hit the user's real settings.
    EXPECT_TRUE(config.contains(QStringLiteral(".qttest"))) << config.toStdString();
    EXPECT_TRUE(storePath().startsWith(config + QLatin1Char('/'))) << storePath().toStdString();
    EXPECT_TRUE(storePath().startsWith(QDir::homePath() + QStringLiteral("/.qttest/")));

    QFile f(storePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[Default]")) << text.constData();
    EXPECT_TRUE(text.contains("LoadDays=45")) << text.constData();
}

TEST_F(SettingsTest, ValuesRoundTripAndMissingKeysGiveTheDefault) {
    EXPECT_EQ(GetSetting(QStringLiteral("LoadDays"), QStringLiteral("30")), QStringLiteral("30"));
    EXPECT_EQ(GetSetting(QStringLiteral("DefaultBase")), QString());

    // Each value is one that QSettings' INI format treats specially or could lose: a comma makes a
    // list, a leading @ marks a stored variant, and outer spaces are trimmed unless quoted. The
    // empty one must come back empty, not as "default".
    const QString values[] = {
        QStringLiteral("Тема - Автор - Дата"), QStringLiteral("Весь архив"), QStringLiteral("a, b"),
        QStringLiteral("@Variant(x)"),         QStringLiteral(" 12 "),       QString()};
    for (const QString& v : values) {
        SaveSetting(QStringLiteral("MessageFormat"), v);
        EXPECT_EQ(GetSetting(QStringLiteral("MessageFormat"), QStringLiteral("default")), v);
    }
}

TEST_F(SettingsTest, HandEditedListValueReadsAsItsText) {
    // Opening a file for writing does not create its folder, and no SaveSetting has run here to do
    // so.
    QDir().mkpath(QFileInfo(storePath()).path());
    QFile f(storePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Without quotes QSettings parses this as a list of two strings, so the reader has to join
    // them again with a comma and a space.
    f.write("[Default]\nMessageFormat=a, b\n");
    f.close();
    EXPECT_EQ(GetSetting(QStringLiteral("MessageFormat")), QStringLiteral("a, b"));
}

// $QUELLARY_SETTINGS names the settings file (the demo keeps its own in its
// home folder); the user's own file is then neither read nor written.
TEST_F(SettingsTest, TheFileNamedByTheVariableIsUsedInstead) {
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("45"));
    // A snapshot of the bytes, compared at the end to show that the redirected save left this file
    // alone.
    const QByteArray users = [] {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_TRUE(users.contains("LoadDays=45"));

    QTemporaryDir demo;
    const QString named = demo.filePath(QStringLiteral("Quellary.ini"));
    qputenv("QUELLARY_SETTINGS", QFile::encodeName(named));
    EXPECT_EQ(SettingsFilePath(), named);
    // The answer is 30, not the 45 saved above, so a key absent from the named file is not looked
    // up in the user's file.
    EXPECT_EQ(GetSetting(QStringLiteral("LoadDays"), QStringLiteral("30")), QStringLiteral("30"));
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("7"));
    EXPECT_EQ(GetSetting(QStringLiteral("LoadDays")), QStringLiteral("7"));
    // The variable holds for the whole process. It must go before the last checks, which expect
    // the usual store again, and before other tests run.
    qunsetenv("QUELLARY_SETTINGS");

    QFile f(named);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Default]\nLoadDays=7\n"));
    QFile mine(storePath());
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), users);
    EXPECT_EQ(SettingsFilePath(), storePath());
    EXPECT_EQ(GetSetting(QStringLiteral("LoadDays")), QStringLiteral("45"));
}

} // namespace
} // namespace quellary
