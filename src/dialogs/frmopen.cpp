/*
 * Lets the user pick a message archive and how to show it, and puts the answer into choice_.
 * Choosing a forum sets sPath_, lists that folder's archives into bases_ and cmbBase_, and selects
 * the first; choosing an archive goes through showChosen, which sets sFile_, the path OK hands on.
 * Handlers often change the combo boxes with signals blocked and then call the matching handler
 * themselves, so the order of these steps matters. The message format reaches choice_.view as soon
 * as it is chosen, while the days, the trees and the thread opening are written by okClicked after
 * its checks.
 */
#include "dialogs/frmopen.h"
#include "dialogs/frmforums.h"
#include "dialogs/viewchoices.h"

#include "archive/archive.h"
#include "archive/newarchive.h"
#include "config/clock.h"
#include "config/forumini.h"
#include "config/forumlist.h"
#include "config/forumrecognition.h"
#include "config/inifile.h"
#include "config/log.h"
#include "config/programfolder.h"
#include "config/prompter.h"
#include "config/settings.h"
#include "text/number.h"
#include "text/textutil.h"
#include "widgets/keyboardaccess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <utility>

namespace quellary {

namespace {

const QString NoneChosen = QStringLiteral("не выбран");
// Both an item of cmbDays_ and the text okClicked compares with exactly, so the two must stay the
// same string.
const QString WholeArchive = QStringLiteral("Весь архив");
const QString DaysError = QStringLiteral("Ошибка во введенном числе дней");
const QString DaysTip = QStringLiteral("Чем больше дней вы выберете, тем больше памяти займет "
                                       "программа и дольше будет перерисовываться дерево форума");
const QString DirFileLog = QStringLiteral("dir file: ");
const QString ArchiveFilter = QStringLiteral("Базы сообщений (*.mdb)");

// How listing a folder can start. A folder that does not exist simply holds no
// archive (a forum nobody has downloaded yet); anything else that stops the
// listing (not a folder, no permission, an I/O error) is an error to report.
enum class FolderState { Missing, Listable, Failed };

// Tries to open the folder and sorts the outcome by error code. Only Failed fills `error`; the
// other two results leave it untouched, so a caller must look at the state and not at the text.
FolderState probeFolder(const QString& folder, QString* error) {
    // An empty path counts as a missing folder, so it gives an empty list and no error message.
    if (folder.isEmpty())
        return FolderState::Missing;
    std::error_code ec;
    std::filesystem::directory_iterator probe(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    if (!ec)
        return FolderState::Listable;
    if (ec == std::errc::no_such_file_or_directory)
        return FolderState::Missing;
    *error = QString::fromLocal8Bit(ec.message());
    return FolderState::Failed;
}

} // namespace

// An empty result means the user cancelled; the callers test for it before they use the path.
QString DialogFilePicker::openFile(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter) {
    // Qt's own dialog: its name filter ignores case, so VTR.MDB is offered too;
    // the desktop's native dialogs match patterns case-sensitively.
    return QFileDialog::getOpenFileName(parent, title, folder, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QString DialogFilePicker::saveFile(QWidget* parent, const QString& title, const QString& proposed,
                                   const QString& filter) {
    // An existing name is answered by the caller, which never writes over a file.
    return QFileDialog::getSaveFileName(parent, title, proposed, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog |
                                            QFileDialog::DontConfirmOverwrite);
}

QString DialogFilePicker::chooseFolder(QWidget* parent, const QString& title,
                                       const QString& folder) {
    return QFileDialog::getExistingDirectory(
        parent, title, folder, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

// The signals are connected before the lists are filled, so each filling step blocks them and runs
// its handler once by hand. LoadSettings comes last because it replaces the defaults set here and
// needs the forum list to find the stored archive.
frmOpen::frmOpen(OpenChoice& choice, std::function<void(int)> setTextFontSize, QWidget* parent)
    : QDialog(parent), choice_(choice), setTextFontSize_(std::move(setTextFontSize)) {
    buildControls();
    connect(cmbSpec_, &QComboBox::currentIndexChanged, this, &frmOpen::cmbSpecChosen);
    connect(cmbBase_, &QComboBox::currentIndexChanged, this, &frmOpen::cmbBaseChosen);
    connect(cmbFormat_, &QComboBox::currentIndexChanged, this, &frmOpen::cmbFormatChosen);
    connect(cmdOther_, &QPushButton::clicked, this, &frmOpen::otherClicked);
    connect(cmdNewBase_, &QPushButton::clicked, this, &frmOpen::newBaseClicked);
    connect(cmdForums_, &QPushButton::clicked, this, &frmOpen::forumsClicked);
    connect(cmdCreateFolder_, &QPushButton::clicked, this, &frmOpen::createFolderClicked);
    connect(okButton_, &QPushButton::clicked, this, &frmOpen::okClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &frmOpen::reject);

    {
        // Adding the first item to an empty combo box makes it current and would emit the change.
        // With the signal blocked, the direct call below passes the format on once.
        const QSignalBlocker block(cmbFormat_);
        cmbFormat_->addItems({FormatSubject, FormatSubjectAuthor, FormatSubjectAuthorDate});
        cmbFormat_->setCurrentIndex(0);
    }
    cmbFormatChosen(0);

    sFile_ = choice_.baseName;
    pickerFolder_ = ProgramFolder();

    // The forum rows must exist before cmbSpecChosen(0), which reads the current row again through
    // chosenForumKey. Row 0 lists the program folder without choosing an archive from it, so
    // sFile_ keeps the value given above.
    fillForums({});
    cmbSpecChosen(0);
    sPath_ = ProgramFolder();

    const QString shown = choice_.baseName.isEmpty() ? NoneChosen : choice_.baseName;
    txtBase_->setText(shown);
    txtBase_->setToolTip(choice_.baseName);

    LoadSettings();
}

frmOpen::~frmOpen() = default;

void frmOpen::buildControls() {
    setWindowTitle(QStringLiteral("Загрузка базы сообщений"));

    lblHeading_ =
        MakeLabel(QStringLiteral("Метка5"),
                  QStringLiteral("Выберите базу либо из списка, либо созданную Вами"), this);

    auto* lblForum = MakeLabel(QStringLiteral("Label1"), QStringLiteral("Форум"), this);
    cmbSpec_ = Named(new QComboBox(this), QStringLiteral("cmbSpec"));
    auto* lblFile = MakeLabel(QStringLiteral("Метка7"), QStringLiteral("Файл"), this);
    cmbBase_ = Named(new QComboBox(this), QStringLiteral("cmbBase"));
    // Long file names must not widen the dialog beyond the screen.
    cmbBase_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With this size policy the width follows the minimum length of 40 characters, not the longest
    // item. Full names are still readable in the tooltip that cmbBaseChosen sets.
    cmbBase_->setMinimumContentsLength(40);
    auto* lblChosen = MakeLabel(QStringLiteral("Метка4"), QStringLiteral("Выбран"), this);
    txtBase_ = Named(new QLineEdit(this), QStringLiteral("txtBase"));
    txtBase_->setReadOnly(true);
    cmdOther_ = Named(new QPushButton(QStringLiteral("Другой"), this), QStringLiteral("Комманда1"));
    // Push buttons in a QDialog are auto-default, so a focused one would take Enter. Turning that
    // off here and on the other side buttons leaves Enter to OK.
    cmdOther_->setAutoDefault(false);
    cmdNewBase_ =
        Named(new QPushButton(QStringLiteral("Новый архив…"), this), QStringLiteral("cmdNewBase"));
    cmdNewBase_->setAutoDefault(false);
    cmdNewBase_->setToolTip(QStringLiteral(
        "Создать пустой архив выбранного форума в папке этого форума и открыть его"));
    cmdForums_ =
        Named(new QPushButton(QStringLiteral("Форумы…"), this), QStringLiteral("cmdForums"));
    cmdForums_->setAutoDefault(false);
    cmdForums_->setToolTip(QStringLiteral("Список форумов, их адреса и папки (forum.ini)"));
    lblFolder_ = MakeLabel(QStringLiteral("lblFolder"), {}, this);
    lblFolder_->setWordWrap(true);
    // The label and the button beside it start hidden; showFolderState shows both while the chosen
    // forum's folder does not exist.
    lblFolder_->hide();
    cmdCreateFolder_ = Named(new QPushButton(QStringLiteral("Создать папку"), this),
                             QStringLiteral("cmdCreateFolder"));
    cmdCreateFolder_->setAutoDefault(false);
    cmdCreateFolder_->hide();
    lblForum->setBuddy(cmbSpec_);
    lblFile->setBuddy(cmbBase_);
    lblChosen->setBuddy(txtBase_);

    auto* lblDays = MakeLabel(QStringLiteral("Метка1"),
                              QStringLiteral("Загрузить все сообщения за последние"), this);
    cmbDays_ = Named(new QComboBox(this), QStringLiteral("cmbDays"));
    cmbDays_->setEditable(true);
    // Typed texts stay typed texts; they do not join the list.
    cmbDays_->setInsertPolicy(QComboBox::NoInsert);
    cmbDays_->addItems({QStringLiteral("15"), QStringLiteral("30"), QStringLiteral("45"),
                        QStringLiteral("60"), WholeArchive});
    cmbDays_->setToolTip(DaysTip);
    setDaysText(QStringLiteral("30"));
    lblDays->setBuddy(cmbDays_);
    auto* lblDaysUnit = MakeLabel(QStringLiteral("Метка2"), QStringLiteral("дней"), this);

    lblWarning_ = MakeLabel(
        QStringLiteral("Метка3"),
        QStringLiteral("Чем больше дней вы выберете, тем больше ресурсов PC займет программа"),
        this);
    lblWarning_->setToolTip(DaysTip);

    // The design state is the settings' defaults: only the thread tree.
    trees_ = MakeTreeChoice(QStringLiteral("Рамка2"), this);

    auto* lblFormat = MakeLabel(QStringLiteral("Метка6"), QStringLiteral("Формат сообщения"), this);
    cmbFormat_ = Named(new QComboBox(this), QStringLiteral("cmbFormat"));
    lblFormat->setBuddy(cmbFormat_);

    threads_ = MakeThreadsChoice(QStringLiteral("Рамка3"), this);

    okButton_ = Named(new QPushButton(QStringLiteral("OK"), this), QStringLiteral("OKButton"));
    okButton_->setDefault(true);
    cancelButton_ =
        Named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("CancelButton"));
    cancelButton_->setAutoDefault(false);

    auto* top = new QVBoxLayout(this);
    top->addWidget(lblHeading_);

    auto* grid = new QGridLayout;
    grid->addWidget(lblForum, 0, 0);
    grid->addWidget(cmbSpec_, 0, 1);
    grid->addWidget(cmdForums_, 0, 2);
    grid->addWidget(lblFolder_, 1, 1);
    grid->addWidget(cmdCreateFolder_, 1, 2);
    grid->addWidget(lblFile, 2, 0);
    grid->addWidget(cmbBase_, 2, 1);
    grid->addWidget(cmdNewBase_, 2, 2);
    grid->addWidget(lblChosen, 3, 0);
    grid->addWidget(txtBase_, 3, 1);
    grid->addWidget(cmdOther_, 3, 2);
    grid->setColumnStretch(1, 1);
    top->addLayout(grid);

    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(lblDays);
    daysRow->addWidget(cmbDays_);
    daysRow->addWidget(lblDaysUnit);
    daysRow->addStretch();
    top->addLayout(daysRow);
    top->addWidget(lblWarning_);
    top->addWidget(trees_.frame);

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(lblFormat);
    formatRow->addWidget(cmbFormat_);
    formatRow->addStretch();
    top->addLayout(formatRow);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(threads_.frame, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    bottom->addLayout(buttons);
    top->addLayout(bottom);
    // The fixed size follows the layout's size hint, so the dialog grows and shrinks by itself
    // when the missing-folder row is shown or hidden.
    top->setSizeConstraint(QLayout::SetFixedSize);

    // The forum row, then the file row, then the chosen archive, each from its
    // list to the buttons beside it.
    QWidget* order[] = {cmbSpec_,    cmdForums_, cmdCreateFolder_, cmbBase_,
                        cmdNewBase_, txtBase_,   cmdOther_,        cmbDays_};
    // Links neighbours in pairs, so eight widgets need seven calls; the `i + 1` bound keeps
    // order[i + 1] inside the array.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    // Both calls work on the finished dialog, so a new control has to be created above them to be
    // included.
    NameFromLabels(this);
    AssignAccessLetters(this);
}

// Rebuilds the forum rows and keeps the forum `keepKey` selected if it is still listed, else falls
// back to the blank row 0. The signal is blocked, so the caller must run cmbSpecChosen afterwards
// to bring the archive list into line.
void frmOpen::fillForums(const QString& keepKey) {
    forums_ = GetForumList();
    const QSignalBlocker block(cmbSpec_);
    cmbSpec_->clear();
    cmbSpec_->addItem(QStringLiteral("  "));
    int keep = 0;
    for (int i = 1; i < forums_.size(); ++i) {
        // Forums with the stop switch set get no row, so a row number is not an index into
        // forums_. With three forums at indices 1 to 3 and the second stopped, the third is at row
        // 2 but index 3. That is why the other methods go from row to forum through
        // GetIndexByName.
        if (GetStopDownLoad(forums_[i]) != 0)
            continue;
        cmbSpec_->addItem(ReadForumIni(forums_[i], QStringLiteral("NAME")));
        if (!keepKey.isEmpty() && forums_[i].compare(keepKey, Qt::CaseInsensitive) == 0)
            keep = cmbSpec_->count() - 1;
    }
    cmbSpec_->setCurrentIndex(keep);
}

// Gives an empty key for the blank row, for no selection (-1) and for a name forum.ini no longer
// holds. Callers treat empty as "no forum chosen".
QString frmOpen::chosenForumKey() const {
    const int row = cmbSpec_->currentIndex();
    if (row <= 0)
        return {};
    const int i = GetIndexByName(cmbSpec_->itemText(row));
    return i > 0 ? forums_[i] : QString();
}

void frmOpen::showFolderState(const QString& key) {
    const bool missing = !key.isEmpty() && !ForumFolderExists(key);
    if (missing)
        lblFolder_->setText(QStringLiteral("Папки форума нет: %1").arg(GetPathDB(key)));
    lblFolder_->setVisible(missing);
    cmdCreateFolder_->setVisible(missing);
}

// Makes the two lists show where `path` lies. If its folder does not exist or belongs to no listed
// forum, the lists and the chosen archive stay as they were, which is why callers also show the
// path themselves.
void frmOpen::selectInLists(const QString& path) {
    const QFileInfo file(path);
    // Canonical paths resolve links and relative parts, so two spellings of one folder compare
    // equal. The result is empty for a folder that does not exist, and the early return keeps that
    // from matching a forum whose own folder is missing.
    const QString folder = file.absoluteDir().canonicalPath();
    if (folder.isEmpty())
        return;
    for (int row = 1; row < cmbSpec_->count(); ++row) {
        const int i = GetIndexByName(cmbSpec_->itemText(row));
        if (i <= 0 || QDir(GetPathDB(forums_[i])).canonicalPath() != folder)
            continue;
        {
            const QSignalBlocker block(cmbSpec_);
            cmbSpec_->setCurrentIndex(row);
        }
        // Called by hand because the signal was blocked. It refills bases_ and selects the first
        // archive, so the search for the wanted file can only come after it, and showChosen(path)
        // has to come last to replace that first archive.
        cmbSpecChosen(row);
        for (std::size_t j = 0; j < bases_.size(); ++j) {
            if (bases_[j].diskName == file.fileName()) {
                const QSignalBlocker block(cmbBase_);
                cmbBase_->setCurrentIndex(int(j));
                cmbBase_->setToolTip(cmbBase_->itemText(int(j)));
            }
        }
        // The path as it was given: it is what OK hands on.
        showChosen(path);
        return;
    }
}

// Finds a forum by its shown name, reading the names from forum.ini on each call and ignoring
// case. The search starts at 1 because entry 0 stands for unrecognised files, which leaves 0 free
// to mean "not found".
std::int16_t frmOpen::GetIndexByName(const QString& name) const {
    for (int i = 1; i < forums_.size(); ++i) {
        if (ReadForumIni(forums_[i], QStringLiteral("name")).compare(name, Qt::CaseInsensitive) ==
            0)
            return static_cast<std::int16_t>(i);
    }
    return 0;
}

// Refills bases_ and cmbBase_ from sPath_, which must be set first. Row j of the combo box is
// always bases_[j]; cmbBaseChosen and selectInLists rely on that, so the two are cleared together
// and the items are added only after sorting.
void frmOpen::ListBases() {
    const QSignalBlocker block(cmbBase_);
    QString error;
    const FolderState folder = probeFolder(sPath_, &error);
    if (folder == FolderState::Failed) {
        bases_.clear();
        cmbBase_->clear();
        prompter().message(error, PromptIcon::Stop);
        return;
    }
    cmbBase_->clear();
    bases_.clear();
    // The indices stored in the entries below point into this fresh list, so it is read before any
    // file name is matched.
    forums_ = GetForumList();

    QStringList names;
    if (folder == FolderState::Listable) {
        QDir dir(sPath_);
        dir.setNameFilters({QStringLiteral("*.mdb")}); // no QDir::CaseSensitive: VTR.MDB matches
        dir.setFilter(QDir::Files);
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        names = dir.entryList();
    }
    for (const QString& diskName : names) {
        // The lower-case name serves for matching and display; diskName keeps the real spelling
        // for opening the file.
        BaseEntry entry{diskName.toLower(), 0, {}, diskName};
        WriteLog(DirFileLog + entry.file);
        entry.index = ForumIndexOfFileName(entry.file, forums_);
        if (entry.index > 0) {
            entry.year = GetBetween(entry.file, forums_[entry.index], QStringLiteral("."));
            // Years are compared as text in SortBases. Padding to four digits makes text order
            // agree with number order, and a recognised file without a year in its name is sorted
            // as one of the current year.
            if (entry.year.isEmpty())
                entry.year = QStringLiteral("%1").arg(Now().date().year(), 4, 10, QChar(u'0'));
        }
        bases_.push_back(std::move(entry));
    }
    WriteLog(DirFileLog); // the enumeration's end: no further name
    if (bases_.empty())
        return;

    SortBases(bases_, true);
    for (const BaseEntry& entry : bases_) {
        const QString forumName = entry.index > 0
                                      ? ReadForumIni(forums_[entry.index], QStringLiteral("name"))
                                      : forums_[0];
        cmbBase_->addItem(forumName + QStringLiteral(" (") + entry.file + QStringLiteral(" )"));
    }
    // The first addItem made row 0 current. Going back to -1 means that a later choice of row 0,
    // by the user or by cmbSpecChosen, is a real change and emits the signal.
    cmbBase_->setCurrentIndex(-1);
}

// Runs two exchange passes, first by year and then by ascending forum index. With `descending`,
// unrecognised files (index 0, empty year) reach the end in the first pass, since any year text is
// greater than an empty one. The second pass leaves them there: it never moves an index 0 forward,
// and no forum index is below 0.
void frmOpen::SortBases(std::vector<BaseEntry>& bases, bool descending) {
    const std::size_t n = bases.size();
    for (std::size_t p = 0; p + 1 < n; ++p) {
        for (std::size_t q = p + 1; q < n; ++q) {
            const bool before =
                descending ? bases[q].year > bases[p].year : bases[q].year < bases[p].year;
            if (before)
                std::swap(bases[p], bases[q]);
        }
    }
    for (std::size_t p = 0; p + 1 < n; ++p) {
        for (std::size_t q = p + 1; q < n; ++q) {
            if (bases[q].index != 0 && bases[q].index < bases[p].index)
                std::swap(bases[p], bases[q]);
        }
    }
}

void frmOpen::LoadSettings() {
    const int format = cmbFormat_->findText(GetSetting(QStringLiteral("MessageFormat"), {}));
    // A stored text that matches no item gives -1, and the format set by the constructor stays in
    // force.
    if (format >= 0) {
        const QSignalBlocker block(cmbFormat_);
        cmbFormat_->setCurrentIndex(format);
        cmbFormatChosen(format);
    }

    setDaysText(GetSetting(QStringLiteral("LoadDays"), QStringLiteral("30")));

    // A stored value that cannot be read as a 16-bit number leaves vwHighLight as it came in.
    if (const auto days =
            ReadInt16(GetSetting(QStringLiteral("HighlightMessagesByDays"), QStringLiteral("2"))))
        choice_.view.vwHighLight = *days;

    trees_.load();

    // The open archive, else the default one, else the one opened last; a
    // stored path counts only while it names a file.
    QString candidate = choice_.baseName;
    // The loop stops at the first setting that names an existing file. If neither does,
    // `candidate` still holds the LastBase text, so the file test is repeated below.
    if (candidate.isEmpty()) {
        for (const char* key : {"DefaultBase", "LastBase"}) {
            candidate = GetSetting(QString::fromLatin1(key), {});
            if (!candidate.isEmpty() && QFileInfo(candidate).isFile())
                break;
        }
    }
    if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
        selectInLists(candidate);
        // Needed even after selectInLists, which shows nothing when the archive lies outside the
        // listed forums' folders.
        txtBase_->setText(candidate);
        txtBase_->setToolTip(candidate);
        sFile_ = candidate;
    } else {
        txtBase_->setText(NoneChosen);
        txtBase_->setToolTip({});
    }

    threads_.choose(GetSetting(QStringLiteral("OpenThreads"), {}));

    const QString fontSize = GetSetting(QStringLiteral("TextFontSize"), {});
    const auto points = ReadInt16(fontSize);
    // A size that rounds to 0 would give no usable font; it counts as not set.
    if (ReadNumber(fontSize) > 0 && points && *points > 0 && setTextFontSize_)
        setTextFontSize_(*points);
}

// nullptr brings back the built-in picker, so picker_ is not null after this call and the handlers
// use it without a check.
void frmOpen::setFilePicker(FilePicker* picker) {
    picker_ = picker ? picker : &defaultPicker_;
}

void frmOpen::reject() {
    sFile_.clear();
    QDialog::reject();
}

// Lists the archives of the forum at `row`, or of the program folder for the blank row. The combo
// box must already stand on `row`, because the folder notice at the end is worked out from the
// current row and not from the argument.
void frmOpen::cmbSpecChosen(int row) {
    txtBase_->clear();
    txtBase_->setToolTip({});
    cmbBase_->setToolTip({});
    if (row <= 0) {
        sPath_ = ProgramFolder();
        ListBases();
    } else {
        const int i = GetIndexByName(cmbSpec_->itemText(row));
        // 0 only when forum.ini changed under the open dialog; never ask for the
        // folder of the "unrecognised" entry, which would write a bogus section.
        sPath_ = i > 0 ? GetPathDB(forums_[i]) : ProgramFolder();
        ListBases();
        // This emits the change signal, so cmbBaseChosen runs and the forum's first archive
        // becomes the chosen one.
        if (cmbBase_->count() > 0)
            cmbBase_->setCurrentIndex(0);
    }
    cmbSpec_->setToolTip(sPath_);
    showFolderState(chosenForumKey());
}

void frmOpen::createFolderClicked() {
    const QString key = chosenForumKey();
    if (key.isEmpty())
        return;
    if (const QString problem = CreateForumFolder(key); !problem.isEmpty())
        prompter().message(problem, PromptIcon::Stop);
    // Checked again after a failure too: the button then stays visible for another try. Focus
    // moves to the file list only once the button has gone.
    showFolderState(key);
    if (!cmdCreateFolder_->isVisible())
        cmbBase_->setFocus();
}

void frmOpen::newBaseClicked() {
    const QString key = chosenForumKey();
    if (key.isEmpty()) {
        prompter().message(QStringLiteral("Выберите форум в списке «Форум»: новый архив "
                                          "создаётся в папке этого форума, и его имя "
                                          "начинается с ключа форума."));
        cmbSpec_->setFocus();
        return;
    }
    // The file dialog opens in the forum's folder, so it is made first.
    if (!ForumFolderExists(key)) {
        if (const QString problem = CreateForumFolder(key); !problem.isEmpty()) {
            prompter().message(problem, PromptIcon::Stop);
            return;
        }
        showFolderState(key);
    }
    // Each refusal shows its reason and reopens the file dialog at the path just tried; only
    // cancelling or a successful creation ends the loop. The checks run in order, so
    // CreateNewArchive is reached only with an accepted name that does not exist yet.
    QString proposed = ProposedArchivePath(key);
    for (;;) {
        const QString path =
            picker_->saveFile(this, QStringLiteral("Новый архив"), proposed, ArchiveFilter);
        if (path.isEmpty())
            return;
        proposed = path;
        QString problem = ArchiveNameProblem(path, key);
        if (problem.isEmpty() && QFileInfo::exists(path))
            problem = QStringLiteral("Файл %1 уже есть. Новый архив не пишется поверх другого "
                                     "файла: выберите другое имя.")
                          .arg(path);
        if (problem.isEmpty())
            problem = CreateNewArchive(path, key);
        if (problem.isEmpty())
            break;
        prompter().message(problem, PromptIcon::Exclamation);
    }
    // The new archive is listed and chosen, and opened as OK opens a choice.
    const QString path = proposed;
    ListBases();
    selectInLists(path);
    showChosen(path);
    // The usual OK checks still apply. If the days text is refused, the dialog stays open with the
    // new archive created and chosen.
    okClicked();
}

void frmOpen::forumsClicked() {
    // Taken before the dialog runs, because fillForums rebuilds the rows and needs the key to find
    // the forum again, even if it was renamed.
    const QString key = chosenForumKey();
    frmForums forums(this);
    forums.setFilePicker(picker_);
    if (forums.exec() != QDialog::Accepted)
        return;
    // Names, folders and the list itself may have changed.
    // The archive chosen before stays chosen.
    const QString keep = sFile_;
    fillForums(key);
    cmbSpecChosen(cmbSpec_->currentIndex());
    if (keep.isEmpty())
        return;
    if (QFileInfo(keep).isFile()) {
        selectInLists(keep);
        showChosen(keep);
    } else {
        sFile_ = keep;
    }
}

void frmOpen::cmbBaseChosen(int row) {
    // Emptying or resetting the list gives -1, which is no choice and leaves the chosen archive
    // alone.
    if (row < 0 || row >= static_cast<int>(bases_.size()))
        return;
    // The name as it is on disk: the shown name is in lower case, and on a
    // case-sensitive file system only the real name opens the file.
    showChosen(QDir(sPath_).filePath(bases_[row].diskName));
    cmbBase_->setToolTip(cmbBase_->itemText(row));
}

void frmOpen::cmbFormatChosen(int row) {
    if (row >= 0)
        choice_.view.applyMessageFormat(cmbFormat_->itemText(row));
}

void frmOpen::otherClicked() {
    {
        // The archive will come from neither list, so both are deselected. Blocking the signals
        // keeps cmbSpecChosen from blanking the chosen path and listing another folder. Without a
        // forum row, newBaseClicked will ask for a forum first.
        const QSignalBlocker blockSpec(cmbSpec_);
        const QSignalBlocker blockBase(cmbBase_);
        cmbSpec_->setCurrentIndex(-1);
        cmbBase_->setCurrentIndex(-1);
    }
    const QString path = picker_->openFile(this, QStringLiteral("Открытие базы сообщений"),
                                           pickerFolder_, QStringLiteral("Базы сообщений (*.mdb)"));
    if (path.isEmpty())
        return;
    if (!QFileInfo(path).isFile()) {
        prompter().message(QStringLiteral("Такого файла не существует !"));
        return;
    }
    choice_.baseName = path;
    showChosen(path);
}

// Checks the days and then the archive, and returns with the dialog still open if either is
// refused. The fields below are written only after both checks have passed.
void frmOpen::okClicked() {
    const QString daysText = cmbDays_->currentText();
    const bool wholeArchive = daysText == WholeArchive;
    // A number that does not fit the 16-bit days value is refused like 0.
    const auto days = ReadInt16(daysText);
    // For example, "40000" is above the 16-bit limit of 32767, so `days` is empty, the message
    // appears and the field is reset to 60. This test also guarantees that `*days` below holds a
    // value whenever the whole archive was not asked for.
    if (!wholeArchive && (ReadNumber(daysText) == 0 || !days)) {
        prompter().message(DaysError);
        setDaysText(QStringLiteral("60"));
        return;
    }
    if (sFile_.isEmpty()) {
        prompter().message(QStringLiteral("Выберите базу сообщений (mdb файл) для загрузки !"));
        return;
    }

    // The forum of the file is not decided here: the main window recognises
    // it from the file name when it opens the archive.
    choice_.baseName = sFile_;
    ViewSettings& view = choice_.view;
    view.viewDays = wholeArchive ? static_cast<std::int16_t>(WholeArchiveDays) : *days;
    choice_.NeedToRedraw = true;
    view.vwThread = trees_.chkThread->isChecked();
    view.vwDate = trees_.chkDate->isChecked();
    view.vwAuthor = trees_.chkAuthor->isChecked();
    view.exView = threads_.chkAll->isChecked()   ? ThreadOpening::All
                  : threads_.chkNew->isChecked() ? ThreadOpening::Recent
                                                 : ThreadOpening::None;

    // Hidden first so the main window repaints before it opens the archive.
    setResult(QDialog::Accepted);
    hide();
    QCoreApplication::processEvents();
    accept();
}

// Keeps the shown path, its tooltip and sFile_ in step. Setting txtBase_ alone would show one
// archive while OK opens another.
void frmOpen::showChosen(const QString& path) {
    txtBase_->setText(path);
    txtBase_->setToolTip(path);
    sFile_ = path;
}

// The order matters: a text outside the list, such as "90", gives index -1, which clears the edit
// field, and setEditText then puts the text in.
void frmOpen::setDaysText(const QString& text) {
    // An item equal to the text becomes the current one, so the list shows it.
    cmbDays_->setCurrentIndex(cmbDays_->findText(text));
    cmbDays_->setEditText(text);
}

} // namespace quellary
