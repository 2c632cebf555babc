/*
 * Drives the explorer window through its own methods, tree view and start-up dialog, and compares
 * what the window then shows with fixed expectations. Tests that look at the tree usually start
 * from the fixture's build call, whose archive of eight messages gives the node keys and counts
 * used throughout. Nodes are addressed by key: a one-letter branch prefix and a seven-digit
 * message number, or a category name. The same message can therefore stand under several branches,
 * and selecting its node leads to the same record. Other tests open archive files themselves,
 * where opening a file, building the tree and clearing it are separate steps.
 */
#include "browser/nodekeys.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "gui/explorerfixture.h"
#include "support/testsupport.h"
#include "widgets/elidedlabel.h"
#include "window/vtrexplorer.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace quellary;
using quellary::test::ExplorerTest;
using quellary::test::msg;

// With only the thread branch switched on, the five category nodes are still created. Each of the
// eight messages has one place: 8, 4, 1, 2 and 3 in whole threads, 5, 6 and 7 under the broken
// ones.
TEST_F(ExplorerTest, ThreadBranchNodeByNode) {
    build(true, false, false, 0, FormatSubject);
    EXPECT_EQ(childKeys({}), (QStringList{QStringLiteral("Цепочка"), QStringLiteral("Хлам"),
                                          QStringLiteral("Дата"), QStringLiteral("Автор"),
                                          QStringLiteral("Результаты")}));
    // The key of a category is fixed and differs from its caption, so lookups must go by key and
    // not by the text on screen.
    EXPECT_EQ(text(QStringLiteral("Цепочка")), QStringLiteral("По цепочке"));
    EXPECT_EQ(text(QStringLiteral("Хлам")), QStringLiteral("Оборванные цепочки"));
    EXPECT_EQ(text(QStringLiteral("Результаты")), QStringLiteral("Результаты поиска"));
    EXPECT_EQ(images(QStringLiteral("Цепочка")), std::make_pair(32, 31));
    EXPECT_EQ(images(QStringLiteral("Результаты")), std::make_pair(23, 24));
    EXPECT_FALSE(node(QStringLiteral("Q"))); // the anchor is gone after the build

    // Threads newest first; replies in number order; 7 answers 8, read later: broken.
    EXPECT_EQ(childKeys(QStringLiteral("Цепочка")),
              (QStringList{QStringLiteral("C0000008"), QStringLiteral("C0000004"),
                           QStringLiteral("C0000001")}));
    EXPECT_EQ(childKeys(QStringLiteral("C0000001")), QStringList{QStringLiteral("C0000002")});
    EXPECT_EQ(childKeys(QStringLiteral("C0000002")), QStringList{QStringLiteral("C0000003")});
    EXPECT_EQ(childKeys(QStringLiteral("Хлам")),
              (QStringList{QStringLiteral("C0000005"), QStringLiteral("C0000007")}));
    // Message 6 answers 5, which is present, so it hangs below 5 and is not itself a broken top.
    EXPECT_EQ(childKeys(QStringLiteral("C0000005")), QStringList{QStringLiteral("C0000006")});
    // The second number counts broken tops, not the messages under them: 5 and 7 give 2, although
    // 6 lies in a broken thread too.
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 8 сообщений, из них несогласованных -2"));

    // Images and highlighting: 2 and 8 are younger than two days.
    EXPECT_EQ(images(QStringLiteral("C0000001")), std::make_pair(42, 41));
    EXPECT_EQ(images(QStringLiteral("C0000003")), std::make_pair(7, 8));
    EXPECT_EQ(images(QStringLiteral("C0000005")), std::make_pair(34, 33));
    EXPECT_EQ(images(QStringLiteral("C0000002")), std::make_pair(10, 10));
    EXPECT_EQ(images(QStringLiteral("C0000008")), std::make_pair(10, 10));
    // Highlighting sets the text colour as well as the image. An invalid colour, as for message 3
    // below, means that the model sets none and the view's default applies.
    EXPECT_EQ(w.treeModel()->foreground(node(QStringLiteral("C0000002"))), QColor(0, 0, 255));
    EXPECT_FALSE(w.treeModel()->foreground(node(QStringLiteral("C0000003"))).isValid());

    // Replies are expanded, tops are not with "Не раскрывать".
    EXPECT_FALSE(expanded(QStringLiteral("C0000001")));
    EXPECT_TRUE(expanded(QStringLiteral("C0000002")));
    EXPECT_FALSE(expanded(QStringLiteral("Цепочка")));
    // A completed build clears the redraw request. A build that finds no messages leaves it set,
    // which EmptyRangeLeavesTheTreeEmptyAndKeepsNeedToRedraw checks.
    EXPECT_FALSE(w.state.NeedToRedraw);
    EXPECT_FALSE(w.redrawingTree());
}

TEST_F(ExplorerTest, ExpansionPolicies) {
    struct Case {
        int exView;
        bool top1, top4, top8;
    };
    // Policy 0 opens no thread, 1 opens those holding a recent message, 2 opens all. Under policy
    // 1 thread 1 opens because of its reply 2, although its top is old; 8 is recent itself; 4 has
    // nothing recent and stays closed.
    for (const Case c :
         {Case{0, false, false, false}, Case{1, true, false, true}, Case{2, true, true, true}}) {
        // The window is rebuilt for each policy, so a node left open by the previous round must
        // not carry over into the next tree.
        build(true, false, false, c.exView, FormatSubject);
        EXPECT_EQ(expanded(QStringLiteral("C0000001")), c.top1) << c.exView;
        EXPECT_EQ(expanded(QStringLiteral("C0000004")), c.top4) << c.exView;
        EXPECT_EQ(expanded(QStringLiteral("C0000008")), c.top8) << c.exView;
        EXPECT_TRUE(expanded(QStringLiteral("C0000005"))) << c.exView; // broken: always expanded
    }
}

TEST_F(ExplorerTest, LabelFormats) {
    build(true, false, false, 0, FormatSubjectAuthor);
    EXPECT_EQ(text(QStringLiteral("C0000001")), QStringLiteral("Первая - Иван"));
    // An author that is blank gets a placeholder in the label, so the separator is never followed
    // by nothing.
    EXPECT_EQ(text(QStringLiteral("C0000003")), QStringLiteral("Re: Re: Первая - (...пусто...)"));
    EXPECT_EQ(text(QStringLiteral("C0000005")), QStringLiteral("Ответ в пустоту - (...пусто...)"));
    build(true, false, false, 0, FormatSubjectAuthorDate);
    // The author is put into the label as stored, with its surrounding spaces: " Иван " between
    // two " - " separators gives the doubled spaces. Trimming here would break this expectation.
    EXPECT_EQ(text(QStringLiteral("C0000002")), QStringLiteral("Re: Первая -  Иван  - 09.03.03"));
    build(true, false, false, 0, FormatSubject);
    EXPECT_EQ(text(QStringLiteral("C0000002")), QStringLiteral("Re: Первая"));
}

TEST_F(ExplorerTest, DateAndAuthorBranches) {
    build(false, true, true, 0, FormatSubject);
    // Without the thread branch its categories are there but empty, and nothing is broken.
    EXPECT_TRUE(childKeys(QStringLiteral("Цепочка")).isEmpty());
    EXPECT_TRUE(childKeys(QStringLiteral("Хлам")).isEmpty());
    // Broken threads are counted while the thread branch is built. Without it the same eight
    // messages load, but the count is 0 instead of 2.
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 8 сообщений, из них несогласованных -0"));

    EXPECT_EQ(childKeys(QStringLiteral("Дата")), QStringList{QStringLiteral("Y2003")});
    EXPECT_EQ(text(QStringLiteral("Y2003")), QStringLiteral("2003 год"));
    // Months run newest first, and their keys carry the month number without a leading zero: March
    // is Y2003M3, and its ninth day Y2003M3Z9.
    EXPECT_EQ(childKeys(QStringLiteral("Y2003")),
              (QStringList{QStringLiteral("Y2003M3"), QStringLiteral("Y2003M2")}));
    EXPECT_EQ(text(QStringLiteral("Y2003M2")), QStringLiteral("Февраль"));
    EXPECT_EQ(text(QStringLiteral("Y2003M3Z9")), QStringLiteral("9"));
    EXPECT_EQ(childKeys(QStringLiteral("Y2003M3Z1")), QStringList{QStringLiteral("D0000001")});
    EXPECT_EQ(images(QStringLiteral("Y2003M3Z9")), std::make_pair(1, 1));
    EXPECT_EQ(images(QStringLiteral("D0000002")), std::make_pair(7, 8)); // never highlighted

    // Authors trimmed into one node each, shown as first stored, sorted by text.
    EXPECT_EQ(
        childKeys(QStringLiteral("Автор")),
        (QStringList{QStringLiteral("W(...пусто...)"), QStringLiteral("WАнна"),
                     QStringLiteral("WБорис"), QStringLiteral("Wборис"), QStringLiteral("WИван")}));
    // The placeholder is in the key only. The node's own text stays empty, unlike the message
    // labels, which spell the placeholder out.
    EXPECT_EQ(text(QStringLiteral("W(...пусто...)")), QString());
    // Messages under an author sorted by label: Latin "Re:" before Cyrillic.
    EXPECT_EQ(childKeys(QStringLiteral("WИван")),
              (QStringList{QStringLiteral("A0000002"), QStringLiteral("A0000001")}));
    EXPECT_EQ(childKeys(QStringLiteral("W(...пусто...)")),
              (QStringList{QStringLiteral("A0000003"), QStringLiteral("A0000005")}));
    EXPECT_EQ(images(QStringLiteral("WАнна")), std::make_pair(37, 37));
    // Message 8 is highlighted in the author branch, whereas the date branch shows the recent
    // message 2 with the ordinary images.
    EXPECT_EQ(images(QStringLiteral("A0000008")), std::make_pair(10, 10));
}

TEST_F(ExplorerTest, SelectingNodesShowsMessagesAndCategoryTexts) {
    build(true, true, true, 0, FormatSubject);
    // Selection goes through the view, so the window reacts as it does to a change of the current
    // node. The prefix of the key picks the branch.
    auto select = [&](const QString& key) { w.treeView()->selectNode(node(key)); };

    select(QStringLiteral("D0000002"));
    EXPECT_EQ(field("txtData"), QStringLiteral("Дата : воскресенье, 09 марта 2003"));
    EXPECT_EQ(field("txtAuthor"), QStringLiteral("Автор :  Иван "));
    EXPECT_EQ(field("txtSubj"), QStringLiteral("Тема : Re: Первая"));
    EXPECT_EQ(field("txtAuthorMail"), QString()); // spaces only
    EXPECT_EQ(field("Текст"), QStringLiteral("Текст сообщения 2"));
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 2 [ответ на 1]"));

    select(QStringLiteral("C0000001"));
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 1"));
    EXPECT_EQ(field("txtAuthorMail"), QStringLiteral("E-Mail : ivan@example.ru"));
    select(QStringLiteral("A0000005"));
    // The number answered is shown even when that message is not in the archive: 99 is absent,
    // which is why 5 tops a broken thread.
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 5 [ответ на 99]"));
    // A blank author keeps its caption, while a blank mail address, as for message 2 above, leaves
    // the whole field empty.
    EXPECT_EQ(field("txtAuthor"), QStringLiteral("Автор : "));

    struct Case {
        QString key;
        QString status;
    };
    // The counts follow from the tree: tops 8, 4 and 1 make 3 threads, 5 and 7 make 2 broken ones,
    // and the author branch has 5 children.
    const Case categories[] = {
        {QStringLiteral("Цепочка"), QStringLiteral("Здесь отображаются сообщения, отсортированные "
                                                   "по темам (цепочкам). Загружено цепочек : 3")},
        {QStringLiteral("Хлам"),
         QStringLiteral("Здесь отображаются все сообщения, которые являются ответами на "
                        "сообщения, которые отсутствуют в базе. Оборванных цепочек : 2")},
        {QStringLiteral("Дата"),
         QStringLiteral("Здесь отображаются сообщения, отсортированные по дате")},
        {QStringLiteral("Автор"), QStringLiteral("Здесь отображаются сообщения, отсортированные "
                                                 "по авторам. Авторов : 5")},
        {QStringLiteral("WАнна"), QStringLiteral("Автор : Анна. Сообщений : 2")},
        {QStringLiteral("Результаты"),
         QStringLiteral("Здесь отображаются результаты поиска по архиву")},
        {QStringLiteral("Y2003M2"),
         QStringLiteral("Здесь отображаются результаты поиска по архиву")},
    };
    for (const auto& c : categories) {
        select(c.key);
        EXPECT_EQ(w.statusText(), c.status) << c.key.toStdString();
        // Message 5 was on display before the loop, so the first category also shows that the old
        // text is replaced and does not linger.
        EXPECT_EQ(field("Текст"), QStringLiteral("No Text"));
        EXPECT_EQ(field("txtSubj"), QString());
    }

    // A message deleted since the build: the view is cleared and says so.
    w.state.archive.dbVTR->deleteRecord(4);
    select(QStringLiteral("C0000004"));
    EXPECT_EQ(field("txtSubj"), QString());
    EXPECT_TRUE(w.statusText().contains(QStringLiteral("4"))) << w.statusText().toStdString();
}

TEST_F(ExplorerTest, ExpandingAMessageShowsItButBuildExpansionsDoNot) {
    build(true, false, false, 2, FormatSubject);
    EXPECT_EQ(field("txtSubj"), QString()); // the build's own expansions showed nothing
    w.show();
    ArchiveTreeView* view = w.treeView();
    view->expand(w.treeModel()->indexOf(node(QStringLiteral("Цепочка"))));
    // The build has already opened this thread. Expanding an open node signals nothing, so it is
    // closed first to make the next call a real expansion.
    view->collapse(w.treeModel()->indexOf(node(QStringLiteral("C0000004"))));
    view->expand(w.treeModel()->indexOf(node(QStringLiteral("C0000004"))));
    EXPECT_EQ(field("txtSubj"), QStringLiteral("Тема : Вторая"));
    // Expanding also moves the selection, which keeps the highlighted node and the displayed
    // message the same.
    EXPECT_EQ(view->selectedNode(), node(QStringLiteral("C0000004")));
}

TEST_F(ExplorerTest, KeysAndMainParent) {
    build(true, false, false, 0, FormatSubject);
    // The climb ends at the message that tops the thread, not at the category above it: 3 goes by
    // way of 2 to 1, a top returns itself, and 6 stops at the broken top 5.
    EXPECT_EQ(w.GetMainParent(QStringLiteral("C0000003")), QStringLiteral("C0000001"));
    EXPECT_EQ(w.GetMainParent(QStringLiteral("C0000001")), QStringLiteral("C0000001"));
    EXPECT_EQ(w.GetMainParent(QStringLiteral("C0000006")), QStringLiteral("C0000005"));
    struct Case {
        QString key;
        qint32 number;
    };
    // Only a one-letter prefix followed by the number yields a message number. Category keys yield
    // 0, even Y2002M2Z5 with its digits, so 0 can serve as "not a message".
    for (const auto& c :
         {Case{QStringLiteral("C0001234"), 1234}, Case{QStringLiteral("П0000007"), 7},
          Case{QStringLiteral("D9999999"), 9999999}, Case{QStringLiteral("Y2002M2Z5"), 0},
          Case{QStringLiteral("Цепочка"), 0}, Case{QStringLiteral("W(...пусто...)"), 0},
          Case{QStringLiteral("Q"), 0}})
        EXPECT_EQ(msgKod(c.key), c.number) << c.key.toStdString();
}

TEST_F(ExplorerTest, EmptyRangeLeavesTheTreeEmptyAndKeepsNeedToRedraw) {
    build(true, false, false, 0, FormatSubject);
    EXPECT_GT(w.treeModel()->nodeCount(), 5);
    // Seen from January 2010, a range of 30 days reaches back only to December 2009, long after
    // the messages of 2003.
    clock.set(QDateTime(QDate(2010, 1, 1), QTime(0, 0)));
    w.state.view.viewDays = 30;
    w.state.NeedToRedraw = true;
    w.BuildTree();
    EXPECT_EQ(w.treeModel()->nodeCount(), 0);
    EXPECT_TRUE(w.state.NeedToRedraw);
    EXPECT_EQ(w.statusText(), QStringLiteral("В заданном промежутке дат не найдено ни одного "
                                             "сообщения. Пожалуйста, нажмите кнопку АРХИВ и "
                                             "выберите большее количество дней"));
    // The search branch went with the rest of the tree, so its root must be null and not point to
    // a removed node.
    EXPECT_FALSE(w.nSearchRoot());
}

TEST_F(ExplorerTest, OpenBaseRecognisesTheForumOrReportsTheFailure) {
    ASSERT_TRUE(w.OpenBase(archivePath));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Vantoria (%1)").arg(archivePath));
    EXPECT_EQ(w.state.archive.forum.bsType, 1);
    EXPECT_EQ(w.state.archive.forum.titleSuffix, QStringLiteral(" - Vantoria"));
    EXPECT_TRUE(w.findChild<QToolButton*>(QStringLiteral("Поиск"))->isEnabled());

    // A refused file of another forum, chosen in the dialog (which writes
    // the path before the open), changes nothing the window shows or acts on:
    // the open archive keeps its forum; the message says why the file was refused.
    const QString bad = home.file(QStringLiteral("kmb-an.mdb"));
    home.writeCp1251(QStringLiteral("kmb-an.mdb"), QStringLiteral("not an archive"));
    const QString caption = w.windowTitle();
    w.state.baseName = bad;
    w.state.NeedToRedraw = true;
    EXPECT_FALSE(w.OpenBase(bad));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.startsWith(
        QStringLiteral("Ошибка при загрузке ") + bad +
        QStringLiteral("\r\nПожалуйста, выберите другой файл...\r\n\r\n")));
    EXPECT_TRUE(prompts.asked[0].text.contains(QStringLiteral("не база SQLite")));
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::None);
    EXPECT_EQ(w.windowTitle(), caption);
    EXPECT_EQ(w.state.archive.dbVTR->path(), archivePath); // the open archive stays
    // The path written before the attempt is put back, so later actions that read baseName work on
    // the archive that is still open.
    EXPECT_EQ(w.state.baseName, archivePath);
    EXPECT_EQ(w.state.archive.path, archivePath);
    EXPECT_EQ(w.state.archive.forum.bsType, 1);
    EXPECT_EQ(w.state.archive.forum.sourceKey, QStringLiteral("vtr"));
    // The flag was raised before the attempt, so this shows that a refused file withdraws the
    // redraw request: the tree on screen still matches the open archive.
    EXPECT_FALSE(w.state.NeedToRedraw);

    // With no archive open yet, the caption says that nothing is open.
    VTRExplorer fresh;
    EXPECT_FALSE(fresh.OpenBase(bad));
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Vantoria Explorer"));
    EXPECT_EQ(fresh.state.archive.forum.bsType, 0);
}

// An archive of no known forum opens; the caption and the top status name
// that file (and say its forum is not known), not the archive open before.
TEST_F(ExplorerTest, AnArchiveOfNoKnownForumIsNamedByItsFile) {
    // A recognised archive is opened first, so a title, suffix or forum type left over from it
    // would show up in the checks below.
    ASSERT_TRUE(w.OpenBase(archivePath));
    // The name contains "vtr" but does not start with it, and the forum is not recognised.
    const QString other = home.file(QStringLiteral("old_vtr.mdb"));
    Archive::create(other);
    ASSERT_TRUE(w.OpenBase(other));
    const QString caption = QStringLiteral("Неопознанный формат базы (%1)").arg(other);
    EXPECT_EQ(w.windowTitle(), caption);
    auto* top = w.findChild<QStatusBar*>(QStringLiteral("statBarTop"))->findChild<ElidedLabel*>();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->text(), caption);
    EXPECT_EQ(w.state.archive.forum.bsType, 0);
    EXPECT_EQ(w.state.archive.forum.titleSuffix, QString());
    EXPECT_EQ(w.state.archive.dbVTR->path(), other);
}

namespace {
// Answers the next modal dialog by clicking its button named `button`, after
// `prepare` has done what a user would do in it.
void answerModal(const QString& button, std::function<void(QWidget*)> prepare = {}) {
    QTimer::singleShot(0, [button, prepare] {
        QWidget* dialog = QApplication::activeModalWidget();
        // A failed assertion here leaves only the lambda. The test itself goes on, with the
        // failure recorded.
        ASSERT_TRUE(dialog);
        if (prepare)
            prepare(dialog);
        dialog->findChild<QPushButton*>(button)->click();
    });
}
} // namespace

TEST_F(ExplorerTest, StartUpWithCancelLeavesAnEmptyWindow) {
    w.show();
    answerModal(QStringLiteral("CancelButton"));
    w.Activate();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Vantoria Explorer"));
    EXPECT_EQ(w.treeModel()->nodeCount(), 0);
    for (const char* name : {"Скачать", "Поиск", "Опции"})
        EXPECT_FALSE(w.findChild<QToolButton*>(QString::fromUtf8(name))->isEnabled()) << name;
    // The archive button stays usable after a cancel, so the user can still get to an archive from
    // the empty window.
    EXPECT_TRUE(w.findChild<QToolButton*>(QStringLiteral("Архив"))->isEnabled());
}

TEST_F(ExplorerTest, StartUpWithOkOpensTheChosenArchive) {
    w.show();
    answerModal(QStringLiteral("OKButton"), [](QWidget* dialog) {
        auto* forums = dialog->findChild<QComboBox*>(QStringLiteral("cmbSpec"));
        forums->setCurrentIndex(forums->findText(QStringLiteral("Vantoria")));
        dialog->findChild<QComboBox*>(QStringLiteral("cmbDays"))
            ->setCurrentText(QStringLiteral("Весь архив"));
    });
    // The forum's folder is PATHDB, the program folder's "vtr" by default.
    QDir(home.path()).mkdir(QStringLiteral("vtr"));
    // The copy is made after the answer is queued but before Activate, which shows the dialog and
    // so runs the queued answer. The folder has to exist first, since QFile::copy does not create
    // it.
    QFile::copy(archivePath, home.file(QStringLiteral("vtr/vtr.mdb")));
    w.Activate();
    EXPECT_EQ(w.state.baseName, home.file(QStringLiteral("vtr/vtr.mdb")));
    EXPECT_EQ(w.state.view.viewDays, WholeArchiveDays);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Vantoria (%1)").arg(w.state.baseName));
    // Activate both opens the archive and builds the tree, so the counts equal those of the thread
    // branch built directly from the same file.
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 8 сообщений, из них несогласованных -2"));
    EXPECT_TRUE(w.findChild<QToolButton*>(QStringLiteral("Скачать"))->isEnabled());
    EXPECT_FALSE(w.state.NeedToRedraw);
}

// Guards against work that grows with depth: a chain of 100,000 replies could exhaust the stack if
// building, climbing or clearing used one call per level. It also covers 9999999, the largest
// number that fits the seven digits of a key.
TEST_F(ExplorerTest, DeepChainAndLargestNumberBuild) {
    const QString deep = home.file(QStringLiteral("vtr-deep.mdb"));
    Archive::create(deep);
    // The last link is recent: its thread's top, read many thousand rows
    // before, is expanded for it.
    std::vector<MessageRecord> chain;
    // Message 1 answers 0, which means no parent, and each later one answers its predecessor, so
    // the last lies 99,999 steps below the top.
    for (int i = 1; i <= 100000; ++i)
        chain.push_back(msg(i, i - 1, QStringLiteral("звено"),
                            i < 100000 ? QStringLiteral("2003-03-01 10:00:00")
                                       : QStringLiteral("2003-03-10 11:00:00"),
                            QStringLiteral("a")));
    // A second thread with nothing recent in it serves as the counterexample: under the Recent
    // policy it must stay closed while the long chain opens.
    chain.push_back(msg(9999999, 0, QStringLiteral("последний"),
                        QStringLiteral("2003-03-01 10:00:00"), QStringLiteral("b")));
    Archive::open(deep)->addRecords(chain);
    w.state.view.vwThread = w.state.view.vwDate = w.state.view.vwAuthor = true;
    w.state.view.viewDays = WholeArchiveDays;
    w.state.view.exView = ThreadOpening::Recent;
    w.state.view.vwHighLight = 2;
    ASSERT_TRUE(w.OpenBase(deep));
    w.BuildTree();
    EXPECT_EQ(w.GetMainParent(QStringLiteral("C0100000")), QStringLiteral("C0000001"));
    EXPECT_EQ(images(QStringLiteral("C0100000")), std::make_pair(10, 10));
    EXPECT_TRUE(expanded(QStringLiteral("C0000001")));
    EXPECT_FALSE(expanded(QStringLiteral("C9999999")));
    ASSERT_TRUE(node(QStringLiteral("C9999999")));
    w.treeView()->selectNode(node(QStringLiteral("A9999999")));
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 9999999"));
    w.ClearTree();
    EXPECT_EQ(w.treeModel()->nodeCount(), 0);
}
