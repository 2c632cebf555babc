#pragma once
// Controls that the open-archive dialog and the options dialog both show:
// which trees to build and how threads open, with their captions and names.

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QWidget;

namespace quellary {

// A plain-text label with an object name.
QLabel* MakeLabel(const QString& name, const QString& text, QWidget* parent);

template <class W> W* Named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// "Строить дерево": "По цепочкам" (ticked), "По датам", "По авторам".
struct TreeChoice {
    QGroupBox* frame = nullptr;
    QCheckBox* chkThread = nullptr;
    QCheckBox* chkDate = nullptr;
    QCheckBox* chkAuthor = nullptr;

    // Ticks the boxes as the user's settings say: "BuildTreeByThread" (1 when
    // missing), "BuildTreeByDate" and "BuildTreeByAuthor" (0 when missing).
    // Only 0 and 1 are states of a box; any other value leaves it as it is.
    void load() const;
};
TreeChoice MakeTreeChoice(const QString& frameName, QWidget* parent);

// "Цепочки": "Раскрывать все", "Раскрывать только обновившиеся", "Не
// раскрывать" (chosen).
struct ThreadsChoice {
    QGroupBox* frame = nullptr;
    QRadioButton* chkAll = nullptr;
    QRadioButton* chkNew = nullptr;
    QRadioButton* chkNo = nullptr;

    // The stored word "All", "New" or "No" chooses its option; any other
    // text changes nothing.
    void choose(const QString& word) const;
    // The word of the chosen option; empty when none is chosen.
    QString chosenWord() const;
};
ThreadsChoice MakeThreadsChoice(const QString& frameName, QWidget* parent);

} // namespace quellary
