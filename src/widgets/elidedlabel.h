#pragma once
// A one-line plain-text label for the status bars: a text wider than the
// label is cut with "…" at its end, and the whole text is then its tooltip.

#include <QFrame>
#include <QString>

namespace quellary {

class ElidedLabel : public QFrame {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    // The text as painted now ("…" at its end when it is cut).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    QString text_;
};

} // namespace quellary
