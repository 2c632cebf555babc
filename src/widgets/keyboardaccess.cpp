#include "widgets/keyboardaccess.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <memory>

namespace quellary {

namespace {

void updateTabStops(const QList<QPointer<QAbstractButton>>& group) {
    const QAbstractButton* checked = nullptr;
    for (const auto& b : group)
        if (b && b->isChecked() && b->isEnabled())
            checked = b;
    for (const auto& b : group)
        if (b)
            b->setFocusPolicy(!checked || b == checked ? Qt::StrongFocus : Qt::ClickFocus);
}

// Clicks on the label choose its button.
class LabelClicks : public QObject {
public:
    LabelClicks(QLabel* label, QAbstractButton* button) : QObject(label), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && button_ && button_->isEnabled()) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* label = static_cast<QLabel*>(watched);
            if (mouse->button() == Qt::LeftButton &&
                label->rect().contains(mouse->position().toPoint())) {
                button_->setFocus(Qt::MouseFocusReason);
                button_->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QAbstractButton> button_;
};

} // namespace

void TabToCheckedButton(const QList<QAbstractButton*>& buttons) {
    QList<QPointer<QAbstractButton>> group;
    for (QAbstractButton* b : buttons)
        group << b;
    for (QAbstractButton* b : buttons)
        QObject::connect(b, &QAbstractButton::toggled, b, [group] { updateTabStops(group); });
    updateTabStops(group);
}

void TieLabelToButton(QLabel* label, QAbstractButton* button) {
    label->setBuddy(button);
    button->setAccessibleName(QString(label->text()).remove(QLatin1Char('&')));
    label->installEventFilter(new LabelClicks(label, button));
}

void NameFromLabels(QWidget* window) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (buddy && buddy->accessibleName().isEmpty())
            buddy->setAccessibleName(QString(label->text()).remove(QLatin1Char('&')).trimmed());
    }
    for (const QComboBox* combo : window->findChildren<QComboBox*>())
        if (QLineEdit* edit = combo->lineEdit(); edit && edit->accessibleName().isEmpty())
            edit->setAccessibleName(combo->accessibleName());
}

} // namespace quellary
