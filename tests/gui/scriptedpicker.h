#pragma once
// A file dialog that answers from a script and records what it was asked.

#include "dialogs/frmopen.h"

#include <deque>

namespace quellary::test {

struct ScriptedPicker : FilePicker {
    std::deque<QString> answers;
    QString title, folder, filter;
    int asked = 0;
    QString openFile(QWidget*, const QString& t, const QString& d, const QString& f) override {
        ++asked;
        title = t, folder = d, filter = f;
        if (answers.empty())
            return {};
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace quellary::test
