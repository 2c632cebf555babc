#pragma once
// The border between the tree and the message: a splitter whose bar alone
// follows the mouse (the panes move on release), that keeps the tree and the
// message text at least 1000 twips high, and that keeps the bar's top at
// `nSplitPercent` of the window's height whenever the window is resized.

#include <QSplitter>

namespace quellary {

// Twips (1/1440 inch) in pixels at the widget's logical resolution.
int TwipsToPixelsX(const QWidget* widget, int twips);
int TwipsToPixelsY(const QWidget* widget, int twips);

class PaneSplitter : public QSplitter {
    Q_OBJECT
public:
    // The smallest height of the tree and of the message text.
    static constexpr int MinPaneTwips = 1000;

    explicit PaneSplitter(QWidget* parent = nullptr);

    // The bar's top as a percentage of the window's outer height.
    int splitPercent() const { return nSplitPercent; }
    void setSplitPercent(int percent);

    // Puts the bar at `nSplitPercent` of the window's height, as far as the
    // smallest pane heights allow; nothing while the window is minimized.
    void placeBar();

    // The bar's top in the window's outer coordinates.
    int barTopInWindow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onMoved(int pos);
    // Distance from the window's outer top to this splitter's top.
    int offsetInWindow() const;
    int windowOuterHeight() const;

    int nSplitPercent = 70;
};

} // namespace quellary
