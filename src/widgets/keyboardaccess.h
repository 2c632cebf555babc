#pragma once
// Keyboard and assistive-technology glue shared by the windows.

#include <QList>
#include <QProxyStyle>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace quellary {

// Tab reaches a group of option buttons at its checked button, as the
// arrow keys move within it (checking the button they reach); with none
// checked, Tab stops at each.
void TabToCheckedButton(const QList<QAbstractButton*>& group);

// A button without a caption of its own whose text is a label beside it:
// the label names it for assistive technology, its access letter and a
// click on it choose the button.
void TieLabelToButton(QLabel* label, QAbstractButton* button);

// Names for assistive technology from the labels: a widget a label is the
// buddy of takes the label's text as its name (a list's current item is no
// name), and an editable combo box's line edit the combo box's name.
void NameFromLabels(QWidget* window);

// Gives the window's buttons and the labels that have a buddy an access
// letter (Alt+letter) from their own text, no two alike: the first letter of
// a word where one is free, else any free letter. Letters already given stay;
// run it again after a text has been replaced.
void AssignAccessLetters(QWidget* window);

// The access letter of a text ("&Отмена" gives "о"), empty without one.
QString AccessLetter(const QString& text);

// A style that underlines access letters only while Alt is held, so that
// captions look the same as without them. Follows the style it is given.
class AccessLetterStyle : public QProxyStyle {
public:
    explicit AccessLetterStyle(QStyle* base = nullptr);
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void polish(QApplication* app) override;
    void unpolish(QApplication* app) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setAltHeld(bool held);
    bool altHeld_ = false;
};

// Puts the application's style (whatever -style or the desktop chose) under
// an AccessLetterStyle.
void UseAccessLetterStyle();

} // namespace quellary
