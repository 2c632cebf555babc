/*
 * Lets a test decide what the user picks without opening a window: it queues paths, the code under
 * test asks for one, and the test then checks the counters and recorded arguments. Opening, saving
 * and choosing a folder have separate queues. A used-up queue answers with an empty string.
 */
#pragma once
// File dialogs that answer from a script and record what they were asked.

#include "dialogs/frmopen.h"

#include <deque>

namespace quellary::test {

struct ScriptedPicker : FilePicker {
    std::deque<QString> answers;
    QString title, folder, filter;
    int asked = 0;
    QString openFile(QWidget*, const QString& t, const QString& d, const QString& f) override {
        ++asked;
        // Overwritten by each call, so only the latest request can be checked; the counter covers
        // them all.
        title = t, folder = d, filter = f;
        if (answers.empty())
            return {};
        QString a = answers.front();
        answers.pop_front();
        return a;
    }

    std::deque<QString> saveAnswers;
    QString saveTitle, proposed, saveFilter;
    int saveAsked = 0;
    QString saveFile(QWidget*, const QString& t, const QString& p, const QString& f) override {
        ++saveAsked;
        saveTitle = t, proposed = p, saveFilter = f;
        return next(saveAnswers);
    }

    std::deque<QString> folderAnswers;
    QString folderStart;
    int folderAsked = 0;
    QString chooseFolder(QWidget*, const QString&, const QString& start) override {
        ++folderAsked;
        folderStart = start;
        return next(folderAnswers);
    }

private:
    // Takes the queue by reference because each answer is used once.
    static QString next(std::deque<QString>& script) {
        if (script.empty())
            return {};
        QString a = script.front();
        script.pop_front();
        return a;
    }
};

} // namespace quellary::test
