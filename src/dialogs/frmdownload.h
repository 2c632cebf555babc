#pragma once
// The download window of the built-in forums: the range (automatic or typed),
// the run's list, progress, log and status bar. The run itself lives in the
// core (DownloadRun); this window shows it and passes the user's commands on.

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
class QTreeWidgetItem;

namespace quellary {

struct ExplorerState;
class ElidedLabel;
class PaintPacer;

class frmDownload : public QDialog, private DownloadView {
    Q_OBJECT
public:
    // Form_Load: reads the main window's archive and forum (`state` must
    // outlive the window).
    explicit frmDownload(ExplorerState& state, QWidget* parent = nullptr);
    ~frmDownload() override;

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
    // The close box and Escape: refused while working, see queryUnload().
    void reject() override;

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
    void markRow(const QString& status) override;
    void runEnded(bool stopped) override;

    void buildControls();
    void chkAutoClick();
    void chkManualClick();
    void cmdGetFirstClick();
    void cmdGetLastClick();
    void cmdDownloadClick();
    void cmdCancelDLClick();
    // Form_QueryUnload: asks the run to stop; false while a run or a request
    // for the newest number is in progress (the close is refused then).
    bool queryUnload();
    // The driver of the forum the window asks for its newest number (by the
    // forum index) or downloads from (by the source key).
    bool useDriverOfIndex();
    bool useDriverOfKey(const QString& sourceKey);

    ExplorerState& state_;
    std::unique_ptr<DownloadRun> run_;
    QString kmbTitleEnd_;
    QString kmbDomain_;
    bool closeRequested_ = false;
    bool busyPointer_ = false;
    PaintPacer* pacer_ = nullptr;

    QGroupBox* frame1_ = nullptr;
    QRadioButton* chkManual_ = nullptr;
    QRadioButton* chkAuto_ = nullptr;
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
