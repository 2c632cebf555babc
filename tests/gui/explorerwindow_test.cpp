// The main window driven with real mouse events: what is shown is what the
// commands act on, after deletions, during builds and after a refused file.

#include "export/viewerlauncher.h"
#include "gui/explorerfixture.h"
#include "support/recordingviewer.h"
#include "widgets/elidedlabel.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace quellary;

namespace {

using test::RecordingViewer;

// Gives message `kod` a long subject and breaks the chain of pages it is
// stored on, in the file itself: the archive opens (opening reads no subject)
// and reading that subject fails.
void breakSubjectOf(const QString& path, qint32 kod) {
    qint64 pageSize = 0;
    std::vector<qint64> pages;
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement s(db, "UPDATE \"База\" SET \"Тема\" = ?1 WHERE \"Код\" = ?2");
        s.bind(1, std::string(20000, 'x'));
        s.bind(2, kod);
        ASSERT_EQ(s.exec(), 1);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        pageSize = db.execAndGet("PRAGMA page_size").getInt64();
        // The only long text in "База": all its overflow pages are that subject's.
        SQLite::Statement overflow(db, "SELECT pageno FROM dbstat WHERE name = 'База' "
                                       "AND pagetype = 'overflow'");
        while (overflow.executeStep())
            pages.push_back(overflow.getColumn(0).getInt64());
    }
    ASSERT_GT(pages.size(), 1u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Each overflow page names the next one in its first four bytes: a page
    // beyond the end of the file.
    for (const qint64 page : pages) {
        f.seek((page - 1) * pageSize);
        f.write(QByteArray(4, char(0x7f)));
    }
}

class ExplorerWindowTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        ExplorerTest::SetUp();
        w.setViewerLauncher(&viewer);
        // The first activation shows the open-archive dialog: cancel it.
        QTimer::singleShot(0, [] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        w.show();
        w.Activate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    // Builds the thread branch with every thread open, and opens the branch.
    void buildThreads() {
        build(true, false, false, 2, FormatSubject);
        w.treeView()->expand(w.treeModel()->indexOf(node(QStringLiteral("Цепочка"))));
    }
    QPoint centreOf(const QString& key) {
        QApplication::processEvents(); // the view lays itself out
        return w.treeView()->visualRect(w.treeModel()->indexOf(node(key))).center();
    }
    QWidget* viewport() const { return w.treeView()->viewport(); }
    void click(const QString& key, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(viewport(), button, {}, centreOf(key));
    }
    QAction* action(const char* name) const {
        return w.popupMenu()->findChild<QAction*>(QString::fromUtf8(name));
    }
    // Right-clicks the node and chooses a command of the pop-up menu.
    void popupCommand(const QString& key, const char* command) {
        click(key, Qt::RightButton);
        ASSERT_TRUE(w.popupMenu()->isVisible()) << key.toStdString();
        action(command)->trigger();
        w.popupMenu()->hide();
    }
    QString selectedKey() const {
        TreeNode* n = w.treeView()->selectedNode();
        return n ? w.treeModel()->key(n) : QString();
    }
    // The message boxes show the record of the selected node.
    void expectShownIsSelected() {
        const QString key = selectedKey();
        ASSERT_FALSE(key.isEmpty());
        const qint32 kod = msgKod(key);
        if (kod == 0) {
            EXPECT_EQ(field("Текст"), QStringLiteral("No Text")) << key.toStdString();
            return;
        }
        const auto r = w.state.archive.dbVTR->record(kod);
        ASSERT_TRUE(r) << key.toStdString();
        EXPECT_EQ(field("txtSubj"), QStringLiteral("Тема : ") + r->subject) << key.toStdString();
        EXPECT_EQ(field("Текст"), r->text) << key.toStdString();
    }

    RecordingViewer viewer;
};

TEST_F(ExplorerWindowTest, DeletingTheShownMessageShowsTheNodeThatBecomesCurrent) {
    buildThreads();
    click(QStringLiteral("C0000003"));
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 3 [ответ на 2]"));

    popupCommand(QStringLiteral("C0000003"), "deleteMSG"); // a reply without replies
    EXPECT_FALSE(w.state.archive.dbVTR->exists(3));
    EXPECT_EQ(w.statusText(), QStringLiteral("Сообщение удалено."));
    EXPECT_EQ(selectedKey(), QStringLiteral("C0000002")); // its parent, the only row left there
    expectShownIsSelected();

    // A second click on the current node shows it again.
    w.ClearMessageView();
    click(QStringLiteral("C0000002"));
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 2 [ответ на 1]"));
    expectShownIsSelected();

    // Deleting right after a deletion acts on the node right-clicked.
    prompts.questionAnswers.push_back(true);
    popupCommand(QStringLiteral("C0000004"), "deleteMSG");
    EXPECT_FALSE(w.state.archive.dbVTR->exists(4));
    EXPECT_TRUE(w.state.archive.dbVTR->exists(2));
    expectShownIsSelected();
}

TEST_F(ExplorerWindowTest, DeletingAThreadWithTheShownReplyInsideShowsTheNextNode) {
    buildThreads();
    click(QStringLiteral("C0000003")); // deep inside thread 1
    prompts.questionAnswers.push_back(true);
    QSignalSpy progress(w.findChild<QProgressBar*>(QStringLiteral("Progress")),
                        &QProgressBar::valueChanged);
    popupCommand(QStringLiteral("C0000001"), "deleteMSGwCh");
    EXPECT_EQ(w.statusText(), QStringLiteral("Удалено 3 сообщений"));
    EXPECT_FALSE(selectedKey().isEmpty());
    EXPECT_NE(selectedKey(), QStringLiteral("C0000001"));
    expectShownIsSelected();
    EXPECT_FALSE(w.findChild<QProgressBar*>(QStringLiteral("Progress"))->isVisible());
    EXPECT_GE(progress.count(), 1); // the deletion showed how far it was
}

TEST_F(ExplorerWindowTest, ClicksQueuedDuringABuildAreDropped) {
    buildThreads();
    const QPoint onMessage = centreOf(QStringLiteral("C0000002"));
    QSignalSpy pressed(w.treeView(), &ArchiveTreeView::nodeMousePressed);
    // A right-click that reaches the window while the build runs (the build
    // lets no events run, so it waits in the queue until the build ends).
    const QPointF local(onMessage), global(viewport()->mapToGlobal(onMessage));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            viewport(),
            new QMouseEvent(type, local, global, Qt::RightButton,
                            type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                            Qt::NoModifier));
    w.BuildTree();
    QApplication::processEvents();
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_FALSE(w.popupMenu()->isVisible());
    w.treeView()->expand(w.treeModel()->indexOf(node(QStringLiteral("Цепочка"))));

    // Input after the build is the user's again.
    click(QStringLiteral("C0000002"), Qt::RightButton);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_TRUE(w.popupMenu()->isVisible());
    w.popupMenu()->hide();
}

TEST_F(ExplorerWindowTest, OpeningAnotherArchiveEmptiesTheOldTreeAtOnce) {
    buildThreads();
    const QString other = home.file(QStringLiteral("vtr2003.mdb"));
    Archive::create(other);
    ASSERT_TRUE(w.OpenBase(other));
    EXPECT_EQ(w.treeModel()->nodeCount(), 0); // no node of vtr.mdb under the new caption
}

TEST_F(ExplorerWindowTest, ARefusedFileLeavesCommandsOnTheOpenArchive) {
    buildThreads();
    const QString caption = w.windowTitle();
    const QString bad = home.file(QStringLiteral("kmb-an2003.mdb"));
    home.writeCp1251(QStringLiteral("kmb-an2003.mdb"), QStringLiteral("not an archive"));
    w.state.baseName = bad; // as the open-archive dialog leaves them
    w.state.archive.forum.bsType = 2;
    w.state.NeedToRedraw = true;
    w.Activate();
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(w.windowTitle(), caption);

    w.toolbarCommand(QStringLiteral("5"));
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 8 сообщений, из них несогласованных -2"));
    w.treeView()->selectNode(node(QStringLiteral("C0000004")));
    w.ExportMSGClicked();
    ASSERT_EQ(viewer.calls.size(), 1);
    EXPECT_TRUE(
        viewer.calls[0].section(QLatin1Char(':'), 1).startsWith(home.file(QStringLiteral("vtr/"))))
        << viewer.calls[0].toStdString();
    EXPECT_EQ(prompts.asked.size(), 1u); // one box, not one at every activation
}

TEST_F(ExplorerWindowTest, AFailingTreeQueryIsReportedOnce) {
    // An archive that opens and checks fine but fails when it is read.
    const QString broken = home.file(QStringLiteral("vtr-broken.mdb"));
    Archive::create(broken);
    Archive::open(broken)->addRecord(test::msg(
        1, 0, QStringLiteral("тема"), QStringLiteral("2003-03-01 10:00:00"), QStringLiteral("а")));
    breakSubjectOf(broken, 1);
    w.state.view.vwThread = true;
    w.state.view.viewDays = WholeArchiveDays;
    w.state.baseName = broken;
    w.state.NeedToRedraw = true;
    w.Activate();
    ASSERT_TRUE(w.state.archive.dbVTR);
    EXPECT_EQ(w.state.archive.dbVTR->path(), broken);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.contains(QStringLiteral("VTRExplorer.BuildTree")));
    EXPECT_FALSE(w.state.NeedToRedraw);
    w.Activate();
    EXPECT_EQ(prompts.asked.size(), 1u);
}

TEST_F(ExplorerWindowTest, AReadFailingPartWayKeepsTheRowsBeforeItAndIsReported) {
    // The rows count fine; reading the subject of row 5001 fails, past the
    // first chunk of rows the build reads at a time.
    const QString broken = home.file(QStringLiteral("vtr-midway.mdb"));
    Archive::create(broken);
    std::vector<MessageRecord> records;
    for (int k = 1; k <= 6000; ++k)
        records.push_back(test::msg(k, k % 3 ? k - 1 : 0, QStringLiteral("тема %1").arg(k),
                                    QStringLiteral("2003-03-01 10:00:00"), QStringLiteral("а")));
    Archive::open(broken)->addRecords(records);
    breakSubjectOf(broken, 5001);
    w.state.view.vwThread = w.state.view.vwDate = w.state.view.vwAuthor = true;
    w.state.view.viewDays = WholeArchiveDays;
    ASSERT_TRUE(w.OpenBase(broken));
    w.BuildTree();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.endsWith(QStringLiteral("\r\nVTRExplorer.BuildTree\r\n2")))
        << prompts.asked[0].text.toStdString();
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 5000 сообщений, из них несогласованных -0"));
    EXPECT_EQ(text(QStringLiteral("D0005000")), QStringLiteral("тема 5000"));
    EXPECT_FALSE(node(QStringLiteral("A0005001")));
    EXPECT_EQ(w.treeModel()->childCount(node(QStringLiteral("Цепочка"))), 1667);
    EXPECT_FALSE(w.redrawingTree());
    EXPECT_FALSE(w.state.NeedToRedraw);
}

TEST(ElidedLabelTest, ALongTextIsCutVisiblyAndTheWholeTextIsTheTooltip) {
    ElidedLabel label;
    label.resize(400, 20);
    label.show();
    const QString shortText = QStringLiteral("Оборванных цепочек : 107");
    const QString longText = shortText + QString(200, QLatin1Char('x'));
    struct Case {
        QString text;
        bool cut;
    };
    for (const Case& c : {Case{shortText, false}, Case{longText, true},
                          Case{QStringLiteral("две\r\nстроки"), true}}) {
        label.setText(c.text);
        EXPECT_EQ(label.text(), c.text);
        EXPECT_EQ(label.toolTip(), c.cut ? c.text : QString()) << c.text.toStdString();
        EXPECT_EQ(label.shownText().endsWith(QChar(0x2026)), c.cut && c.text == longText);
    }
    label.setText(shortText);
    label.resize(40, 20); // narrower than the text: now it is cut
    EXPECT_EQ(label.toolTip(), shortText);
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
}

} // namespace

namespace {

TEST_F(ExplorerWindowTest, OnlySpacesAreRemovedAroundAuthorsAndAddresses) {
    Archive::open(archivePath)
        ->addRecords({test::msg(30, 0, QStringLiteral("Таб"), QStringLiteral("2003-03-05 10:00:00"),
                                QStringLiteral("Анна\t"), QStringLiteral("\t"))});
    build(false, false, true, 0, FormatSubject);
    // "Анна" and "Анна<TAB>" are two authors; " Иван " and "Иван" are one.
    EXPECT_TRUE(node(QStringLiteral("WАнна")));
    EXPECT_TRUE(node(QStringLiteral("WАнна\t")));
    EXPECT_EQ(childKeys(QStringLiteral("WИван")),
              (QStringList{QStringLiteral("A0000002"), QStringLiteral("A0000001")}));
    w.treeView()->selectNode(node(QStringLiteral("A0000030")));
    EXPECT_EQ(field("txtAuthorMail"), QStringLiteral("E-Mail : \t"));
    w.treeView()->selectNode(node(QStringLiteral("A0000002"))); // an address of spaces
    EXPECT_EQ(field("txtAuthorMail"), QString());
}

} // namespace

namespace {

TEST_F(ExplorerWindowTest, DownloadCommandOpensTheWindowOfTheOpenArchivesForum) {
    build(true, false, false, 0, FormatSubject);
    QString shownTitle;
    QTimer::singleShot(0, [&shownTitle] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        shownTitle = dialog->windowTitle();
        dialog->close(); // idle: the close is not refused
    });
    w.toolbarCommand(QStringLiteral("2"));
    EXPECT_EQ(shownTitle, QStringLiteral("Загрузка новых сообщений с форума Vantoria"));
    EXPECT_EQ(w.state.archive.forum.sourceKey, QStringLiteral("vtr"));
    EXPECT_TRUE(prompts.asked.empty());

    // A forum closed for downloading says so, with the archive's caption.
    home.writeCp1251(QStringLiteral("forum.ini"),
                     home.readCp1251(QStringLiteral("forum.ini"))
                         .replace(QStringLiteral("[vtr]\r\nname=Vantoria\r\nStopDownLoad=0"),
                                  QStringLiteral("[vtr]\r\nname=Vantoria\r\nStopDownLoad=1")));
    w.toolbarCommand(QStringLiteral("2"));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, w.windowTitle() + QStringLiteral("\r\nотключен для загрузки "
                                                                      "новых сообщений!"));
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Exclamation);

    // An archive of no known forum: nothing opens.
    const QString other = home.file(QStringLiteral("other.mdb"));
    Archive::create(other);
    ASSERT_TRUE(w.OpenBase(other));
    w.toolbarCommand(QStringLiteral("2"));
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].text,
              QStringLiteral("Из имени файла базы сообщений непонятно, что это за база. \r\n"
                             "Поэтому откуда качать, я тоже не знаю..."));
}

} // namespace

namespace {

TEST_F(ExplorerWindowTest, DownloadCommandOpensTheConfiguredForumsWindow) {
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nmax=3\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n"
                                    "[bekt]\r\nname=Бект\r\nStopDownLoad=0\r\n"));
    const QString bekt = home.file(QStringLiteral("bekt2003.mdb"));
    Archive::create(bekt);
    ASSERT_TRUE(w.OpenBase(bekt));
    QString shown;
    QTimer::singleShot(0, [&shown] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        shown = dialog->objectName() + QLatin1Char('|') + dialog->windowTitle();
        dialog->close();
    });
    w.toolbarCommand(QStringLiteral("2"));
    EXPECT_EQ(shown, QStringLiteral("frmDownload2|Загрузка новых сообщений - Бект"));
    EXPECT_EQ(w.state.archive.forum.sourceKey, QStringLiteral("bekt"));
}

} // namespace

#include "dialogs/frmdownload.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

// An activation of the main window, as a focus change from the window system
// delivers it; true once the window has handled it and the work it queued
// has run.
bool DeliverActivation(QWidget& window) {
    struct Watcher : QObject {
        bool activated = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ActivationChange &&
                static_cast<QWidget*>(watched)->isActiveWindow())
                activated = true;
            return false;
        }
    } watcher;
    window.installEventFilter(&watcher);
    window.windowHandle()->requestActivate();
    const bool delivered = QTest::qWaitFor([&] { return watcher.activated; }, 2000);
    window.removeEventFilter(&watcher);
    if (!delivered)
        return false;
    // The activation's work is a posted event: one posted after it comes after it.
    bool after = false;
    QMetaObject::invokeMethod(
        &window, [&after] { after = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&after] { return after; });
}

// NeedToRedraw is still set (as after a range without messages), so an
// activation reopens the archive and rebuilds; but not while the download
// window is up over the main window: the window's run keeps its archive, and
// the tree stays the one shown.
TEST_F(ExplorerWindowTest, ActivationUnderTheDownloadWindowOpensAndRebuildsNothing) {
    buildThreads();
    w.state.baseName = archivePath; // as the open-archive dialog leaves it
    w.state.NeedToRedraw = true;
    // Without a modal window an activation does reopen (once the return from
    // the open-archive dialog is past).
    const Archive* before = w.state.archive.dbVTR.get();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        other->activateWindow();
        (void)QTest::qWaitFor([&] { return other->isActiveWindow(); }, 500);
        other->close();
        return DeliverActivation(w) && w.state.archive.dbVTR.get() != before;
    }));
    buildThreads();
    w.state.NeedToRedraw = true;

    const Archive* open = w.state.archive.dbVTR.get();
    const int nodes = w.treeModel()->nodeCount();
    QStringList statuses;
    bool activated = false;
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<frmDownload*>(QApplication::activeModalWidget());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
        activated = DeliverActivation(w);
        EXPECT_EQ(w.state.archive.dbVTR.get(), open);
        EXPECT_EQ(w.treeModel()->nodeCount(), nodes);
        EXPECT_TRUE(w.state.NeedToRedraw);

        // "Загрузить" after the activation: every number is in the archive.
        window->findChild<QRadioButton*>(QStringLiteral("chkManual"))->click();
        window->findChild<QLineEdit*>(QStringLiteral("txtBegin"))->setText(QStringLiteral("1"));
        window->findChild<QLineEdit*>(QStringLiteral("txtEnd"))->setText(QStringLiteral("8"));
        QSignalSpy finished(window->run(), &DownloadRun::finished);
        window->findChild<QPushButton*>(QStringLiteral("cmdDownload"))->click();
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(10000));
        }
        // And once more after the run, the download window still up.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
        EXPECT_TRUE(DeliverActivation(w));
        EXPECT_EQ(w.state.archive.dbVTR.get(), open);
        EXPECT_EQ(w.treeModel()->nodeCount(), nodes);
        auto* list = window->findChild<QTreeWidget*>(QStringLiteral("lvDownload"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            statuses << list->topLevelItem(i)->text(5);
        window->close();
    });
    w.toolbarCommand(QStringLiteral("2"));
    EXPECT_TRUE(activated);
    EXPECT_EQ(statuses, QStringList(8, QStringLiteral("Пропущен : уже есть")));
    EXPECT_EQ(w.state.archive.dbVTR.get(), open);
    EXPECT_TRUE(prompts.asked.empty());
}

} // namespace

// The activation's named states on a window of its own: the first activation
// offers the open-archive dialog and answers its return at once; an explicit
// activation after that acts and leaves the window waiting; under a modal
// window nothing acts.
TEST_F(ExplorerWindowTest, ActivationGoesThroughItsNamedStates) {
    using State = VTRExplorer::ActivationState;
    VTRExplorer fresh;
    EXPECT_EQ(fresh.activationState(), State::FirstActivation);
    State underDialog = State::Ready;
    QTimer::singleShot(0, [&] {
        underDialog = fresh.activationState();
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    fresh.Activate();
    EXPECT_EQ(underDialog, State::UnderModalWindow);
    EXPECT_EQ(fresh.activationState(), State::ModalReturned);

    // A range without messages leaves the request to reopen for the next
    // activation; a built tree ends it.
    fresh.state.baseName = archivePath;
    fresh.state.NeedToRedraw = true;
    fresh.state.view.viewDays = 0;
    fresh.Activate();
    EXPECT_EQ(fresh.activationState(), State::Ready);
    ASSERT_TRUE(fresh.state.archive.isOpen());
    EXPECT_EQ(fresh.state.archive.path, archivePath);
    EXPECT_TRUE(fresh.state.NeedToRedraw);
    fresh.state.view.viewDays = WholeArchiveDays;
    fresh.Activate();
    EXPECT_FALSE(fresh.state.NeedToRedraw);
    EXPECT_GT(fresh.treeModel()->nodeCount(), 5);
}
