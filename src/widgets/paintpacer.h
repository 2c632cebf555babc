#pragma once
// Paints a busy window a few times a second instead of after every change: a
// download changes the list, the log and the status bar for every message, and
// painting it each time costs more than the message itself.
//
// The window's updates stay on throughout: the pacer only holds back the
// window's request to paint what has changed when the last paint was less
// than an interval ago, and sends it on when the interval is over. Changes
// are collected meanwhile, so the next paint shows all of them, and anything
// else that paints the window (an expose from the window system) is left
// alone. Should the request ever take another path, the window just paints
// more often.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace quellary {

class PaintPacer : public QObject {
public:
    // `window` is a top-level widget.
    PaintPacer(QWidget* window, int intervalMs);
    ~PaintPacer() override;

    // While active, the window paints at most once per interval, and at least
    // once per interval while anything in it changes; when it stops being
    // active, what was held back is painted at once.
    void setActive(bool active);
    bool active() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendHeldRequest();

    QPointer<QWidget> window_;
    const int intervalMs_;
    QElapsedTimer sincePaint_;
    QTimer timer_;
    bool active_ = false;
    bool held_ = false; // a request to paint waits for the interval to end
};

} // namespace quellary
