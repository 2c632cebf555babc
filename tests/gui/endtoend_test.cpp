// A typical download of the analysts' forum, walked with real widgets and
// real input: the open-archive dialog at the first activation, "Скачать" and
// the automatic range on the forum simulator, "Обновить", then search, export
// and deletion of a message the run brought in.

#include "browser/treeimages.h"
#include "dialogs/frmdownload.h"
#include "dialogs/frmopen.h"
#include "forumsim/forumsimulator.h"
#include "gui/explorerfixture.h"
#include "support/modaldialog.h"
#include "support/recordingviewer.h"
#include "widgets/elidedlabel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <functional>

using namespace quellary;
using namespace quellary::forumsim;

namespace {

constexpr int WaitMs = 20000;
// The archive holds what the forum had up to OldNewest; the forum is at ForumNewest.
constexpr qint32 OldNewest = 36;
constexpr qint32 ForumNewest = 60;

bool Imports(const ExpectedMessage& e) {
    return e.exists && e.kmbFailingStage == 0;
}

// The <MESSAGE> blocks of an exported file, each as element name -> text.
std::vector<QHash<QString, QString>> ExportedMessages(const QString& path, QString& error) {
    std::vector<QHash<QString, QString>> blocks;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return blocks;
    }
    QXmlStreamReader xml(f.readAll());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"MESSAGE")
            blocks.emplace_back();
        else if (!blocks.empty())
            blocks.back().insert(xml.name().toString(), xml.readElementText());
    }
    if (xml.hasError())
        error = xml.errorString();
    return blocks;
}

class EndToEndTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        ExplorerTest::SetUp();
        // The per-user settings persist within the test program: start from the defaults.
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellary"),
                  QStringLiteral("Quellary"))
            .remove(QStringLiteral("Default"));

        // The archive's messages are posted on 8 March, the new ones from
        // midnight on: with the clock at noon on 10 March, only the new ones
        // lie within the two days that are highlighted.
        Options o;
        o.kmbNewest = ForumNewest;
        o.firstPosted = QDateTime(QDate(2003, 3, 9), QTime(0, 0), Qt::UTC)
                            .addSecs(-60LL * o.minutesPerMessage * (OldNewest + 1));
        sim = std::make_unique<ForumSimulatorThread>(o);
        ASSERT_TRUE(sim->start());
        // The analysts' forum is reached by its host name, with the simulator as HTTP proxy.
        qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(sim->port()).toLatin1());

        // The archive lies in the forum's default folder.
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("kmb-an")));
        kmbArchive = home.file(QStringLiteral("kmb-an/kmb-an2003.mdb"));
        Archive::create(kmbArchive);
        std::vector<MessageRecord> old;
        for (qint32 n = 1; n <= OldNewest; ++n) {
            if (const ExpectedMessage e = forum(n); Imports(e))
                old.push_back(e.record);
        }
        Archive::open(kmbArchive)->addRecords(old);
        archiveNewest = old.back().number;
        w.setViewerLauncher(&viewer);
    }
    void TearDown() override {
        qunsetenv("http_proxy");
        ExplorerTest::TearDown();
    }

    ExpectedMessage forum(qint32 n) { return (*sim)->expected(Forum::Kmb, n); }

    // The dialogs run their own event loop: `act` runs inside it once a modal
    // dialog of type T is shown; whatever it leaves open is then closed.
    template <class T> void whenShown(std::function<void(T&)> act) {
        test::WhenModalShown<T>(&w, std::move(act));
    }

    template <class T> static T* child(QWidget& parent, const char* name) {
        T* c = parent.findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    void clickToolbar(const char* caption) {
        QTest::mouseClick(child<QToolButton>(w, caption), Qt::LeftButton);
    }
    // Opens the list of a combo box and clicks the item with the text.
    static void choose(QComboBox* combo, const QString& text) {
        const int row = combo->findText(text);
        ASSERT_GE(row, 0) << text.toStdString();
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, WaitMs));
        const QPoint item = list->visualRect(combo->model()->index(row, 0)).center();
        QTest::mouseMove(list->viewport(), item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
        ASSERT_TRUE(QTest::qWaitFor([list] { return !list->isVisible(); }, WaitMs));
        EXPECT_EQ(combo->currentText(), text);
    }
    // Scrolls the node into view and clicks it.
    void clickNode(const QString& key, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_TRUE(node(key)) << key.toStdString();
        const QModelIndex index = w.treeModel()->indexOf(node(key));
        w.treeView()->scrollTo(index);
        QApplication::processEvents();
        QTest::mouseClick(w.treeView()->viewport(), button, {},
                          w.treeView()->visualRect(index).center());
    }
    // Clicks the arrow left of the node that opens or closes it.
    void clickArrow(const QString& key) {
        const QRect row = w.treeView()->visualRect(w.treeModel()->indexOf(node(key)));
        QTest::mouseClick(w.treeView()->viewport(), Qt::LeftButton, {},
                          QPoint(row.left() - w.treeView()->indentation() / 2, row.center().y()));
    }
    // Right-clicks the node and clicks the command in its pop-up menu.
    void popupCommand(const QString& key, const char* command) {
        clickNode(key, Qt::RightButton);
        QMenu* menu = w.popupMenu();
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, WaitMs));
        QAction* action = menu->findChild<QAction*>(QString::fromUtf8(command));
        ASSERT_TRUE(action && action->isEnabled()) << command;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        EXPECT_FALSE(menu->isVisible());
    }
    // The keys of the node and everything below it.
    QStringList subtree(const QString& key) const {
        QStringList keys{key};
        for (const QString& c : childKeys(key))
            keys += subtree(c);
        return keys;
    }

    std::unique_ptr<ForumSimulatorThread> sim;
    test::RecordingViewer viewer;
    QString kmbArchive;
    qint32 archiveNewest = 0;
};

TEST_F(EndToEndTest, DownloadNewMessagesThenFindExportAndDeleteOne) {
    // A message the forum has beyond the archive, in a thread the archive
    // holds, with replies of its own among the new messages.
    qint32 kod = 0;
    QList<qint32> replies;
    for (qint32 n = archiveNewest + 1; n <= ForumNewest && kod == 0; ++n) {
        const ExpectedMessage e = forum(n);
        if (!Imports(e) || e.record.replyTo == 0 || e.record.replyTo > archiveNewest ||
            !Imports(forum(e.record.replyTo)))
            continue;
        replies.clear();
        for (qint32 m = n + 1; m <= ForumNewest; ++m) {
            if (const ExpectedMessage r = forum(m); Imports(r) && r.record.replyTo == n)
                replies << m;
        }
        if (!replies.isEmpty())
            kod = n;
    }
    ASSERT_NE(kod, 0) << "the seed offers no such message";
    const MessageRecord served = forum(kod).record;
    const QString threadKey = MessageKey(NodeKey::ThreadPrefix, kod);

    // The first activation shows the open-archive dialog: the analysts'
    // forum, its archive, every thread open.
    bool openShown = false;
    whenShown<frmOpen>([&](frmOpen& dlg) {
        openShown = true;
        choose(child<QComboBox>(dlg, "cmbSpec"), QStringLiteral("Аналитики"));
        choose(child<QComboBox>(dlg, "cmbBase"), QStringLiteral("Аналитики (kmb-an2003.mdb )"));
        EXPECT_EQ(child<QLineEdit>(dlg, "txtBase")->text(), kmbArchive);
        QRadioButton* all = child<QRadioButton>(dlg, "chkAll");
        QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(4, all->height() / 2));
        EXPECT_TRUE(all->isChecked());
        QTest::mouseClick(child<QPushButton>(dlg, "OKButton"), Qt::LeftButton);
    });
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return w.state.archive.dbVTR && node(MessageKey(NodeKey::ThreadPrefix, archiveNewest));
        },
        WaitMs));
    EXPECT_TRUE(openShown);
    EXPECT_EQ(w.state.archive.dbVTR->path(), kmbArchive);
    EXPECT_EQ(w.state.archive.forum.bsType, 2);
    EXPECT_FALSE(node(threadKey));

    // "Скачать", then the automatic range: everything after the archive's
    // newest up to the forum's.
    const int total = ForumNewest - archiveNewest;
    whenShown<frmDownload>([&](frmDownload& dl) {
        EXPECT_TRUE(child<QRadioButton>(dl, "chkAuto")->isChecked());
        QSignalSpy finished(dl.run(), &DownloadRun::finished);
        QTest::mouseClick(child<QPushButton>(dl, "cmdDownload"), Qt::LeftButton);
        ASSERT_TRUE(!finished.isEmpty() || finished.wait(WaitMs));
        EXPECT_EQ(child<QTreeWidget>(dl, "lvDownload")->topLevelItemCount(), total);
        int loaded = 0;
        for (qint32 n = archiveNewest + 1; n <= ForumNewest; ++n)
            loaded += forum(n).exists ? 1 : 0;
        EXPECT_EQ(child<ElidedLabel>(dl, "dlBarPanel2")->text(),
                  QStringLiteral("Загружено %1, не найдено %2, пропущено 0. Всего к загрузке - %3")
                      .arg(loaded)
                      .arg(total - loaded)
                      .arg(total));
        EXPECT_TRUE(dl.close()); // the close box
    });
    clickToolbar("Скачать");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (qint32 n : QList<qint32>{kod} + replies) {
        const auto stored = w.state.archive.dbVTR->record(n);
        ASSERT_TRUE(stored) << n;
        EXPECT_EQ(stored->replyTo, forum(n).record.replyTo) << n;
        EXPECT_EQ(stored->subject, forum(n).record.subject) << n;
        EXPECT_EQ(stored->text, forum(n).record.text) << n;
    }
    // The tree shows what it showed until "Обновить".
    QApplication::processEvents();
    EXPECT_FALSE(node(threadKey));
    clickToolbar("Обновить");
    ASSERT_TRUE(node(threadKey));
    EXPECT_EQ(w.treeModel()->key(w.treeModel()->parentNode(node(threadKey))),
              MessageKey(NodeKey::ThreadPrefix, served.replyTo));
    for (qint32 m : replies)
        EXPECT_TRUE(childKeys(threadKey).contains(MessageKey(NodeKey::ThreadPrefix, m))) << m;
    EXPECT_EQ(images(threadKey).first, TreeImage::Recent);
    EXPECT_NE(images(MessageKey(NodeKey::ThreadPrefix, served.replyTo)).first, TreeImage::Recent);

    // The user opens the thread branch and clicks the message.
    clickArrow(NodeKey::Thread);
    EXPECT_TRUE(expanded(NodeKey::Thread));
    EXPECT_TRUE(expanded(w.GetMainParent(threadKey))); // "Раскрывать все"
    clickNode(threadKey);
    EXPECT_EQ(w.statusText(),
              QStringLiteral("Код сообщения: %1 [ответ на %2]").arg(kod).arg(served.replyTo));
    EXPECT_EQ(field("txtSubj"), QStringLiteral("Тема : ") + served.subject);
    EXPECT_EQ(field("Текст"),
              QString(served.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    // Search for the longest word of its text; the input box is answered here.
    QString word;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("\\w+"), QRegularExpression::UseUnicodePropertiesOption)
             .globalMatch(served.text)) {
        if (m.capturedLength() > word.size())
            word = m.captured();
    }
    ASSERT_FALSE(word.isEmpty());
    prompts.inputAnswers.push_back(word);
    clickToolbar("Поиск");
    ASSERT_FALSE(prompts.asked.empty());
    EXPECT_EQ(prompts.asked.back().kind, test::ScriptedPrompter::Asked::Input);
    EXPECT_EQ(prompts.asked.back().title, QStringLiteral("Поиск"));
    const QString hitKey = MessageKey(NodeKey::ResultPrefix, kod);
    const QStringList hits = childKeys(NodeKey::Results);
    EXPECT_TRUE(hits.contains(hitKey)) << word.toStdString();
    EXPECT_EQ(text(NodeKey::Results),
              QStringLiteral("Результаты поиска : %1 записей").arg(hits.size()));
    clickArrow(NodeKey::Results);
    clickNode(hitKey);
    EXPECT_EQ(field("txtSubj"), QStringLiteral("Тема : ") + served.subject);

    // Export its thread: the file holds the message as served, its replies after it.
    popupCommand(threadKey, "ExportMSG");
    ASSERT_EQ(viewer.calls.size(), 1);
    const QString program = QStringLiteral("program:");
    ASSERT_TRUE(viewer.calls[0].startsWith(program + home.file(QStringLiteral("kmb-an/"))))
        << viewer.calls[0].toStdString();
    QString xmlError;
    // The page beside the XML file is what is opened.
    ASSERT_TRUE(viewer.calls[0].endsWith(QStringLiteral(".htm")));
    const auto blocks =
        ExportedMessages(viewer.calls[0].mid(program.size()).chopped(4) + ".xml", xmlError);
    EXPECT_TRUE(xmlError.isEmpty()) << xmlError.toStdString();
    QStringList exported;
    for (const auto& b : blocks)
        exported << b.value(QStringLiteral("Код"));
    const qsizetype at = exported.indexOf(QString::number(kod));
    ASSERT_GE(at, 0) << exported.join(u' ').toStdString();
    const QHash<QString, QString>& block = blocks[at];
    // Text values are wrapped at 80 characters: compared word by word.
    const std::pair<const char*, QString> fields[] = {
        {"Вответ", QString::number(served.replyTo)},
        {"Тема", served.subject.simplified()},
        {"Дата", served.date.left(10)},
        {"Автор", served.author.simplified()},
        {"АвторMail", served.authorMail.simplified()},
        {"Текст", served.text.simplified()},
        {"Картинка", served.picture.simplified()},
    };
    for (const auto& [name, value] : fields)
        EXPECT_EQ(block.value(QString::fromUtf8(name)).simplified(), value) << name;
    for (qint32 m : replies)
        EXPECT_GT(exported.indexOf(QString::number(m)), at) << m;

    // Delete it with its replies, answering the question with OK.
    const QStringList deleted = subtree(threadKey);
    prompts.questionAnswers.push_back(true);
    popupCommand(threadKey, "deleteMSGwCh");
    EXPECT_EQ(prompts.asked.back().text,
              QStringLiteral("Удалить это сообщение вместе со всеми ответами на него ?"));
    EXPECT_EQ(w.statusText(), QStringLiteral("Удалено %1 сообщений").arg(deleted.size()));
    for (const QString& key : deleted) {
        EXPECT_FALSE(w.state.archive.dbVTR->exists(msgKod(key))) << key.toStdString();
        EXPECT_FALSE(node(key)) << key.toStdString();
    }
    clickToolbar("Обновить");
    EXPECT_FALSE(node(threadKey));
    EXPECT_TRUE(node(MessageKey(NodeKey::ThreadPrefix, served.replyTo)));
}

} // namespace
