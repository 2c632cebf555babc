#pragma once
// Shows the progress of long work that keeps the event loop waiting (a tree
// build) at a pace a person sees: nothing for work that ends within a moment,
// then the bar painted at most once per interval, whatever the number of
// steps the work reports. The work lets no events run, so a paint is made
// there and then, but only when the interval since the last one is over.

#include <QElapsedTimer>
#include <functional>

class QProgressBar;

namespace quellary {

class ProgressPainter {
public:
    static constexpr int DefaultDelayMs = 400;    // nothing shown for work shorter than this
    static constexpr int DefaultIntervalMs = 100; // at most ten paints a second

    // `bar` keeps its place while hidden (the painter shows and hides it).
    // `clockMs` gives milliseconds of a steady clock; the default is the
    // painter's own.
    explicit ProgressPainter(QProgressBar* bar, int delayMs = DefaultDelayMs,
                             int intervalMs = DefaultIntervalMs,
                             std::function<qint64()> clockMs = {});

    // The work starts: the bar stays hidden until the delay is over.
    void start();
    // The work is at `percent`; painted when it is time to.
    void setValue(int percent);
    // The work is over: the bar is hidden (repainted with the window, later).
    void finish();

    bool running() const { return running_; }

private:
    qint64 nowMs() const;

    QProgressBar* bar_;
    const int delayMs_;
    const int intervalMs_;
    std::function<qint64()> clockMs_;
    QElapsedTimer ownClock_;
    bool running_ = false;
    qint64 startedAt_ = 0;
    qint64 paintedAt_ = -1; // -1: not painted since the start
};

} // namespace quellary
