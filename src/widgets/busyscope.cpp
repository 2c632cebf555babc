#include "widgets/busyscope.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QWidget>
#include <QWindow>

namespace quellary {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Drops the user's input to the windows that have long work running. Other
// windows (a message box the work shows) get their input as usual.
class InputDropper : public QObject {
public:
    QHash<const QWidget*, int> busy; // window -> nesting depth

    bool eventFilter(QObject* target, QEvent* event) override {
        if (!isUserInput(event->type()))
            return false;
        const QWidget* window = nullptr;
        if (target->isWidgetType())
            window = static_cast<QWidget*>(target)->window();
        else if (auto* w = qobject_cast<QWindow*>(target))
            for (auto it = busy.cbegin(); it != busy.cend() && !window; ++it)
                if (it.key()->windowHandle() == w)
                    window = it.key();
        return window && busy.contains(window);
    }
};

InputDropper& dropper() {
    static InputDropper* instance = [] {
        auto* d = new InputDropper;
        d->setParent(QCoreApplication::instance());
        return d;
    }();
    return *instance;
}

} // namespace

BusyScope::BusyScope(QWidget* window, Paint paint) : window_(window->window()) {
    InputDropper& d = dropper();
    if (d.busy.isEmpty())
        QCoreApplication::instance()->installEventFilter(&d);
    ++d.busy[window_];
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Let a dialog closed just before leave the screen (its window goes away
    // through the event loop; input meanwhile is dropped), then paint now what
    // the caller has changed: the work itself lets no events run. The events
    // paint what changed; the whole window is painted anew as well unless an
    // earlier scope did so and the window stayed busy since.
    QCoreApplication::processEvents();
    if (paint == Paint::Whole)
        window_->repaint();
}

BusyScope::~BusyScope() {
    InputDropper& d = dropper();
    if (d.busy.value(window_) == 1) {
        // Let the input that arrived meanwhile reach the filter, which drops it.
        QCoreApplication::processEvents();
        d.busy.remove(window_);
    } else {
        --d.busy[window_];
    }
    if (d.busy.isEmpty())
        QCoreApplication::instance()->removeEventFilter(&d);
    QApplication::restoreOverrideCursor();
}

} // namespace quellary
