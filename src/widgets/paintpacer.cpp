/*
 * Spaces out a window's repaints while active. The filter passes an UpdateRequest once the
 * interval since the last passed one is over, and otherwise swallows it and sets held_. The timer
 * or setActive(false) then posts one replacement, which comes through the same filter.
 */
#include "widgets/paintpacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace quellary {

PaintPacer::PaintPacer(QWidget* window, int intervalMs)
    : QObject(window), window_(window), intervalMs_(intervalMs) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PaintPacer::sendHeldRequest);
    if (window_)
        window_->installEventFilter(this);
}

PaintPacer::~PaintPacer() {
    setActive(false);
}

void PaintPacer::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    if (!active) {
        timer_.stop();
        // active_ is already false here, so the filter will not hold the posted request again.
        sendHeldRequest();
    }
}

void PaintPacer::sendHeldRequest() {
    if (!held_ || !window_)
        return;
    held_ = false;
    // The window still counts the held request as sent and asks for no other:
    // this one paints everything that changed meanwhile.
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    if (!active_ || !sincePaint_.isValid() || sincePaint_.elapsed() >= intervalMs_) {
        sincePaint_.start();
        return false;
    }
    held_ = true;
    // A running timer is not restarted, or steady requests would keep postponing the paint. With
    // an interval of 40 ms and 15 elapsed, it waits 25.
    if (!timer_.isActive())
        timer_.start(int(std::max<qint64>(1, intervalMs_ - sincePaint_.elapsed())));
    return true;
}

} // namespace quellary
