#pragma once
// Keyboard and assistive-technology glue shared by the windows.

#include <QList>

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

} // namespace quellary
