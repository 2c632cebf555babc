/*
 * Keeps the full text and derives the painted line from it on demand. Painting and the tooltip
 * both use shownText, so they agree on what is cut. setText and resizeEvent refresh the tooltip,
 * since each can change what fits.
 */
#include "widgets/elidedlabel.h"

#include <QPainter>
#include <QStyle>

namespace quellary {

ElidedLabel::ElidedLabel(QWidget* parent) : QFrame(parent) {
    // Ignored, so that a long text does not force the window wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    updateToolTip();
    update();
}

QString ElidedLabel::shownText() const {
    // Line breaks would be drawn as nothing: show them as spaces.
    QString line = text_;
    // Pairs go first, so that "a\r\nb" gets one space, not two.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(text_) + 2 * frameWidth() + 4, fm.height() + 2 * frameWidth()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height() + 2 * frameWidth()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip() {
    // A text with line breaks differs from its painted form even when it fits, so it gets a
    // tooltip too.
    setToolTip(shownText() == text_ ? QString() : text_);
}

} // namespace quellary
