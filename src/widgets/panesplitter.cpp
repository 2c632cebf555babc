/*
 * Keeps the bar between two panes at a percentage of the window's outer height. A resize goes
 * through placeBar, which turns nSplitPercent into pane sizes; a drag goes the opposite way
 * through onMoved, which turns the new position into nSplitPercent. Both convert with
 * offsetInWindow, since the splitter counts from its own top and the percentage from the window
 * frame's top.
 */
#include "widgets/panesplitter.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace quellary {

namespace {
constexpr double TwipsPerInch = 1440.0;

// The height a splitter lets a pane shrink to: its own minimum when it has
// one, else what its contents need.
int smallestHeight(const QWidget* pane) {
    return pane->minimumHeight() > 0 ? pane->minimumHeight() : pane->minimumSizeHint().height();
}
} // namespace

int TwipsToPixelsX(const QWidget* widget, int twips) {
    return static_cast<int>(std::lround(twips * widget->logicalDpiX() / TwipsPerInch));
}

int TwipsToPixelsY(const QWidget* widget, int twips) {
    return static_cast<int>(std::lround(twips * widget->logicalDpiY() / TwipsPerInch));
}

PaneSplitter::PaneSplitter(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
    setOpaqueResize(false);
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, [this](int pos, int) { onMoved(pos); });
}

void PaneSplitter::setSplitPercent(int percent) {
    nSplitPercent = percent;
    placeBar();
}

int PaneSplitter::windowOuterHeight() const {
    return window()->frameGeometry().height();
}

int PaneSplitter::offsetInWindow() const {
    const QWidget* w = window();
    return mapTo(w, QPoint(0, 0)).y() + (w->geometry().y() - w->frameGeometry().y());
}

int PaneSplitter::barTopInWindow() const {
    return count() > 1 ? offsetInWindow() + handle(1)->y() : 0;
}

void PaneSplitter::placeBar() {
    if (count() < 2 || window()->isMinimized())
        return;
    const int room = height() - handleWidth();
    const int lowest = smallestHeight(widget(0));
    const int lowestBelow = smallestHeight(widget(1));
    if (room <= 0)
        return;
    int top = nSplitPercent * windowOuterHeight() / 100 - offsetInWindow();
    // At 70 percent of an 800 pixel window with an offset of 60, top starts as 560 - 60 = 500. The
    // bounds cannot cross, which std::clamp requires: the lower is at most lowest, the upper at
    // least lowest. When both minimums do not fit, the upper pane gets its own first.
    top = std::clamp(top, std::min(lowest, room), std::max(room - lowestBelow, lowest));
    top = std::min(top, room);
    setSizes({top, room - top});
}

void PaneSplitter::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    placeBar();
}

// setSizes does not emit splitterMoved, so the clamping in placeBar leaves the stored percentage
// alone.
void PaneSplitter::onMoved(int pos) {
    const int h = windowOuterHeight();
    if (h > 0)
        nSplitPercent = static_cast<int>(std::lround((offsetInWindow() + pos) * 100.0 / h));
}

} // namespace quellary
