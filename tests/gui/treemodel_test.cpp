/*
 * Builds trees in an ArchiveTreeModel and compares the outcome with lists worked out independently
 * of it: keys in order, plain label strings, or a reference copy edited alongside. Most tests end
 * in checkConsistent, which walks the finished tree and compares its node links with its Qt
 * indexes and key look-ups. Tests of stored labels first fill a MessageStore chunk, then append it
 * to a store, and only then use its rows, since the row numbers come from the append. Bulk tests
 * look at order and signals after endBulk, not between the two calls.
 */
#include "archive/archive.h"
#include "browser/messagestore.h"
#include "browser/nodekeys.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "text/casefold.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quellary;
using Node = ArchiveTreeModel::Node;

namespace {

const QChar Pe(0x041F); // Cyrillic capital letter Pe, the search-result prefix

// Follows the first-child and next-sibling links instead of asking for rows, so it covers a
// different path from the row walk in checkConsistent. A null parent stands for the invisible root
// and gives the top-level keys; a node without children gives an empty list.
QStringList childKeys(const ArchiveTreeModel& model, const Node* parent) {
    QStringList keys;
    for (const Node* c = model.firstChild(parent); c; c = model.nextSibling(c))
        keys << model.key(c);
    return keys;
}

// Builds the text form of a numbered key, padded with zeros to at least seven digits: 'A' and 12
// give A0000012. The width is a minimum, so an eight-digit number keeps all its digits.
QString MessageKeyText(QChar prefix, int kod) {
    return prefix + QStringLiteral("%1").arg(kod, 7, 10, QLatin1Char('0'));
}

// Walks the whole tree (without recursion) and checks that rows, parents,
// model indexes and key look-ups agree; returns the nodes seen.
qint64 checkConsistent(const ArchiveTreeModel& model) {
    // A node is counted when its parent is taken off the stack, so each one reached is counted
    // once. The checks are EXPECT and not ASSERT because googletest allows its fatal assertions
    // only in functions that return void, and this one returns the count.
    qint64 seen = 0;
    // The null entry is the invisible root, whose model index is the invalid one; starting from it
    // brings in the top-level nodes like any other children.
    std::vector<const Node*> stack{nullptr};
    while (!stack.empty()) {
        const Node* parent = stack.back();
        stack.pop_back();
        const QModelIndex parentIndex = model.indexOf(parent);
        const int count = model.childCount(parent);
        EXPECT_EQ(model.rowCount(parentIndex), count);
        for (int row = 0; row < count; ++row) {
            Node* c = model.child(parent, row);
            EXPECT_EQ(model.row(c), row);
            EXPECT_EQ(model.parentNode(c), parent);
            EXPECT_EQ(model.nodeOf(model.index(row, 0, parentIndex)), c);
            // Qt asks for parents through indexes, the tests through node pointers; both must lead
            // to the same place, and for a top-level node that is the invalid index.
            EXPECT_EQ(model.parent(model.indexOf(c)), parentIndex);
            EXPECT_EQ(model.find(model.key(c)), c) << model.key(c).toStdString();
            if (model.childCount(c) > 0)
                stack.push_back(c);
            ++seen;
        }
    }
    // Catches nodes that are still counted but can no longer be reached from the root, and the
    // reverse.
    EXPECT_EQ(seen, model.nodeCount());
    return seen;
}

class TreeModelTest : public ::testing::Test {
protected:
    // Must be declared before the tester: members are built in order and destroyed in reverse, so
    // the tester never outlives the model it is attached to.
    ArchiveTreeModel model;
    // Listens to the model's signals and checks its structure around each change. In Fatal mode a
    // broken rule aborts the program at the change that caused it, so the run ends there without a
    // normal test failure.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TreeModelTest, BuildsThreadsAroundTheAnchorAndRefusesBadPlacements) {
    const QStringList categories{"Цепочка", "Хлам", "Дата", "Автор", "Результаты"};
    for (const QString& key : categories)
        ASSERT_NE(model.addTopLevel(key, key + " text", 32, 31), nullptr);
    Node* anchor = model.addLastChild("Цепочка", "Q", "Мазафака", 42, 41);
    ASSERT_NE(anchor, nullptr);

    // Goes before all the children of the anchor's parent, not just before the anchor. That is why
    // C0000003, added later in the same way, ends up ahead of C0000001.
    Node* first = model.addFirstSibling(anchor, 'C', 1, "one", 42, 41);
    Node* third = model.addFirstSibling("Q", "C0000003", "three", 42, 41);
    // Adds by the parent's key text, while the next call passes the node pointer; both forms must
    // reach the same tree. C0000001 was itself made from a prefix and a number, so its text form
    // has to be found too.
    Node* reply = model.addLastChild("C0000001", "C0000002", "two", 7, 8);
    Node* replyToReply = model.addLastChild(reply, 'C', 4, "four", 7, 8);
    ASSERT_TRUE(first && third && reply && replyToReply);
    EXPECT_EQ(childKeys(model, model.find("Цепочка")), QStringList({"C0000003", "C0000001", "Q"}));
    EXPECT_EQ(childKeys(model, nullptr), categories);
    EXPECT_EQ(model.parentNode(replyToReply), reply);
    EXPECT_EQ(model.parentNode(model.find("Цепочка")), nullptr);
    // Depth counts from 0 at the top level: the category is 0, C0000001 is 1, C0000002 is 2 and
    // C0000004 is 3.
    EXPECT_EQ(model.depth(replyToReply), 3);
    EXPECT_EQ(model.firstChild(first), reply);
    EXPECT_EQ(model.lastChild(model.find("Цепочка")), anchor);
    EXPECT_EQ(model.nextSibling(anchor), nullptr);

    const qint64 count = model.nodeCount();
    // Five categories, the anchor and four messages.
    EXPECT_EQ(count, 10);
    // Each of these fails and changes nothing.
    EXPECT_EQ(model.addLastChild("C0000009", "C0000010", "missing parent", 7, 8), nullptr);
    // Null means the root when children are listed, but as the parent of a new child it is
    // refused; top-level nodes come only through addTopLevel.
    EXPECT_EQ(model.addLastChild(nullptr, 'C', 11, "no parent", 7, 8), nullptr);
    EXPECT_EQ(model.addFirstSibling("nothing", "X", "missing sibling", 7, 8), nullptr);
    EXPECT_EQ(model.addTopLevel("Дата", "again", 21, 21), nullptr);
    // Keys are unique in the whole tree, not just among siblings: C0000002 already sits in another
    // category, so it can't be added here as well.
    EXPECT_EQ(model.addLastChild(model.find("Хлам"), 'C', 2, "duplicate message", 34, 33), nullptr);
    // The same rule across the two forms: the holder of C0000004 was added as 'C' and 4.
    EXPECT_EQ(model.addFirstSibling(first, "C0000004", "duplicate by text key", 42, 41), nullptr);
    EXPECT_EQ(model.nodeCount(), count);
    EXPECT_EQ(model.find("цепочка"), nullptr); // keys compare exactly
    EXPECT_EQ(model.childCount(model.find("Хлам")), 0);

    // The node is gone after this, so the anchor pointer must not be used again; the check below
    // looks it up by key.
    model.remove(anchor);
    EXPECT_EQ(model.find("Q"), nullptr);
    EXPECT_EQ(childKeys(model, model.find("Цепочка")), QStringList({"C0000003", "C0000001"}));
    checkConsistent(model);
}

TEST_F(TreeModelTest, TellsMessageKeysFromOtherKeys) {
    struct Case {
        QString key;
        QChar prefix; // QChar() for keys that are not message keys
        qint32 number;
    };
    // A message key is one of the prefixes C, D, A or Pe followed by exactly seven ASCII digits.
    // The refused keys each break one part of that: another letter, six or eight digits, a small
    // letter, a letter O among the digits, or digits of another script.
    const Case cases[] = {
        {"C0001234", 'C', 1234},
        {QString(Pe) + "0000007", Pe, 7},
        {"D0000000", 'D', 0},
        {"A9999999", 'A', 9999999},
        {"W0001234", QChar(), 0},
        {"C000123", QChar(), 0},
        {"C00012345", QChar(), 0},
        {"c0001234", QChar(), 0},
        {"C00O1234", QChar(), 0},
        {QString("C") + QString(7, QChar(0x0663)), QChar(), 0}, // Arabic-Indic digits
        {"Y2002M3Z15", QChar(), 0},
        {"Цепочка", QChar(), 0},
        {"Q", QChar(), 0},
        {"W(...пусто...)", QChar(), 0},
        {"", QChar(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        Node* n = model.addTopLevel(c.key, "text", 1, 1);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(model.key(n), c.key);
        // The prefix is what tells the two kinds apart. The number alone can't, since D0000000 is
        // a message key with number 0, and 0 is also what an ordinary key reports.
        EXPECT_EQ(model.keyPrefix(n), c.prefix);
        EXPECT_EQ(model.keyKod(n), c.number);
        EXPECT_EQ(model.find(c.key), n);
        // Look-up by prefix and number is tried only where there is a prefix; each key has already
        // been found by its text.
        if (!c.prefix.isNull()) {
            EXPECT_EQ(model.findMessage(c.prefix, c.number), n);
        }
    }
    // The number forms give the same keys as the text forms.
    Node* parent = model.find("Q");
    // Number 1234 is padded to C0001234, the key of the first case, which is still in the model,
    // so the addition is refused as a duplicate.
    EXPECT_EQ(model.addLastChild(parent, 'C', 1234, "again", 7, 8), nullptr);
    // The numbered form also takes a prefix that makes no message key. The result is an ordinary
    // key, W0000055, found by its text and reporting no prefix.
    Node* author = model.addLastChild(parent, 'W', 55, "author-like", 37, 37);
    ASSERT_NE(author, nullptr);
    EXPECT_EQ(model.find("W0000055"), author);
    EXPECT_EQ(model.keyPrefix(author), QChar());
    // A number too long for seven digits must not be cut or refused: the key grows to C12345678
    // and is found both by text and by number.
    Node* longKod = model.addLastChild(parent, 'C', 12345678, "eight digits", 7, 8);
    ASSERT_NE(longKod, nullptr);
    EXPECT_EQ(model.key(longKod), "C12345678");
    EXPECT_EQ(model.find("C12345678"), longKod);
    EXPECT_EQ(model.findMessage('C', 12345678), longKod);
    EXPECT_EQ(model.findMessage('C', 1235), nullptr);
    checkConsistent(model);
}

TEST_F(TreeModelTest, RemoveTakesTheSubtreeAndItsKeysAndClearEmptiesAll) {
    Node* date = model.addTopLevel("Дата", "По дате", 21, 21);
    Node* year = model.addLastChild(date, "Y2002", "2002 год", 1, 1);
    Node* month = model.addLastChild(year, "Y2002M3", "март", 1, 1);
    Node* day = model.addLastChild(month, "Y2002M3Z15", "15", 1, 1);
    for (int k = 1; k <= 5; ++k)
        model.addLastChild(day, 'D', k, "m", 7, 8);
    Node* otherYear = model.addLastChild(date, "Y2003", "2003 год", 1, 1);
    Node* middle = model.find("D0000003");
    ASSERT_TRUE(otherYear && middle);

    // Removes from the middle, so the nodes behind it have to move up one row; checkConsistent
    // then compares every stored row with the real one.
    model.remove(middle);
    EXPECT_EQ(childKeys(model, day), QStringList({"D0000001", "D0000002", "D0000004", "D0000005"}));
    checkConsistent(model);

    model.remove(year);
    // Ten nodes were added and one removed. The year takes itself, the month, the day and the four
    // messages left, which is seven, so the category and the other year remain. The pointers to
    // the removed nodes are dead from here on.
    EXPECT_EQ(model.nodeCount(), 2);
    for (const char* gone : {"Y2002", "Y2002M3", "Y2002M3Z15", "D0000001", "D0000005"})
        EXPECT_EQ(model.find(gone), nullptr) << gone;
    EXPECT_EQ(model.firstChild(date), otherYear);
    // Its row was 1 until the year before it went.
    EXPECT_EQ(model.row(otherYear), 0);
    // A removed key can be used again.
    EXPECT_NE(model.addLastChild(otherYear, 'D', 1, "back", 7, 8), nullptr);
    checkConsistent(model);

    // Ends every node at once, so all the pointers held above are dead; the checks that follow ask
    // by key only. The model must still accept new nodes, including keys it held before.
    model.clear();
    EXPECT_EQ(model.nodeCount(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.find("Дата"), nullptr);
    EXPECT_EQ(model.findMessage('D', 1), nullptr);
    EXPECT_NE(model.addTopLevel("Дата", "По дате", 21, 21), nullptr);
    EXPECT_EQ(model.nodeCount(), 1);
}

// The same children, however they got there, end up in one stable
// case-insensitive order: Latin before Cyrillic, equal texts as inserted.
// Letter case ignored and Ё sorted as Е, as a dictionary has it; then Е
// before Ё; texts differing in case only stay in the order they came.
TEST_F(TreeModelTest, SortedChildrenAreInDictionaryStableOrder) {
    const std::vector<std::pair<QString, QString>> children{
        {"W1", "бета"},  {"W2", "Альфа"}, {"W3", "alpha"}, {"W4", "Beta"},  {"W5", "АЛЬФА"},
        {"W6", "ALPHA"}, {"W7", "в"},     {"W8", "Бета"},  {"W9", "Ёжик"},  {"W10", "ежевика"},
        {"W11", "Ель"},  {"W12", "всё"},  {"W13", "все"},  {"W14", "ёлка"}, {"W15", "Елка"},
        {"W16", "ЁЛКА"}, {"W17", "я"},    {"W18", "ё"},    {"W19", "е"},    {"W20", "Ежов"},
    };
    // Two cases show the rules. W12 (всё) was added before W13 (все): with Ё read as Е they tie,
    // and the second comparison puts Е first, so W13 leads. W14 and W16 (ёлка, ЁЛКА) differ in
    // case only and stay as added, after W15 (Елка).
    const QStringList expected{"W3",  "W6",  "W4",  "W2", "W5",  "W1",  "W8",  "W7",  "W13", "W12",
                               "W19", "W18", "W10", "W9", "W20", "W15", "W14", "W16", "W11", "W17"};

    // The ways differ in whether sorting is switched on before or after the children are added,
    // whether that happens in bulk, and which call adds them. Each must give the same order.
    enum Way { SortedFirst, SortedFirstInBulk, SortedAfter, SortedAfterInBulk, AsFirstSiblings };
    for (Way way :
         {SortedFirst, SortedFirstInBulk, SortedAfter, SortedAfterInBulk, AsFirstSiblings}) {
        SCOPED_TRACE(int(way));
        model.clear();
        Node* author = model.addTopLevel("Автор", "По автору", 35, 35);
        const bool bulk = way == SortedFirstInBulk || way == SortedAfterInBulk;
        const bool sortedFirst = way != SortedAfter && way != SortedAfterInBulk;
        if (bulk)
            model.beginBulk();
        if (sortedFirst)
            model.setSortedChildren(author, true);
        for (const auto& [key, text] : children) {
            // The first child has no sibling to be placed before, so it is added as a last child.
            // After that, asking for the front of a sorted parent must still put the node where
            // its text belongs, behind equal texts.
            if (way == AsFirstSiblings && model.firstChild(author))
                model.addFirstSibling(model.firstChild(author), key, text, 37, 37);
            else
                model.addLastChild(author, key, text, 37, 37);
        }
        // Switching sorting on must also order the children already there, not only those added
        // later.
        if (!sortedFirst)
            model.setSortedChildren(author, true);
        if (bulk)
            model.endBulk();
        // The order is read only after endBulk; nothing here relies on it while a bulk build is
        // still open.
        EXPECT_EQ(childKeys(model, author), expected);
        checkConsistent(model);
    }
}

TEST_F(TreeModelTest, SortingKeepsPersistentIndexesAndRenamingMovesTheNode) {
    Node* author = model.addTopLevel("Автор", "По автору", 35, 35);
    for (const char* name : {"c", "a", "b"})
        model.addLastChild(author, QString("W") + name, name, 37, 37);
    // Taken while the node is still in row 0, as it was added first. The index has to follow the
    // node to row 2 when the children are sorted, then back to row 0 after the first renaming;
    // views keep selections in such indexes.
    const QPersistentModelIndex c(model.indexOf(model.find("Wc")));
    model.setSortedChildren(author, true);
    EXPECT_EQ(childKeys(model, author), QStringList({"Wa", "Wb", "Wc"}));
    EXPECT_EQ(model.nodeOf(c), model.find("Wc"));
    EXPECT_EQ(c.row(), 2);

    model.setText(model.find("Wc"), "0 first");
    EXPECT_EQ(childKeys(model, author), QStringList({"Wc", "Wa", "Wb"}));
    EXPECT_EQ(c.row(), 0);
    model.setText(model.find("Wc"), "z last");
    EXPECT_EQ(childKeys(model, author), QStringList({"Wa", "Wb", "Wc"}));
    // Taking the node out and inserting it again after equal texts would give Wb, Wa, Wc. A
    // renamed node that is still in order between its neighbours must not move at all.
    model.setText(model.find("Wa"), "b"); // equal to its neighbour: stays put
    EXPECT_EQ(childKeys(model, author), QStringList({"Wa", "Wb", "Wc"}));
    checkConsistent(model);
}

TEST_F(TreeModelTest, BulkBuildingReportsOneResetAndKeepsFlags) {
    // The spies are set up before beginBulk, so that a signal sent by either end of the bulk build
    // is counted.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy expand(&model, &ArchiveTreeModel::expandRequested);
    QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.beginBulk();
    EXPECT_TRUE(model.inBulk());
    Node* thread = model.addTopLevel("Цепочка", "По цепочке", 32, 31);
    Node* anchor = model.addLastChild(thread, "Q", "Мазафака", 42, 41);
    Node* top = nullptr;
    for (int k = 1; k <= 200; ++k) {
        // Each message goes to the front, so the last one, C0000200, ends up first, and C0000001
        // is last once the anchor behind it is removed.
        top = model.addFirstSibling(anchor, 'C', k, QString::number(k), 42, 41);
        model.setExpanded(top, true);
        model.setForeground(top, QColor(0, 0, 255));
        model.setImages(top, 10, 10);
    }
    model.setText(top, "renamed");
    model.remove(anchor);
    model.endBulk();

    EXPECT_FALSE(model.inBulk());
    // Counts can't be negative, so a sum of zero means that none of the four signals was sent.
    EXPECT_EQ(inserted.count() + removed.count() + changed.count() + expand.count(), 0);
    EXPECT_EQ(aboutToReset.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.childCount(thread), 200);
    EXPECT_EQ(model.firstChild(thread), top);
    EXPECT_EQ(model.key(model.lastChild(thread)), "C0000001");
    // No expandRequested was sent for this node, so after the reset a view has to ask isExpanded
    // to learn which nodes to open.
    EXPECT_TRUE(model.isExpanded(top));
    EXPECT_EQ(model.text(top), "renamed");
    EXPECT_EQ(model.image(top), 10);
    checkConsistent(model);
}

TEST_F(TreeModelTest, ReportsChangesAndShowsTextColourAndImages) {
    Node* n = model.addTopLevel("C0000001", "Тема - <b>автор</b>", 7, 8);
    const QModelIndex index = model.indexOf(n);
    EXPECT_EQ(model.data(index).toString(), "Тема - <b>автор</b>");
    // With no colour set the role gives an invalid value, which leaves the choice of colour to the
    // view.
    EXPECT_FALSE(model.data(index, Qt::ForegroundRole).isValid());
    const QIcon icon = model.data(index, Qt::DecorationRole).value<QIcon>();
    EXPECT_EQ(icon.pixmap(16, QIcon::Normal).toImage(),
              ImageListPixmap(TreeImage::Message).toImage());
    EXPECT_EQ(icon.pixmap(16, QIcon::Selected).toImage(),
              ImageListPixmap(TreeImage::MessageSelected).toImage());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy expand(&model, &ArchiveTreeModel::expandRequested);
    model.setText(n, "new");
    model.setImages(n, 10, 10);
    model.setForeground(n, QColor(0, 0, 255));
    // Fatal, because the loop below reads three recorded signals by position.
    ASSERT_EQ(changed.count(), 3);
    // In the order of the three calls above. Each change must name just its own role, so that a
    // view need not refresh anything else.
    const int roles[] = {Qt::DisplayRole, Qt::DecorationRole, Qt::ForegroundRole};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(changed[i][0].value<QModelIndex>(), index);
        EXPECT_EQ(changed[i][2].value<QList<int>>(), QList<int>{roles[i]});
    }
    EXPECT_EQ(model.data(index, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_EQ(model.foreground(n), QColor(0, 0, 255));

    model.setExpanded(n, true);
    model.setExpanded(n, true); // no change, nothing to tell
    ASSERT_EQ(expand.count(), 1);
    EXPECT_EQ(expand[0][0].value<QModelIndex>(), index);
    EXPECT_TRUE(expand[0][1].toBool());
    // A tag is a pointer to a node, and a node may carry itself.
    model.setTag(n, n);
    EXPECT_EQ(model.tag(n), n);
}

// Random additions at both ends, sorted insertions and subtree removals,
// checked against a plain list after every step: this exercises the child
// buffers' growth at both ends, the shifting and renumbering, and deletion
// from the message index. (Without the model tester, which walks the whole
// model after every change.)
TEST(TreeModelRandomTest, EditsKeepRowsAndLookUpsInStep) {
    ArchiveTreeModel model;
    // The seed is fixed and the generator's output is set by the C++ standard, so a failing step
    // comes up again in every run. Numbers are cut down with % because the results of the standard
    // distributions may differ between libraries.
    std::mt19937 random(20240611);
    struct Child {
        QString key;
        QString text;
        std::vector<QString> below; // keys of its children
    };
    const int parentCount = 4; // P3 has sorted children
    std::vector<Node*> parents;
    std::vector<std::vector<Child>> reference(parentCount);
    for (int p = 0; p < parentCount; ++p)
        parents.push_back(model.addTopLevel(QString("P%1").arg(p), "parent", 1, 1));
    model.setSortedChildren(parents[3], true);

    const QChar prefixes[] = {'C', 'D', 'A', Pe};
    // Removed keys stay in the map as false, so that the end of the test can check they are really
    // gone from the look-up.
    std::map<QString, bool> used; // key -> alive
    // Makes a message key four times in five and a W key otherwise, and tries again while the key
    // belongs to a living node. A key whose node was removed may come back, which tests that its
    // old entry has left no trace.
    auto newKey = [&] {
        while (true) {
            const int which = int(random() % 5);
            const QString key = which == 4
                                    ? QString("W%1").arg(random() % 100000)
                                    : prefixes[which] + QString("%1").arg(random() % 10000000, 7,
                                                                          10, QLatin1Char('0'));
            if (!used.count(key) || !used[key])
                return key;
        }
    };
    const QString texts[] = {"alpha", "Alpha", "beta", "альфа", "Бета", "гамма"};
    // None of the texts holds the letter Ё, so ignoring case alone gives the model's order here.
    // The pairs alpha and Alpha produce ties.
    auto textLess = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    };

    for (int step = 0; step < 6000; ++step) {
        const int p = int(random() % parentCount);
        std::vector<Child>& list = reference[size_t(p)];
        const int op = int(random() % 10);
        // Of ten values, 0 to 2 add at the front, 3 to 5 at the back, 6 under an existing child,
        // and 7 to 9 remove. With an empty list, 0 to 2 and 6 turn into additions at the back, and
        // a removal does nothing.
        if (op < 7) { // add at the front, at the back, or under a child
            Child c{newKey(), texts[random() % 6], {}};
            if (op == 6 && !list.empty()) {
                Child& under = list[random() % list.size()];
                ASSERT_NE(model.addLastChild(model.find(under.key), c.key, c.text, 7, 8), nullptr);
                under.below.push_back(c.key);
                used[c.key] = true;
                // The parent's own children are as they were, so this step skips the row
                // comparison; the new key is checked by the removal counts and at the end.
                continue;
            }
            const bool front = op < 3 && !list.empty();
            Node* n = front ? model.addFirstSibling(model.firstChild(parents[size_t(p)]), c.key,
                                                    c.text, 7, 8)
                            : model.addLastChild(parents[size_t(p)], c.key, c.text, 7, 8);
            ASSERT_NE(n, nullptr);
            used[c.key] = true;
            if (p == 3) {
                // Finds the place after all equal texts, as the model must. For the sorted parent,
                // front and back additions therefore land in the same spot.
                const auto at = std::upper_bound(
                    list.begin(), list.end(), c,
                    [&](const Child& a, const Child& b) { return textLess(a.text, b.text); });
                list.insert(at, c);
            } else {
                list.insert(front ? list.begin() : list.end(), c);
            }
        } else if (!list.empty()) { // remove a child with its subtree
            const size_t row = random() % list.size();
            const qint64 before = model.nodeCount();
            model.remove(model.find(list[row].key));
            // The node itself and the keys noted below it: removing a child with two of its own
            // lowers the count by three.
            EXPECT_EQ(model.nodeCount(), before - 1 - qint64(list[row].below.size()));
            // The keys are marked before the erase, because they are read from the entry that it
            // destroys.
            used[list[row].key] = false;
            for (const QString& k : list[row].below)
                used[k] = false;
            list.erase(list.begin() + qint64(row));
        }
        // The parent touched matches its list, row by row.
        ASSERT_EQ(model.childCount(parents[size_t(p)]), int(list.size()));
        for (size_t row = 0; row < list.size(); ++row) {
            Node* c = model.child(parents[size_t(p)], int(row));
            ASSERT_EQ(model.key(c), list[row].key) << "step " << step << " row " << row;
            ASSERT_EQ(model.row(c), int(row));
        }
    }
    // Goes over every key ever handed out, the dead ones included, where the row comparisons only
    // see children still present.
    for (const auto& [key, alive] : used) {
        Node* n = model.find(key);
        EXPECT_EQ(n != nullptr, alive) << key.toStdString();
        if (n) {
            EXPECT_EQ(model.key(n), key);
        }
    }
    checkConsistent(model);
}

// --- Stored labels ---------------------------------------------------------

// Subjects as an archive may hold them, with the text QString::fromUtf8 reads
// them as: what every stored label must show.
const std::string AwkwardSubjects[] = {
    "",
    "Re: Тема",
    "Тест 😀 и ok", // beyond the Basic Multilingual Plane: a surrogate pair
    "\xEF\xBB\xBF"
    "BOM", // fromUtf8 drops a leading byte order mark...
    "\xEF\xBB\xBF\xEF\xBB\xBF"
    "x",                    // ...but only the first
    std::string("a\0b", 3), // a zero byte
    "\xD0"
    "A\xFF"
    "A",                             // malformed
    "\xC0\xAF",                      // overlong
    "\xED\xA0\x80",                  // an encoded surrogate
    "x\xE2\x82",                     // cut short
    "\xEF\xBF\xBF \xF4\x8F\xBF\xBF", // U+FFFF and U+10FFFF
    "\xF4\x90\x80\x80",              // beyond U+10FFFF
    "\xEE\x80\x80", // U+E000: after the surrogates as a unit, before them as a code point
    "ЁЛКА ёлка",
    "Елка",
    "ель",
    "всё",
    "все",
};

// The order of sorted children, made the plain way: first with Ё read as Е,
// then as the letters are, case ignored both times.
bool dictionaryLess(const QString& a, const QString& b) {
    // Takes its string by value, so the replacing works on a copy and the caller's text stays as
    // it was.
    const auto withoutYo = [](QString s) {
        s.replace(QChar(u'Ё'), QChar(u'Е'));
        s.replace(QChar(u'ё'), QChar(u'е'));
        return s;
    };
    // Ежевика comes before Ёжик, since the first comparison reads Ё as Е and decides at the third
    // letter. The second comparison is reached only on a tie, as between все and всё.
    if (const int c = CompareNoCase(withoutYo(a), withoutYo(b)))
        return c < 0;
    return CompareNoCase(a, b) < 0;
}

QString plainLabel(const std::string& subject, const std::string& author, quint32 ymd,
                   bool withAuthor, bool withDate) {
    // The length is passed along because a subject may hold a zero byte, at which a plain C string
    // would end.
    QString label = QString::fromUtf8(subject.data(), qsizetype(subject.size()));
    const QString a = QString::fromUtf8(author.data(), qsizetype(author.size()));
    if (withAuthor)
        label += QStringLiteral(" - ") + (a.isEmpty() ? QStringLiteral("(...пусто...)") : a);
    if (withDate) {
        // The separator is added even for a date of 0, so such a label ends in " - " with nothing
        // after it.
        label += QStringLiteral(" - ");
        // The number is read as year, month, day, and the year is cut to two digits: 20030309
        // gives 09, 03 and 2003 % 100 = 03, that is 09.03.03.
        if (ymd)
            label += QStringLiteral("%1.%2.%3")
                         .arg(ymd % 100, 2, 10, QLatin1Char('0'))
                         .arg(ymd / 100 % 100, 2, 10, QLatin1Char('0'))
                         .arg(ymd / 10000 % 100, 2, 10, QLatin1Char('0'));
    }
    return label;
}

// Hands out a string one UTF-16 unit at a time, in the form packSortHead reads from. It keeps a
// reference, so the string must outlive it, and it can be read through only once.
struct StringUnits {
    const QString& s;
    qsizetype at = 0;
    bool next(char16_t& u) {
        if (at == s.size())
            return false;
        u = s.at(at++).unicode();
        return true;
    }
};

TEST(MessageStoreTest, LabelsReadAsTheStoredBytesAndTheirUnitsAndHeadsAgree) {
    const std::string authors[] = {"", " Иван ", "\xD0\xFF", "Ёж"};
    for (const bool withAuthor : {false, true})
        for (const bool withDate : {false, true}) {
            // A chunk is told at its creation whether its labels show author and date, so each of
            // the four combinations gets its own chunk, in a fresh store.
            MessageStore store;
            auto chunk = std::make_unique<MessageStore::Chunk>(withAuthor, withDate);
            struct Row {
                std::string subject, author;
                quint32 ymd;
            };
            std::vector<Row> rows;
            int i = 0;
            for (const std::string& subject : AwkwardSubjects) {
                // Authors repeat every four rows and empty dates every three, so each author meets
                // rows both with and without a date. Other days run on from the 9th, row 1 having
                // the 10th, and stay within March.
                const Row r{subject, authors[i % 4], i % 3 == 0 ? 0u : 20030309u + quint32(i)};
                chunk->add(r.subject, r.author, r.ymd);
                rows.push_back(r);
                ++i;
            }
            // The chunk is handed over, and its rows are numbered on from the value returned, in
            // the order they were added. With true as the second argument the store also keeps a
            // sort head for each row.
            const quint32 first = store.append(std::move(chunk), true);
            for (size_t r = 0; r < rows.size(); ++r) {
                SCOPED_TRACE(testing::Message() << withAuthor << withDate << " row " << r);
                const quint32 row = first + quint32(r);
                const QString want =
                    plainLabel(rows[r].subject, rows[r].author, rows[r].ymd, withAuthor, withDate);
                EXPECT_EQ(store.label(row), want);
                QString units;
                // Reads the same label unit by unit. Characters beyond the Basic Multilingual
                // Plane must come out as two surrogate units, just as the QString holds them.
                MessageStore::LabelUnits u(store, row);
                for (char16_t c; u.next(c);)
                    units += QChar(c);
                EXPECT_EQ(units, want);
                // The head is packed from the plain label here and compared word by word with the
                // one the store kept, so the two ways of reading a label can't drift apart.
                quint64 head[MessageStore::SortHeadWords];
                StringUnits su{want};
                MessageStore::packSortHead(su, head);
                ASSERT_NE(store.sortHead(row), nullptr);
                EXPECT_TRUE(
                    std::equal(head, head + MessageStore::SortHeadWords, store.sortHead(row)));
            }
            // Ends the use of the heads: from here the store answers null, so whoever sorts must
            // be able to do without them.
            store.dropSortHeads();
            EXPECT_EQ(store.sortHead(first), nullptr);
        }
}

// Stored labels and texts of their own share one sorted order, the
// dictionary order over the texts, equal texts as added: built in bulk (where
// the store notes the labels' heads) and one by one.
TEST_F(TreeModelTest, StoredAndOwnTextsSortTogetherByText) {
    for (const bool bulk : {true, false}) {
        SCOPED_TRACE(bulk);
        model.clear();
        if (bulk)
            model.beginBulk();
        Node* author = model.addTopLevel("W", "author", 37, 37);
        model.setSortedChildren(author, true);
        auto chunk = std::make_unique<MessageStore::Chunk>(true, true);
        // The author alternates between ёж and Ёж, so that letter case varies behind the subject
        // as well and has to be ignored there too.
        int n = 0;
        for (const std::string& subject : AwkwardSubjects)
            chunk->add(subject, n++ % 2 ? "Ёж" : "ёж", 20030309);
        // Labels equal for their first sixteen units, and beyond.
        chunk->add("Re: Одна и та же длинная тема A", "Ёж", 20030309);
        // The next two labels differ only in letter case and in the day at the very end, 09
        // against 08. The one added second must therefore sort first, which only a comparison of
        // the full label can find.
        chunk->add("re: одна и та же длинная тема", "Ёж", 20030309);
        chunk->add("Re: Одна и та же длинная тема", "Ёж", 20030308);
        // Read before the chunk is moved into the store.
        const int rows = chunk->size();
        const quint32 first = model.messageStore().append(std::move(chunk), bulk);
        std::vector<std::pair<QString, QString>> added; // key, text
        for (int r = 0; r < rows; ++r) {
            ASSERT_NE(model.addStoredLastChild(author, 'A', r + 1, first + quint32(r), 7, 8),
                      nullptr);
            // The text is left empty for now; it is read from the model once the tree is built.
            added.push_back({MessageKeyText('A', r + 1), QString()});
            // Every fourth row is followed by a node with its own text, close to the long labels.
            // Rows 0 and 20 both give a text ending in 00, so W0 and W20 tie and must stay in the
            // order added.
            if (r % 4 == 0) {
                const QString own =
                    QStringLiteral("Re: одна И ТА же длинная тема - Ёж - 0%1").arg(r % 10);
                model.addLastChild(author, QStringLiteral("W%1").arg(r), own, 37, 37);
                added.push_back({QStringLiteral("W%1").arg(r), own});
            }
        }
        if (bulk)
            model.endBulk();
        for (auto& [key, text] : added)
            text = model.text(model.find(key));
        // The list is in the order of adding, and a stable sort keeps equal texts that way, which
        // is what the model promises as well.
        std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) {
            return dictionaryLess(a.second, b.second);
        });
        QStringList want;
        for (const auto& a : added)
            want << a.first;
        EXPECT_EQ(childKeys(model, author), want);
        checkConsistent(model);
    }
    // A stored node given a text of its own keeps it and moves to its place.
    Node* author = model.find("W");
    Node* moved = model.child(author, 0);
    // One unit would not do: a subject above starts with U+FFFF, and a text that is merely the
    // start of another sorts before it. The second unit already beats the space that follows
    // there.
    const QString highest(3, QChar(0xFFFF));
    model.setText(moved, highest);
    EXPECT_EQ(model.text(moved), highest);
    EXPECT_EQ(model.lastChild(author), moved);
}

// Sorting at the end of a bulk build runs on several threads once there are
// enough lists. It must only read the texts: a string that wraps a literal (a
// node's own text, the empty-author text of a label) keeps its data where it
// was, rather than being copied anew by whichever thread reads it.
TEST_F(TreeModelTest, SortingManyListsLeavesTheTextsWhereTheyWere) {
    // Equal, case aside, to the stored labels made below, whose empty author is shown by the same
    // words. Stored and own texts thus tie over their whole length, and each comparison has to
    // read to the end.
    const QString own = QStringLiteral("Re: одна и та же длинная тема - (...пусто...)");
    // Addresses are noted before the build. They are taken with constData because data() on a
    // non-const string may copy the contents to a new place by itself.
    const QChar* const ownData = own.constData();
    const QChar* const emptyData = EmptyText.constData();
    constexpr int Parents = 100;
    model.beginBulk();
    auto chunk = std::make_unique<MessageStore::Chunk>(true, false);
    for (int p = 0; p < Parents; ++p)
        for (int i = 0; i < 3; ++i) // equal beyond the first sixteen units, author empty
            chunk->add("Re: Одна и та же длинная тема", "", 0);
    const quint32 first = model.messageStore().append(std::move(chunk), true);
    std::vector<Node*> parents, owned;
    for (int p = 0; p < Parents; ++p) {
        Node* parent = model.addTopLevel(QStringLiteral("W%1").arg(p), "author", 37, 37);
        model.setSortedChildren(parent, true);
        for (int i = 0; i < 3; ++i) {
            // Three rows for each parent: parent 2 and child 1 give r = 7, so key A0000008 and the
            // eighth row of the chunk. All keys differ, as the parents share one tree.
            const int r = p * 3 + i;
            model.addStoredLastChild(parent, 'A', r + 1, first + quint32(r), 7, 8);
            if (i == 1)
                owned.push_back(model.addLastChild(parent, 'C', r + 1, own, 7, 8));
        }
        // Added at the front although its text sorts last, so no parent starts out in order and
        // the sorting has real work in each list.
        model.addFirstSibling(model.firstChild(parent), 'D', p + 1, QStringLiteral("Z"), 7, 8);
        parents.push_back(parent);
    }
    model.endBulk();

    // Text alone would still compare equal after a copy; only the address shows that the data was
    // left in place.
    EXPECT_EQ(EmptyText.constData(), emptyData);
    for (const Node* n : owned)
        ASSERT_EQ(model.text(n).constData(), ownData);
    for (const Node* parent : parents) {
        QStringList texts;
        for (const Node* c = model.firstChild(parent); c; c = model.nextSibling(c))
            texts << model.text(c);
        // Checks that no text comes before its forerunner; the order among equal texts is left to
        // the test above.
        ASSERT_TRUE(std::is_sorted(texts.begin(), texts.end(), dictionaryLess))
            << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.last(), "Z");
    }
    checkConsistent(model);
}

TEST_F(TreeModelTest, LooksAndTagsStayWithTheirNodes) {
    // More combinations of images and colour than the look table holds.
    Node* top = model.addTopLevel("T", "top", 1, 1);
    std::vector<Node*> nodes;
    // The colours alone make all 600 looks different, since i % 3 and i / 3 together give back i.
    // Node 599 gets red 200 and green 199, so the values stay within a colour's range.
    for (int i = 0; i < 600; ++i) {
        Node* n = model.addLastChild(top, 'C', i + 1, "m", i % 256, (i * 7) % 256);
        model.setForeground(n, QColor(i % 3 * 100, i / 3, 0));
        nodes.push_back(n);
    }
    // Changes one part of a look on one node: its colour must stay, and so must the images of
    // every other node. The next line does the reverse, with an invalid colour meaning none.
    model.setImages(nodes[3], 10, 10);
    model.setForeground(nodes[599], QColor());
    for (int i = 0; i < 600; ++i) {
        SCOPED_TRACE(i);
        const bool changed = i == 3;
        EXPECT_EQ(model.image(nodes[i]), changed ? 10 : i % 256);
        EXPECT_EQ(model.selectedImage(nodes[i]), changed ? 10 : (i * 7) % 256);
        EXPECT_EQ(model.foreground(nodes[i]), i == 599 ? QColor() : QColor(i % 3 * 100, i / 3, 0));
    }
    // A tag goes with its node: a node added in its place has none.
    Node* tagged = nodes[10];
    model.setTag(tagged, top);
    EXPECT_EQ(model.tag(tagged), top);
    model.setTag(nodes[11], nodes[12]);
    model.remove(tagged);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(model.tag(model.addLastChild(top, 'D', i + 1, "new", 7, 8)), nullptr);
    EXPECT_EQ(model.tag(nodes[11]), nodes[12]);
    // A null tag takes the tag away, and the node then reads like one that never had any.
    model.setTag(nodes[11], nullptr);
    EXPECT_EQ(model.tag(nodes[11]), nullptr);
    checkConsistent(model);
}

TEST_F(TreeModelTest, SearchHitsComeAsOneInsertionWithoutKeysInUse) {
    Node* results = model.addTopLevel("Результаты", "Результаты поиска", 23, 24);
    model.addLastChild(results, Pe, 5, "already", 5, 5);
    // Set up after the first child is in, so that only the batch is counted.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    const std::vector<SearchHit> hits{{3, "three"}, {5, "five"},        {7, "seven"}, {7, "again"},
                                      {2, "two"},   {12345678, "long"}, {9, "nine"}};
    // Of the seven hits, 5 is in use already and the second 7 repeats the first, so five nodes are
    // added. They keep the order of the hits and take rows 1 to 5, behind the one in row 0.
    Node* last = model.addLastChildren(results, Pe, hits, 5, 5);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 5);
    const QString p(Pe);
    EXPECT_EQ(childKeys(model, results),
              QStringList({p + "0000005", p + "0000003", p + "0000007", p + "0000002",
                           p + "12345678", p + "0000009"}));
    EXPECT_EQ(last, model.find(p + "0000009"));
    // Of two hits with the same number the first wins, text included.
    EXPECT_EQ(model.text(model.find(p + "0000007")), "seven");
    EXPECT_EQ(model.image(last), 5);
    // With nothing left to add the result is null and no signal is sent; a begin and end of an
    // insertion without rows would break Qt's rules for models.
    EXPECT_EQ(model.addLastChildren(results, Pe, {{3, "three"}}, 5, 5), nullptr);
    EXPECT_EQ(inserted.count(), 1);
    checkConsistent(model);
}

} // namespace
