#include "widgets/readablecolour.h"

#include <QAbstractItemView>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quellary {

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double RelativeLuminance(const QColor& colour) {
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& background, double minRatio) {
    if (ContrastRatio(wanted, background) >= minRatio)
        return wanted;
    const QColor hsl = wanted.toHsl();
    const double hue = hsl.hslHueF();
    const double saturation = hsl.hslSaturationF();
    auto at = [&](double lightness) { return QColor::fromHslF(hue, saturation, lightness); };
    // Towards white on a dark background, towards black on a light one; the
    // other way only when that end cannot reach the ratio (a mid-grey base).
    const bool darkBackground = RelativeLuminance(background) < 0.18;
    // A changed colour aims a little past the least: smoothed text edges
    // never quite reach the colour.
    const double aim = minRatio + 0.15;
    for (const bool lighter : {darkBackground, !darkBackground}) {
        const double end = lighter ? 1.0 : 0.0;
        if (ContrastRatio(at(end), background) < aim)
            continue;
        // The lightness nearest to the wanted one that still reads.
        double near = hsl.lightnessF();
        double far = end;
        for (int i = 0; i < 24; ++i) {
            const double mid = (near + far) / 2;
            (ContrastRatio(at(mid), background) >= aim ? far : near) = mid;
        }
        // In whole 8-bit steps the colour may fall just short: a step further.
        QColor result = at(far).toRgb();
        for (int i = 0; i < 100 && ContrastRatio(result, background) < aim; ++i) {
            far += lighter ? 0.002 : -0.002;
            result = at(std::clamp(far, 0.0, 1.0)).toRgb();
        }
        result.setAlphaF(wanted.alphaF());
        return result;
    }
    // Nothing of that hue reads: black or white, whichever reads better.
    return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

bool IsLightPalette(const QPalette& palette) {
    return RelativeLuminance(palette.color(QPalette::Base)) >=
           RelativeLuminance(palette.color(QPalette::Text));
}

QColor TintedBase(const QColor& lightTint, const QPalette& palette) {
    if (IsLightPalette(palette))
        return lightTint;
    // A fifth of the tint over the dark base: the hue shows, the base stays dark.
    const QColor base = palette.color(QPalette::Base).toRgb();
    const QColor tint = lightTint.toRgb();
    auto mix = [](double b, double t) { return b + (t - b) * 0.2; };
    return QColor::fromRgbF(float(mix(base.redF(), tint.redF())),
                            float(mix(base.greenF(), tint.greenF())),
                            float(mix(base.blueF(), tint.blueF())));
}

void SetTintedBackground(QWidget* widget, const QColor& lightTint, const QPalette& source,
                         QPalette::ColorRole role) {
    QPalette pal = widget->palette();
    const QColor background = TintedBase(lightTint, source);
    pal.setColor(role, background);
    // Disabled text keeps the palette's own (faint on purpose).
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::Text,
                     ReadableOn(source.color(group, QPalette::Text), background));
    widget->setPalette(pal);
}

QColor FixedColourOn(const QColor& wanted, const QPalette& palette, QPalette::ColorGroup group,
                     QPalette::ColorRole background) {
    return IsLightPalette(palette) ? wanted : ReadableOn(wanted, palette.color(group, background));
}

void SetReadableText(QWidget* widget, const QColor& wanted, const QPalette& source,
                     QPalette::ColorRole background) {
    QPalette pal = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::Text, FixedColourOn(wanted, source, group, background));
    widget->setPalette(pal);
}

void ReadableItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                           const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (!foreground.isValid())
        return;
    const QColor wanted = foreground.value<QBrush>().color();
    const QPalette::ColorRole background = option->features & QStyleOptionViewItem::Alternate
                                               ? QPalette::AlternateBase
                                               : QPalette::Base;
    // The view's own palette: the option's text is the item's colour by now.
    const QPalette palette = option->widget ? option->widget->palette() : QPalette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        option->palette.setColor(group, QPalette::Text,
                                 FixedColourOn(wanted, palette, group, background));
}

} // namespace quellary
