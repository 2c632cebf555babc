#pragma once
// The one way the program asks the user something or tells them something:
// message boxes, OK/Cancel questions and input boxes. The window layer installs
// a widget-backed prompter; tests install a scripted one.

#include <QString>

namespace quellary {

enum class PromptIcon { None, Information, Question, Exclamation, Stop };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box with an OK button only. An empty title means the application's title.
    virtual void message(const QString& text, PromptIcon icon = PromptIcon::None,
                         const QString& title = {}) = 0;
    // A message box with OK and Cancel; true when the user chose OK.
    virtual bool question(const QString& text, const QString& title,
                          PromptIcon icon = PromptIcon::Question) = 0;
    // An input box; cancelling gives the empty text.
    virtual QString input(const QString& prompt, const QString& title,
                          const QString& defaultText = {}) = 0;
};

// The installed prompter. Before any is installed, a fallback that writes
// messages to standard error and answers Cancel / empty text.
Prompter& prompter();

// Installs `p` (not owned); nullptr restores the fallback.
void setPrompter(Prompter* p);

} // namespace quellary
