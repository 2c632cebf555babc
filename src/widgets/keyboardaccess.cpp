/*
 * Makes windows usable by keyboard and screen reader through focus policies, accessible names, "&"
 * mnemonics and a proxy style. The functions on buttons, labels and windows work on widgets that
 * already exist and read their texts at the time of the call. AccessLetter is the one parser of
 * "&", and AssignAccessLetters relies on it both to collect the letters in use and to decide which
 * texts still need one. The style works apart from them: its application-wide event filter tracks
 * Alt in altHeld_, and styleHint reads that flag at the next paint.
 */
#include "widgets/keyboardaccess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleFactory>
#include <QToolButton>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace quellary {

namespace {

// A checked button that is disabled counts as none checked, as Tab could not stop at it and the
// group would be out of reach. The other buttons get ClickFocus, so a click can still focus them.
// Entries of deleted buttons are null and skipped.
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
    // The cast to QLabel holds because TieLabelToButton installs this filter on labels only. A
    // release outside the label's rectangle chooses nothing, so a press can be called off by
    // dragging away. A disabled button leaves the event to the label.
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
    // Each connection keeps its own copy of the guarded list, so a toggle after some button was
    // deleted is harmless. When the choice moves, both the old and the new button emit toggled,
    // and the last call sees the final state.
    for (QAbstractButton* b : buttons)
        QObject::connect(b, &QAbstractButton::toggled, b, [group] { updateTabStops(group); });
    updateTabStops(group);
}

void TieLabelToButton(QLabel* label, QAbstractButton* button) {
    label->setBuddy(button);
    button->setAccessibleName(QString(label->text()).remove(QLatin1Char('&')));
    // The label is the filter's parent and deletes it; the button may go earlier, which the
    // guarded pointer covers.
    label->installEventFilter(new LabelClicks(label, button));
}

void NameFromLabels(QWidget* window) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (buddy && buddy->accessibleName().isEmpty())
            buddy->setAccessibleName(QString(label->text()).remove(QLatin1Char('&')).trimmed());
    }
    // Runs after the labels, as the line edit copies the name its combo box may have received just
    // above. Names already set are kept.
    for (const QComboBox* combo : window->findChildren<QComboBox*>())
        if (QLineEdit* edit = combo->lineEdit(); edit && edit->accessibleName().isEmpty())
            edit->setAccessibleName(combo->accessibleName());
}

QString AccessLetter(const QString& text) {
    // Stops one short of the end, so a trailing "&" marks no letter. "A&&B&C" gives "c": the pair
    // at 1 is skipped whole, then the "&" at 4 marks C.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i; // "&&" is a shown ampersand
    }
    return {};
}

namespace {

// The widgets that take an access letter, in the window's order of creation.
struct Lettered {
    QWidget* widget;
    QString text;
    std::function<void(const QString&)> setText;
};

std::vector<Lettered> letteredWidgets(QWidget* window) {
    std::vector<Lettered> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // findChildren also returns the contents of child dialogs, which are windows of their own
        // with their own set of letters.
        if (w->window() != window)
            continue;
        // Rich text is left out because an inserted "&" could land inside a tag or start an
        // entity.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !qobject_cast<QToolButton*>(b)) {
            found.push_back({b, b->text(), [b](const QString& t) { b->setText(t); }});
        } else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() &&
                                                       l->textFormat() != Qt::RichText &&
                                                       !Qt::mightBeRichText(l->text())) {
            found.push_back({l, l->text(), [l](const QString& t) { l->setText(t); }});
        }
    }
    return found;
}

} // namespace

void AssignAccessLetters(QWidget* window) {
    std::vector<Lettered> widgets = letteredWidgets(window);
    std::set<QChar> taken;
    // Letters already given are collected from the whole window first, so a new one cannot clash
    // with one found further on.
    for (const Lettered& l : widgets)
        if (const QString letter = AccessLetter(l.text); !letter.isEmpty())
            taken.insert(letter[0]);
    for (Lettered& l : widgets) {
        // A text with only "&&" has no letter but is left alone too.
        if (!AccessLetter(l.text).isEmpty() || l.text.contains(QLatin1Char('&')))
            continue;
        auto freeAt = [&](qsizetype i) {
            const QChar c = l.text[i];
            return c.isLetter() && !taken.count(c.toLower());
        };
        // -1 means not found yet and also keeps both loops running. With "Save" and "Send", the
        // first becomes "&Save"; S is then taken and no other word starts in "Send", so the second
        // loop yields "S&end". A text with no free letter stays unchanged.
        qsizetype at = -1;
        for (qsizetype i = 0; i < l.text.size() && at < 0; ++i)
            if ((i == 0 || !l.text[i - 1].isLetterOrNumber()) && freeAt(i))
                at = i;
        for (qsizetype i = 0; i < l.text.size() && at < 0; ++i)
            if (freeAt(i))
                at = i;
        if (at < 0)
            continue;
        taken.insert(l.text[at].toLower());
        l.setText(QString(l.text).insert(at, QLatin1Char('&')));
    }
}

AccessLetterStyle::AccessLetterStyle(QStyle* base) : QProxyStyle(base) {}

int AccessLetterStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    // While Alt is held the base style still decides, so one that never underlines keeps to that.
    if (hint == SH_UnderlineShortcut)
        return altHeld_ ? QProxyStyle::styleHint(hint, option, widget, returnData) : 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AccessLetterStyle::polish(QApplication* app) {
    QProxyStyle::polish(app);
    app->installEventFilter(this);
}

void AccessLetterStyle::unpolish(QApplication* app) {
    app->removeEventFilter(this);
    QProxyStyle::unpolish(app);
}

bool AccessLetterStyle::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Only the first receiver of a key (the focused widget, or the active
        // window when nothing has the focus): a key passed on to a parent
        // would be counted twice.
        if (watched->isWidgetType() &&
            static_cast<QWidget*>(watched) == (QApplication::focusWidget()
                                                   ? QApplication::focusWidget()
                                                   : QApplication::activeWindow())) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Alt's own event is judged by press or release; any other key by its modifiers, which
            // also corrects the flag after a missed Alt event.
            if (key->key() == Qt::Key_Alt)
                setAltHeld(event->type() == QEvent::KeyPress);
            else
                setAltHeld(key->modifiers() & Qt::AltModifier);
        }
        break;
    // After Alt+Tab the release goes to another window, so the flag is cleared here.
    case QEvent::ApplicationDeactivate:
    case QEvent::WindowDeactivate:
        setAltHeld(false);
        break;
    default:
        break;
    }
    return QProxyStyle::eventFilter(watched, event);
}

void AccessLetterStyle::setAltHeld(bool held) {
    // Without this return each keystroke would repaint the window.
    if (held == altHeld_)
        return;
    altHeld_ = held;
    if (QWidget* window = QApplication::activeWindow())
        window->update();
    for (QWidget* w : QApplication::activeWindow()
                          ? QApplication::activeWindow()->findChildren<QWidget*>()
                          : QList<QWidget*>())
        w->update();
}

void UseAccessLetterStyle() {
    QStyle* current = QApplication::style();
    if (dynamic_cast<AccessLetterStyle*>(current))
        return;
    // A fresh base is created by name because setStyle may delete the style it replaces, which the
    // proxy would then still be using.
    QApplication::setStyle(new AccessLetterStyle(QStyleFactory::create(current->name())));
}

} // namespace quellary
