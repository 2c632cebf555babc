#pragma once
// The archive's export for other tools (mbox, Maildir, JSON Lines, HTML,
// XML): the format and the destination, a progress bar and "Стоп". The export
// runs in a thread of its own with its own read-only connection to the
// archive, so the window keeps answering.

#include "export/archiveexport.h"

#include <QDialog>
#include <QThread>
#include <atomic>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quellary {

class frmExportArchive : public QDialog {
    Q_OBJECT
public:
    // `forumKey`: the source key of the archive's forum, empty when its name
    // tells none.
    frmExportArchive(const QString& archivePath, const QString& forumKey,
                     QWidget* parent = nullptr);
    ~frmExportArchive() override;

    bool isRunning() const { return worker_ != nullptr; }
    // The last export's result (Done with no messages before the first).
    const ArchiveExportResult& lastResult() const { return result_; }

    // The default destination for `format`: beside the archive, its name with
    // the format's ending.
    QString defaultOutput(ExportFormat format) const;

Q_SIGNALS:
    void exportFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void startExport();
    void stopExport();
    void browse();
    void formatChanged();
    void showProgress();
    void onFinished();
    ExportFormat format() const;

    QString archivePath_, forumKey_;
    QComboBox* cmbFormat_ = nullptr;
    QLineEdit* txtOut_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QPushButton* cmdExport_ = nullptr;
    QPushButton* cmdStop_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
    QTimer* pace_ = nullptr;

    std::unique_ptr<QThread> worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> permille_{0};
    std::atomic<qint64> written_{0};
    ArchiveExportResult result_;
    bool closeWhenDone_ = false;
};

} // namespace quellary
