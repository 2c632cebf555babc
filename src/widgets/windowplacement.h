#pragma once
// Every window inside the screen: a window opens shrunk to fit the available
// area of its screen (never below its minimum size), and a dialog opens
// centred on the window it belongs to, also before the window manager has
// placed that window; once the window manager has framed a window, its frame
// is brought inside the area as well.

#include <QMargins>
#include <QObject>
#include <QRect>
#include <optional>

class QWidget;

namespace quellary {

// Where a window's frame goes: `frame` shrunk to `area` but not below
// `minimumFrame`, centred on `centreOn` when given, and moved as little as
// needed to lie inside `area` (its top left inside when it is larger).
QRect FitFrameInside(const QRect& frame, const QSize& minimumFrame, const QRect& area,
                     const std::optional<QRect>& centreOn);

// Fits `window` (a top-level widget) to the available area of its screen,
// centring a dialog on its parent's window. `frame` is what the window
// manager adds around it (a guess before it is shown); `centreDialog` centres
// a dialog on its parent's window, otherwise it only comes inside.
void PlaceWindow(QWidget* window, const QMargins& frame, bool centreDialog);

// Places every top-level window of the application when it is shown, and
// again once the window manager has framed it. Install once on the
// application object.
class WindowPlacer : public QObject {
public:
    explicit WindowPlacer(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quellary
