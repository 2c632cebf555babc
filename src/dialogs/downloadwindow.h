#pragma once
// What the two download windows share: the range (automatic or typed), the
// run's list, progress, log and status bar, Stop and the close box. The run
// itself lives in the core (DownloadRun); the window shows it and passes the
// user's commands on. frmDownload (the built-in forums) and frmDownload2 (the
// configured forums) differ only in how they load, in the "?" of the last
// number and in the forum drivers they use.

#include "archive/openarchive.h"
#include "config/prompter.h"
#include "download/downloadrun.h"

#include <QDialog>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTreeWidget;
class QTimer;
class QTreeWidgetItem;

namespace quellary {

class ElidedLabel;
class PaintPacer;

class DownloadWindow : public QDialog, private DownloadView {
    Q_OBJECT
public:
    ~DownloadWindow() override;

    // The window's public procedures.
    void Log(const QString& txtString) override;
    void Bar(const QString& txtToDisplay) override;
    void Printstatus(const QString& lvStatus, qint32 msgnum);
    bool msgExist(qint32 msgnum);
    qint32 GetFirst();

    DownloadRun* run() const { return run_.get(); }
    bool closeRequested() const { return closeRequested_; }

    // The icon of a row (its index in the window's image list), for tests.
    static int rowIcon(const QTreeWidgetItem* item);

protected:
    // The controls and the run on the main window's open archive, of which the
    // window keeps its own copy; the subclass loads them for its forum.
    DownloadWindow(OpenArchive archive, const QString& designCaption,
                   std::unique_ptr<ForumDriver> driver, QWidget* parent);

    // The close box and Escape: refused while working, see queryUnload().
    void reject() override;
    // Every close stores the window's size for the next one.
    void done(int result) override;
    // Escape closes an idle window only: while working, a stray key must not
    // stop the run (Stop and the close box do).
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Load for a forum the window knows: the caption, the range from the
    // archive's last number, the automatic range chosen.
    void loadForForum(const QString& caption);
    // Load for an archive whose forum is not known: nothing can be downloaded.
    void loadWithoutForum();

    // The driver of a forum by its source key; nothing for a key the window
    // does not serve.
    virtual std::unique_ptr<ForumDriver> driverFor(const QString& sourceKey) const = 0;
    // The icon of the box that says there is no forum to download from.
    virtual PromptIcon noForumIcon() const = 0;
    // The "?" beside the last number.
    virtual void cmdGetLastClick() = 0;
    // Makes `driver` the run's; false for none or while working.
    bool useDriver(std::unique_ptr<ForumDriver> driver);
    void setLastNumberText(qint32 n);

    // The archive the window was opened on and its forum, held for the
    // window's whole life: whatever the main window opens meanwhile, the run
    // writes into this one. Declared before the run, so the run goes first.
    const OpenArchive archive_;
    std::unique_ptr<DownloadRun> run_;

private:
    // DownloadView
    void setCounters(const QString& text) override;
    void clearLog() override;
    void setHint(const QString& text) override;
    void setProgress(int percent) override;
    void setBusyPointer(bool busy) override;
    void setWorking(bool working) override;
    void clearRows() override;
    void addRow(const QString& position, const QString& kod) override;
    void setRowIcon(int icon) override;
    void setRowStatus(const QString& text) override;
    void setRowFields(const QString& kod, const QString& author, const QString& subject,
                      const QString& date) override;
    void setRowColumn(const QString& column, const QString& text) override;
    void markRow(const QString& status) override;
    void rowNotStored(qint32 n) override;
    void runEnded(bool stopped) override;
    void showAutomaticLast(qint32 last) override;
    void setWaiting(int seconds, WaitReason reason) override;
    // Beside the percentage in the progress bar.
    void setRate(const RunRate& rate) override;

    void buildControls();
    void restoreSize();
    void chkAutoClick();
    void chkManualClick();
    // The fixed colours (the range boxes', the hint's, the log's) for the palette.
    void applyColours();
    void applyRangeLook();
    // "повторить неудачные (N)" with N from the archive's ledger; off when
    // there is nothing to try again (then the automatic range is chosen).
    void refreshRetryOption();
    void cmdGetFirstClick();
    void cmdDownloadClick();
    void cmdCancelDLClick();
    // Form_QueryUnload: asks the run to stop; false while a run or a request
    // for the newest number is in progress (the close is refused then).
    bool queryUnload();
    // A run or a request for the newest number is in progress: "Загрузить" is off.
    bool working() const;
    bool closeRequested_ = false;
    // The range boxes' background: tinted as first shown, open for a typed
    // range, closed (the button colour) for the automatic one.
    enum class RangeLook { Tinted, Open, Closed };
    RangeLook rangeLook_ = RangeLook::Tinted;
    bool busyPointer_ = false;
    PaintPacer* pacer_ = nullptr;
    // The log box takes its new lines together, a few times a second: laying
    // out each line as it comes costs more than the message it tells of.
    void showHeldLog();
    QString heldLog_;
    QTimer* heldTimer_ = nullptr;
    // So does the list its new rows: the tree lays out all its rows again
    // for every insertion. Held rows are filled in as shown ones are; they
    // are the window's until shown.
    void showHeldRows();
    std::vector<QTreeWidgetItem*> heldRows_; // oldest first
    // The status bar's two texts: the first change after a pause is shown at
    // once, later ones when the interval is over.
    QString heldBar_, heldCounters_;
    bool barHeld_ = false, countersHeld_ = false;
    void showCounters(const QString& text);
    // Whether a status text given now waits for the interval (true), or is
    // to be shown at once; during a run, showing one starts the interval.
    bool holdStatusText();
    // What is held, shown at once (the run is idle, waits, or a row is to
    // be brought into view).
    void showHeld();
    // While the run waits: the hint it showed before, given back afterwards.
    bool waitShown_ = false;
    QString hintBeforeWait_;

    QGroupBox* frame1_ = nullptr;
    QRadioButton* chkManual_ = nullptr;
    QRadioButton* chkAuto_ = nullptr;
    QRadioButton* chkRetry_ = nullptr;
    QLabel* label1_ = nullptr;
    QLineEdit* txtBegin_ = nullptr;
    QLineEdit* txtEnd_ = nullptr;
    QPushButton* cmdGetFirst_ = nullptr;
    QPushButton* cmdGetLast_ = nullptr;
    QPushButton* cmdDownload_ = nullptr;
    QPushButton* cmdCancelDL_ = nullptr;
    QLineEdit* txtHint_ = nullptr;
    QTreeWidget* lvDownload_ = nullptr;
    QTreeWidgetItem* curItem_ = nullptr;
    QProgressBar* dlProgress_ = nullptr;
    QPlainTextEdit* txtLog_ = nullptr;
    QStatusBar* dlBar_ = nullptr;
    ElidedLabel* panel1_ = nullptr;
    ElidedLabel* panel2_ = nullptr;
};

} // namespace quellary
