/*
 * Edits the per-user viewing preferences and writes them back only when the user confirms with
 * values that pass the day checks. The constructor builds the controls, connects the buttons, then
 * applies defaults and after them the stored settings, so a stored list choice that no longer
 * exists leaves the default standing. While the dialog is open the controls hold the values
 * themselves, and saving reads them straight back from there. Confirming checks the two day
 * fields, saves, hands the font size to the callback and closes. The forums button opens a
 * separate dialog and takes no part in that path.
 */
#include "dialogs/frmproperties.h"

#include "config/programfolder.h"
#include "config/prompter.h"
#include "config/settings.h"
#include "config/viewsettings.h"
#include "dialogs/frmforums.h"
#include "dialogs/frmopen.h"
#include "dialogs/viewchoices.h"
#include "text/number.h"
#include "widgets/keyboardaccess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

namespace quellary {

namespace {

// Serves as the last item of cmbDays_, as the one text okClicked accepts without a day count, and
// as the value stored under "LoadDays". If the wording changes, a stored old text is still shown
// by LoadSettings but no longer matches this exemption.
const QString WholeArchive = QStringLiteral("Весь архив");
const QString DaysError = QStringLiteral("Ошибка во введенном числе дней");

// A combo box the user may type into; typed texts do not join the list.
QComboBox* typedCombo(const QString& name, const QStringList& items, QWidget* parent) {
    auto* combo = Named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    return combo;
}

// Shows `text` in an editable combo box; an item equal to it becomes current.
void setTypedText(QComboBox* combo, const QString& text) {
    // findText gives -1 for a text that is no item, and setCurrentIndex(-1) clears the edit field,
    // so the text must be set second. In cmbDays_, "30" selects row 1, while "20" selects no row
    // and is simply shown.
    combo->setCurrentIndex(combo->findText(text));
    combo->setEditText(text);
}

// Selects the item equal to `text`; a text that is no item changes nothing.
void selectItem(QComboBox* combo, const QString& text) {
    const int row = combo->findText(text);
    // Without this test an unknown text would pass -1 and deselect the current item, and
    // SaveSettings would then store an empty text. A stored font size of "11" therefore leaves
    // "12" from SetDefaults selected.
    if (row >= 0)
        combo->setCurrentIndex(row);
}

QString stateText(const QCheckBox* box) {
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// The callback may be empty, since okClicked tests it before calling. SetDefaults has to run
// before LoadSettings: in the other order it would overwrite the stored values.
frmProperties::frmProperties(std::function<void(int)> setTextFontSize, QWidget* parent)
    : QDialog(parent), setTextFontSize_(std::move(setTextFontSize)) {
    buildControls();
    connect(cmdChooseBase_, &QPushButton::clicked, this, &frmProperties::chooseBaseClicked);
    connect(cmdForums_, &QPushButton::clicked, this, &frmProperties::forumsClicked);
    connect(cmdOk_, &QPushButton::clicked, this, &frmProperties::okClicked);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmProperties::reject);

    // Each file choice starts here, because chooseBaseClicked passes this folder on without
    // updating it.
    pickerFolder_ = ProgramFolder();
    SetDefaults();
    LoadSettings();
}

frmProperties::~frmProperties() = default;

void frmProperties::setFilePicker(FilePicker* picker) {
    // Only the pointer is kept, so the picker must outlive its use by this dialog. With nullptr,
    // chooseBaseClicked falls back to a DialogFilePicker of its own.
    picker_ = picker;
}

void frmProperties::buildControls() {
    setWindowTitle(QStringLiteral("Опции"));

    frameBase_ =
        Named(new QGroupBox(QStringLiteral("База по умолчанию"), this), QStringLiteral("Рамка1"));
    txtDefaultBase_ = Named(new QLineEdit(QStringLiteral("не выбрана"), frameBase_),
                            QStringLiteral("txtDefaultBase"));
    txtDefaultBase_->setReadOnly(true);
    txtDefaultBase_->setMinimumWidth(320);
    cmdChooseBase_ = Named(new QPushButton(QStringLiteral("Выбрать"), frameBase_),
                           QStringLiteral("cmdChooseBase"));
    // Push buttons in a QDialog are auto-default, so one that has the focus would take Enter for
    // itself. Switching that off here and on the other side buttons leaves Enter to cmdOk_.
    cmdChooseBase_->setAutoDefault(false);
    // Stored and restored only; nothing acts on it, so the user may still set it.
    chkAutoLoad_ = Named(
        new QCheckBox(QStringLiteral("Загружать автоматически при запуске программы"), frameBase_),
        QStringLiteral("chkAutoLoad"));
    auto* baseBox = new QGridLayout(frameBase_);
    baseBox->addWidget(txtDefaultBase_, 0, 0);
    baseBox->addWidget(cmdChooseBase_, 0, 1);
    baseBox->addWidget(chkAutoLoad_, 1, 0, 1, 2);
    baseBox->setColumnStretch(0, 1);

    trees_ = MakeTreeChoice(QStringLiteral("Рамка3"), this);

    auto* lblTextSize = MakeLabel(QStringLiteral("Метка1"),
                                  QStringLiteral("Размер шрифта в окне просмотра сообщения"), this);
    cmbTextSize_ = Named(new QComboBox(this), QStringLiteral("cmbTextSize"));
    // Each item must be a plain number, because okClicked reads the selected text as the point
    // size. SetDefaults picks "12" by its row, 2, so inserting an item before it changes the
    // default.
    cmbTextSize_->addItems({QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("12"),
                            QStringLiteral("14"), QStringLiteral("18"), QStringLiteral("24")});
    lblTextSize->setBuddy(cmbTextSize_);
    // The program never compacts an archive: the button is there, but disabled.
    cmdCompactCurrentBase_ = Named(new QPushButton(QStringLiteral("Сжать текущую базу"), this),
                                   QStringLiteral("cmdCompactCurrentBase"));
    cmdCompactCurrentBase_->setAutoDefault(false);
    cmdCompactCurrentBase_->setEnabled(false);

    auto* lblFormat = MakeLabel(QStringLiteral("Метка6"), QStringLiteral("Формат сообщения"), this);
    cmbFormat_ = Named(new QComboBox(this), QStringLiteral("cmbFormat"));
    cmbFormat_->addItems({FormatSubject, FormatSubjectAuthor, FormatSubjectAuthorDate});
    lblFormat->setBuddy(cmbFormat_);

    auto* lblHighLight = MakeLabel(QStringLiteral("Метка4"),
                                   QStringLiteral("Выделять цветом сообщения за последние"), this);
    cmbHighLight_ = typedCombo(
        QStringLiteral("cmbHighLight"),
        {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("7")}, this);
    setTypedText(cmbHighLight_, QStringLiteral("3"));
    lblHighLight->setBuddy(cmbHighLight_);
    auto* lblHighLightUnit = MakeLabel(QStringLiteral("Метка5"), QStringLiteral("дней"), this);

    auto* lblDays = MakeLabel(QStringLiteral("Метка3"),
                              QStringLiteral("Загрузить все сообщения за последние"), this);
    cmbDays_ = typedCombo(QStringLiteral("cmbDays"),
                          {QStringLiteral("15"), QStringLiteral("30"), QStringLiteral("45"),
                           QStringLiteral("60"), WholeArchive},
                          this);
    setTypedText(cmbDays_, QStringLiteral("30"));
    lblDays->setBuddy(cmbDays_);
    auto* lblDaysUnit = MakeLabel(QStringLiteral("Метка2"), QStringLiteral("дней"), this);

    threads_ = MakeThreadsChoice(QStringLiteral("Рамка2"), this);

    // The forums dialog writes forum.ini itself; Сохранить and Отмена here
    // concern the viewing preferences only.
    cmdForums_ =
        Named(new QPushButton(QStringLiteral("Форумы…"), this), QStringLiteral("cmdForums"));
    cmdForums_->setAutoDefault(false);
    cmdForums_->setToolTip(QStringLiteral("Список форумов, их адреса и папки (forum.ini)"));

    cmdOk_ = Named(new QPushButton(QStringLiteral("Сохранить"), this), QStringLiteral("cmdOk"));
    cmdOk_->setDefault(true);
    cmdCancel_ =
        Named(new QPushButton(QStringLiteral("Отмена"), this), QStringLiteral("cmdCancel"));
    cmdCancel_->setAutoDefault(false);

    auto* top = new QVBoxLayout(this);
    top->addWidget(frameBase_);
    top->addWidget(trees_.frame);

    // Labels in one column, the lists beside them in the next, all as wide as
    // the widest; the units after them.
    auto* grid = new QGridLayout;
    grid->addWidget(lblTextSize, 0, 0);
    grid->addWidget(cmbTextSize_, 0, 1);
    grid->addWidget(cmdCompactCurrentBase_, 0, 2, 1, 2);
    grid->addWidget(lblFormat, 1, 0);
    grid->addWidget(cmbFormat_, 1, 1);
    grid->addWidget(lblHighLight, 2, 0);
    grid->addWidget(cmbHighLight_, 2, 1);
    grid->addWidget(lblHighLightUnit, 2, 2);
    grid->addWidget(lblDays, 3, 0);
    grid->addWidget(cmbDays_, 3, 1);
    grid->addWidget(lblDaysUnit, 3, 2);
    // Column 3 holds only the far end of the compact button, which spans columns 2 and 3. Giving
    // it the spare width keeps the lists and their units close to the labels.
    grid->setColumnStretch(3, 1);
    top->addLayout(grid);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(threads_.frame, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOk_);
    buttons->addWidget(cmdCancel_);
    buttons->addStretch();
    buttons->addWidget(cmdForums_);
    // Tab order follows creation order by default, and cmdForums_ was created before the Сохранить
    // and Отмена buttons. This moves it after cmdCancel_, matching its place at the bottom of the
    // column.
    setTabOrder(cmdCancel_, cmdForums_);
    NameFromLabels(this);
    AssignAccessLetters(this);
    bottom->addLayout(buttons);
    top->addLayout(bottom);
    // The dialog takes the size its layout asks for and the user cannot resize it.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

// Covers the controls whose stored text may match no item, plus the highlight days. The fallback
// for cmbDays_ is the "30" given to GetSetting in LoadSettings.
void frmProperties::SetDefaults() {
    cmbFormat_->setCurrentIndex(0);
    setTypedText(cmbHighLight_, QStringLiteral("2"));
    cmbTextSize_->setCurrentIndex(2); // "12"
}

void frmProperties::LoadSettings() {
    selectItem(cmbTextSize_, GetSetting(QStringLiteral("TextFontSize")));
    selectItem(cmbFormat_, GetSetting(QStringLiteral("MessageFormat")));
    // The highlight value passes through NumberText both here and when saved. "LoadDays" is shown
    // as stored, since it may hold WholeArchive, which is not a number.
    setTypedText(cmbHighLight_, NumberText(GetSetting(QStringLiteral("HighlightMessagesByDays"),
                                                      QStringLiteral("2"))));
    setTypedText(cmbDays_, GetSetting(QStringLiteral("LoadDays"), QStringLiteral("30")));

    // The tree boxes load as the open-archive dialog loads them, so that saving
    // without a change leaves the next archive opening with the trees it would
    // have had. A missing "DefaultBaseAutoLoad" reads as 0; only 0 and 1 are
    // states of the box.
    trees_.load();
    // ReadInt16 yields an optional, and an empty one equals neither 0 nor 1, so the value is
    // dereferenced only when there is one. A stored "1" ticks the box; "5" leaves it as it was.
    if (const auto autoLoad = ReadInt16(GetSetting(QStringLiteral("DefaultBaseAutoLoad")));
        autoLoad == 0 || autoLoad == 1)
        chkAutoLoad_->setChecked(*autoLoad == 1);

    // The placeholder "не выбрана" may itself be the stored value; the file test keeps it from
    // being taken for a path. A path whose file is gone is not shown either, so the box keeps the
    // placeholder and the next save stores that.
    const QString base = GetSetting(QStringLiteral("DefaultBase"));
    if (!base.isEmpty() && QFileInfo(base).isFile())
        showDefaultBase(base);

    threads_.choose(GetSetting(QStringLiteral("OpenThreads")));
}

// Does no checking of its own: okClicked must have accepted both day fields first. The lists are
// stored by their text, not their row, which is what lets LoadSettings find them again with
// selectItem.
void frmProperties::SaveSettings() {
    SaveSetting(QStringLiteral("TextFontSize"), cmbTextSize_->currentText());
    SaveSetting(QStringLiteral("MessageFormat"), cmbFormat_->currentText());
    SaveSetting(QStringLiteral("HighlightMessagesByDays"),
                NumberText(cmbHighLight_->currentText()));
    SaveSetting(QStringLiteral("LoadDays"), cmbDays_->currentText());
    SaveSetting(QStringLiteral("BuildTreeByThread"), stateText(trees_.chkThread));
    SaveSetting(QStringLiteral("BuildTreeByDate"), stateText(trees_.chkDate));
    SaveSetting(QStringLiteral("BuildTreeByAuthor"), stateText(trees_.chkAuthor));
    // With no archive chosen the box's "не выбрана" is stored; the open-archive
    // dialog then finds no such file.
    if (!txtDefaultBase_->text().isEmpty())
        SaveSetting(QStringLiteral("DefaultBase"), txtDefaultBase_->text());
    SaveSetting(QStringLiteral("DefaultBaseAutoLoad"), stateText(chkAutoLoad_));
    // An empty word leaves the stored "OpenThreads" untouched instead of blanking it.
    if (const QString word = threads_.chosenWord(); !word.isEmpty())
        SaveSetting(QStringLiteral("OpenThreads"), word);
}

// Changes only the text box; the path reaches the settings when okClicked saves. A cancelled
// picker or a missing file leaves the earlier choice in place.
void frmProperties::chooseBaseClicked() {
    DialogFilePicker fileDialog;
    FilePicker* picker = picker_ ? picker_ : &fileDialog;
    const QString path = picker->openFile(this, QStringLiteral("Открытие базы сообщений"),
                                          pickerFolder_, QStringLiteral("Базы сообщений (*.mdb)"));
    if (path.isEmpty())
        return;
    // The same test LoadSettings applies, so a path accepted here is shown again next time as long
    // as the file still exists.
    if (!QFileInfo(path).isFile()) {
        prompter().message(QStringLiteral("Такого файла не существует !"));
        return;
    }
    showDefaultBase(path);
}

void frmProperties::forumsClicked() {
    frmForums forums(this);
    // Passes the picker on as it is, nullptr included. exec() returns only once the dialog is
    // closed, so a local object lives long enough.
    forums.setFilePicker(picker_);
    forums.exec();
}

void frmProperties::showDefaultBase(const QString& path) {
    txtDefaultBase_->setText(path);
    txtDefaultBase_->setToolTip(path); // a long path is cut off in the box
}

// Both checks come before SaveSettings, so a refused value means nothing is written. A highlight
// count of "0" shows the message, puts "2" back in the box and returns with the dialog still open;
// the next click starts the checks again. With both fields wrong, the days field is reached only
// on that second click.
void frmProperties::okClicked() {
    if (ReadNumber(cmbHighLight_->currentText()) == 0) {
        prompter().message(DaysError);
        setTypedText(cmbHighLight_, QStringLiteral("2"));
        return;
    }
    const QString days = cmbDays_->currentText();
    // WholeArchive is let through by comparing the text, so it must match exactly.
    if (ReadNumber(days) == 0 && days != WholeArchive) {
        prompter().message(DaysError);
        setTypedText(cmbDays_, QStringLiteral("30"));
        return;
    }
    SaveSettings();
    const QString size = cmbTextSize_->currentText();
    // Applies the size at once, "12" giving 12 points. An unreadable or non-positive size is
    // skipped, as is an empty callback, which would throw if called.
    if (const auto points = ReadInt16(size); points && *points > 0 && setTextFontSize_)
        setTextFontSize_(*points);
    accept();
}

} // namespace quellary
