// Test main for widget tests: like main.cpp, with a QApplication instead of a
// QCoreApplication. Each process gets a private home folder under which test
// mode keeps the per-user settings. Widgets are drawn off screen unless
// QT_QPA_PLATFORM says otherwise (test discovery runs without a display).
#include "archive/pagecache.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Every test starts from empty user settings: what one test's windows
// remembered (sizes, ranges, the last archive) is not another test's start.
class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellary"),
                  QStringLiteral("Quellary"))
            .clear();
    }
};
} // namespace

int main(int argc, char** argv) {
    // SQLite's memory as the program has it.
    quellary::ReserveArchivePageCache();
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quellary"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return RUN_ALL_TESTS();
}
