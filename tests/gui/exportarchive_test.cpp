// "Экспорт архива...": the main window's menu item opens the export dialog,
// which writes the open archive in the chosen format in a thread of its own
// while the window keeps answering, and "Стоп" leaves no file behind.

#include "dialogs/frmexportarchive.h"
#include "explorerfixture.h"
#include "support/modaldialog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace quellary::test {
namespace {

// The tests drive the export dialog with real clicks, once through the main window's menu and once
// as a window of its own. Each run starts at cmdExport, goes on while the test waits in the event
// loop, and ends with exportFinished; only then are the status, the label and the files on disk
// checked. Both tests read and write under the fixture's temporary home.
class ExportArchiveDialogTest : public ExplorerTest {
protected:
    // A file that can't be opened reads as an empty string, which splits into no lines, so a
    // missing export fails the line count below.
    QString readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST_F(ExportArchiveDialogTest, MenuItemExportsTheOpenArchiveAsChosen) {
    QAction* item = w.command(QStringLiteral("actExportArchive"));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
    build(true, false, false, 0, QStringLiteral("Тема"));
    EXPECT_TRUE(item->isEnabled());
    // The thread's pop-up keeps its own "Экспорт".
    EXPECT_EQ(w.popupMenu()->actions().first()->text(), QStringLiteral("Экспорт"));

    const QString out = home.file(QStringLiteral("vtr.jsonl"));
    bool shown = false;
    // Set up before trigger(), which does not return until the dialog has closed. The checks
    // inside run only if the dialog appears, hence the `shown` flag tested afterwards.
    WhenModalShown<frmExportArchive>(&w, [&](frmExportArchive& d) {
        shown = true;
        auto* format = d.findChild<QComboBox*>(QStringLiteral("cmbFormat"));
        format->setCurrentIndex(format->findData(int(ExportFormat::JsonLines)));
        // The default destination follows the format, beside the archive.
        EXPECT_EQ(d.findChild<QLineEdit*>(QStringLiteral("txtOut"))->text(),
                  QDir::toNativeSeparators(out));
        QSignalSpy finished(&d, &frmExportArchive::exportFinished);
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmdExport")), Qt::LeftButton);
        EXPECT_TRUE(d.isRunning());
        EXPECT_TRUE(d.findChild<QPushButton*>(QStringLiteral("cmdStop"))->isEnabled());
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(d.lastResult().status, ArchiveExportResult::Status::Done);
        EXPECT_EQ(d.findChild<QProgressBar*>(QStringLiteral("Progress"))->value(), 1000);
        EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("lblStatus"))
                        ->text()
                        .startsWith(QStringLiteral("Экспорт выполнен: сообщений 8")));
    });
    item->trigger();
    EXPECT_TRUE(shown);
    // Skipping empty parts keeps a line break at the end of the file from counting as a ninth
    // line.
    const QStringList lines = readAll(out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("{\"number\":1,\"replyTo\":0,")));
}

TEST_F(ExportArchiveDialogTest, StopLeavesNoFileAndClosingWaitsForTheWorker) {
    // Enough messages that the export is still going when "Стоп" is pressed.
    std::vector<MessageRecord> many;
    // 40000 messages in short chains: 102 divides by 3 and starts a thread, 103 answers 102, 104
    // answers 103.
    for (qint32 n = 100; n < 40100; ++n)
        many.push_back(Record(n, n % 3 ? n - 1 : 0, QStringLiteral("тема"),
                              QStringLiteral("2003-03-01 10:00:00"), QStringLiteral("a"), QString(),
                              QString(200, u'т')));
    Archive::open(archivePath)->addRecords(many);

    // Shown without a modal loop, so the test body itself clicks and waits.
    frmExportArchive d(archivePath, QStringLiteral("vtr"));
    d.show();
    auto* format = d.findChild<QComboBox*>(QStringLiteral("cmbFormat"));
    format->setCurrentIndex(format->findData(int(ExportFormat::Mbox)));
    const QString out = home.file(QStringLiteral("stopped/out.mbox"));
    // A folder of its own, so whatever the listing below finds was left by the export, even under
    // another or a hidden name.
    QDir().mkpath(home.file(QStringLiteral("stopped")));
    d.findChild<QLineEdit*>(QStringLiteral("txtOut"))->setText(out);
    QSignalSpy finished(&d, &frmExportArchive::exportFinished);
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmdExport")), Qt::LeftButton);
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmdStop")), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(d.lastResult().status, ArchiveExportResult::Status::Stopped);
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
              QStringLiteral("Экспорт остановлен, файл не записан"));
    EXPECT_TRUE(
        QDir(home.file(QStringLiteral("stopped"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Closing during an export stops it first, then closes.
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmdExport")), Qt::LeftButton);
    // The close is put off while the export runs: the window is still visible right after it and
    // hides once the run has ended.
    d.close();
    EXPECT_TRUE(d.isVisible());
    // wait() needs a new signal, so the one from the stopped first run does not satisfy it.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(QFile::exists(out));
}

} // namespace
} // namespace quellary::test
