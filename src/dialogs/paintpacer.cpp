/*
 * Limits how often a widget paints by keeping its updates off and opening a short gap on every
 * timer tick. The tick installs the event filter before it turns updates on; the filter sees the
 * paint and has them turned off again.
 */
#include "dialogs/paintpacer.h"

#include <QEvent>
#include <QWidget>

namespace quellary {

PaintPacer::PaintPacer(QWidget* widget, int intervalMs) : QObject(widget), widget_(widget) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &PaintPacer::tick);
}

PaintPacer::~PaintPacer() {
    setActive(false);
}

void PaintPacer::setActive(bool active) {
    if (active == active_ || !widget_)
        return;
    active_ = active;
    if (active) {
        widget_->setUpdatesEnabled(false);
        timer_.start();
    } else {
        timer_.stop();
        widget_->removeEventFilter(this);
        widget_->setUpdatesEnabled(true);
    }
}

void PaintPacer::tick() {
    if (!widget_ || widget_->updatesEnabled())
        return;
    // Let what has changed be painted once; updates go off again after that paint.
    widget_->installEventFilter(this);
    widget_->setUpdatesEnabled(true);
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ && event->type() == QEvent::Paint && active_) {
        widget_->removeEventFilter(this);
        // Switching off waits for the event loop, so the paint being filtered now still goes
        // through; active_ is tested again because setActive(false) may come in between.
        QTimer::singleShot(0, this, [this] {
            if (active_ && widget_)
                widget_->setUpdatesEnabled(false);
        });
    }
    return false;
}

} // namespace quellary
