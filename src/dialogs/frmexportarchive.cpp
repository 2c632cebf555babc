/*
 * Exports one archive in a worker thread while the dialog stays responsive. startExport() reads
 * the controls in the window's thread, copies what the run needs into a request and starts the
 * worker. The worker reports through the atomics permille_ and written_, which a timer polls, and
 * looks at stop_ to learn that it should end. Its last act is a queued call that stores the result
 * and runs onFinished() back in the window's thread. A non-null worker_ means that an export is in
 * progress: it blocks a second start and makes closing wait for the end.
 */
#include "dialogs/frmexportarchive.h"

#include "widgets/keyboardaccess.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quellary {

frmExportArchive::frmExportArchive(const QString& archivePath, const QString& forumKey,
                                   QWidget* parent)
    : QDialog(parent), archivePath_(archivePath), forumKey_(forumKey) {
    setObjectName(QStringLiteral("frmExportArchive"));
    setWindowTitle(QStringLiteral("Экспорт архива"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cmbFormat_ = new QComboBox(this);
    cmbFormat_->setObjectName(QStringLiteral("cmbFormat"));
    const std::pair<const char*, ExportFormat> formats[] = {
        {"mbox (почтовый ящик)", ExportFormat::Mbox},
        {"Maildir (папка писем)", ExportFormat::Maildir},
        {"JSON Lines", ExportFormat::JsonLines},
        {"HTML (одна страница)", ExportFormat::Html},
        {"XML", ExportFormat::Xml},
    };
    // The enum value travels as the item's data and format() casts it back, so neither the order
    // nor the captions matter to the code. A format added here also has to be added to the list in
    // formatChanged().
    for (const auto& [text, f] : formats)
        cmbFormat_->addItem(QString::fromUtf8(text), int(f));
    cmbFormat_->setAccessibleName(QStringLiteral("Формат"));
    form->addRow(QStringLiteral("Формат:"), cmbFormat_);
    txtOut_ = new QLineEdit(this);
    txtOut_->setObjectName(QStringLiteral("txtOut"));
    txtOut_->setAccessibleName(QStringLiteral("Куда"));
    cmdBrowse_ = new QPushButton(QStringLiteral("..."), this);
    cmdBrowse_->setObjectName(QStringLiteral("cmdBrowse"));
    cmdBrowse_->setAccessibleName(QStringLiteral("Выбрать"));
    cmdBrowse_->setToolTip(QStringLiteral("Выбрать"));
    auto* outRow = new QHBoxLayout;
    outRow->addWidget(txtOut_, 1);
    outRow->addWidget(cmdBrowse_);
    auto* lblOut = new QLabel(QStringLiteral("Куда:"), this);
    lblOut->setBuddy(txtOut_);
    form->addRow(lblOut, outRow);
    layout->addLayout(form);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    // The bar counts thousandths, the unit of permille_: a fraction of 0.25 is stored as 250.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setTextFormat(Qt::PlainText);
    lblStatus_->setWordWrap(true);
    layout->addWidget(lblStatus_);
    auto* buttons = new QDialogButtonBox(this);
    cmdExport_ = buttons->addButton(QStringLiteral("Экспорт"), QDialogButtonBox::AcceptRole);
    cmdExport_->setObjectName(QStringLiteral("cmdExport"));
    cmdStop_ = buttons->addButton(QStringLiteral("Стоп"), QDialogButtonBox::ActionRole);
    cmdStop_->setObjectName(QStringLiteral("cmdStop"));
    cmdStop_->setEnabled(false);
    cmdClose_ = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    cmdClose_->setObjectName(QStringLiteral("cmdClose"));
    layout->addWidget(buttons);
    cmdExport_->setDefault(true);

    pace_ = new QTimer(this);
    pace_->setInterval(100); // the bar at a human pace, not once per message
    connect(pace_, &QTimer::timeout, this, &frmExportArchive::showProgress);
    connect(cmdExport_, &QPushButton::clicked, this, &frmExportArchive::startExport);
    connect(cmdStop_, &QPushButton::clicked, this, &frmExportArchive::stopExport);
    connect(cmdClose_, &QPushButton::clicked, this, &frmExportArchive::reject);
    connect(cmdBrowse_, &QPushButton::clicked, this, &frmExportArchive::browse);
    connect(cmbFormat_, &QComboBox::currentIndexChanged, this, &frmExportArchive::formatChanged);
    // Needs the filled combo box, because format() reads its current item; at this point that is
    // the first one, mbox.
    txtOut_->setText(defaultOutput(format()));
    resize(520, sizeHint().height());
    AssignAccessLetters(this);
}

// The thread's function uses this object's members, and a QThread must not be destroyed while it
// runs, so the destructor waits. The wait lasts until the export next asks whether to go on. A
// finish call still in the queue is dropped by Qt together with its receiver.
frmExportArchive::~frmExportArchive() {
    stop_ = true;
    if (worker_)
        worker_->wait();
}

ExportFormat frmExportArchive::format() const {
    return ExportFormat(cmbFormat_->currentData().toInt());
}

QString frmExportArchive::defaultOutput(ExportFormat f) const {
    const QFileInfo archive(archivePath_);
    // completeBaseName() cuts off the last extension only: an archive "a.b.db" gives "a.b" plus
    // the format's ending.
    return QDir::toNativeSeparators(archive.absolutePath() + QLatin1Char('/') +
                                    archive.completeBaseName() + ExportFormatSuffix(f));
}

// When the signal arrives the combo box already holds the new format and the old one is not
// recorded, so the text is compared with the default of each format in turn.
void frmExportArchive::formatChanged() {
    // A destination the user typed stays; one of ours follows the format.
    for (const ExportFormat f : {ExportFormat::Mbox, ExportFormat::Maildir, ExportFormat::JsonLines,
                                 ExportFormat::Html, ExportFormat::Xml})
        if (txtOut_->text() == defaultOutput(f)) {
            txtOut_->setText(defaultOutput(format()));
            return;
        }
}

void frmExportArchive::browse() {
    // A Maildir is a folder and the other formats are single files, hence two dialogs. A cancelled
    // dialog returns an empty text and leaves the destination as it was.
    const QString chosen =
        format() == ExportFormat::Maildir
            ? QFileDialog::getExistingDirectory(this, QStringLiteral("Папка Maildir"),
                                                txtOut_->text())
            : QFileDialog::getSaveFileName(this, QStringLiteral("Файл экспорта"), txtOut_->text());
    if (!chosen.isEmpty())
        txtOut_->setText(QDir::toNativeSeparators(chosen));
}

void frmExportArchive::startExport() {
    if (worker_)
        return;
    const QString out = QDir::fromNativeSeparators(txtOut_->text().trimmed());
    if (out.isEmpty()) {
        lblStatus_->setText(QStringLiteral("Не указано, куда экспортировать"));
        return;
    }
    // Everything taken from the controls is gathered here, before the thread starts, since widgets
    // may be used only in the window's thread.
    ArchiveExportRequest request;
    request.format = format();
    request.output = out;
    request.title = QFileInfo(archivePath_).fileName();
    // Reset before the thread starts: after a stopped export stop_ is still true and would end the
    // new one at its first progress report.
    stop_ = false;
    permille_ = 0;
    written_ = 0;
    // The format and the destination stay locked during the run also because onFinished() reads
    // them again for its message; they must still be the ones the export was started with.
    cmdExport_->setEnabled(false);
    cmbFormat_->setEnabled(false);
    txtOut_->setEnabled(false);
    cmdBrowse_->setEnabled(false);
    cmdStop_->setEnabled(true);
    progress_->setValue(0);
    lblStatus_->setText(QStringLiteral("Экспорт..."));
    const QString path = archivePath_;
    const QString forumKey = forumKey_;
    // The lambda owns copies of the path, the key and the request. It is mutable because the forum
    // key for the export is filled in only when the archive is open.
    worker_.reset(QThread::create([this, path, forumKey, request]() mutable {
        ArchiveExportResult result;
        try {
            Archive::Options readOnly;
            readOnly.readOnly = true;
            // Opened inside the thread's function, so the connection is made, used and closed in
            // the worker alone.
            const auto archive = Archive::open(path, readOnly);
            request.forumKey = ExportForumKey(forumKey, *archive);
            result = ExportArchive(*archive, request, [this](qint64 written, double fraction) {
                // Called in the worker's thread, so it touches atomics and no widgets. Returning
                // false tells the export to stop.
                written_ = written;
                permille_ = int(fraction * 1000);
                return !stop_.load();
            });
        } catch (const ArchiveError& e) {
            // An ArchiveError becomes an ordinary Failed result, because an exception must not
            // leave a thread's function. The window then shows it in the same way as a failure
            // reported by the export itself.
            result.status = ArchiveExportResult::Status::Failed;
            result.archiveFault = true;
            result.error = e.message();
        }
        // The queued call runs in the window's event loop, so result_ is written and read in one
        // thread and needs no lock.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                result_ = result;
                onFinished();
            },
            Qt::QueuedConnection);
    }));
    worker_->start();
    pace_->start();
}

void frmExportArchive::stopExport() {
    // This is only a request: the worker sees the flag at its next progress report, and until
    // onFinished() runs the export still counts as running. The button goes off at once to show
    // that the click was taken.
    stop_ = true;
    cmdStop_->setEnabled(false);
}

void frmExportArchive::showProgress() {
    // The two values are read separately, so the bar and the count may be from slightly different
    // moments.
    progress_->setValue(permille_.load());
    lblStatus_->setText(QStringLiteral("Экспорт: записано сообщений %1").arg(written_.load()));
}

void frmExportArchive::onFinished() {
    // The timer goes first, so that no later tick writes "Экспорт: ..." over the final status.
    pace_->stop();
    // The worker posts its result just before its function returns and may still be on its way
    // out. Waiting here makes sure that reset() deletes a thread that has ended.
    if (worker_)
        worker_->wait();
    worker_.reset();
    const QString out = QDir::toNativeSeparators(txtOut_->text().trimmed());
    switch (result_.status) {
    case ArchiveExportResult::Status::Done:
        // The last polled value may lie below 1000, since the timer need not have ticked at the
        // very end.
        progress_->setValue(progress_->maximum());
        lblStatus_->setText(
            QStringLiteral("Экспорт выполнен: сообщений %1, %2").arg(result_.messages).arg(out));
        break;
    case ArchiveExportResult::Status::Stopped:
        // A stopped Maildir export reports how many messages it has already put in the folder; for
        // the single-file formats the user is told that no file was written.
        lblStatus_->setText(
            format() == ExportFormat::Maildir
                ? QStringLiteral("Экспорт остановлен: в папке new записано сообщений %1")
                      .arg(result_.messages)
                : QStringLiteral("Экспорт остановлен, файл не записан"));
        break;
    case ArchiveExportResult::Status::Failed:
        lblStatus_->setText(QStringLiteral("Ошибка экспорта! ") + result_.error);
        break;
    }
    cmdExport_->setEnabled(true);
    cmbFormat_->setEnabled(true);
    txtOut_->setEnabled(true);
    cmdBrowse_->setEnabled(true);
    cmdStop_->setEnabled(false);
    // Sent after worker_ is cleared and the controls are back, so a receiver finds isRunning()
    // false and lastResult() filled.
    Q_EMIT exportFinished();
    // A close asked for during the run is carried out now; reject() had only noted it.
    if (closeWhenDone_)
        QDialog::reject();
}

void frmExportArchive::reject() {
    // Closing during an export stops it and closes once it has ended.
    if (worker_) {
        // The dialog stays open for now. The flag makes onFinished() close it after the worker has
        // ended.
        closeWhenDone_ = true;
        stopExport();
        return;
    }
    QDialog::reject();
}

void frmExportArchive::closeEvent(QCloseEvent* event) {
    if (worker_) {
        // The event is refused so that the window outlives the worker's last call; reject()
        // remembers the wish to close.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace quellary
