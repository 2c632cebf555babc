/*
 * Answers the Prompter calls with modal Qt boxes, each run to its end before the call returns. An
 * empty title is replaced by the application's name, and the window active at the moment of the
 * call becomes the parent.
 */
#include "widgets/widgetprompter.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace quellary {

namespace {

QMessageBox::Icon toIcon(PromptIcon icon) {
    switch (icon) {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::Exclamation:
        return QMessageBox::Warning;
    case PromptIcon::Stop:
        return QMessageBox::Critical;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString titleOrApp(const QString& title) {
    return title.isEmpty() ? QApplication::applicationName() : title;
}

} // namespace

void WidgetPrompter::message(const QString& text, PromptIcon icon, const QString& title) {
    QMessageBox box(toIcon(icon), titleOrApp(title), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Without this Qt guesses the format, and text that looks like HTML would be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool WidgetPrompter::question(const QString& text, const QString& title, PromptIcon icon) {
    QMessageBox box(toIcon(icon), titleOrApp(title), text, QMessageBox::Ok | QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // Escape counts as Cancel here, so just the OK button gives true.
    return box.exec() == QMessageBox::Ok;
}

QString WidgetPrompter::input(const QString& prompt, const QString& title, const QString& def) {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), titleOrApp(title),
                                               prompt, QLineEdit::Normal, def, &ok);
    // Cancel gives a null string whatever was typed, so a caller that tests for empty text stops
    // in both cases.
    return ok ? text : QString();
}

} // namespace quellary
