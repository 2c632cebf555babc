// The main window's size limits and the splitter between the tree and the
// message, driven with real mouse events on the splitter's bar.

#include "browser/treeview.h"
#include "support/testsupport.h"
#include "widgets/panesplitter.h"
#include "window/vtrexplorer.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSplitterHandle>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace quellary {
namespace {

// Each test runs on a fresh window and settings home, laid out and exposed before its body starts,
// since heights and mouse positions mean nothing earlier.
class MainLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=vtr\r\n"));
        // The first activation shows the open-archive dialog: cancel it.
        QTimer::singleShot(0, [] {
            // The timer is queued before Activate() because a modal dialog runs its own event
            // loop: the callback fires inside that loop and lets Activate() return.
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        w.resize(900, 700);
        w.show();
        w.Activate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
    }

    PaneSplitter* splitter() const { return w.splitter(); }
    QSplitterHandle* bar() const { return splitter()->handle(1); }
    int treeHeight() const { return w.treeView()->height(); }
    int textHeight() const {
        return w.findChild<QPlainTextEdit*>(QStringLiteral("Текст"))->height();
    }
    int minPane() const { return TwipsToPixelsY(&w, PaneSplitter::MinPaneTwips); }

    // Presses on the bar, moves by `dy` in steps and reports the tree's height
    // seen before the release; then releases.
    int drag(int dy) {
        const QPoint start = bar()->rect().center();
        QTest::mousePress(bar(), Qt::LeftButton, {}, start);
        const int steps = 5;
        // Multiplying before dividing makes the last step land exactly on `dy`: -120 gives -24,
        // -48, -72, -96 and -120. Positions are relative to the bar, which is expected to stay put
        // until the release.
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(bar(), start + QPoint(0, dy * i / steps));
        const int beforeRelease = treeHeight();
        QTest::mouseRelease(bar(), Qt::LeftButton, {}, start + QPoint(0, dy));
        QApplication::processEvents();
        return beforeRelease;
    }

    // Declared before the window, so it is constructed first and outlives it.
    test::TempHome home;
    VTRExplorer w;
};

TEST_F(MainLayoutTest, TheWindowKeepsItsSmallestSize) {
    const QSize smallest = w.smallestOuterSize();
    EXPECT_EQ(smallest, QSize(TwipsToPixelsX(&w, 8000), TwipsToPixelsY(&w, 7000)));
    w.resize(100, 100);
    QApplication::processEvents();
    EXPECT_GE(w.frameGeometry().width(), smallest.width());
    EXPECT_GE(w.frameGeometry().height(), smallest.height());
    // Only the height is too small here, so the width must be taken as asked: each dimension is
    // limited on its own.
    w.resize(smallest.width() + 200, 100);
    QApplication::processEvents();
    EXPECT_EQ(w.width(), smallest.width() + 200);
    EXPECT_EQ(w.frameGeometry().height(), smallest.height());
}

TEST_F(MainLayoutTest, TheBarStartsAtSeventyPercentAndOnlyItMovesWhileDragging) {
    const int h = w.frameGeometry().height();
    EXPECT_NEAR(splitter()->barTopInWindow(), 70 * h / 100, 1);

    const int tree = treeHeight();
    EXPECT_EQ(drag(-120), tree) << "the panes moved before the release";
    EXPECT_EQ(treeHeight(), tree - 120);
    // The percentage is taken of the outer frame's height, title bar included, not of the client
    // area.
    EXPECT_EQ(splitter()->splitPercent(), qRound(splitter()->barTopInWindow() * 100.0 / h));
}

TEST_F(MainLayoutTest, NeitherPaneGoesBelowItsSmallestHeight) {
    // Far more than the window's height, so the drag is stopped by the limit and not by the
    // distance.
    drag(-2000);
    EXPECT_EQ(treeHeight(), minPane());
    drag(2000);
    EXPECT_EQ(textHeight(), minPane());
    EXPECT_GE(treeHeight(), minPane());
}

TEST_F(MainLayoutTest, AResizeKeepsTheBarsShareOfTheHeight) {
    const int h = w.frameGeometry().height();
    // The distance from the bar to the middle: with a frame 700 high and the bar at 490 it is 350
    // - 490 = -140.
    drag(h / 2 - splitter()->barTopInWindow());
    ASSERT_EQ(splitter()->splitPercent(), 50);
    // Grows, shrinks and returns to the starting height; the share must still be exactly 50 each
    // time, so rounding to whole pixels may not feed back into it.
    for (int height : {860, 600, 700}) {
        w.resize(w.width(), height);
        QApplication::processEvents();
        EXPECT_NEAR(splitter()->barTopInWindow(), w.frameGeometry().height() / 2, 1) << height;
        EXPECT_EQ(splitter()->splitPercent(), 50);
    }
}

} // namespace
} // namespace quellary
