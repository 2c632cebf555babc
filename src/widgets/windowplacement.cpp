#include "widgets/windowplacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace quellary {

namespace {

int fitInto(int start, int length, int areaStart, int areaLength) {
    if (length >= areaLength)
        return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

// Set on a window placed once its frame was known.
const char* const FramedPlaced = "quellaryFramedPlaced";

QMargins frameOf(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// Before a window is shown its frame is not known: a visible window's frame
// (the parent's, or any other top-level one's) is the best guess.
QMargins guessedFrame(const QWidget* window) {
    if (const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        parent && parent->isVisible())
        return frameOf(parent);
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && !w->isMinimized() &&
            !(w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
            return frameOf(w);
    return {};
}

bool placedKind(const QWidget* w) {
    if (!w->isWindow())
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

} // namespace

QRect FitFrameInside(const QRect& frame, const QSize& minimumFrame, const QRect& area,
                     const std::optional<QRect>& centreOn) {
    if (area.isEmpty())
        return frame;
    const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimumFrame);
    QRect placed(frame.topLeft(), size);
    if (centreOn)
        placed.moveCenter(centreOn->center());
    return {QPoint(fitInto(placed.left(), size.width(), area.left(), area.width()),
                   fitInto(placed.top(), size.height(), area.top(), area.height())),
            size};
}

void PlaceWindow(QWidget* window, const QMargins& frame, bool centreDialog) {
    if (window->isMaximized() || window->isFullScreen() || window->isMinimized())
        return;
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const bool dialog = qobject_cast<QDialog*>(window) && owner && owner->isVisible();
    QScreen* screen = dialog ? owner->screen() : window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect outer(window->pos(), window->size() + frameExtra);
    std::optional<QRect> centre;
    if (dialog && centreDialog)
        centre = owner->frameGeometry();
    const QRect placed = FitFrameInside(outer, window->minimumSize() + frameExtra, area, centre);
    const QSize inner = placed.size() - frameExtra;
    if (inner != window->size())
        window->resize(inner);
    // A window the window manager places itself is moved only to come inside.
    if (placed.topLeft() != outer.topLeft() &&
        (centre || window->testAttribute(Qt::WA_Moved) || window->isVisible())) {
        const bool moved = window->testAttribute(Qt::WA_Moved);
        window->move(placed.topLeft());
        // As the dialog's own centring: not a place of the user's choice.
        if (centre)
            window->setAttribute(Qt::WA_Moved, moved);
    }
}

WindowPlacer::WindowPlacer(QObject* parent) : QObject(parent) {}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::WindowActivate && type != QEvent::Move &&
        type != QEvent::Resize)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !placedKind(w))
        return false;
    if (type == QEvent::Show && !event->spontaneous()) {
        // Before the window is mapped: its size, and a dialog's place.
        w->setProperty(FramedPlaced, false);
        PlaceWindow(w, guessedFrame(w), !w->testAttribute(Qt::WA_Moved));
    } else if (w->isVisible() && !w->property(FramedPlaced).toBool() &&
               (type == QEvent::WindowActivate || (event->spontaneous() && !frameOf(w).isNull()))) {
        // Framed (it is active, or the window manager has moved it into its
        // frame): the frame comes inside too.
        // A dialog is centred again: the window it belongs to may have been
        // placed by the window manager only after the dialog was shown.
        w->setProperty(FramedPlaced, true);
        PlaceWindow(w, frameOf(w), !w->testAttribute(Qt::WA_Moved));
    }
    return false;
}

} // namespace quellary
