#pragma once
// Fixed colours that keep their meaning on any palette: a coloured text (the
// recent messages' blue, the failed rows' red, the hint's blue) stays that
// colour where it is readable and is made lighter or darker, hue kept, where
// it is not; a tinted background (the download log's) becomes a dark tint of
// the same hue on a dark palette, with the text chosen against it.

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>

class QWidget;

namespace quellary {

// The least contrast between a text and its background.
inline constexpr double MinTextContrast = 4.5;

// The relative luminance of a colour (0 black, 1 white), its alpha ignored.
double RelativeLuminance(const QColor& colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b);

// `wanted` itself when it reads at `minRatio` on `background`; otherwise the
// colour of the same hue nearest to it in lightness that does (lighter on a
// dark background, darker on a light one).
QColor ReadableOn(const QColor& wanted, const QColor& background,
                  double minRatio = MinTextContrast);

// Whether a palette shows dark text on a light base.
bool IsLightPalette(const QPalette& palette);

// A background tint: `lightTint` on a light palette; on a dark one a dark
// colour of the same hue a little off the palette's base.
QColor TintedBase(const QColor& lightTint, const QPalette& palette);

// Sets `widget`'s base (or, with `role`, another background role) to the tint
// and its text to the palette's text made readable on it; `source` is the
// palette to start from (the window's, without earlier tints).
void SetTintedBackground(QWidget* widget, const QColor& lightTint, const QPalette& source,
                         QPalette::ColorRole role = QPalette::Base);

// A fixed text colour as a window shows it: on a light palette the colour
// itself, as the windows were designed (the marked rows' red stays
// (255,0,0), 4.0:1 on white); on any other `wanted` made readable on the
// palette's `background`.
QColor FixedColourOn(const QColor& wanted, const QPalette& palette, QPalette::ColorGroup group,
                     QPalette::ColorRole background);

// Sets `widget`'s text colour to FixedColourOn `background` of `source`.
void SetReadableText(QWidget* widget, const QColor& wanted, const QPalette& source,
                     QPalette::ColorRole background);

// An item view's delegate that shows the items' own text colours as
// FixedColourOn the view's base (the model keeps the colours it was given).
class ReadableItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace quellary
