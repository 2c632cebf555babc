// The tree builder on its own, over a real archive file and a view that
// records what it is told: how every ending of a build is reported, the days
// and the highlight days to the second, dates as they are stored, which nodes
// a build expands, and builds over several chunks of rows.

#include "archive/archive.h"
#include "browser/nodekeys.h"
#include "browser/treebuilder.h"
#include "browser/treemodel.h"
#include "support/testsupport.h"
#include "window/explorerstate.h"

#include <QLocale>
#include <SQLiteCpp/SQLiteCpp.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace quellary;

namespace {

const QDateTime Noon(QDate(2003, 3, 10), QTime(12, 0));

// What the build tells the window, in order, with the progress values apart.
// A build error is noted by its step; its description is kept beside.
class RecordingView : public TreeBuildView {
public:
    explicit RecordingView(const ArchiveTreeModel& model) : model_(model) {}

    void setStatusText(const QString& text) override { calls << QStringLiteral("status ") + text; }
    void showProgress(bool visible) override {
        calls << (visible ? QStringLiteral("progress shown") : QStringLiteral("progress hidden"));
    }
    void setProgress(int percent) override {
        progress.push_back(percent);
        redrawingWhileProgressing &= builder && builder->RedrawingTree();
    }
    void setBusy(bool busy) override {
        calls << (busy ? QStringLiteral("busy") : QStringLiteral("not busy"));
        if (busy)
            nodesWhenBusy = model_.nodeCount();
    }
    void clearMessageView() override { calls << QStringLiteral("message view cleared"); }
    // The description, a line with the source, a line with the step.
    void showBuildError(const QString& text) override {
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        if (lines.size() == 3 && lines[1] == QStringLiteral("VTRExplorer.BuildTree")) {
            calls << QStringLiteral("error at step ") + lines[2];
            errors << lines[0];
        } else {
            calls << QStringLiteral("error ") + text;
        }
    }

    QStringList calls;
    QStringList errors;
    std::vector<int> progress;
    bool redrawingWhileProgressing = true;
    qint64 nodesWhenBusy = -1;
    const TreeBuilder* builder = nullptr; // the build being watched

private:
    const ArchiveTreeModel& model_;
};

MessageRecord msg(qint32 kod, qint32 parent, const QString& data, const QString& avtor = {},
                  const QString& tema = {}) {
    return test::Record(kod, parent, tema.isEmpty() ? QStringLiteral("тема %1").arg(kod) : tema,
                        data, avtor, {}, QStringLiteral("текст"));
}

class TreeBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        path = home.file(QStringLiteral("vtr.mdb"));
        Archive::create(path);
        state.view.viewDays = WholeArchiveDays;
        state.view.vwHighLight = 2;
        state.view.vwThread = true;
        view.builder = &builder;
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Stores the messages and opens the archive for the builds.
    void store(const std::vector<MessageRecord>& records) {
        Archive::open(path)->addRecords(records);
        state.archive.dbVTR = Archive::open(path);
    }
    // Runs `sql` on the archive file through a connection of its own.
    void alterFile(const char* sql) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }

    TreeNode* node(const QString& key) const { return model.find(key); }
    QStringList childKeys(const QString& key) const {
        QStringList keys;
        TreeNode* parent = node(key);
        for (TreeNode* c = parent ? model.firstChild(parent) : nullptr; c; c = model.nextSibling(c))
            keys << model.key(c);
        return keys;
    }
    QString lastStatus() const {
        for (qsizetype i = view.calls.size() - 1; i >= 0; --i)
            if (view.calls[i].startsWith(QStringLiteral("status ")))
                return view.calls[i].mid(7);
        return {};
    }
    bool recent(const QString& key) const {
        TreeNode* n = node(key);
        return model.image(n) == 10 && model.selectedImage(n) == 10 &&
               model.foreground(n) == QColor(0, 0, 255);
    }
    // The keys of every expanded node.
    std::set<QString> expandedKeys() const {
        std::set<QString> keys;
        std::vector<TreeNode*> stack;
        for (TreeNode* top = model.firstChild(nullptr); top; top = model.nextSibling(top))
            stack.push_back(top);
        while (!stack.empty()) {
            TreeNode* n = stack.back();
            stack.pop_back();
            if (model.isExpanded(n))
                keys.insert(model.key(n));
            for (TreeNode* c = model.firstChild(n); c; c = model.nextSibling(c))
                stack.push_back(c);
        }
        return keys;
    }

    test::TempHome home;
    test::FixedClock clock{Noon};
    QString path;
    ExplorerState state;
    ArchiveTreeModel model;
    RecordingView view{model};
    TreeBuilder builder{state.archive, state.view, model, view};
};

// However the build ends, the view hears it in this order and the hourglass
// it set goes again; a failure that ends the build is not tried again.
TEST_F(TreeBuilderTest, EveryEndingIsToldToTheViewAndClearsTheHourglass) {
    const QString loaded =
        QStringLiteral("status Загрузил %1 сообщений, из них несогласованных -0");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QStringList calls;
        QString error; // how the description of the error begins
        TreeBuilder::BuildOutcome outcome;
        int threads; // thread tops after the build
    };
    const auto rows = [this] {
        std::vector<MessageRecord> r;
        for (int k = 1; k <= 45; ++k)
            r.push_back(msg(k, 0, QStringLiteral("2003-03-01 10:00:00")));
        store(r);
    };
    const Case cases[] = {
        {"no archive open",
         [] {},
         {QStringLiteral("busy"), QStringLiteral("error at step 0"), QStringLiteral("not busy")},
         QStringLiteral("Архив не открыт"),
         TreeBuilder::BuildOutcome::Failed,
         0},
        {"nothing in the days",
         [&] {
             rows();
             state.view.viewDays = 5;
         },
         {QStringLiteral("busy"),
          QStringLiteral("status В заданном промежутке дат не найдено ни одного сообщения. "
                         "Пожалуйста, нажмите кнопку АРХИВ и выберите большее количество дней"),
          QStringLiteral("not busy")},
         {},
         TreeBuilder::BuildOutcome::NoMessages,
         0},
        {"the query is refused",
         [&] {
             rows();
             alterFile("DROP VIEW \"БазаИндекс\"");
         },
         {QStringLiteral("busy"), QStringLiteral("error at step 0"), QStringLiteral("not busy")},
         QStringLiteral("Ошибка"),
         TreeBuilder::BuildOutcome::Failed,
         0},
        {"reading fails at the 31st row",
         [&] {
             rows();
             // A value the engine cannot compute, in the subject of message 31.
             alterFile("DROP VIEW \"БазаИндекс\";"
                       "CREATE VIEW \"БазаИндекс\" AS SELECT \"Код\", \"Вответ\", "
                       "CASE WHEN \"Код\" = 31 THEN abs(-9223372036854775807 - 1) "
                       "ELSE \"Тема\" END AS \"Тема\", \"Дата\", \"Автор\" FROM \"База\"");
         },
         {QStringLiteral("busy"), QStringLiteral("progress shown"),
          QStringLiteral("error at step 2"), QStringLiteral("progress hidden"), loaded.arg(30),
          QStringLiteral("not busy")},
         QStringLiteral("Ошибка"),
         TreeBuilder::BuildOutcome::Built, // the rows before it stay,
         30},
        {"every row read",
         rows,
         {QStringLiteral("busy"), QStringLiteral("progress shown"),
          QStringLiteral("progress hidden"), loaded.arg(45), QStringLiteral("not busy")},
         {},
         TreeBuilder::BuildOutcome::Built,
         45},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new archive file, an empty tree and a view that has heard nothing.
        path = home.file(QStringLiteral("vtr%1.mdb").arg(++n));
        Archive::create(path);
        state.archive.dbVTR.reset();
        state.view.viewDays = WholeArchiveDays;
        builder.ClearTree();
        view.calls.clear();
        view.errors.clear();
        view.progress.clear();
        c.prepare();
        const TreeBuilder::BuildOutcome outcome = builder.BuildTree();

        EXPECT_EQ(view.calls, c.calls);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(view.errors.isEmpty());
        } else {
            ASSERT_EQ(view.errors.size(), 1);
            EXPECT_TRUE(view.errors[0].startsWith(c.error)) << view.errors[0].toStdString();
        }
        EXPECT_EQ(int(outcome), int(c.outcome));
        EXPECT_FALSE(builder.RedrawingTree());
        EXPECT_TRUE(view.redrawingWhileProgressing);
        if (c.threads == 0) {
            EXPECT_EQ(model.nodeCount(), 0);
            continue;
        }
        EXPECT_EQ(model.childCount(node(NodeKey::Thread)), c.threads);
        EXPECT_FALSE(node(NodeKey::Anchor));
        EXPECT_EQ(builder.nSearchRoot, node(NodeKey::Results));
        EXPECT_EQ(builder.curNode,
                  node(QStringLiteral("C%1").arg(c.threads, 7, 10, QLatin1Char('0'))));
        // Every twentieth row the share read so far; back to 0 at the end.
        if (c.threads == 45) {
            EXPECT_EQ(view.progress, (std::vector<int>{0, 44, 88, 0}));
        }
    }
}

// A second build empties the first tree, search results included, and the
// message view before it shows the hourglass; its counters start again.
TEST_F(TreeBuilderTest, ARebuildEmptiesTheOldTreeBeforeItWorks) {
    store({msg(1, 0, QStringLiteral("2003-03-01 10:00:00")),
           msg(2, 9, QStringLiteral("2003-03-01 11:00:00"))});
    builder.BuildTree();
    builder.AddSearchResults({{1, "тема 1"}, {2, "тема 2"}});
    EXPECT_EQ(model.text(builder.nSearchRoot), QStringLiteral("Результаты поиска : 2 записей"));
    EXPECT_EQ(builder.curNode, model.find(QStringLiteral("П0000002")));

    state.archive.dbVTR->addRecord(msg(3, 1, QStringLiteral("2003-03-02 10:00:00")));
    view.calls.clear();
    builder.BuildTree();
    EXPECT_EQ(view.calls.value(0), QStringLiteral("message view cleared"));
    EXPECT_EQ(view.calls.value(1), QStringLiteral("busy"));
    EXPECT_EQ(view.nodesWhenBusy, 0);
    EXPECT_EQ(lastStatus(), QStringLiteral("Загрузил 3 сообщений, из них несогласованных -1"));
    EXPECT_FALSE(model.find(QStringLiteral("П0000001")));
    EXPECT_EQ(model.text(builder.nSearchRoot), QStringLiteral("Результаты поиска"));
    EXPECT_EQ(model.childCount(builder.nSearchRoot), 0);
    EXPECT_EQ(childKeys(QStringLiteral("C0000001")), QStringList{QStringLiteral("C0000003")});
}

// Only messages newer than the days before now are read: a reply whose parent
// is older is a broken thread, and a reply to it hangs under it uncounted.
TEST_F(TreeBuilderTest, TheDaysDecideWhatIsReadAndWhatIsBroken) {
    state.view.vwDate = true;
    store({
        msg(1, 0, QStringLiteral("2003-02-01 10:00:00")),
        msg(2, 1, QStringLiteral("2003-02-28 12:00:00")), // ten days before now exactly
        msg(3, 1, QStringLiteral("2003-02-28 12:00:01")),
        msg(4, 3, QStringLiteral("2003-03-05 10:00:00")),
        msg(5, 0, QStringLiteral("2003-03-10 11:00:00")),
        msg(6, 5, QStringLiteral("2003-03-12 10:00:00")), // in the future
    });
    struct Case {
        int days;
        QStringList threads, broken;
        QStringList days28; // messages under the 28th of February
        int loaded, brokenCount;
    };
    const Case cases[] = {
        {WholeArchiveDays,
         {QStringLiteral("C0000005"), QStringLiteral("C0000001")},
         {},
         {QStringLiteral("D0000002"), QStringLiteral("D0000003")},
         6,
         0},
        {10,
         {QStringLiteral("C0000005")},
         {QStringLiteral("C0000003")},
         {QStringLiteral("D0000003")},
         4,
         1},
        {1, {QStringLiteral("C0000005")}, {}, {}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        state.view.viewDays = std::int16_t(c.days);
        builder.BuildTree();
        EXPECT_EQ(childKeys(NodeKey::Thread), c.threads);
        EXPECT_EQ(childKeys(NodeKey::Broken), c.broken);
        EXPECT_EQ(childKeys(QStringLiteral("Y2003M2Z28")), c.days28);
        EXPECT_EQ(lastStatus(), QStringLiteral("Загрузил %1 сообщений, из них несогласованных -%2")
                                    .arg(c.loaded)
                                    .arg(c.brokenCount));
    }
    EXPECT_EQ(childKeys(QStringLiteral("C0000005")), QStringList{QStringLiteral("C0000006")});
    state.view.viewDays = 10;
    builder.BuildTree();
    EXPECT_EQ(childKeys(QStringLiteral("C0000003")), QStringList{QStringLiteral("C0000004")});
}

// A query prepared before the build is run only by the build it was made
// for: the open archive's, for the same days; any other is dropped and the
// build reads its own rows.
TEST_F(TreeBuilderTest, APreparedQueryServesOnlyItsOwnBuild) {
    store({
        msg(1, 0, QStringLiteral("2003-01-01 10:00:00")),
        msg(2, 0, QStringLiteral("2003-03-09 10:00:00")),
    });
    const QString otherPath = home.file(QStringLiteral("other.mdb"));
    Archive::create(otherPath);
    Archive::open(otherPath)->addRecords({msg(7, 0, QStringLiteral("2003-03-09 10:00:00"))});
    const std::unique_ptr<Archive> other = Archive::open(otherPath);
    struct Case {
        const char* name;
        bool otherArchive;
        int preparedDays;
        QStringList threads; // the build is for 10 days
    };
    const Case cases[] = {
        {"its own", false, 10, {QStringLiteral("C0000002")}},
        {"other days", false, WholeArchiveDays, {QStringLiteral("C0000002")}},
        {"another archive", true, 10, {QStringLiteral("C0000002")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewSettings prepared = state.view;
        prepared.viewDays = std::int16_t(c.preparedDays);
        builder.UsePreparedQuery(
            TreeBuilder::PrepareQuery(c.otherArchive ? *other : *state.archive.dbVTR, prepared));
        state.view.viewDays = 10;
        EXPECT_EQ(builder.BuildTree(), TreeBuilder::BuildOutcome::Built);
        EXPECT_EQ(childKeys(NodeKey::Thread), c.threads);
        EXPECT_EQ(lastStatus(), QStringLiteral("Загрузил 1 сообщений, из них несогласованных -0"));
    }
    // Dropped before its archive closes, it is not run by the next build.
    builder.UsePreparedQuery(TreeBuilder::PrepareQuery(*other, state.view));
    builder.DropPreparedQuery();
    state.view.viewDays = WholeArchiveDays;
    builder.BuildTree();
    EXPECT_EQ(childKeys(NodeKey::Thread),
              (QStringList{QStringLiteral("C0000002"), QStringLiteral("C0000001")}));
}

// A date is read as it is stored: the day it files the message under, the
// date its label shows and whether it is recent, to the second.
TEST_F(TreeBuilderTest, StoredDatesDecideTheDayTheLabelAndRecency) {
    struct Case {
        QString date;
        int highlight;
        QString day; // the day node's key; empty: the message is in no day
        QString labelDate;
        bool recent;
    };
    const Case cases[] = {
        {QStringLiteral("2003-03-08 12:00:00"), 2, QStringLiteral("Y2003M3Z8"),
         QStringLiteral("08.03.03"), false}, // two days old exactly
        {QStringLiteral("2003-03-08 12:00:01"), 2, QStringLiteral("Y2003M3Z8"),
         QStringLiteral("08.03.03"), true},
        {QStringLiteral("2003-03-09"), 2, QStringLiteral("Y2003M3Z9"), QStringLiteral("09.03.03"),
         true},
        {QStringLiteral("2003-03-08"), 2, QStringLiteral("Y2003M3Z8"), QStringLiteral("08.03.03"),
         false}, // midnight: older than two days
        {QStringLiteral(" 2003-03-09 13:00:00 "), 2, QStringLiteral("Y2003M3Z9"),
         QStringLiteral("09.03.03"), true},
        {QStringLiteral("1999-12-31 23:59:59"), 2, QStringLiteral("Y1999M12Z31"),
         QStringLiteral("31.12.99"), false},
        {QStringLiteral("2010-01-05 00:00:00"), 2, QStringLiteral("Y2010M1Z5"),
         QStringLiteral("05.01.10"), true}, // in the future
        {QStringLiteral("2003-03-10 12:00:00"), 0, QStringLiteral("Y2003M3Z10"),
         QStringLiteral("10.03.03"), false}, // now, with no days highlighted
        {QStringLiteral("2003-03-10 12:00:01"), 0, QStringLiteral("Y2003M3Z10"),
         QStringLiteral("10.03.03"), true},
        {QString(), 2, QString(), QString(), false},
        {QStringLiteral("вчера"), 2, QString(), QString(), false},
    };
    state.view.vwDate = state.view.vwAuthor = true;
    state.view.applyMessageFormat(FormatSubjectAuthorDate);
    std::vector<MessageRecord> records;
    for (size_t i = 0; i < std::size(cases); ++i)
        records.push_back(
            msg(qint32(i + 1), 0, cases[i].date, QStringLiteral("a"), QStringLiteral("т")));
    store(records);
    for (const int highlight : {0, 2}) {
        state.view.vwHighLight = std::int16_t(highlight);
        builder.BuildTree();
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            if (c.highlight != highlight)
                continue;
            SCOPED_TRACE(c.date.toStdString());
            const QString k = QStringLiteral("%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            EXPECT_EQ(model.text(node(QStringLiteral("C") + k)),
                      QStringLiteral("т - a - ") + c.labelDate);
            TreeNode* dated = node(QStringLiteral("D") + k);
            if (c.day.isEmpty()) {
                EXPECT_FALSE(dated);
            } else {
                ASSERT_TRUE(dated);
                EXPECT_EQ(model.key(model.parentNode(dated)), c.day);
            }
            EXPECT_EQ(recent(QStringLiteral("C") + k), c.recent);
            EXPECT_EQ(recent(QStringLiteral("A") + k), c.recent);
        }
    }
    EXPECT_EQ(model.text(node(QStringLiteral("Y1999M12"))), QStringLiteral("Декабрь"));
    EXPECT_EQ(model.text(node(QStringLiteral("Y2010M1"))), QStringLiteral("Январь"));
}

// With "threads with recent messages" the build expands replies, broken
// messages and the tops of threads that hold a recent message; highlighting
// a broken message or an author's message expands nothing more, and no
// category, author or date node is ever expanded.
TEST_F(TreeBuilderTest, HighlightingExpandsOnlyTheTopOfARecentMessagesThread) {
    state.view.vwDate = state.view.vwAuthor = true;
    state.view.exView = ThreadOpening::Recent;
    store({
        msg(1, 0, QStringLiteral("2003-01-01 10:00:00"), QStringLiteral("Иван")),
        msg(2, 1, QStringLiteral("2003-01-02 10:00:00"), QStringLiteral("Иван")),
        msg(3, 2, QStringLiteral("2003-03-10 10:00:00"), QStringLiteral("Анна")), // recent, deep
        msg(4, 0, QStringLiteral("2003-01-01 10:00:00"), QStringLiteral("Анна")),
        msg(5, 4, QStringLiteral("2003-01-05 10:00:00"), QStringLiteral("Борис")),
        msg(6, 77, QStringLiteral("2003-03-10 10:00:00"),
            QStringLiteral("Борис")),                                              // recent, broken
        msg(7, 6, QStringLiteral("2003-03-10 10:00:00"), QStringLiteral("Борис")), // recent
        msg(8, 0, QStringLiteral("2003-01-01 10:00:00"), QStringLiteral("Борис")),
    });
    builder.BuildTree();
    ASSERT_TRUE(recent(QStringLiteral("A0000006")));
    EXPECT_EQ(expandedKeys(),
              (std::set<QString>{QStringLiteral("C0000001"), QStringLiteral("C0000002"),
                                 QStringLiteral("C0000003"), QStringLiteral("C0000005"),
                                 QStringLiteral("C0000006"), QStringLiteral("C0000007")}));
}

// More rows than one chunk of the build holds: authors, days and threads met
// again in a later chunk go to the nodes the earlier chunks made.
TEST_F(TreeBuilderTest, RowsOfSeveralChunksMeetTheirNodesAgain) {
    state.view.vwDate = state.view.vwAuthor = true;
    state.view.exView = ThreadOpening::Recent;
    state.view.applyMessageFormat(FormatSubjectAuthor);
    const QString spellings[] = {QStringLiteral("Иван"), QStringLiteral(" Иван"),
                                 QStringLiteral("Иван  ")};
    constexpr int Rows = 9000;
    // Threads of ten messages; the last reply of every fiftieth thread,
    // from the tenth on, is recent, and of thread 869 (thread 409 starts in
    // the first chunk and ends in the second; near the end the chunks are
    // smaller, and thread 869 crosses from one of them to the next).
    const auto thread = [](int k) { return (k - 1) / 10; };
    const auto freshThread = [](int t) { return t % 50 == 9 || t == 869; };
    const auto fresh = [&](int k) { return k % 10 == 0 && freshThread(thread(k)); };
    std::vector<MessageRecord> records;
    for (int k = 1; k <= Rows; ++k) {
        const QString author = k % 3 == 0 ? spellings[k / 3 % 3] : QStringLiteral("Анна");
        const QString day =
            QStringLiteral("2003-01-%1 10:00:00").arg(k % 2 + 1, 2, 10, QLatin1Char('0'));
        records.push_back(msg(k, k % 10 == 1 ? 0 : k - 1,
                              fresh(k) ? QStringLiteral("2003-03-10 10:00:00") : day, author));
    }
    store(records);
    builder.BuildTree();

    // One node for the three spellings, shown as message 3 has it: sorted by
    // that text, its leading space first.
    EXPECT_EQ(childKeys(NodeKey::Author),
              (QStringList{QStringLiteral("WИван"), QStringLiteral("WАнна")}));
    EXPECT_EQ(model.text(node(QStringLiteral("WИван"))), QStringLiteral(" Иван"));
    EXPECT_EQ(model.childCount(node(QStringLiteral("WИван"))), Rows / 3);
    EXPECT_EQ(model.text(node(QStringLiteral("A0008997"))), QStringLiteral("тема 8997 - Иван  "));
    EXPECT_EQ(model.text(node(QStringLiteral("C0008998"))), QStringLiteral("тема 8998 - Анна"));
    EXPECT_EQ(model.childCount(node(QStringLiteral("Y2003M1Z1"))) +
                  model.childCount(node(QStringLiteral("Y2003M1Z2"))),
              Rows - 19);
    EXPECT_EQ(model.childCount(node(QStringLiteral("Y2003M3Z10"))), 19);
    EXPECT_EQ(model.childCount(node(NodeKey::Thread)), Rows / 10);
    EXPECT_TRUE(childKeys(NodeKey::Broken).isEmpty());
    for (const int top : {1, 91, 4091, 4101, 4591, 8191, 8681, 8691, 8991}) {
        const QString key = QStringLiteral("C%1").arg(top, 7, 10, QLatin1Char('0'));
        EXPECT_EQ(model.isExpanded(node(key)), freshThread(thread(top))) << top;
        EXPECT_EQ(recent(QStringLiteral("C%1").arg(top + 9, 7, 10, QLatin1Char('0'))),
                  freshThread(thread(top)))
            << top;
    }
}

} // namespace
