/*
 * Opens archives and clicks toolbar buttons in a real VTRExplorer window by synthetic mouse
 * clicks, and times each command with one clock. An application-wide event filter counts the
 * window's paints; waitIdle uses those counts to decide when the window has settled, and its
 * result minus the click time is the figure returned. openArchive starts a polling timer before it
 * triggers the modal dialog, because the dialog can only be answered from inside its own event
 * loop. Environment variables, prompter and paint filter are in place before the window is built,
 * and the window is destroyed before the filter and prompter are withdrawn.
 */
#include "windowbench.h"

#include "archive/archive.h"
#include "archive/pagecache.h"
#include "dialogs/frmopen.h"
#include "window/vtrexplorer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

namespace quellary::bench {

namespace {

// The kernel writes such a line as a name, blanks, a number and "kB": with "VmRSS:" cut off and
// the rest trimmed, "2048 kB" yields 2048, times 1024 gives 2097152 bytes. An unreadable file or
// absent field gives 0.
qint64 statusField(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// "Другой" in the open-archive dialog picks this file.
class FixedPicker : public FilePicker {
public:
    explicit FixedPicker(QString path) : path_(std::move(path)) {}
    QString openFile(QWidget*, const QString&, const QString&, const QString&) override {
        return path_;
    }
    QString saveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }

private:
    QString path_;
};

// Looks the child up by object name at any depth. The result may be null, so callers test it or
// pass it to setChecked, which accepts null.
template <class T> T* child(QWidget& parent, const char* name) {
    T* c = parent.findChild<T*>(QString::fromUtf8(name));
    if (!c)
        std::fprintf(stderr, "windowbench: no %s in %s\n", name, qPrintable(parent.objectName()));
    return c;
}

// Checks a check box or radio button the way a click does, when it is not.
void setChecked(QAbstractButton* b, bool on) {
    // A click toggles a check box, so one already in the wanted state must be left alone. A radio
    // button cannot be clicked off, hence callers ask only for true there.
    if (b && b->isChecked() != on)
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
}

bool working(VTRExplorer::ActivationState s) {
    using S = VTRExplorer::ActivationState;
    return s == S::FirstActivation || s == S::Queued || s == S::Running || s == S::RunAgain ||
           s == S::UnderModalWindow;
}

// The offscreen platform warns of every window whose size hints change: the
// dialog does so at every showing.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

qint64 ResidentBytes() {
    return statusField("VmRSS:");
}

qint64 PeakResidentBytes() {
    return statusField("VmHWM:");
}

// Takes a copy, so sorting leaves the caller's order intact. For 4, 1, 3, 2 the two middle values
// of the sorted list are 2 and 3, giving 2.5; an empty set gives 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT met";
}

void BenchPrompter::message(const QString& text, PromptIcon, const QString&) {
    messages << text;
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
}

bool BenchPrompter::question(const QString& text, const QString&, PromptIcon) {
    messages << text;
    return questionAnswer;
}

QString BenchPrompter::input(const QString&, const QString&, const QString&) {
    return inputAnswer;
}

// Counts the paints of the window's widgets, and of its progress bar apart.
class WindowBench::PaintCounter : public QObject {
public:
    explicit PaintCounter(WindowBench& bench) : bench_(bench) {}
    bool eventFilter(QObject* target, QEvent* event) override {
        // The widget test makes the cast below valid, since objects that are not widgets, such as
        // a QWindow, can receive paint events too.
        if (event->type() == QEvent::Paint && target->isWidgetType()) {
            auto* w = static_cast<QWidget*>(target);
            // window_ is still null while VTRExplorer is being constructed. A dialog is its own
            // window(), so its paints are not counted.
            if (bench_.window_ && w->window() == bench_.window_.get()) {
                ++bench_.windowPaints_;
                ++passPaints;
                if (w == bench_.progressBar_)
                    ++bench_.progressPaints_;
            }
        }
        // False lets every event go on to its target; the filter only observes.
        return false;
    }
    int passPaints = 0;

private:
    WindowBench& bench_;
};

WindowBench::WindowBench() {
    clock_.start();
    // Installed once per process: a second installation would hand back quietHandler itself as the
    // previous handler, and it would then call itself without end.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(quietHandler);
    qputenv("QUELLARY_HOME", home_.path().toLocal8Bit());
    qputenv("QUELLARY_SETTINGS", home_.filePath(QStringLiteral("Quellary.ini")).toLocal8Bit());
    setPrompter(&prompter_);
    counter_ = std::make_unique<PaintCounter>(*this);
    QCoreApplication::instance()->installEventFilter(counter_.get());
    window_ = std::make_unique<VTRExplorer>();
    progressBar_ = window_->findChild<QProgressBar*>(QStringLiteral("Progress"));
    window_->resize(1000, 750);
}

WindowBench::~WindowBench() {
    window_.reset();
    QCoreApplication::instance()->removeEventFilter(counter_.get());
    setPrompter(nullptr);
}

qint64 WindowBench::waitIdle() {
    // A posted event of the lowest priority comes after everything posted
    // before it (the window's requests to paint among them); a pass ends when
    // it arrives, and the timers due meanwhile have run.
    class Probe : public QObject {
    public:
        bool arrived = false;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            arrived = true;
            return true;
        }
    } probe;
    int empty = 0;
    qint64 idleSince = now();
    while (empty < 2) {
        const qint64 passStart = now();
        counter_->passPaints = 0;
        probe.arrived = false;
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::User), Qt::LowEventPriority - 1);
        while (!probe.arrived)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Suppose passes begin at 0, 40 and 45 ms and only the first paints: the result is 40 ms,
        // so the confirming pass adds nothing to the timing. A paint in the third pass would
        // discard the 40 and start the search again.
        if (counter_->passPaints == 0) {
            if (empty++ == 0)
                idleSince = passStart;
        } else {
            empty = 0;
        }
    }
    return idleSince;
}

double WindowBench::openArchive(const OpenChoices& c) {
    progressPaints_ = windowPaints_ = 0;
    bool clicked = false;
    qint64 start = 0;
    FixedPicker picker(c.archive);
    // The dialog runs its own event loop: the answer is given from a poll
    // that finds it shown.
    auto* poll = new QTimer(window_.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        // A QPointer, because the click on OK may end in the dialog's deletion; it then reads as
        // null in the check after the click.
        QPointer<frmOpen> dialog = qobject_cast<frmOpen*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before any click, since a click can run a nested event loop in which another
        // tick would answer the dialog a second time.
        poll->stop();
        poll->deleteLater();
        dialog->setFilePicker(&picker);
        if (auto* other = child<QPushButton>(*dialog, "Комманда1"))
            QTest::mouseClick(other, Qt::LeftButton);
        if (auto* days = child<QComboBox>(*dialog, "cmbDays")) {
            const QString text =
                c.days == WholeArchiveDays ? QStringLiteral("Весь архив") : QString::number(c.days);
            days->setCurrentIndex(days->findText(text));
            // Sets the text as well, because findText gives -1 for a number of days that is not in
            // the list; an editable box then still receives it.
            days->setEditText(text);
        }
        setChecked(child<QCheckBox>(*dialog, "chkThread"), c.byThread);
        setChecked(child<QCheckBox>(*dialog, "chkDate"), c.byDate);
        setChecked(child<QCheckBox>(*dialog, "chkAuthor"), c.byAuthor);
        if (auto* format = child<QComboBox>(*dialog, "cmbFormat"))
            format->setCurrentIndex(format->findText(c.format));
        setChecked(child<QRadioButton>(*dialog, c.opening == ThreadOpening::All      ? "chkAll"
                                                : c.opening == ThreadOpening::Recent ? "chkNew"
                                                                                     : "chkNo"),
                   true);
        QPushButton* ok = child<QPushButton>(*dialog, "OKButton");
        // Counters and start time are set last, so that filling in the dialog is not part of the
        // measurement.
        progressPaints_ = windowPaints_ = 0;
        clicked = true;
        start = now();
        if (ok)
            QTest::mouseClick(ok, Qt::LeftButton);
        // A dialog still open after the click would keep its event loop running, so it is
        // dismissed to let control return.
        if (dialog && dialog->isVisible())
            dialog->reject();
    });
    poll->start(5);

    QElapsedTimer limit;
    limit.start();
    if (!shown_) {
        shown_ = true;
        window_->show();
        window_->activateWindow();
    } else if (auto* archive = child<QToolButton>(*window_, "Архив")) {
        QTest::mouseClick(archive, Qt::LeftButton);
    }
    QTimer tick; // wakes the wait below while nothing else happens
    tick.start(20);
    // Waits for two things: the dialog answered, and the activation out of its pending and running
    // states. The limit of 600000 ms is ten minutes, checked between event passes.
    while ((!clicked || working(window_->activationState())) && limit.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    tick.stop();
    if (!clicked) {
        // The timer's callback refers to local variables of this function, so it must not outlive
        // the call.
        delete poll;
        std::fprintf(stderr, "windowbench: the open-archive dialog did not come\n");
        return -1;
    }
    const qint64 idle = waitIdle();
    return (idle - start) / 1e9;
}

double WindowBench::clickToolbar(const QString& caption) {
    // The caption is matched against the button's object name, not its visible text.
    QToolButton* button = window_->findChild<QToolButton*>(caption);
    if (!button) {
        std::fprintf(stderr, "windowbench: no toolbar button %s\n", qPrintable(caption));
        return -1;
    }
    progressPaints_ = windowPaints_ = 0;
    const qint64 start = now();
    QTest::mouseClick(button, Qt::LeftButton);
    const qint64 idle = waitIdle();
    return (idle - start) / 1e9;
}

int WindowBenchMain(int argc, char** argv, const QStringList& defaults,
                    const std::function<int(qint64 messages, int runs)>& runOne) {
    // Must precede the QApplication, which picks its platform plugin when constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does.
    ReserveArchivePageCache();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        args = defaults;
    // An unset or non-numeric BENCH_RUNS reads as 0 and becomes 5; 12 stays 12.
    const int runs = std::max(5, qEnvironmentVariableIntValue("BENCH_RUNS"));
    int rc = 0;
    // Every count is run even after one returns non-zero. The result starts at 0, so a negative
    // return does not show in it.
    for (const QString& n : args)
        rc = std::max(rc, runOne(n.toLongLong(), runs));
    return rc;
}

} // namespace quellary::bench
