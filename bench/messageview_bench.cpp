// Showing a very long message: one message of N lines (default 1,000,000) in
// a real main window (offscreen widgets). Measures the text box's own
// setPlainText of the whole text, as every message was shown before, and the
// window showing the same message when its node is selected (the first part at
// once, the rest on request).
//   quellary-bench-messageview [N]
// Prints the medians of 5 runs, each beside its target and whether it is met.

#include "archive/archive.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "config/settings.h"
#include "window/messagetext.h"
#include "window/vtrexplorer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quellary;

namespace {

double medianSeconds(const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        prepare();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        work();
        QApplication::processEvents(); // the text box lays out and paints
        runs.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("QUELLARY_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;

    QString text;
    text.reserve(qsizetype(lines) * 40);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("Строка %1 очень длинного сообщения\n").arg(i, 7);
    const QString path = home.filePath(QStringLiteral("vtr.mdb"));
    Archive::create(path);
    MessageRecord r;
    r.number = 1;
    r.subject = QStringLiteral("Простыня");
    r.date = QStringLiteral("2003-03-10 09:00:00");
    r.author = QStringLiteral("Иван");
    r.text = text;
    Archive::open(path)->addRecords({r});

    // Opened as the archive named at start: no open-archive dialog.
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("Весь архив"));
    VTRExplorer w;
    w.setStartArchive(path);
    w.resize(900, 700);
    w.show();
    w.Activate();
    if (!w.state.archive.isOpen())
        return 1;
    QPlainTextEdit* box = w.messageText()->textBox();
    TreeNode* message = w.treeModel()->find(QStringLiteral("C0000001"));
    TreeNode* category = w.treeModel()->find(QStringLiteral("Цепочка"));

    const double whole = medianSeconds([&] { box->clear(); }, [&] { box->setPlainText(text); });
    const double shown = medianSeconds([&] { w.treeView()->selectNode(category); },
                                       [&] { w.treeView()->selectNode(message); });
    const double showAll = medianSeconds(
        [&] {
            w.treeView()->selectNode(category);
            w.treeView()->selectNode(message);
        },
        [&] { w.messageText()->showWhole(); });

    std::printf("message of %d lines, %lld characters\n", lines,
                static_cast<long long>(text.size()));
    std::printf("  setPlainText of the whole text (before): %.3f s\n", whole);
    std::printf("  selecting the message (first part at once, read from the archive): %.3f s   "
                "target <= 0.5 s: %s\n",
                shown, verdict(shown <= 0.5));
    std::printf("  ratio to the whole text's setPlainText: %.3f   target <= 0.2: %s\n",
                shown / whole, verdict(shown / whole <= 0.2));
    std::printf("  \"Показать всё\" afterwards: %.3f s (the text box's own time for the whole)\n",
                showAll);
    return 0;
}
