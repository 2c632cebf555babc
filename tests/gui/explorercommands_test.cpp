// The main window's commands from the keyboard: every command's shortcut, in
// its tooltip and in the menu "Действия", pressed as real key events; and
// Escape on each dialog they open, which closes it as its cancel button does.

#include "config/settings.h"
#include "gui/explorerfixture.h"
#include "support/recordingviewer.h"
#include "window/messagetext.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

using namespace quellary;

namespace {

// Watches for the next modal window, notes its class and presses Escape in it
// (on its focus widget, where a real key goes); a window that stays open
// after that is closed, and noted as such.
class EscapeOnNextDialog {
public:
    EscapeOnNextDialog() {
        QTimer::singleShot(0, [this] { poll(50); });
    }
    QString dialog;      // its class name
    bool stayed = false; // Escape left it open
    std::function<void(QWidget*)> beforeEscape;

private:
    void poll(int triesLeft) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (triesLeft > 0)
                QTimer::singleShot(20, [this, triesLeft] { poll(triesLeft - 1); });
            return;
        }
        dialog = QString::fromLatin1(modal->metaObject()->className());
        if (beforeEscape)
            beforeEscape(modal);
        QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
        QTest::keyClick(target, Qt::Key_Escape);
        stayed = modal->isVisible();
        if (stayed)
            modal->close();
    }
};

class ExplorerCommandsTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        ExplorerTest::SetUp();
        // Nothing listens on port 1: a download window opened here fetches nothing.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         home.readCp1251(QStringLiteral("forum.ini")) +
                             QStringLiteral("[vtr]\r\nURL=127.0.0.1:1/f\r\n[EXPORT]\r\n"
                                            "NeedOpenIE=1\r\nOpenNewIE=0\r\n"));
        w.setViewerLauncher(&viewer);
        {
            EscapeOnNextDialog cancel; // the open-archive dialog of the first activation
            w.show();
            w.Activate();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    test::RecordingViewer viewer;
};

TEST_F(ExplorerCommandsTest, EveryCommandShowsItsShortcutInItsTooltipAndInTheMenu) {
    const struct {
        const char* action;
        QKeySequence keys;
        QString tooltip;
        const char* button; // the toolbar button that gives it, if any
    } cases[] = {
        {"actArchive", QKeySequence(QStringLiteral("Ctrl+O")),
         QStringLiteral("Открыть архив сообщений (Ctrl+O)"), "Архив"},
        {"actDownload", QKeySequence(QStringLiteral("Ctrl+D")),
         QStringLiteral("Загрузить последние сообщения с форума (Ctrl+D)"), "Скачать"},
        {"About", QKeySequence(QStringLiteral("F1")), QStringLiteral("О программе (F1)"), "About"},
        {"actRefresh", QKeySequence(QStringLiteral("F5")),
         QStringLiteral("Перерисовать дерево сообщений (F5)"), "Обновить"},
        {"actSearch", QKeySequence(QStringLiteral("Ctrl+F")),
         QStringLiteral("Поиск по архиву (Ctrl+F)"), "Поиск"},
        {"actMail", QKeySequence(QStringLiteral("Ctrl+Shift+F")),
         QStringLiteral("E-Mail по нику (Ctrl+Shift+F)"), nullptr},
        {"actOptions", QKeySequence(QStringLiteral("Ctrl+P")), QStringLiteral("Опции (Ctrl+P)"),
         "Опции"},
        {"ExportMSG", QKeySequence(QStringLiteral("Ctrl+E")), QStringLiteral("Экспорт (Ctrl+E)"),
         nullptr},
        {"deleteMSG", QKeySequence(Qt::Key_Delete), QStringLiteral("Удалить сообщение (Del)"),
         nullptr},
        {"deleteMSGwCh", QKeySequence(Qt::SHIFT | Qt::Key_Delete),
         QStringLiteral("Удалить вместе с ответами (Shift+Del)"), nullptr},
        {"actQuit", QKeySequence(QStringLiteral("Ctrl+Q")),
         QStringLiteral("Закрыть программу (Ctrl+Q)"), nullptr},
    };
    auto* commands = w.menuBar()->findChild<QMenu*>(QStringLiteral("mnuCommands"));
    ASSERT_TRUE(commands);
    EXPECT_EQ(commands->title(), QStringLiteral("Действия"));
    // "About" stays in the menu bar itself, after the menu of commands.
    const QList<QAction*> bar = w.menuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0], commands->menuAction());
    EXPECT_EQ(bar[1], w.command(QStringLiteral("About")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* a = w.command(QString::fromUtf8(c.action));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->shortcut(), c.keys);
        EXPECT_EQ(a->toolTip(), c.tooltip);
        if (a != bar[1]) {
            EXPECT_TRUE(commands->actions().contains(a));
        }
        if (c.button) {
            auto* b = w.findChild<QToolButton*>(QString::fromUtf8(c.button));
            ASSERT_TRUE(b);
            EXPECT_EQ(b->toolTip(), c.tooltip);
        }
    }
    // The commands that need an archive are off in the menu as on the toolbar.
    for (const char* name : {"actDownload", "actSearch", "actMail", "actOptions", "ExportMSG"})
        EXPECT_FALSE(w.command(QString::fromUtf8(name))->isEnabled()) << name;
}

TEST_F(ExplorerCommandsTest, ShortcutsOpenTheDialogsAndEscapeClosesEachAsCancel) {
    build(true, false, false, 0, FormatSubject);
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("45"));
    const struct {
        QKeySequence keys;
        const char* dialog;
    } cases[] = {
        {QKeySequence(QStringLiteral("Ctrl+O")), "quellary::frmOpen"},
        {QKeySequence(QStringLiteral("F1")), "quellary::frmAbout"},
        {QKeySequence(QStringLiteral("Ctrl+P")), "quellary::frmProperties"},
        {QKeySequence(QStringLiteral("Ctrl+D")), "quellary::frmDownload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        EscapeOnNextDialog escape;
        escape.beforeEscape = [](QWidget* dialog) {
            // A change that only the dialog's OK or "Сохранить" would keep.
            for (auto* box : dialog->findChildren<QComboBox*>(QStringLiteral("cmbDays")))
                box->setEditText(QStringLiteral("15"));
        };
        // The window system gives the activation back when a dialog closes;
        // the offscreen one does not.
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keySequence(&w, c.keys);
        EXPECT_EQ(escape.dialog, QString::fromLatin1(c.dialog));
        EXPECT_FALSE(escape.stayed);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Cancelled: the archive stays open, nothing was stored.
    EXPECT_TRUE(w.state.archive.isOpen());
    EXPECT_FALSE(w.state.NeedToRedraw);
    EXPECT_EQ(GetSetting(QStringLiteral("LoadDays")), QStringLiteral("45"));
}

TEST_F(ExplorerCommandsTest, ShortcutsGiveTheWindowsCommands) {
    build(true, false, false, 2, FormatSubject);
    // F5 rebuilds: a message deleted behind the window's back disappears.
    w.state.archive.dbVTR->deleteRecord(8);
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_FALSE(node(QStringLiteral("C0000008")));

    // The searches ask for their text.
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+F")));
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Поиск"));
    EXPECT_EQ(prompts.asked[1].title, QStringLiteral("Поиск E-Mail адресов"));
    prompts.asked.clear();

    // The node commands act on the selected message.
    w.treeView()->setFocus();
    w.treeView()->selectNode(node(QStringLiteral("C0000003")));
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+E")));
    ASSERT_EQ(viewer.calls.size(), 1);
    EXPECT_TRUE(viewer.calls[0].startsWith(QStringLiteral("desktop:") + home.file("vtr/")));

    // Delete from the message text takes nothing away; from the tree it deletes.
    w.messageText()->textBox()->setFocus();
    QTest::keyClick(w.messageText()->textBox(), Qt::Key_Delete);
    EXPECT_TRUE(w.state.archive.dbVTR->exists(3));
    w.treeView()->setFocus();
    QTest::keyClick(w.treeView(), Qt::Key_Delete);
    EXPECT_FALSE(w.state.archive.dbVTR->exists(3));
    EXPECT_TRUE(prompts.asked.empty()); // no replies: no question

    // Shift+Delete asks before it deletes a message with its replies; not on a
    // reply without replies, and not outside the thread branch.
    w.treeView()->selectNode(node(QStringLiteral("C0000001")));
    QTest::keyClick(w.treeView(), Qt::Key_Delete, Qt::ShiftModifier);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              QStringLiteral("Удалить это сообщение вместе со всеми ответами на него ?"));
    EXPECT_TRUE(w.state.archive.dbVTR->exists(1)); // cancelled
    w.treeView()->selectNode(node(QStringLiteral("C0000006")));
    QTest::keyClick(w.treeView(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(prompts.asked.size(), 1u);
    w.treeView()->selectNode(node(QStringLiteral("Цепочка")));
    QTest::keyClick(w.treeView(), Qt::Key_Delete);
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(viewer.calls.size(), 1);

    // Ctrl+Q closes the window.
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_FALSE(w.isVisible());
}

} // namespace
