#pragma once
// Long work on the user-interface thread (a tree build, a search, a deletion,
// an export): the hourglass, the window repainted before the work starts, and
// the user's input to the window dropped while it runs. Input that queued up
// meanwhile is drained and dropped when the work ends, so a click given to the
// old tree is never replayed onto what the work has put in its place.

class QWidget;

namespace quellary {

class BusyScope {
public:
    enum class Paint {
        Whole, // the whole window is painted anew
        // Only what changed is painted: for work that follows other work on
        // the window whose scope, still on, painted it whole.
        Changes,
    };
    explicit BusyScope(QWidget* window, Paint paint = Paint::Whole);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QWidget* window_;
};

} // namespace quellary
