/*
 * Drives an ArchiveTreeModel and the ArchiveTreeView attached to it, checking that expansion
 * flags, selection and mouse presses agree on both sides and that the right signals come out.
 * Changes enter either through model calls or through simulated keys and clicks; the outcome is
 * read back from the model, the view and QSignalSpy counts. Nodes added between beginBulk() and
 * endBulk() appear with their flags but without expansion reports, while expansions made outside a
 * bulk build are reported. Queued events are processed before many of the checks, so that pending
 * view work has been done. The last two tests use very deep chains, where the view stops following
 * the model's flags at MaxMirroredDepth.
 */
#include "browser/treemodel.h"
#include "browser/treeview.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using namespace quellary;
using Node = ArchiveTreeModel::Node;

namespace {

// Gives each test a fresh, empty model with a visible view on it, so counts and keys from one test
// cannot leak into another.
class TreeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.setTreeModel(&model);
        view.resize(400, 500);
        view.show();
        // Clicks, row rectangles and painting need a window that is really on screen. A fatal
        // failure here makes gtest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // A top-level node with a chain of `length` nodes below it, keys C1, C2, ...
    Node* chain(int length, bool expanded) {
        Node* top = model.addTopLevel("Цепочка", "По цепочке", 32, 31);
        Node* n = top;
        for (int k = 1; k <= length; ++k) {
            // n moves down to the node just added, so C1 hangs under top, C2 under C1, and Ck sits
            // at depth k with top at depth 0. The flag is set while the node is still childless.
            n = model.addLastChild(n, 'C', k, "m", 7, 8);
            if (expanded)
                model.setExpanded(n, true);
        }
        // Top is flagged last, so outside a bulk build the whole chain grows below a collapsed
        // node and opens with this one call.
        if (expanded)
            model.setExpanded(top, true);
        return top;
    }

    // In viewport coordinates, so mouse events built from it must go to view.viewport(), not to
    // the view. The node needs a visible row, which means its ancestors must be open.
    QPoint centreOf(Node* n) { return view.visualRect(model.indexOf(n)).center(); }
    // Asks the view, not the model. The two answers may differ, for example below a collapsed
    // parent or beyond the mirrored depth.
    bool shownExpanded(Node* n) { return view.isExpanded(model.indexOf(n)); }

    // Declared before the view, so it is destroyed after it and the view does not outlive the
    // model it points to.
    ArchiveTreeModel model;
    ArchiveTreeView view;
};

TEST_F(TreeViewTest, CodeAndUserExpansionsStayInStepAndAreReported) {
    Node* top = model.addTopLevel("Цепочка", "По цепочке", 32, 31);
    Node* reply = model.addLastChild(top, 'C', 1, "reply", 7, 8);
    Node* leaf = model.addLastChild(reply, 'C', 2, "leaf", 7, 8);
    QSignalSpy reported(&view, &ArchiveTreeView::nodeExpanded);

    model.setExpanded(top, true); // from code
    EXPECT_TRUE(shownExpanded(top));
    // ASSERT rather than EXPECT, because the next line indexes the first report and must not run
    // when there is none.
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported[0][0].value<TreeNode*>(), top);

    // A flag set while the node has no children shows once it gets one.
    model.setExpanded(leaf, true);
    // Top was the first report, leaf the second: a flag set from code is reported even for a
    // childless node under a collapsed parent.
    EXPECT_EQ(reported.count(), 2);
    Node* below = model.addLastChild(leaf, 'C', 3, "below", 7, 8);
    model.setExpanded(reply, true);
    QApplication::processEvents();
    EXPECT_TRUE(shownExpanded(leaf));
    // A valid rectangle means the node has a row, which takes top, reply and leaf all being open
    // in the view.
    EXPECT_TRUE(view.visualRect(model.indexOf(below)).isValid());

    model.setExpanded(top, false);
    EXPECT_FALSE(shownExpanded(top));
    reported.clear();

    // The user: keys, the expander, a double click.
    view.setCurrentIndex(model.indexOf(top));
    // Right opens the collapsed current node and Left closes it, so the current index has to be
    // set first. Keys go to the view itself, mouse events to its viewport.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(model.isExpanded(top));
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported[0][0].value<TreeNode*>(), top);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_FALSE(model.isExpanded(top));
    EXPECT_TRUE(model.isExpanded(reply)); // collapsing keeps the flags below

    const QRect row = view.visualRect(model.indexOf(top));
    // The item's rectangle starts to the right of its expander, so half an indentation back from
    // its left edge lands in the middle of the expander's column.
    const QPoint expander(row.left() - view.indentation() / 2, row.center().y());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, expander);
    EXPECT_TRUE(model.isExpanded(top));
    // One report from the Right key and one from the expander. The collapse by Left in between
    // added none.
    EXPECT_EQ(reported.count(), 2);
    // A double click: QTest sends the first click and the double-click event apart.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(top));
    // Top is open at this point, so the double click closes it, and the count stays at 2 because
    // collapsing is not reported.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centreOf(top));
    EXPECT_FALSE(model.isExpanded(top));
    EXPECT_EQ(reported.count(), 2);
}

TEST_F(TreeViewTest, BulkBuildShowsTheFlagsWithoutReportingThem) {
    QSignalSpy reported(&view, &ArchiveTreeView::nodeExpanded);
    model.beginBulk();
    Node* open = model.addTopLevel("A", "open", 1, 1);
    Node* openChild = model.addLastChild(open, "B", "open child", 1, 1);
    model.addLastChild(openChild, "C", "leaf", 1, 1);
    Node* closed = model.addTopLevel("D", "closed", 1, 1);
    Node* hidden = model.addLastChild(closed, "E", "expanded under a collapsed parent", 1, 1);
    Node* hiddenChild = model.addLastChild(hidden, "F", "leaf", 1, 1);
    for (Node* n : {open, openChild, hidden})
        model.setExpanded(n, true);
    // The view takes over the flags here. Three were set during the build, yet the count checked
    // below is 0.
    model.endBulk();
    QApplication::processEvents();

    EXPECT_EQ(reported.count(), 0);
    EXPECT_TRUE(shownExpanded(open));
    EXPECT_TRUE(shownExpanded(openChild));
    EXPECT_FALSE(shownExpanded(closed));

    // The view learns a collapsed branch's expansions when it is first opened.
    view.expand(model.indexOf(closed)); // the children show as they were left
    EXPECT_TRUE(shownExpanded(hidden));
    // indexBelow() gives the next visible row, so finding the child there shows that hidden is
    // really laid out open, not merely flagged.
    EXPECT_EQ(view.indexBelow(model.indexOf(hidden)), model.indexOf(hiddenChild));
    // The one report is for closed; hidden opened along with it and is not reported.
    EXPECT_EQ(reported.count(), 1);
}

// Opening a branch shows the expansions the model has below it, down through
// them; a node flagged expanded below a collapsed one shows so when that one
// opens. With a few such nodes and with many (where the view lays itself out
// once), and only the user's openings are reported.
TEST_F(TreeViewTest, OpeningABranchShowsTheExpansionsBelowIt) {
    for (const int count : {3, 20}) {
        SCOPED_TRACE(count);
        // Both rounds share one fixture, so the nodes of the first must go before the same keys
        // are used again.
        model.clear();
        model.beginBulk();
        Node* top = model.addTopLevel("T", "top", 1, 1);
        std::vector<Node*> open, leaves;
        for (int i = 0; i < count; ++i) {
            // Keys stay distinct within a round: i = 0 uses 1, 2, 3 and i = 19 uses 191, 192, 193,
            // all below the 1000 to 1002 used further down.
            open.push_back(model.addLastChild(top, 'C', 10 * i + 1, "open", 7, 8));
            Node* inner = model.addLastChild(open.back(), 'C', 10 * i + 2, "inner", 7, 8);
            leaves.push_back(model.addLastChild(inner, 'C', 10 * i + 3, "leaf", 7, 8));
            model.setExpanded(open.back(), true);
            model.setExpanded(inner, true);
        }
        Node* closed = model.addLastChild(top, 'C', 1000, "closed", 7, 8);
        Node* flagged = model.addLastChild(closed, 'C', 1001, "flagged", 7, 8);
        Node* below = model.addLastChild(flagged, 'C', 1002, "leaf", 7, 8);
        model.setExpanded(flagged, true);
        model.endBulk();
        QApplication::processEvents();

        // Created after the bulk build, so it counts just the two openings made below.
        QSignalSpy reported(&view, &ArchiveTreeView::nodeExpanded);
        view.expand(model.indexOf(top));
        QApplication::processEvents();
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(shownExpanded(open[size_t(i)])) << i;
            // Two rows below an open node is its leaf only if both it and inner are expanded. With
            // inner collapsed, the second row for i = 0 would be the next branch, key 11.
            EXPECT_EQ(view.indexBelow(view.indexBelow(model.indexOf(open[size_t(i)]))),
                      model.indexOf(leaves[size_t(i)]))
                << i;
        }
        EXPECT_FALSE(shownExpanded(closed));
        EXPECT_TRUE(model.isExpanded(flagged));
        view.expand(model.indexOf(closed));
        EXPECT_TRUE(shownExpanded(flagged));
        EXPECT_EQ(view.indexBelow(model.indexOf(flagged)), model.indexOf(below));
        // Top and closed, in that order. The nodes that opened with them, 6 or 40 under top plus
        // flagged, add nothing.
        ASSERT_EQ(reported.count(), 2);
        EXPECT_EQ(reported[0][0].value<TreeNode*>(), top);
        EXPECT_EQ(reported[1][0].value<TreeNode*>(), closed);
    }
}

TEST_F(TreeViewTest, ReportsSelectionByUserBySelectNodeAndByRemoval) {
    Node* top = model.addTopLevel("Цепочка", "По цепочке", 32, 31);
    Node* a = model.addLastChild(top, 'C', 1, "a", 7, 8);
    Node* b = model.addLastChild(top, 'C', 2, "b", 7, 8);
    Node* deep = model.addLastChild(b, 'C', 3, "deep", 7, 8);
    model.setExpanded(top, true);
    QSignalSpy selected(&view, &ArchiveTreeView::nodeSelected);
    QSignalSpy expanded(&view, &ArchiveTreeView::nodeExpanded);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(a));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<TreeNode*>(), a);
    EXPECT_EQ(view.selectedNode(), a);
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[1][0].value<TreeNode*>(), b);

    expanded.clear();
    // Selecting a node opens its collapsed ancestors in both view and model, but without an
    // expansion report, as the zero count below checks.
    view.selectNode(deep); // inside the collapsed b
    ASSERT_EQ(selected.count(), 3);
    EXPECT_EQ(selected[2][0].value<TreeNode*>(), deep);
    EXPECT_EQ(view.selectedNode(), deep);
    EXPECT_TRUE(shownExpanded(b));
    EXPECT_TRUE(model.isExpanded(b));
    EXPECT_EQ(expanded.count(), 0);
    // Selecting the current node again from code is silent, unlike a second click on it, which is
    // tested further down.
    view.selectNode(deep);
    EXPECT_EQ(selected.count(), 3);

    // The current node goes with its ancestor: the view moves on and says where.
    model.remove(b);
    EXPECT_EQ(model.nodeCount(), 2);
    ASSERT_EQ(selected.count(), 4);
    TreeNode* now = selected[3][0].value<TreeNode*>();
    // Either remaining node is accepted as the new current one; what matters is that the report
    // and selectedNode() agree.
    EXPECT_TRUE(now == a || now == top);
    EXPECT_EQ(view.selectedNode(), now);

    // A second click on the current node reports it again; removing another
    // node reports nothing.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(a));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(a));
    // Four reports so far plus one for each click, whichever node the view had moved to after the
    // removal.
    EXPECT_EQ(selected.count(), 6);
    EXPECT_EQ(selected.last()[0].value<TreeNode*>(), a);
    Node* c = model.addLastChild(top, 'C', 4, "c", 7, 8);
    const qsizetype before = selected.count();
    model.remove(c);
    EXPECT_EQ(selected.count(), before);
}

TEST_F(TreeViewTest, MousePressReportsTheNodeUnderThePointerOrNone) {
    Node* top = model.addTopLevel("Цепочка", "По цепочке", 32, 31);
    Node* other = model.addTopLevel("Дата", "По дате", 21, 21);
    QSignalSpy pressed(&view, &ArchiveTreeView::nodeMousePressed);

    QTest::mousePress(view.viewport(), Qt::RightButton, {}, centreOf(other));
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, centreOf(other));
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed[0][0].value<TreeNode*>(), other);
    EXPECT_EQ(pressed[0][1].value<Qt::MouseButton>(), Qt::RightButton);
    // The signal carries the position in global coordinates, hence the mapping from the viewport.
    EXPECT_EQ(pressed[0][2].toPoint(), view.viewport()->mapToGlobal(centreOf(other)));
    EXPECT_EQ(view.selectedNode(), other);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(top));
    EXPECT_EQ(pressed[1][0].value<TreeNode*>(), top);
    // Two rows fill just the top of a view 500 pixels high, so a point 5 pixels above the
    // viewport's bottom edge has no node.
    const QPoint empty(10, view.viewport()->height() - 5);
    QTest::mouseClick(view.viewport(), Qt::MiddleButton, {}, empty);
    ASSERT_EQ(pressed.count(), 3);
    EXPECT_EQ(pressed[2][0].value<TreeNode*>(), nullptr);
    EXPECT_EQ(view.nodeAt(empty), nullptr);
    EXPECT_EQ(view.nodeAt(centreOf(top)), top);
}

// Built without a bulk, so the view is attached through all the insertions. Code that recursed
// once per level would go 100,000 calls deep here.
TEST_F(TreeViewTest, ChainOfAHundredThousandBuildsExpandsAndGoes) {
    const int length = 100000;
    Node* top = chain(length, true);
    Node* last = model.findMessage('C', length);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(model.depth(last), length);
    QApplication::processEvents();
    // grab() paints the view into a pixmap, so drawing the deep rows is exercised too.
    view.grab();

    const int max = ArchiveTreeView::MaxMirroredDepth;
    EXPECT_TRUE(shownExpanded(model.findMessage('C', max)));
    // The node at depth max is the last one the view shows open. One level further the view shows
    // it collapsed, although the model keeps its flag.
    EXPECT_FALSE(shownExpanded(model.findMessage('C', max + 1)));
    EXPECT_TRUE(model.isExpanded(model.findMessage('C', max + 1)));

    // Far below the mirrored depth selection must still work; whether the row is visible is not
    // checked.
    view.selectNode(last);
    EXPECT_EQ(view.selectedNode(), last);
    view.selectNode(model.findMessage('C', max));
    // Scrolling to both ends makes the next paint cover the deepest rows at their largest
    // indentation.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    QApplication::processEvents();
    view.grab();

    // Removing the top takes the whole chain with it, and lookups by key must then return null.
    model.remove(top);
    QApplication::processEvents();
    EXPECT_EQ(model.nodeCount(), 0);
    EXPECT_EQ(model.findMessage('C', length / 2), nullptr);

    // Again in one bulk build, then emptied by clear().
    model.beginBulk();
    chain(length, true);
    model.endBulk();
    QApplication::processEvents();
    EXPECT_TRUE(shownExpanded(model.findMessage('C', max)));
    model.clear();
    EXPECT_EQ(model.nodeCount(), 0);
}

TEST_F(TreeViewTest, ChainDeeperThanTheMirroredDepthShowsCollapsedBelowIt) {
    const int max = ArchiveTreeView::MaxMirroredDepth;
    model.beginBulk();
    // The chain has to be longer than max + 1, or findMessage() would return null for the first
    // node beyond the limit.
    Node* top = chain(1500, true);
    model.endBulk();
    QApplication::processEvents();
    view.grab();
    EXPECT_TRUE(shownExpanded(model.findMessage('C', max)));
    EXPECT_FALSE(shownExpanded(model.findMessage('C', max + 1)));
    EXPECT_TRUE(model.isExpanded(model.findMessage('C', 1200)));

    // "Expand all below" from the top stops at the same depth.
    view.collapse(model.indexOf(top));
    view.setCurrentIndex(model.indexOf(top));
    // QTreeView expands everything below the current index on this key, so top is made current
    // first, and collapsed so that the key has to open it.
    QTest::keyClick(&view, Qt::Key_Asterisk);
    QApplication::processEvents();
    EXPECT_TRUE(shownExpanded(top));
    EXPECT_FALSE(shownExpanded(model.findMessage('C', max + 1)));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.grab();
}

} // namespace
