/*
 * Shows a text at once when it is short, and otherwise its first part with a bar telling what is
 * left. setText keeps the whole in full_ and the length on display in shown_; partShown compares
 * the two and decides whether the bar is needed. showWhole later replaces the part with full_ and
 * makes both lengths equal.
 */
#include "window/messagetext.h"

#include "widgets/busyscope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quellary {

qsizetype FirstPartLength(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text.size();
    // With a limit of 10, a line break at index 6 gives a length of 7, while one at index 3 is too
    // early and the cut falls at 10. No break gives -1, which also fails the test.
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), limit - 1);
    if (lineEnd >= limit / 2)
        return lineEnd + 1;
    qsizetype cut = limit;
    // Reading text[cut] is within bounds, because the text is longer than the limit here.
    if (cut > 0 && text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate())
        --cut;
    return cut;
}

MessageText::MessageText(QWidget* parent) : QWidget(parent) {
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("Текст"));
    text_->setReadOnly(true);

    restBar_ = new QWidget(this);
    restBar_->setObjectName(QStringLiteral("picTextRest"));
    restLabel_ = new QLabel(restBar_);
    restLabel_->setObjectName(QStringLiteral("lblTextRest"));
    restLabel_->setTextFormat(Qt::PlainText);
    restLabel_->setWordWrap(true);
    showAll_ = new QPushButton(QStringLiteral("Показать всё"), restBar_);
    showAll_->setObjectName(QStringLiteral("cmdShowAll"));
    // Keeps Enter in a dialog from pressing this button.
    showAll_->setAutoDefault(false);
    connect(showAll_, &QPushButton::clicked, this, &MessageText::showWhole);
    auto* bar = new QHBoxLayout(restBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(restLabel_, 1);
    bar->addWidget(showAll_);
    restBar_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(text_, 1);
    layout->addWidget(restBar_);
}

void MessageText::setText(const QString& text) {
    full_ = text;
    shown_ = FirstPartLength(full_, ShownAtOnce);
    if (!partShown()) {
        restBar_->hide();
        text_->setPlainText(full_);
        return;
    }
    text_->setPlainText(full_.left(shown_));
    const QLocale locale;
    const QStringView rest = QStringView(full_).mid(shown_);
    // A last line without a line break counts too: "a\nb" and "a\nb\n" both give 2.
    const qsizetype restLines = rest.count(QLatin1Char('\n')) + (rest.endsWith(u'\n') ? 0 : 1);
    restLabel_->setText(QStringLiteral("Показано начало: символов %1 из %2. Осталось "
                                       "символов: %3, строк: %4.")
                            .arg(locale.toString(qint64(shown_)),
                                 locale.toString(qint64(full_.size())),
                                 locale.toString(qint64(full_.size() - shown_)),
                                 locale.toString(qint64(restLines))));
    restBar_->show();
}

void MessageText::clear() {
    full_.clear();
    shown_ = 0;
    restBar_->hide();
    text_->clear();
}

void MessageText::showWhole() {
    if (!partShown())
        return;
    restBar_->hide();
    BusyScope busy(window());
    // The lines the reader was looking at stay in view: the scroll bar of a
    // plain text box counts lines, and the part shown is the whole's start.
    const int firstLine = text_->verticalScrollBar()->value();
    // Replacing the text sends the box back to its top, so the line was read before this and is
    // set again after it.
    text_->setPlainText(full_);
    shown_ = full_.size();
    text_->verticalScrollBar()->setValue(firstLine);
}

} // namespace quellary
