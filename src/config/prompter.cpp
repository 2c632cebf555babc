#include "config/prompter.h"

#include <cstdio>

namespace quellary {

namespace {

// Used until the window layer installs its prompter: tells on standard error
// and declines every question.
class StderrPrompter : public Prompter {
public:
    void message(const QString& text, PromptIcon, const QString&) override {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    bool question(const QString& text, const QString&, PromptIcon) override {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return false;
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
};

StderrPrompter fallbackPrompter;
Prompter* installed = nullptr;

} // namespace

Prompter& prompter() {
    return installed ? *installed : fallbackPrompter;
}

void setPrompter(Prompter* p) {
    installed = p;
}

} // namespace quellary
