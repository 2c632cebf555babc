/*
 * Drives search, mail look-up, the popup menu, deletion and export by calling the window's
 * handlers directly, then checks the status text, the tree, the archive and the recorded prompts
 * and viewer launches. Answers are queued in the prompter before the call that asks for them; a
 * question with no queued answer counts as cancelled. The first letter of a node key tells its
 * branch: C for threads, D for dates, П for search results, so one message can have several nodes.
 * Changes to the archive reach the other branches only at the next BuildTree.
 */
#include "export/viewerlauncher.h"
#include "gui/explorerfixture.h"
#include "support/recordingviewer.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QToolButton>
#include <QXmlStreamReader>

using namespace quellary;
using quellary::test::msg;

namespace {

using test::RecordingViewer;

// The fixture archive plus a thread of 1 + 3 + 2 messages (10; 11, 12, 13
// answer 10; 14 and 15 answer 11) and a subject with an apostrophe.
class ExplorerToolsTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        ExplorerTest::SetUp();
        const QString d = QStringLiteral("2003-03-05 10:00:00");
        // The records go into the file before any test calls build, so the first build already
        // loads 8 + 7 = 15 messages.
        Archive::open(archivePath)
            ->addRecords({msg(10, 0, QStringLiteral("Ветка"), d, QStringLiteral("Олег")),
                          msg(11, 10, QStringLiteral("Re: Ветка"), d, QStringLiteral("Олег")),
                          msg(12, 10, QStringLiteral("Re: Ветка"), d, QStringLiteral("Олег")),
                          msg(13, 10, QStringLiteral("Re: Ветка"), d, QStringLiteral("Олег")),
                          msg(14, 11, QStringLiteral("Re: Re: Ветка"), d, QStringLiteral("Олег")),
                          msg(15, 11, QStringLiteral("Re: Re: Ветка"), d, QStringLiteral("Олег")),
                          msg(20, 0, QStringLiteral("Don't panic"), d, QStringLiteral("Олег"))});
        // Launches are recorded here, so an export in a test starts no real program.
        w.setViewerLauncher(&viewer);
    }

    // Queues the text for the input box, runs the search and returns the keys now under the
    // results category. A tree must have been built: without one the box is not shown and the
    // queued text would stay for a later prompt.
    QStringList searchFor(const QString& text) {
        prompts.inputAnswers.push_back(text);
        w.SearchArchive();
        return childKeys(QStringLiteral("Результаты"));
    }
    // Hands the press to the window's handler with the node already resolved, so the point does
    // not have to lie on that node.
    void rightClick(const QString& key) {
        w.treeMouseDown(node(key), Qt::RightButton, QPoint(10, 10));
    }
    QAction* action(const char* name) const {
        return w.popupMenu()->findChild<QAction*>(QString::fromUtf8(name));
    }

    RecordingViewer viewer;
};

} // namespace

TEST_F(ExplorerToolsTest, SearchListsHitsUnderTheResultsCategory) {
    w.SearchArchive(); // no tree yet: nothing, not even the input box
    EXPECT_TRUE(prompts.asked.empty());

    build(true, false, false, 0, FormatSubject);
    struct Case {
        QString text;
        QStringList keys;
    };
    // The search ignores case, also in Cyrillic, and takes an apostrophe as plain text. The
    // percent sign matches any run of characters, even an empty one: "сообщения 1%" finds message
    // 1 as well as 10 to 15. The underscore matches one character, here the space in "Ответ в
    // пустоту". A search without hits still shows the category, with a count of 0.
    const Case cases[] = {
        {QStringLiteral("ПЕРВАЯ"),
         {QStringLiteral("П0000001"), QStringLiteral("П0000002"), QStringLiteral("П0000003")}},
        {QStringLiteral("don't"), {QStringLiteral("П0000020")}},
        {QStringLiteral("сообщения 1%"),
         {QStringLiteral("П0000001"), QStringLiteral("П0000010"), QStringLiteral("П0000011"),
          QStringLiteral("П0000012"), QStringLiteral("П0000013"), QStringLiteral("П0000014"),
          QStringLiteral("П0000015")}},
        {QStringLiteral("ответ_в"), {QStringLiteral("П0000005"), QStringLiteral("П0000006")}},
        {QStringLiteral("нет такого"), {}},
    };
    for (const auto& c : cases) {
        // The exact comparison also shows that each search replaces the hits of the one before.
        EXPECT_EQ(searchFor(c.text), c.keys) << c.text.toStdString();
        EXPECT_EQ(text(QStringLiteral("Результаты")),
                  QStringLiteral("Результаты поиска : %1 записей").arg(c.keys.size()));
        EXPECT_EQ(w.statusText(), QStringLiteral("Найдено %1 записей. Они доступны в разделе "
                                                 "'Результаты поиска'")
                                      .arg(c.keys.size()));
        EXPECT_EQ(childKeys({}).last(), QStringLiteral("Результаты"));
    }
    EXPECT_EQ(prompts.asked.back().text,
              QStringLiteral("Введите строку для поиска (строка ищется в тексте и теме "
                             "сообщения, поиск идет по всему архиву)"));
    EXPECT_EQ(prompts.asked.back().title, QStringLiteral("Поиск"));

    // All of 10 to 15 have the word in their subject, the replies after "Re: ".
    searchFor(QStringLiteral("ветка"));
    EXPECT_EQ(childKeys(QStringLiteral("Результаты")).size(), 6);
    EXPECT_EQ(text(QStringLiteral("П0000010")), QStringLiteral("Ветка"));
    EXPECT_EQ(images(QStringLiteral("П0000010")), std::make_pair(5, 5));
    EXPECT_EQ(searchFor(QStringLiteral("   ")).size(), 6); // spaces only: nothing changes
}

TEST_F(ExplorerToolsTest, SearchFindsMessagesOutsideTheLoadedDays) {
    build(true, false, false, 0, FormatSubject);
    // Set after build, which itself asks for the whole archive, so a second BuildTree is needed to
    // apply the limit.
    w.state.view.viewDays = 1; // only message 8 is that new
    w.BuildTree();
    ASSERT_FALSE(node(QStringLiteral("C0000001")));
    // Messages 1, 2 and 3 are found although the first has no node in the thread branch: the
    // search reads the archive, not the loaded tree.
    EXPECT_EQ(searchFor(QStringLiteral("первая")).size(), 3);
    // A hit can be selected like any other message node and fills the status and the subject
    // field, though its message is outside the loaded days.
    w.treeView()->selectNode(node(QStringLiteral("П0000003")));
    EXPECT_EQ(w.statusText(), QStringLiteral("Код сообщения: 3 [ответ на 2]"));
    EXPECT_EQ(field("txtSubj"), QStringLiteral("Тема : Re: Re: Первая"));
}

TEST_F(ExplorerToolsTest, AuthorMailLookUp) {
    build(true, false, false, 0, FormatSubject);
    struct Case {
        QString nick;
        QString message;
    };
    // The nick is matched without regard to case but repeated in the answer as typed. Message 2 is
    // also by Иван, but its mail is only spaces and adds no line. Анна wrote messages 4 and 6,
    // both without a mail, and gets the other answer.
    const Case cases[] = {
        {QStringLiteral("ИВАН"),
         QStringLiteral("ИВАН имеет следующие адреса : \r\n\r\nivan@example.ru\r\n")},
        {QStringLiteral("Анна"), QStringLiteral("Анна за время своего присутствия на форуме не "
                                                "засветил ни одного своего E-mail адреса")},
    };
    for (const auto& c : cases) {
        prompts.asked.clear();
        prompts.inputAnswers.push_back(c.nick);
        w.FindAuthorMail();
        // The first entry is the input box, the second the box with the result.
        ASSERT_EQ(prompts.asked.size(), 2u);
        EXPECT_EQ(prompts.asked[0].text, QStringLiteral("Введите ник участника форума :"));
        EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Поиск E-Mail адресов"));
        EXPECT_EQ(prompts.asked[1].text, c.message);
    }
    prompts.asked.clear();
    prompts.inputAnswers.push_back(QStringLiteral("  "));
    w.FindAuthorMail();
    // A nick of spaces ends after the input box, with no result shown.
    EXPECT_EQ(prompts.asked.size(), 1u);
}

TEST_F(ExplorerToolsTest, PopupMenuOffersDeletionOnlyInTheThreadBranch) {
    build(true, true, false, 0, FormatSubject);
    rightClick(QStringLiteral("C0000012")); // a reply without replies
    EXPECT_TRUE(w.popupMenu()->isVisible());
    EXPECT_TRUE(action("deleteMSG")->isEnabled());
    EXPECT_FALSE(action("deleteMSGwCh")->isEnabled());
    EXPECT_TRUE(action("ExportMSG")->isEnabled());
    EXPECT_EQ(w.treeView()->selectedNode(), node(QStringLiteral("C0000012")));
    // Hidden after each check, so that the next isVisible tells about the next click and not about
    // a menu left open.
    w.popupMenu()->hide();

    // The same message in the date branch: the menu still opens, but neither deletion is offered
    // there.
    rightClick(QStringLiteral("D0000012"));
    EXPECT_TRUE(w.popupMenu()->isVisible());
    EXPECT_FALSE(action("deleteMSG")->isEnabled());
    EXPECT_FALSE(action("deleteMSGwCh")->isEnabled());
    w.popupMenu()->hide();

    // Message 10 has replies, so deletion with replies is enabled as well.
    rightClick(QStringLiteral("C0000010"));
    EXPECT_TRUE(action("deleteMSG")->isEnabled());
    EXPECT_TRUE(action("deleteMSGwCh")->isEnabled());
    w.popupMenu()->hide();

    // A category is not a message and gets no menu; a left click gives none even on a message.
    rightClick(QStringLiteral("Цепочка"));
    EXPECT_FALSE(w.popupMenu()->isVisible());
    w.treeMouseDown(node(QStringLiteral("C0000012")), Qt::LeftButton, QPoint());
    EXPECT_FALSE(w.popupMenu()->isVisible());
}

TEST_F(ExplorerToolsTest, DeletingAThreadWithItsReplies) {
    build(true, true, false, 0, FormatSubject);
    w.treeView()->selectNode(node(QStringLiteral("C0000010")));
    // No answer is queued yet, so the question counts as refused and message 10 must survive.
    w.deleteMSGwChClicked(); // cancelled
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              QStringLiteral("Удалить это сообщение вместе со всеми ответами на него ?"));
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Удаление сообщений из базы"));
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Question);
    EXPECT_TRUE(w.state.archive.dbVTR->exists(10));

    prompts.questionAnswers.push_back(true);
    w.deleteMSGwChClicked();
    // The count includes the selected message: 10, its replies 11, 12 and 13, and 14 and 15 below
    // 11.
    EXPECT_EQ(w.statusText(), QStringLiteral("Удалено 6 сообщений"));
    EXPECT_EQ(w.deletedCount(), 6);
    for (qint32 kod : {10, 11, 12, 13, 14, 15}) {
        EXPECT_FALSE(w.state.archive.dbVTR->exists(kod)) << kod;
        EXPECT_FALSE(node(MessageKey(u'C', kod))) << kod;
    }
    EXPECT_TRUE(node(QStringLiteral("D0000014"))); // other branches keep theirs until a build
    EXPECT_TRUE(w.state.archive.dbVTR->exists(1));
}

TEST_F(ExplorerToolsTest, DeletingOneMessageLeavesItsRepliesAsBrokenThreads) {
    build(true, false, false, 0, FormatSubject);
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 15 сообщений, из них несогласованных -2"));
    w.treeView()->selectNode(node(QStringLiteral("C0000010")));
    // Unlike a message without replies, this one asks first, because its replies will lose their
    // place in the thread.
    w.deleteMSGClicked(); // cancelled
    EXPECT_TRUE(w.state.archive.dbVTR->exists(10));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              QStringLiteral("На это сообщение есть ответы.\r\nПосле удаления этого сообщения "
                             "они появятся в ветке 'Оборванные цепочки'.\r\nУдалить это "
                             "сообщение ?"));
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Удаление сообщений из базы"));

    prompts.questionAnswers.push_back(true);
    w.deleteMSGClicked();
    EXPECT_EQ(w.statusText(), QStringLiteral("Сообщение удалено. Все ответы на него появятся в "
                                             "ветке 'Оборванные цепочки'"));
    EXPECT_FALSE(w.state.archive.dbVTR->exists(10));
    EXPECT_TRUE(w.state.archive.dbVTR->exists(11));
    // Only the node is gone: record 11 is still in the archive and shows again after the next
    // build.
    EXPECT_FALSE(node(QStringLiteral("C0000011"))); // gone from the tree with its parent

    // A reply without replies goes at once.
    w.treeView()->selectNode(node(QStringLiteral("C0000003")));
    w.deleteMSGClicked();
    // Still the two questions about message 10, so deleting message 3 asked nothing.
    EXPECT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(w.statusText(), QStringLiteral("Сообщение удалено."));
    EXPECT_FALSE(w.state.archive.dbVTR->exists(3));

    w.BuildTree(); // 11, 12 and 13 are broken threads now
    // The total falls from 15 to 13 with messages 10 and 3 gone. The second number rises from 2 to
    // 5 for 11, 12 and 13; 14 and 15 add nothing to it, because their parent 11 still exists and
    // keeps them below it.
    EXPECT_EQ(w.statusText(), QStringLiteral("Загрузил 13 сообщений, из них несогласованных -5"));
    EXPECT_EQ(childKeys(QStringLiteral("C0000011")),
              (QStringList{QStringLiteral("C0000014"), QStringLiteral("C0000015")}));
}

TEST_F(ExplorerToolsTest, DeletingADeepThreadNeitherRecursesNorLosesAnything) {
    std::vector<MessageRecord> chain;
    // Numbers 100 to 100099, each answering the one before, make a single thread 100000 levels
    // deep. A walk that used one stack frame per level could overflow the stack here. The numbers
    // do not meet those of the 15 messages already stored.
    for (int i = 100; i < 100100; ++i)
        chain.push_back(msg(i, i == 100 ? 0 : i - 1, QStringLiteral("звено"),
                            QStringLiteral("2003-03-05 10:00:00"), QStringLiteral("a")));
    Archive::open(archivePath)->addRecords(chain);
    build(true, false, false, 0, FormatSubject);
    w.treeView()->selectNode(node(QStringLiteral("C0000100")));
    prompts.questionAnswers.push_back(true);
    w.deleteMSGwChClicked();
    EXPECT_EQ(w.statusText(), QStringLiteral("Удалено 100000 сообщений"));
    // Only the chain is gone; the 15 messages from the two SetUp steps remain.
    EXPECT_EQ(w.state.archive.dbVTR->count(), 15);
}

TEST_F(ExplorerToolsTest, ExportWritesTheWholeThreadAndOpensIt) {
    home.writeCp1251(QStringLiteral("forum.ini"),
                     home.readCp1251(QStringLiteral("forum.ini")) +
                         QStringLiteral("[EXPORT]\r\nNeedOpenIE=1\r\nOpenNewIE=1\r\n"));
    build(true, true, false, 0, FormatSubject);
    // Message 14 is two levels below the top, yet the export climbs to message 10: the file takes
    // its name from that subject and holds the whole thread.
    w.treeView()->selectNode(node(QStringLiteral("D0000014"))); // from the date branch
    w.ExportMSGClicked();
    const QString path = home.file(QStringLiteral("vtr/Ветка.xml"));
    // With OpenNewIE=1 the viewer program is started, and it gets the .htm file, while the
    // messages themselves are read from the .xml below. Comparing the whole list also proves that
    // there was just one launch.
    ASSERT_EQ(viewer.calls,
              QStringList{QStringLiteral("program:") + home.file(QStringLiteral("vtr/Ветка.htm"))});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(f.readAll());
    QStringList numbers;
    // The loop also ends on a parse error, so hasError has to be checked after it; otherwise a
    // broken file would only look short.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Код")
            numbers << xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Depth first: each reply is followed by its own replies before its next sibling, so 14 and 15
    // stand between 11 and 12.
    EXPECT_EQ(numbers,
              (QStringList{QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("14"),
                           QStringLiteral("15"), QStringLiteral("12"), QStringLiteral("13")}));

    // Not a message, or no thread branch: nothing is written and the status says why.
    viewer.calls.clear();
    w.treeView()->selectNode(node(QStringLiteral("Дата")));
    w.ExportMSGClicked();
    EXPECT_TRUE(viewer.calls.isEmpty());
    EXPECT_FALSE(w.statusText().isEmpty());
    // The date branch alone is not enough, even with a message selected, since the export takes
    // the thread from the thread branch. The status then names the view that has to be turned on.
    build(false, true, false, 0, FormatSubject);
    w.treeView()->selectNode(node(QStringLiteral("D0000014")));
    w.ExportMSGClicked();
    EXPECT_TRUE(viewer.calls.isEmpty());
    EXPECT_TRUE(w.statusText().contains(QStringLiteral("По цепочке")));
}

TEST_F(ExplorerToolsTest, AfterAnExportTheStatusSaysWhereTheFileWentAndAViewerThatFailsIsSaid) {
    const QString path = home.file(QStringLiteral("vtr/Ветка.xml"));
    const QString wentTo = QStringLiteral("Экспорт: файл ") + QDir::toNativeSeparators(path);
    const QString notOpened = QStringLiteral("Файл сохранён, но открыть его не удалось:\r\n") +
                              QDir::toNativeSeparators(path);
    // Each case gives the ini keys, whether a launch succeeds, and the boxes expected. The status
    // names the file in all of them; a box appears only when a launch fails, and OpenNewIE decides
    // its wording, since it selects the desktop or the viewer program.
    const struct {
        const char* keys;
        bool started;
        QStringList boxes;
    } cases[] = {
        {"NeedOpenIE=0\r\n", true, {}},
        {"NeedOpenIE=1\r\nOpenNewIE=0\r\n", true, {}},
        {"NeedOpenIE=1\r\nOpenNewIE=0\r\n", false, {notOpened}},
        {"NeedOpenIE=1\r\nOpenNewIE=1\r\n",
         false,
         {QStringLiteral("Экспорт выполнен, файл записан полностью:\r\n") + path +
          QStringLiteral("\r\nНе удалось запустить программу просмотра.")}},
    };
    // Kept as the base for every case, so each one writes a single [EXPORT] section instead of
    // adding to the last.
    const QString ini = home.readCp1251(QStringLiteral("forum.ini"));
    build(true, false, false, 0, FormatSubject);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Written after build, so the export has to read these keys when it runs and not when the
        // archive is opened.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         ini + QStringLiteral("[EXPORT]\r\n") + QLatin1String(c.keys));
        // Both ways of opening get the same result, so a case need not know which one its keys
        // select.
        viewer.startResult = viewer.desktopResult = c.started;
        // The boxes below are collected from all recorded prompts, so those of the previous case
        // must go first.
        prompts.asked.clear();
        w.treeView()->selectNode(node(QStringLiteral("C0000014")));
        w.ExportMSGClicked();
        EXPECT_EQ(w.statusText(), wentTo);
        QStringList boxes;
        for (const auto& a : prompts.asked)
            boxes << a.text;
        EXPECT_EQ(boxes, c.boxes);
    }
}
