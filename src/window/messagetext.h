#pragma once
// The message text box with room for very long texts: laying out a text of a
// million lines takes the text box seconds, so a long text is shown in part at
// once, with a line under the box that says how much is left and a button that
// shows the whole.

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quellary {

// The length of the part of `text` shown at once: all of it up to `limit`
// characters; else cut after the last line break within the limit when that
// keeps at least half of it, else at the limit; never between the two halves
// of a surrogate pair.
qsizetype FirstPartLength(const QString& text, qsizetype limit);

class MessageText : public QWidget {
    Q_OBJECT
public:
    // Texts longer than this many characters are shown in part at first.
    static constexpr qsizetype ShownAtOnce = qsizetype(1) << 20;

    explicit MessageText(QWidget* parent = nullptr);

    // The text box itself (`Текст`).
    QPlainTextEdit* textBox() const { return text_; }

    // Shows `text`, the first part of it when it is long.
    void setText(const QString& text);
    void clear();
    // Shows the whole of the text (the busy pointer meanwhile).
    void showWhole();
    // True while only a part of the text is shown.
    bool partShown() const { return shown_ < full_.size(); }

private:
    QPlainTextEdit* text_ = nullptr;
    QWidget* restBar_ = nullptr;
    QLabel* restLabel_ = nullptr;
    QPushButton* showAll_ = nullptr;
    QString full_;
    qsizetype shown_ = 0;
};

} // namespace quellary
