/*
 * Builds the download dialog and shows the progress of a download run in it. The controls choose a
 * range, automatic mode or a retry; the Download button hands that choice to the run, which
 * reports back through the view methods below. While a run works, rows, log lines and status texts
 * are collected and shown together by a 100 ms timer, so showHeld must run before anything that
 * relies on them being visible. The row methods act on one current row, curItem_. Closing during a
 * run only asks for a stop, and runEnded then closes the window.
 */
#include "dialogs/downloadwindow.h"

#include "config/clock.h"
#include "config/prompter.h"
#include "config/settings.h"
#include "text/number.h"
#include "widgets/elidedlabel.h"
#include "widgets/keyboardaccess.h"
#include "widgets/paintpacer.h"
#include "widgets/readablecolour.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace quellary {

namespace {

// The order must match the header labels in buildControls and the list of names in setRowColumn:
// the values are used directly as column indexes.
enum Column { ColN, ColKod, ColAuthor, ColSubject, ColDate, ColStatus };
// Holds the icon's index beside the drawn icon, so that rowIcon can tell which one a row has.
constexpr int IconRole = Qt::UserRole + 1;

// The colours on a light palette; on a dark one, readable colours of the same hue.
const QColor LightYellow(255, 255, 192);
const QColor LightCyan(192, 255, 255);
const QColor HintBlue(0, 0, 255);
const QColor MarkedRed(255, 0, 0);

// The row icons, drawn: each index the run uses has its own colour and mark.
QIcon rowIconImage(int index) {
    struct Look {
        QColor colour;
        char mark;
    };
    auto look = [index]() -> Look {
        switch (index) {
        case RowIcon::Added:
            return {QColor(160, 160, 160), '+'};
        case RowIcon::Fetching:
            return {QColor(230, 160, 0), '~'};
        case RowIcon::Imported:
            return {QColor(0, 150, 0), 'v'};
        case RowIcon::Skipped:
            return {QColor(90, 120, 200), '='};
        case RowIcon::NotFound:
            return {QColor(120, 0, 160), '?'};
        case RowIcon::Failed:
            return {QColor(200, 0, 0), 'x'};
        default:
            // Covers RowIcon::Marked and any index without a case of its own.
            return {QColor(200, 80, 80), '!'};
        }
    }();
    // 16 pixels, and 32 for screens of double density.
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing below stays in 16-unit coordinates for both sizes: at scale 2 the same
        // circle and letter fill 32 pixels.
        p.scale(scale, scale);
        p.setBrush(look.colour);
        p.setPen(look.colour.darker(150));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QLatin1Char(look.mark)));
        // Painting has to be finished before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The window's size as it was last closed: one size for both windows.
const QString WidthKey = QStringLiteral("DownloadWindowWidth");
const QString HeightKey = QStringLiteral("DownloadWindowHeight");

// The range last typed for a forum, and whether its last run used it.
QString rangeKey(const char* what, const QString& sourceKey) {
    // For example, "DownloadFrom" and the source key "abc" give "DownloadFrom_abc", so each forum
    // keeps its own range.
    return QLatin1String(what) + QLatin1Char('_') + sourceKey;
}

QLabel* label(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromUtf8(name));
    return l;
}

} // namespace

// run_ is made only when there is both an archive database and a driver. Otherwise it stays null,
// and the methods that use it test for that first.
DownloadWindow::DownloadWindow(OpenArchive archive, const QString& designCaption,
                               std::unique_ptr<ForumDriver> driver, QWidget* parent)
    : QDialog(parent), archive_(std::move(archive)) {
    setWindowTitle(designCaption);
    buildControls();
    // The pacer and the timer exist before the run is made, because Log, Bar and the other view
    // methods use them.
    pacer_ = new PaintPacer(this, 100);
    heldTimer_ = new QTimer(this);
    heldTimer_->setSingleShot(true);
    heldTimer_->setInterval(100);
    connect(heldTimer_, &QTimer::timeout, this, &DownloadWindow::showHeld);
    if (archive_.dbVTR && driver) {
        run_ = std::make_unique<DownloadRun>(archive_.dbVTR, std::move(driver),
                                             static_cast<DownloadView&>(*this), this);
        connect(run_.get(), &DownloadRun::finished, this, &DownloadWindow::refreshRetryOption);
    }
    lvDownload_->clear();
    closeRequested_ = false;
    cmdCancelDL_->setEnabled(false);
    restoreSize();
}

// Restores the saved size only when both numbers are readable and neither is zero; otherwise the
// size set in buildControls stays. With 5000 by 700 saved and 1920 by 1080 available, the window
// opens at 1920 by 700, unless its minimum is larger.
void DownloadWindow::restoreSize() {
    const QString width = GetSetting(WidthKey);
    const QString height = GetSetting(HeightKey);
    if (!IsWholeNumberText(width) || !IsWholeNumberText(height))
        return;
    // Clamped while still 64-bit, so that a huge stored number cannot wrap when it is narrowed to
    // int.
    QSize size(int(std::clamp<std::int64_t>(ReadWholeNumber(width), 0, 100000)),
               int(std::clamp<std::int64_t>(ReadWholeNumber(height), 0, 100000)));
    if (size.isEmpty())
        return;
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableGeometry().size());
    // The minimum is applied last, so it wins over the screen limit.
    resize(size.expandedTo(minimumSizeHint()));
}

// QDialog::reject ends here too, so the size is saved both for a direct close and for one
// completed by runEnded.
void DownloadWindow::done(int result) {
    SaveSetting(WidthKey, QString::number(width()));
    SaveSetting(HeightKey, QString::number(height()));
    QDialog::done(result);
}

void DownloadWindow::loadWithoutForum() {
    txtHint_->setText(QStringLiteral("Из имени файла базы сообщений непонятно, что это за "
                                     "база. Поэтому откуда качать, я тоже не знаю..."));
    for (QWidget* w : std::initializer_list<QWidget*>{cmdGetFirst_, cmdGetLast_, chkManual_,
                                                      chkAuto_, chkRetry_, txtBegin_, txtEnd_})
        w->setEnabled(false);
    // working() reads this button's state. Left disabled, it would make an idle window count as
    // working, and reject would then refuse to close it. A press without a source key only shows a
    // message.
    cmdDownload_->setEnabled(true);
}

void DownloadWindow::loadForForum(const QString& caption) {
    label1_->setText(QStringLiteral("Скачать сообщения с"));
    setWindowTitle(caption);
    // Enabled before refreshRetryOption, which offers the retry only while chkAuto_ is enabled.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cmdGetFirst_, cmdGetLast_, chkManual_, chkAuto_})
        w->setEnabled(true);
    refreshRetryOption();
    const qint32 first = GetFirst();
    txtBegin_->setText(QString::number(first));
    // Added in 64 bits, so a first number near the top of the 32-bit range does not overflow. A
    // first number of 25835 suggests 25835 to 25935.
    txtEnd_->setText(QString::number(qint64(first) + 100));
    const QString& key = archive_.forum.sourceKey;
    if (!key.isEmpty() && GetSetting(rangeKey("DownloadManual", key)) == QLatin1String("1")) {
        // The last run of this forum was given a range: the window offers it again.
        txtBegin_->setText(GetSetting(rangeKey("DownloadFrom", key)));
        txtEnd_->setText(GetSetting(rangeKey("DownloadTo", key)));
        // setChecked does not emit clicked, so the handler is called by hand to open the two
        // boxes.
        chkManual_->setChecked(true);
        chkManualClick();
        return;
    }
    chkAuto_->setChecked(true);
    chkAutoClick();
}

DownloadWindow::~DownloadWindow() {
    DownloadWindow::setBusyPointer(false); // this class's own, by name: called while destroyed
    // Rows still held have not been given to the list, so nothing else would delete them.
    qDeleteAll(heldRows_);
}

// Creates the controls, lays them out and connects them. The connections come last, and
// applyColours runs only once the range boxes, the hint and the log exist, since it touches all of
// them.
void DownloadWindow::buildControls() {
    frame1_ = new QGroupBox(QStringLiteral("Скачать"), this);
    frame1_->setObjectName(QStringLiteral("Рамка1"));
    // The three radio buttons share frame1_ as parent, which is what makes them exclude one
    // another.
    chkManual_ = new QRadioButton(frame1_);
    chkManual_->setObjectName(QStringLiteral("chkManual"));
    label1_ = label("Метка1", QStringLiteral("Скачать сообщения с"), frame1_);
    txtBegin_ = new QLineEdit(QStringLiteral("25835"), frame1_);
    txtBegin_->setObjectName(QStringLiteral("txtBegin"));
    cmdGetFirst_ = new QPushButton(QStringLiteral("?"), frame1_);
    cmdGetFirst_->setObjectName(QStringLiteral("cmdGetFirst"));
    auto* label2 = label("Метка2", QStringLiteral("по"), frame1_);
    txtEnd_ = new QLineEdit(QStringLiteral("25860"), frame1_);
    txtEnd_->setObjectName(QStringLiteral("txtEnd"));
    cmdGetLast_ = new QPushButton(QStringLiteral("?"), frame1_);
    cmdGetLast_->setObjectName(QStringLiteral("cmdGetLast"));
    chkAuto_ = new QRadioButton(frame1_);
    chkAuto_->setObjectName(QStringLiteral("chkAuto"));
    auto* label3 = label(
        "Метка3", QStringLiteral("Нифига не понял... Хочу просто скачать все новые сообщения"),
        frame1_);
    chkRetry_ = new QRadioButton(QStringLiteral("повторить неудачные (0)"), frame1_);
    chkRetry_->setObjectName(QStringLiteral("chkRetry"));
    chkRetry_->setEnabled(false);
    for (QLineEdit* box : {txtBegin_, txtEnd_})
        box->setMaximumWidth(90);
    for (QPushButton* b : {cmdGetFirst_, cmdGetLast_}) {
        // Without this, Enter in a range box could press one of these buttons, as a dialog does
        // with its auto-default buttons.
        b->setAutoDefault(false);
        b->setFixedWidth(28);
    }
    auto* grid = new QGridLayout(frame1_);
    grid->addWidget(chkManual_, 0, 0);
    grid->addWidget(label1_, 0, 1);
    grid->addWidget(txtBegin_, 0, 2);
    grid->addWidget(cmdGetFirst_, 0, 3);
    grid->addWidget(label2, 0, 4);
    grid->addWidget(txtEnd_, 0, 5);
    grid->addWidget(cmdGetLast_, 0, 6);
    grid->addWidget(chkAuto_, 1, 0);
    grid->addWidget(label3, 1, 1, 1, 6);
    grid->addWidget(chkRetry_, 2, 0, 1, 7);
    // An empty eighth column takes the spare width, which keeps the controls together on the left.
    grid->setColumnStretch(7, 1);
    // The two options' captions are the labels beside them.
    TieLabelToButton(label1_, chkManual_);
    TieLabelToButton(label3, chkAuto_);
    label2->setBuddy(txtEnd_);
    txtBegin_->setAccessibleName(label1_->text());
    TabToCheckedButton({chkManual_, chkAuto_, chkRetry_});
    cmdGetFirst_->setToolTip(QStringLiteral("Номер после последнего сообщения в базе"));
    cmdGetLast_->setToolTip(QStringLiteral("Последнее сообщение на форуме"));

    auto* frame2 = new QGroupBox(this);
    frame2->setObjectName(QStringLiteral("Рамка2"));
    cmdDownload_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown),
                                   QStringLiteral("Загрузить"), frame2);
    cmdDownload_->setObjectName(QStringLiteral("cmdDownload"));
    cmdCancelDL_ = new QPushButton(style()->standardIcon(QStyle::SP_BrowserStop),
                                   QStringLiteral("Стоп"), frame2);
    cmdCancelDL_->setObjectName(QStringLiteral("cmdCancelDL"));
    cmdDownload_->setAutoDefault(false);
    cmdCancelDL_->setAutoDefault(false);
    auto* buttons = new QVBoxLayout(frame2);
    buttons->addWidget(cmdDownload_);
    buttons->addWidget(cmdCancelDL_);

    txtHint_ = new QLineEdit(DownloadHint, this);
    txtHint_->setObjectName(QStringLiteral("txtHint"));
    txtHint_->setReadOnly(true);

    lvDownload_ = new QTreeWidget(this);
    lvDownload_->setObjectName(QStringLiteral("lvDownload"));
    lvDownload_->setRootIsDecorated(false);
    lvDownload_->setUniformRowHeights(true);
    // The red of marked rows stays readable on the list's base.
    lvDownload_->setItemDelegate(new ReadableItemDelegate(lvDownload_));
    lvDownload_->setHeaderLabels({QStringLiteral("N"), QStringLiteral("Код"),
                                  QStringLiteral("Автор"), QStringLiteral("Тема"),
                                  QStringLiteral("Дата"), QStringLiteral("Статус")});
    // The subject column takes the spare width instead of the last one.
    lvDownload_->header()->setStretchLastSection(false);
    lvDownload_->header()->setSectionResizeMode(ColSubject, QHeaderView::Stretch);
    lvDownload_->setColumnWidth(ColN, 84);
    lvDownload_->setColumnWidth(ColKod, 70);
    lvDownload_->setColumnWidth(ColAuthor, 130);
    lvDownload_->setColumnWidth(ColDate, 80);
    lvDownload_->setColumnWidth(ColStatus, 150);
    // Newest on top: rows are put in at the top, and the header says so.
    lvDownload_->header()->setSortIndicatorShown(true);
    // Only the arrow is shown; sorting itself is not turned on. The order comes from showHeldRows
    // inserting at index 0.
    lvDownload_->header()->setSortIndicator(ColN, Qt::DescendingOrder);

    dlProgress_ = new QProgressBar(this);
    dlProgress_->setObjectName(QStringLiteral("dlProgress"));
    dlProgress_->setRange(0, 100);
    dlProgress_->setValue(0);
    dlProgress_->setTextVisible(true);

    txtLog_ = new QPlainTextEdit(this);
    txtLog_->setObjectName(QStringLiteral("txtLog"));
    txtLog_->setReadOnly(true);
    txtLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    applyColours();

    dlBar_ = new QStatusBar(this);
    dlBar_->setObjectName(QStringLiteral("dlBar"));
    dlBar_->setSizeGripEnabled(false);
    panel1_ = new ElidedLabel(dlBar_);
    panel1_->setObjectName(QStringLiteral("dlBarPanel1"));
    panel2_ = new ElidedLabel(dlBar_);
    panel2_->setObjectName(QStringLiteral("dlBarPanel2"));
    // The counters are shown whole (as wide as their text; at first as wide
    // as the counters of a long run), and the status text beside them gives way.
    panel2_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Room for the sample text, the frame on both sides and 4 pixels more. showCounters widens the
    // panel if real counters need it.
    panel2_->setMinimumWidth(
        panel2_->fontMetrics().horizontalAdvance(QStringLiteral(
            "Загружено 00000, не найдено 00000, пропущено 00000. Всего к загрузке - 000000")) +
        2 * panel2_->frameWidth() + 4);
    dlBar_->addWidget(panel1_, 1);
    dlBar_->addWidget(panel2_, 0);

    auto* top = new QHBoxLayout;
    top->addWidget(frame1_, 1);
    top->addWidget(frame2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(txtHint_);
    layout->addWidget(lvDownload_, 3);
    layout->addWidget(dlProgress_);
    layout->addWidget(txtLog_, 1);
    layout->addWidget(dlBar_);
    resize(820, 620);
    txtHint_->setAccessibleName(QStringLiteral("Подсказка"));
    lvDownload_->setAccessibleName(QStringLiteral("Сообщения"));
    txtLog_->setAccessibleName(QStringLiteral("Журнал"));
    NameFromLabels(this);
    AssignAccessLetters(this);

    // clicked reports the user's own choice only. Code that checks a button with setChecked must
    // call the matching handler itself, as loadForForum and refreshRetryOption do.
    connect(chkAuto_, &QRadioButton::clicked, this, &DownloadWindow::chkAutoClick);
    connect(chkManual_, &QRadioButton::clicked, this, &DownloadWindow::chkManualClick);
    // The failed numbers are the run's own: the typed range does not apply.
    connect(chkRetry_, &QRadioButton::clicked, this, &DownloadWindow::chkAutoClick);
    connect(cmdGetFirst_, &QPushButton::clicked, this, &DownloadWindow::cmdGetFirstClick);
    connect(cmdGetLast_, &QPushButton::clicked, this, [this] { cmdGetLastClick(); });
    connect(cmdDownload_, &QPushButton::clicked, this, &DownloadWindow::cmdDownloadClick);
    connect(cmdCancelDL_, &QPushButton::clicked, this, &DownloadWindow::cmdCancelDLClick);
}

// --- Public procedures.

void DownloadWindow::Log(const QString& txtString) {
    // The time is taken when the line is logged, not when it is shown, so holding a line back does
    // not change its stamp. Each entry starts with its own line break. A running timer is not
    // restarted, so a steady flow of lines cannot keep putting off the display.
    heldLog_ += QStringLiteral("\n") + NowText(QStringLiteral("HH:mm:ss")) + QStringLiteral(" - ") +
                txtString;
    // Held only while a run works; otherwise shown at once.
    if (!pacer_->active())
        showHeldLog();
    else if (!heldTimer_->isActive())
        heldTimer_->start();
}

// Shows everything held so far and clears it. Stopping the timer lets the next status change
// appear at once and start a new interval. It may be called at any time; with nothing held it
// changes nothing on screen.
void DownloadWindow::showHeld() {
    heldTimer_->stop();
    showHeldRows();
    showHeldLog();
    if (std::exchange(barHeld_, false))
        panel1_->setText(heldBar_);
    if (std::exchange(countersHeld_, false))
        showCounters(heldCounters_);
}

// Rows are held oldest first and inserted in reverse: held 1, 2, 3 above a listed 0 read 3, 2, 1,
// 0 from the top. From here on the list owns them.
void DownloadWindow::showHeldRows() {
    if (heldRows_.empty())
        return;
    // Newest on top.
    QList<QTreeWidgetItem*> rows(heldRows_.rbegin(), heldRows_.rend());
    heldRows_.clear();
    lvDownload_->insertTopLevelItems(0, rows);
}

void DownloadWindow::showHeldLog() {
    if (heldLog_.isEmpty())
        return;
    // The user may have clicked elsewhere in the log, and insertPlainText writes at the cursor, so
    // the cursor goes to the end first.
    txtLog_->moveCursor(QTextCursor::End);
    txtLog_->insertPlainText(std::exchange(heldLog_, QString()));
    txtLog_->ensureCursorVisible();
}

// Tells the caller whether to hold its text back. Outside a run nothing is held. During one, the
// first change is shown and starts the timer, and changes made before it fires are held. Bar, the
// counters, the log and new rows share this timer, so a log line can also delay a status text.
bool DownloadWindow::holdStatusText() {
    if (!pacer_->active())
        return false;
    if (heldTimer_->isActive())
        return true;
    heldTimer_->start(); // shown now; the next change waits for the interval
    return false;
}

void DownloadWindow::Bar(const QString& txtToDisplay) {
    if (holdStatusText()) {
        // Only the latest text is kept; ones replaced within the interval are never shown.
        heldBar_ = txtToDisplay;
        barHeld_ = true;
        return;
    }
    panel1_->setText(txtToDisplay);
}

// The number is ignored: the mark goes to the current row, whatever message is named.
void DownloadWindow::Printstatus(const QString& lvStatus, qint32 /*msgnum*/) {
    markRow(lvStatus);
}

bool DownloadWindow::msgExist(qint32 msgnum) {
    return run_ && run_->msgExist(msgnum);
}

// Falls back to 1 without a run or when the archive cannot be read; in the second case the error
// text replaces the hint.
qint32 DownloadWindow::GetFirst() {
    try {
        return run_ ? run_->GetFirst() : 1;
    } catch (const ArchiveError& e) {
        txtHint_->setText(e.message());
        return 1;
    }
}

// Gives 0 for a null item and for a row whose icon was never set.
int DownloadWindow::rowIcon(const QTreeWidgetItem* item) {
    return item ? item->data(ColN, IconRole).toInt() : 0;
}

// --- The view of the run.

void DownloadWindow::setCounters(const QString& text) {
    if (holdStatusText()) {
        heldCounters_ = text;
        countersHeld_ = true;
        return;
    }
    showCounters(text);
}

void DownloadWindow::showCounters(const QString& text) {
    panel2_->setText(text);
    // Wider counters than the panel has room for: it grows, and stays so, so
    // that the bar does not jump while the digits change.
    const int needed = panel2_->sizeHint().width();
    // The minimum only grows: going from wide counters back to short ones leaves the width as it
    // was.
    if (panel2_->minimumWidth() < needed)
        panel2_->setMinimumWidth(needed);
}

void DownloadWindow::clearLog() {
    // Lines still held are dropped too, or the timer would put them into the emptied log.
    heldLog_.clear();
    txtLog_->clear();
}

void DownloadWindow::setHint(const QString& text) {
    txtHint_->setText(text);
    // A long text is shown from its beginning, not scrolled to its end.
    txtHint_->setCursorPosition(0);
}

void DownloadWindow::setProgress(int percent) {
    dlProgress_->setValue(percent);
}

void DownloadWindow::setBusyPointer(bool busy) {
    // Override cursors form a stack, so a repeated call must not push or pop twice. The flag keeps
    // each push paired with one pop, including the call in the destructor.
    if (busy == busyPointer_)
        return;
    busyPointer_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Switches the buttons between idle and running. The Download button's state doubles as the
// window's working flag, which working() reads.
void DownloadWindow::setWorking(bool working) {
    cmdDownload_->setEnabled(!working);
    cmdGetLast_->setEnabled(!working);
    cmdCancelDL_->setEnabled(working);
    // Held texts are shown before pacing ends, so a late timer cannot put an old text over one
    // written directly afterwards.
    if (!working)
        showHeld();
    pacer_->setActive(working);
}

// Deletes the held rows as well as the listed ones, and clears curItem_, which would otherwise
// point at a deleted row.
void DownloadWindow::clearRows() {
    qDeleteAll(std::exchange(heldRows_, {}));
    lvDownload_->clear();
    curItem_ = nullptr;
}

// The new row becomes the current one at once, though it enters the list only when the timer
// fires. Later calls can fill it in while it is still held. Unlike log lines, rows are held even
// when no run is working.
void DownloadWindow::addRow(const QString& position, const QString& kod) {
    curItem_ = new QTreeWidgetItem;
    curItem_->setText(ColN, position);
    curItem_->setText(ColKod, kod);
    heldRows_.push_back(curItem_);
    if (!heldTimer_->isActive())
        heldTimer_->start();
    setRowIcon(RowIcon::Added);
}

void DownloadWindow::setRowIcon(int icon) {
    if (!curItem_)
        return;
    // Each icon is drawn once and then shared by all rows that use it.
    static std::map<int, QIcon> icons;
    auto it = icons.find(icon);
    if (it == icons.end())
        it = icons.emplace(icon, rowIconImage(icon)).first;
    curItem_->setIcon(ColN, it->second);
    curItem_->setData(ColN, IconRole, icon);
    // A row that failed or was stopped is brought into view, however the list was scrolled.
    if (icon == RowIcon::Failed) {
        // The row may still be held, and the list can scroll only to a row it contains.
        showHeld();
        lvDownload_->scrollToItem(curItem_);
    }
}

void DownloadWindow::setRowStatus(const QString& text) {
    if (curItem_)
        curItem_->setText(ColStatus, text);
}

void DownloadWindow::setRowFields(const QString& kod, const QString& author, const QString& subject,
                                  const QString& date) {
    if (!curItem_)
        return;
    curItem_->setText(ColKod, kod);
    curItem_->setText(ColAuthor, author);
    curItem_->setText(ColSubject, subject);
    curItem_->setText(ColDate, date);
}

void DownloadWindow::setRowColumn(const QString& column, const QString& text) {
    static const QStringList columns = {QStringLiteral("N"),     QStringLiteral("Код"),
                                        QStringLiteral("Автор"), QStringLiteral("Тема"),
                                        QStringLiteral("Дата"),  QStringLiteral("Статус")};
    // An unknown column name gives -1, and the call then changes nothing.
    const int c = int(columns.indexOf(column));
    if (curItem_ && c >= 0)
        curItem_->setText(c, text);
}

void DownloadWindow::markRow(const QString& status) {
    if (!curItem_)
        return;
    setRowStatus(status);
    setRowIcon(RowIcon::Marked);
    for (int c = 0; c < lvDownload_->columnCount(); ++c)
        curItem_->setForeground(c, MarkedRed);
}

// Marks the row of message n as failed, though a later row may be current by now. The held rows
// are searched from the newest, then the list from the top, so the newest row with that number is
// found. Without a match nothing changes.
void DownloadWindow::rowNotStored(qint32 n) {
    // One of the newest rows: the held ones, then the top of the list.
    const auto isOf = [n](const QTreeWidgetItem* item) { return item->text(ColKod).toInt() == n; };
    QTreeWidgetItem* row = nullptr;
    const auto held = std::find_if(heldRows_.rbegin(), heldRows_.rend(), isOf);
    if (held != heldRows_.rend())
        row = *held;
    for (int i = 0; !row && i < lvDownload_->topLevelItemCount(); ++i)
        if (isOf(lvDownload_->topLevelItem(i)))
            row = lvDownload_->topLevelItem(i);
    if (!row)
        return;
    // setRowStatus and setRowIcon act on curItem_, so it points at the found row for these two
    // calls and is then put back. Showing the held rows in between moves the row into the list but
    // does not replace it.
    QTreeWidgetItem* current = std::exchange(curItem_, row);
    setRowStatus(QStringLiteral("Ошибка записи сообщения в базу"));
    setRowIcon(RowIcon::Failed);
    curItem_ = current;
}

// Called with the seconds left, and with 0 or less when the wait ends. With a hint "A", a call
// with 5 saves "A" and shows the countdown, a call with 4 replaces only the countdown, and a call
// with 0 brings "A" back.
void DownloadWindow::setWaiting(int seconds, WaitReason reason) {
    // Shows the held texts first, so that an older bar text does not later cover the countdown.
    showHeld();
    if (seconds <= 0) {
        // The hint comes back unless something else (Stop) has replaced the countdown.
        if (waitShown_ && txtHint_->text().contains(QStringLiteral(": осталось ")))
            setHint(hintBeforeWait_);
        waitShown_ = false;
        return;
    }
    if (!waitShown_)
        hintBeforeWait_ = txtHint_->text();
    waitShown_ = true;
    const QString left = QString::number(seconds);
    // A busy answer's wait is the current number's, counted down in its row;
    // a back-off follows the row of a number that has ended, which keeps its status.
    const bool busy = reason == WaitReason::BusyAnswer;
    if (busy && curItem_)
        setRowStatus(QStringLiteral("Жду %1 с").arg(left));
    panel1_->setText(QStringLiteral("Жду %1 с").arg(left));
    setHint(busy ? QStringLiteral("Форум просит подождать: осталось %1 с").arg(left)
                 : QStringLiteral("Пауза после неудач подряд: осталось %1 с").arg(left));
}

// "%p" is replaced by the progress bar with the percentage. An empty rate text leaves the
// percentage alone.
void DownloadWindow::setRate(const RunRate& rate) {
    const QString text = RunRateText(rate);
    dlProgress_->setFormat(text.isEmpty() ? QStringLiteral("%p%")
                                          : QStringLiteral("%p% — ") + text);
}

// Completes a close asked for during a run. It calls the base class directly, since the window's
// own reject would ask for a stop again. Unless the run was stopped, the window stays open.
void DownloadWindow::runEnded(bool stopped) {
    if (stopped && closeRequested_)
        QDialog::reject();
}

// --- Commands.

void DownloadWindow::chkAutoClick() {
    for (QLineEdit* box : {txtBegin_, txtEnd_})
        box->setEnabled(false);
    rangeLook_ = RangeLook::Closed;
    applyRangeLook();
}

void DownloadWindow::chkManualClick() {
    for (QLineEdit* box : {txtBegin_, txtEnd_})
        box->setEnabled(true);
    rangeLook_ = RangeLook::Open;
    applyRangeLook();
}

// Each look starts from the application's palette, not the box's current one, so earlier tints do
// not add up and a new theme is followed. rangeLook_ remembers the choice for applyColours to
// repeat.
void DownloadWindow::applyRangeLook() {
    for (QLineEdit* box : {txtBegin_, txtEnd_}) {
        const QPalette source = QApplication::palette(box);
        if (rangeLook_ == RangeLook::Tinted) {
            SetTintedBackground(box, LightYellow, source);
            continue;
        }
        QPalette pal = source;
        if (rangeLook_ == RangeLook::Closed)
            pal.setColor(QPalette::Base, source.color(QPalette::Button));
        box->setPalette(pal);
    }
}

void DownloadWindow::applyColours() {
    applyRangeLook();
    // The hint: blue on the window's colour.
    {
        const QPalette source = QApplication::palette(txtHint_);
        QPalette pal = source;
        pal.setColor(QPalette::Base, source.color(QPalette::Window));
        txtHint_->setPalette(pal);
        SetReadableText(txtHint_, HintBlue, source, QPalette::Window);
    }
    SetTintedBackground(txtLog_, LightCyan, QApplication::palette(txtLog_));
}

// Setting the palettes of the child widgets does not send this event type, so choosing the colours
// again does not lead back here.
void DownloadWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A new palette (the desktop's theme changed): the colours are chosen again.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
}

// Runs when the window is loaded for a forum and whenever a run finishes. If a retry leaves no
// failed numbers, the count becomes 0 and the choice moves to automatic before the option is
// disabled, so a disabled option is never left selected.
void DownloadWindow::refreshRetryOption() {
    const qint32 n = run_ ? run_->failedCount() : 0;
    chkRetry_->setText(QStringLiteral("повторить неудачные (%1)").arg(n));
    // The caption was just replaced, so the access letters are given out again.
    AssignAccessLetters(this);
    const bool offer = n > 0 && chkAuto_->isEnabled();
    if (!offer && chkRetry_->isChecked()) {
        chkAuto_->setChecked(true);
        chkAutoClick();
    }
    chkRetry_->setEnabled(offer);
}

void DownloadWindow::cmdGetFirstClick() {
    txtBegin_->setText(QString::number(GetFirst()));
}

// The driver is replaced only between runs. On false the run keeps its old driver, and the one
// passed in is destroyed.
bool DownloadWindow::useDriver(std::unique_ptr<ForumDriver> driver) {
    if (!run_ || !driver || run_->working())
        return false;
    run_->setDriver(std::move(driver));
    return true;
}

void DownloadWindow::setLastNumberText(qint32 n) {
    txtEnd_->setText(QString::number(n));
}

void DownloadWindow::showAutomaticLast(qint32 last) {
    setLastNumberText(last);
}

// Starts the run chosen by the radio buttons. Without a source key it only shows a message, and if
// the run cannot take a new driver it does nothing more. The choice is saved before the run
// starts, so it is kept however the run ends.
void DownloadWindow::cmdDownloadClick() {
    clearLog();
    if (archive_.forum.sourceKey.isEmpty()) {
        prompter().message(
            QStringLiteral(
                "Я не знаю откуда качать ! Из названия файла непонятно, что это за база"),
            noForumIcon(), QApplication::applicationName());
        return;
    }
    if (!useDriver(driverFor(archive_.forum.sourceKey)))
        return;
    const QString& key = archive_.forum.sourceKey;
    const bool manual = chkManual_->isChecked();
    if (chkRetry_->isChecked()) {
        // A retry is saved as not manual, so the window next opens on automatic. The range typed
        // earlier stays stored.
        SaveSetting(rangeKey("DownloadManual", key), QStringLiteral("0"));
        run_->startRetryFailed();
        return;
    }
    SaveSetting(rangeKey("DownloadManual", key),
                manual ? QStringLiteral("1") : QStringLiteral("0"));
    if (manual) {
        // The texts are saved and passed on exactly as typed; this method does not check that they
        // are numbers.
        SaveSetting(rangeKey("DownloadFrom", key), txtBegin_->text());
        SaveSetting(rangeKey("DownloadTo", key), txtEnd_->text());
        run_->startManual(txtBegin_->text(), txtEnd_->text());
    } else {
        run_->startAutomatic();
    }
}

// Only asks for the stop. The buttons change when setWorking(false) is called.
void DownloadWindow::cmdCancelDLClick() {
    if (run_)
        run_->requestStop();
    else
        setHint(WaitForCurrentFileHint);
}

bool DownloadWindow::working() const {
    return !cmdDownload_->isEnabled();
}

bool DownloadWindow::queryUnload() {
    // Read before the stop is requested. If the run ended during that request, runEnded would
    // already have closed the window, and a fresh reading would close it a second time.
    const bool wasWorking = working();
    closeRequested_ = true;
    cmdCancelDLClick();
    return !wasWorking;
}

// Escape is swallowed during a run, where QDialog would otherwise call reject and so stop the
// download. When idle it closes the window as usual.
void DownloadWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel) && working()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Closes at once when idle. During a run the window stays open until runEnded closes it.
void DownloadWindow::reject() {
    if (queryUnload())
        QDialog::reject();
}

} // namespace quellary
