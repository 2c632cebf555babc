#pragma once
// Drives the program's real main window for the benchmarks: VTRExplorer shown on
// the offscreen platform with its own program folder and settings, its
// commands given the way a user gives them (the open-archive dialog's OK, the
// toolbar's buttons), and each command timed from the click until the window
// is idle again: nothing left to paint, no event waiting.
//
// The QApplication must exist before a WindowBench is made; QT_QPA_PLATFORM
// should be "offscreen" (the benchmarks set it unless told otherwise).

#include "config/prompter.h"
#include "config/viewsettings.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QWidget;

namespace quellary {
class VTRExplorer;
}

namespace quellary::bench {

// The resident memory of this process (VmRSS) and its peak (VmHWM), in bytes.
qint64 ResidentBytes();
qint64 PeakResidentBytes();

// The median and the minimum of a set of timings (or of any figures).
double Median(std::vector<double> values);
double Minimum(const std::vector<double>& values);
const char* Verdict(bool met); // "met" or "NOT met"

// A window benchmark's main(): the offscreen platform unless another is asked
// for, the window's settings in the test locations, and `runOne` for each
// message count on the command line (`defaults` without one) with BENCH_RUNS
// runs, at least 5. Returns the largest of what `runOne` returned.
int WindowBenchMain(int argc, char** argv, const QStringList& defaults,
                    const std::function<int(qint64 messages, int runs)>& runOne);

// What the open-archive dialog is given before its OK is clicked.
struct OpenChoices {
    QString archive;      // picked with "Другой"
    int days = 30;        // WholeArchiveDays: "Весь архив"
    bool byThread = true; // the trees to build
    bool byDate = true;
    bool byAuthor = true;
    QString format = FormatSubjectAuthorDate;
    ThreadOpening opening = ThreadOpening::Recent;
};

// Answers the window's questions without a box: messages are kept (and
// printed to standard error), questions get `questionAnswer`, input boxes
// `inputAnswer`.
class BenchPrompter : public Prompter {
public:
    void message(const QString& text, PromptIcon icon, const QString& title) override;
    bool question(const QString& text, const QString& title, PromptIcon icon) override;
    QString input(const QString& prompt, const QString& title, const QString& defaultText) override;

    QStringList messages;
    bool questionAnswer = true;
    QString inputAnswer;
};

class WindowBench {
public:
    WindowBench();
    ~WindowBench();
    WindowBench(const WindowBench&) = delete;
    WindowBench& operator=(const WindowBench&) = delete;

    VTRExplorer& window() { return *window_; }
    BenchPrompter& prompter() { return prompter_; }
    // The program folder the window uses (QUELLARY_HOME): an empty temporary
    // folder, with the settings file (QUELLARY_SETTINGS) in it.
    QString programFolder() const { return home_.path(); }

    // Opens the archive through the open-archive dialog: the window's first
    // activation offers it the first time, the "Архив" button afterwards.
    // Returns the seconds from the click of OK until the window is idle with
    // the tree built; negative when the window did not get there.
    double openArchive(const OpenChoices& choices);
    // Clicks the toolbar button with `caption` ("Обновить", ...) and returns
    // the seconds until the window is idle again.
    double clickToolbar(const QString& caption);
    double refresh() { return clickToolbar(QStringLiteral("Обновить")); }

    // Runs the event loop until two passes of it in a row paint nothing;
    // returns the moment the first of them began, in nanoseconds of the
    // driver's clock (started when it was made).
    qint64 waitIdle();
    qint64 now() const { return clock_.nsecsElapsed(); }

    // Paints of the window's progress bar, and of all the window's widgets,
    // since the last command's click.
    int progressPaints() const { return progressPaints_; }
    int windowPaints() const { return windowPaints_; }

private:
    class PaintCounter;
    friend class PaintCounter;

    QElapsedTimer clock_;
    QTemporaryDir home_;
    BenchPrompter prompter_;
    std::unique_ptr<PaintCounter> counter_;
    std::unique_ptr<VTRExplorer> window_;
    QWidget* progressBar_ = nullptr;
    bool shown_ = false;
    int progressPaints_ = 0;
    int windowPaints_ = 0;
};

} // namespace quellary::bench
