// What the program remembers between runs: the main window's place (kept on
// a visible screen), its splitter, the download window's size and the range
// last typed per forum, the archive last opened, and opening the default
// archive, or the one named at start, without the open-archive dialog.

#include "config/settings.h"
#include "dialogs/frmdownload.h"
#include "gui/explorerfixture.h"
#include "widgets/panesplitter.h"
#include "window/messagetext.h"
#include "window/rememberedstate.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitterHandle>
#include <QTest>
#include <QTimer>

using namespace quellary;

namespace {

TEST(PlaceInsideScreensTest, KeepsTheWindowOnTheScreenItOverlapsMost) {
    const QRect left(0, 0, 1280, 1024);
    const QRect right(1280, 0, 1920, 1080);
    const struct {
        QRect stored;
        QRect placed;
        const char* what;
    } cases[] = {
        {{100, 80, 700, 500}, {100, 80, 700, 500}, "inside: unchanged"},
        {{1900, 50, 800, 600}, {1900, 50, 800, 600}, "on the second screen"},
        {{-5000, 9000, 700, 500}, {0, 524, 700, 500}, "off every screen: onto the primary"},
        {{800, 700, 700, 500}, {580, 524, 700, 500}, "over the edges: moved in"},
        {{-300, -40, 1600, 1200}, {0, 0, 1280, 1024}, "larger than its screen: shrunk"},
        {{1200, 100, 600, 400}, {1280, 100, 600, 400}, "mostly on the second: moved onto it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceInsideScreens(c.stored, {left, right}, left), c.placed) << c.what;
}

class RememberedStateTest : public test::ExplorerTest {
protected:
    // Shows a window of its own as the program starts it: the remembered
    // state, then the first activation; notes every modal window it shows,
    // closing it.
    std::unique_ptr<VTRExplorer> start(const QString& startArchive = {}) {
        auto window = std::make_unique<VTRExplorer>();
        if (!startArchive.isEmpty())
            window->setStartArchive(startArchive);
        window->RestoreWindowState();
        closeDialogs();
        window->show();
        window->Activate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
        return window;
    }
    // Watches for a modal window until the next start (or for a second).
    void closeDialogs() { poll(++generation, 50); }
    void poll(int watch, int triesLeft) {
        if (watch != generation)
            return;
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialogs << QString::fromLatin1(dialog->metaObject()->className());
            dialog->close();
        }
        if (triesLeft > 0)
            QTimer::singleShot(20, [this, watch, triesLeft] { poll(watch, triesLeft - 1); });
    }
    void TearDown() override {
        ++generation;
        ExplorerTest::TearDown();
    }
    int generation = 0;
    QStringList dialogs;
};

TEST_F(RememberedStateTest, TheWindowComesBackWhereItWasClosedInsideTheScreen) {
    QRect placed;
    int percent = 0;
    {
        auto first = start();
        first->setGeometry(40, 30, 700, 540);
        QApplication::processEvents();
        // The splitter is dragged with the mouse to a new share.
        QSplitterHandle* bar = first->splitter()->handle(1);
        const QPoint from = bar->rect().center();
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        QTest::mouseMove(bar, from + QPoint(0, -90));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(0, -90));
        percent = first->splitter()->splitPercent();
        ASSERT_LT(percent, 65);
        placed = first->geometry();
        first->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(first.get()));
        QTest::keySequence(first.get(), QKeySequence(QStringLiteral("Ctrl+Q")));
        ASSERT_FALSE(first->isVisible());
    }
    {
        auto second = start();
        EXPECT_EQ(second->geometry(), placed);
        EXPECT_EQ(second->splitter()->splitPercent(), percent);
        EXPECT_NEAR(second->splitter()->barTopInWindow(),
                    percent * second->frameGeometry().height() / 100, 1);
        second->close();
    }
    // A place on a screen that is gone: the window comes up on the screen there is.
    SaveSetting(QStringLiteral("WindowLeft"), QStringLiteral("-5000"));
    SaveSetting(QStringLiteral("WindowTop"), QStringLiteral("9000"));
    auto third = start();
    // The place is the frame's; the frame itself may stick out by its border.
    const QRect screen = PrimaryScreenArea();
    EXPECT_TRUE(screen.contains(third->pos())) << third->x() << "," << third->y();
    const QRect shown = third->geometry().intersected(screen);
    EXPECT_GE(shown.width(), third->width() - 10);
    EXPECT_GE(shown.height(), third->height() - 10);
    EXPECT_EQ(third->geometry().size(), placed.size());
}

TEST_F(RememberedStateTest, TheDefaultArchiveOpensAtStartWithoutTheDialog) {
    SaveSetting(QStringLiteral("DefaultBase"), archivePath);
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("Весь архив"));
    SaveSetting(QStringLiteral("BuildTreeByDate"), QStringLiteral("1"));
    SaveSetting(QStringLiteral("MessageFormat"), FormatSubjectAuthor);
    SaveSetting(QStringLiteral("TextFontSize"), QStringLiteral("14"));
    {
        // Stored, but not to be loaded automatically: the dialog, as always.
        auto w = start();
        EXPECT_EQ(dialogs, QStringList{QStringLiteral("quellary::frmOpen")});
        EXPECT_FALSE(w->state.archive.isOpen());
    }
    dialogs.clear();
    SaveSetting(QStringLiteral("DefaultBaseAutoLoad"), QStringLiteral("1"));
    {
        auto w = start();
        EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(',').toStdString();
        EXPECT_EQ(w->state.archive.path, archivePath);
        EXPECT_TRUE(w->treeModel()->find(QStringLiteral("C0000001")));
        EXPECT_TRUE(w->treeModel()->find(QStringLiteral("D0000001")));
        EXPECT_EQ(w->treeModel()->text(w->treeModel()->find(QStringLiteral("C0000001"))),
                  QStringLiteral("Первая - Иван"));
        EXPECT_EQ(w->messageText()->textBox()->font().pointSize(), 14);
        EXPECT_TRUE(w->command(QStringLiteral("actDownload"))->isEnabled());
        EXPECT_EQ(GetSetting(QStringLiteral("LastBase")), archivePath);
    }
    // A default archive that is gone: the dialog as today, and no message.
    ASSERT_TRUE(QFile::rename(archivePath, archivePath + QStringLiteral(".moved")));
    auto w = start();
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("quellary::frmOpen")});
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(RememberedStateTest, TheArchiveNamedAtStartOpensAndARefusedOneIsSaidThenTheDialog) {
    auto w = start(archivePath);
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(w->state.archive.path, archivePath);
    EXPECT_TRUE(w->treeModel()->find(QStringLiteral("C0000008")));
    EXPECT_EQ(GetSetting(QStringLiteral("LastBase")), archivePath);

    const QString notAnArchive = home.file(QStringLiteral("notes.mdb"));
    home.writeCp1251(QStringLiteral("notes.mdb"), QStringLiteral("просто текст"));
    auto refused = start(notAnArchive);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(
        prompts.asked[0].text.startsWith(QStringLiteral("Ошибка при загрузке ") + notAnArchive));
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("quellary::frmOpen")});
    EXPECT_FALSE(refused->state.archive.isOpen());
    EXPECT_EQ(GetSetting(QStringLiteral("LastBase")), archivePath);
}

TEST_F(RememberedStateTest, TheDownloadWindowKeepsItsSizeAndEachForumsTypedRange) {
    home.writeCp1251(QStringLiteral("forum.ini"),
                     home.readCp1251(QStringLiteral("forum.ini")) +
                         QStringLiteral("[vtr]\r\nURL=127.0.0.1:1/f\r\n"));
    ASSERT_TRUE(w.OpenBase(archivePath));
    auto child = [](QWidget& window, const char* name) {
        return window.findChild<QWidget*>(QString::fromUtf8(name));
    };
    auto text = [&](QWidget& window, const char* name) {
        return static_cast<QLineEdit*>(child(window, name))->text();
    };
    QString nextNumber; // what the window offers before any range was typed
    {
        frmDownload fresh(w.state.archive);
        nextNumber = text(fresh, "txtBegin");
    }
    {
        frmDownload window(w.state.archive);
        window.show();
        window.resize(700, 520);
        static_cast<QRadioButton*>(child(window, "chkManual"))->click();
        QTest::mouseDClick(child(window, "txtBegin"), Qt::LeftButton);
        QTest::keyClicks(child(window, "txtBegin"), QStringLiteral("3"));
        static_cast<QLineEdit*>(child(window, "txtEnd"))->clear();
        QTest::keyClicks(child(window, "txtEnd"), QStringLiteral("6"));
        QTest::mouseClick(child(window, "cmdDownload"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return child(window, "cmdDownload")->isEnabled(); }));
        window.close();
    }
    {
        frmDownload window(w.state.archive);
        EXPECT_EQ(window.size(), QSize(700, 520));
        EXPECT_TRUE(static_cast<QRadioButton*>(child(window, "chkManual"))->isChecked());
        EXPECT_EQ(text(window, "txtBegin"), QStringLiteral("3"));
        EXPECT_EQ(text(window, "txtEnd"), QStringLiteral("6"));
        // An automatic run is remembered too: the next window starts with it.
        static_cast<QRadioButton*>(child(window, "chkAuto"))->click();
        QTest::mouseClick(child(window, "cmdDownload"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return child(window, "cmdDownload")->isEnabled(); }));
        window.close();
    }
    frmDownload window(w.state.archive);
    EXPECT_TRUE(static_cast<QRadioButton*>(child(window, "chkAuto"))->isChecked());
    EXPECT_EQ(text(window, "txtBegin"), nextNumber);

    // Another forum has a range of its own: none typed yet.
    const QString other = home.file(QStringLiteral("kmb-an2003.mdb"));
    ASSERT_TRUE(QFile::copy(archivePath, other));
    ASSERT_TRUE(w.OpenBase(other));
    frmDownload analysts(w.state.archive);
    EXPECT_TRUE(static_cast<QRadioButton*>(child(analysts, "chkAuto"))->isChecked());
}

} // namespace
