// Long work on the user-interface thread: the hourglass while any work runs,
// the window painted before the work starts (only what changed, for work that
// follows other work), the user's input to that window
// (and only that window) dropped, queued input never replayed afterwards,
// nested work and work that ends by an exception.

#include "widgets/busyscope.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace quellary;

namespace {

// Counts what reaches it.
class Counter : public QWidget {
public:
    int presses = 0, keys = 0, paints = 0, others = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void paintEvent(QPaintEvent*) override { ++paints; }
    void customEvent(QEvent*) override { ++others; }
};

// A shown top-level window whose whole inside is a Counter.
struct Window {
    QWidget top;
    Counter* inside = new Counter;
    Window() {
        auto* layout = new QVBoxLayout(&top);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inside);
        top.resize(200, 120);
        top.show();
    }
};

// The ways input reaches a window.
enum class Path { SentToTheWidget, PostedToTheWidget, ThroughTheWindow };

const char* name(Path p) {
    switch (p) {
    case Path::SentToTheWidget:
        return "sent to the widget";
    case Path::PostedToTheWidget:
        return "posted to the widget";
    case Path::ThroughTheWindow:
        return "through the platform window";
    }
    return "";
}

// A mouse press and a key press, delivered by `path` (posted ones are still
// in the queue on return).
void giveInput(Counter& c, Path path) {
    const QPointF at(10, 10);
    switch (path) {
    case Path::SentToTheWidget: {
        QMouseEvent press(QEvent::MouseButtonPress, at, c.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&c, &press);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&c, &key);
        break;
    }
    case Path::PostedToTheWidget:
        QCoreApplication::postEvent(&c, new QMouseEvent(QEvent::MouseButtonPress, at,
                                                        c.mapToGlobal(at), Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            &c, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        break;
    case Path::ThroughTheWindow: {
        QWindow* handle = c.window()->windowHandle();
        QTest::mouseClick(handle, Qt::LeftButton, {}, c.mapTo(c.window(), QPoint(10, 10)));
        c.setFocus();
        QTest::keyClick(handle, Qt::Key_A);
        break;
    }
    }
}

Qt::CursorShape cursorShape() {
    const QCursor* c = QApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
}

class BusyScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QApplication::overrideCursor(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&busy.top));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other.top));
        QApplication::processEvents();
    }
    void TearDown() override { EXPECT_EQ(QApplication::overrideCursor(), nullptr); }

    Window busy, other;
};

// While work runs on one window, input to it by any path is dropped, also
// when the work lets events run (a message box it shows); another window and
// events that are not input get through. Afterwards the window takes input.
TEST_F(BusyScopeTest, OnlyTheBusyWindowsInputIsDropped) {
    for (const Path path :
         {Path::SentToTheWidget, Path::PostedToTheWidget, Path::ThroughTheWindow}) {
        SCOPED_TRACE(name(path));
        busy.inside->presses = busy.inside->keys = other.inside->presses = other.inside->keys = 0;
        {
            BusyScope scope(busy.inside); // its window is the one the work is for
            giveInput(*busy.inside, path);
            giveInput(*other.inside, path);
            QCoreApplication::postEvent(busy.inside, new QEvent(QEvent::User));
            QApplication::processEvents();
            EXPECT_EQ(busy.inside->presses, 0);
            EXPECT_EQ(busy.inside->keys, 0);
            EXPECT_EQ(other.inside->presses, 1);
            EXPECT_EQ(other.inside->keys, 1);
            EXPECT_EQ(busy.inside->others, 1);
            busy.inside->others = 0;
        }
        giveInput(*busy.inside, path);
        QApplication::processEvents();
        EXPECT_EQ(busy.inside->presses, 1);
        EXPECT_EQ(busy.inside->keys, 1);
    }
}

// Input that waits in the queue while the work runs (the work lets no events
// run) is dropped when the work ends, not given to what the work left behind.
TEST_F(BusyScopeTest, InputQueuedDuringTheWorkIsNotReplayedAfterIt) {
    {
        BusyScope scope(&busy.top);
        giveInput(*busy.inside, Path::PostedToTheWidget);
    }
    QApplication::processEvents();
    EXPECT_EQ(busy.inside->presses, 0);
    EXPECT_EQ(busy.inside->keys, 0);
}

// The window is painted once the scope has begun, before the work itself.
TEST_F(BusyScopeTest, TheWindowIsPaintedBeforeTheWorkStarts) {
    const int before = busy.inside->paints;
    BusyScope scope(busy.inside);
    EXPECT_GT(busy.inside->paints, before);
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);
}

// Work that follows other work on the window, whose scope painted it whole
// and is still on, paints only what changed since.
TEST_F(BusyScopeTest, FollowingWorkPaintsOnlyWhatChanged) {
    auto* changed = new Counter;
    busy.top.layout()->addWidget(changed);
    QApplication::processEvents();
    BusyScope first(&busy.top);
    const int unchangedBefore = busy.inside->paints, changedBefore = changed->paints;
    changed->update();
    {
        BusyScope following(&busy.top, BusyScope::Paint::Changes);
        EXPECT_GT(changed->paints, changedBefore);
        EXPECT_EQ(busy.inside->paints, unchangedBefore);
        EXPECT_EQ(cursorShape(), Qt::WaitCursor);
    }
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);
}

// Nested work, on one window and on two: the hourglass stays until the
// outermost work ends, and each window takes input again when its own
// outermost work has ended.
TEST_F(BusyScopeTest, NestedWorkKeepsTheHourglassAndTheDroppingUntilItsOwnEnd) {
    const auto takesInput = [](Window& w) {
        w.inside->presses = 0;
        giveInput(*w.inside, Path::SentToTheWidget);
        return w.inside->presses == 1;
    };
    {
        BusyScope outer(&busy.top);
        {
            BusyScope sameWindow(busy.inside);
            {
                BusyScope otherWindow(&other.top);
                EXPECT_EQ(cursorShape(), Qt::WaitCursor);
                EXPECT_FALSE(takesInput(other));
            }
            EXPECT_TRUE(takesInput(other));
            EXPECT_FALSE(takesInput(busy));
            EXPECT_EQ(cursorShape(), Qt::WaitCursor);
        }
        EXPECT_FALSE(takesInput(busy));
        EXPECT_EQ(cursorShape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(takesInput(busy));
    EXPECT_TRUE(takesInput(other));
}

// Work that ends by an exception ends its scopes all the same: no hourglass
// is left, every window takes input, and later work is busy as before.
TEST_F(BusyScopeTest, WorkEndingByAnExceptionLeavesNothingBehind) {
    const auto takesInput = [](Window& w) {
        w.inside->presses = 0;
        giveInput(*w.inside, Path::ThroughTheWindow);
        return w.inside->presses == 1;
    };
    try {
        BusyScope outer(&busy.top);
        BusyScope inner(&other.top);
        throw std::runtime_error("the work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(takesInput(busy));
    EXPECT_TRUE(takesInput(other));

    BusyScope again(&busy.top);
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);
    EXPECT_FALSE(takesInput(busy));
    EXPECT_TRUE(takesInput(other));
}

} // namespace
