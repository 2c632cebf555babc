#pragma once
// The prompter of the running program: message boxes and input boxes owned by
// the active window. Outside text is always shown as plain text.

#include "config/prompter.h"

class QWidget;

namespace quellary {

class WidgetPrompter : public Prompter {
public:
    void message(const QString& text, PromptIcon icon, const QString& title) override;
    bool question(const QString& text, const QString& title, PromptIcon icon) override;
    QString input(const QString& prompt, const QString& title, const QString& def) override;
};

} // namespace quellary
