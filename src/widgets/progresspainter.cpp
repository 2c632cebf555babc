#include "widgets/progresspainter.h"

#include <QProgressBar>

namespace quellary {

ProgressPainter::ProgressPainter(QProgressBar* bar, int delayMs, int intervalMs,
                                 std::function<qint64()> clockMs)
    : bar_(bar), delayMs_(delayMs), intervalMs_(intervalMs), clockMs_(std::move(clockMs)) {
    ownClock_.start();
}

qint64 ProgressPainter::nowMs() const {
    return clockMs_ ? clockMs_() : ownClock_.elapsed();
}

void ProgressPainter::start() {
    running_ = true;
    startedAt_ = nowMs();
    paintedAt_ = -1;
}

void ProgressPainter::setValue(int percent) {
    // A hidden bar takes every value without painting; a shown one paints
    // itself at once when its look changes, so it is given one only when a
    // paint is due.
    if (!running_ || !bar_->isVisible())
        bar_->setValue(percent);
    if (!running_)
        return;
    const qint64 now = nowMs();
    if (now - startedAt_ < delayMs_ || (paintedAt_ >= 0 && now - paintedAt_ < intervalMs_))
        return;
    paintedAt_ = now;
    if (!bar_->isVisible()) {
        bar_->setVisible(true);
        bar_->repaint();
        return;
    }
    bar_->setValue(percent);
}

void ProgressPainter::finish() {
    running_ = false;
    bar_->setVisible(false);
    bar_->setValue(0);
}

} // namespace quellary
