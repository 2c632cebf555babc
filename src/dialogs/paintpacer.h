#pragma once
// Paints a busy window a few times a second instead of after every change: a
// download changes the list, the log and the status bar for every message, and
// painting it each time costs more than the message itself.

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace quellary {

class PaintPacer : public QObject {
public:
    PaintPacer(QWidget* widget, int intervalMs);
    ~PaintPacer() override;

    // While active, the widget paints once per interval; when it stops being
    // active it is painted at once and as usual again.
    void setActive(bool active);
    bool active() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();

    QPointer<QWidget> widget_;
    QTimer timer_;
    bool active_ = false;
};

} // namespace quellary
