/*
 * Drives the options dialog through its own controls, found by object name, and checks three
 * outcomes of a press: the keys in the settings group "Default", the font size handed to the
 * callback, and the prompts raised. A fixture empties that group before a test, builds the dialog
 * with a recording callback and a scripted file picker, and wraps clicks and typing in helpers.
 * Several tests reopen the dialog or run the open-archive dialog afterwards, so stored values are
 * also checked by how they are read back. The last test reaches the dialog from the main window's
 * button.
 */
#include "dialogs/frmproperties.h"

#include "config/settings.h"
#include "dialogs/frmopen.h"
#include "gui/explorerfixture.h"
#include "gui/scriptedpicker.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

using namespace quellary;
using test::ScriptedPicker;

namespace {

// Each call builds a fresh object on the same per-user INI store. QSettings cannot be copied, so
// returning it works only because the value is constructed directly in the caller. Objects on the
// same store within one process share their data, so a save is seen by the next call without a
// sync.
QSettings userSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellary"),
                     QStringLiteral("Quellary"));
}

// Every key stored in the group "Default", with its value.
std::map<QString, QString> storedSettings() {
    QSettings s = userSettings();
    s.beginGroup(QStringLiteral("Default"));
    std::map<QString, QString> out;
    // Values are read as text and a key that was not stored gets no entry, so comparing this map
    // with an expected one also catches missing and surplus keys.
    for (const QString& key : s.childKeys())
        out[key] = s.value(key).toString();
    return out;
}

class FrmPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The per-user settings persist within the test program; start empty.
        userSettings().remove(QStringLiteral("Default"));
    }

    // Replaces any dialog from an earlier call, so a test can call it repeatedly to see what a new
    // dialog makes of the stored settings. The picker is set before the dialog is shown, so
    // presses of cmdChooseBase get the scripted answers.
    frmProperties& open() {
        dlg = std::make_unique<frmProperties>([this](int size) { fontSizes.push_back(size); });
        dlg->setFilePicker(&picker);
        dlg->show();
        return *dlg;
    }

    // Searches the whole widget tree for an object of class W with this name. EXPECT is used
    // because ASSERT returns without a value and so cannot stand in a function that returns one.
    // The helpers dereference the result, so the name and class must match a real control.
    template <class W> W* child(const char* name) {
        W* w = dlg->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char* combo) { return child<QComboBox>(combo)->currentText(); }
    // Reads through the common base class of check boxes and radio buttons, so one helper serves
    // both kinds.
    bool ticked(const char* box) { return child<QAbstractButton>(box)->isChecked(); }
    QString base() { return child<QLineEdit>("txtDefaultBase")->text(); }

    // The match by findText is exact and case-sensitive, and -1 means no such item. A failed
    // ASSERT leaves this helper but not the calling test.
    void select(const char* combo, const QString& item) {
        QComboBox* c = child<QComboBox>(combo);
        const int row = c->findText(item);
        ASSERT_GE(row, 0) << item.toStdString();
        c->setCurrentIndex(row);
    }
    // Replaces the whole text of the combo box: everything is selected and deleted before the
    // first character goes in, otherwise "3" typed over "2" could end as "23". The combo box must
    // be editable, since lineEdit() is null for any other.
    void type(const char* combo, const QString& text) {
        QLineEdit* edit = child<QComboBox>(combo)->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // keyClicks knows ASCII keys only; Cyrillic letters go in as typed text.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Near the left edge: a check or option button reacts only over its box and caption.
    void click(const char* button) {
        QWidget* w = child<QWidget>(button);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
    }
    // A click toggles a check box, so it is sent only when the present state differs from the
    // wanted one. The closing check proves that the click really reached the box.
    void setTicked(const char* box, bool on) {
        if (ticked(box) != on)
            click(box);
        EXPECT_EQ(ticked(box), on) << box;
    }
    void press(const char* button) {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }

    // Texts of the prompts in the order they were raised, counted since the list was last cleared
    // and not since the dialog was opened.
    QStringList messages() const {
        QStringList out;
        for (const auto& a : prompts.asked)
            out << a.text;
        return out;
    }

    // Creates an empty file in the test's home and returns its full path. The file is closed when
    // the local QFile goes out of scope.
    QString touch(const QString& name) {
        QFile f(home.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    ScriptedPicker picker;
    std::vector<int> fontSizes;
    // Declared last so that it is destroyed first: the dialog holds a pointer to the picker and a
    // callback that writes to fontSizes, and both must outlive it.
    std::unique_ptr<frmProperties> dlg;
};

TEST_F(FrmPropertiesTest, WithNothingStoredShowsTheDefaultsAndSavesThemAsShown) {
    open();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Опции"));
    EXPECT_EQ(text("cmbTextSize"), QStringLiteral("12"));
    EXPECT_EQ(text("cmbFormat"), QStringLiteral("Тема"));
    EXPECT_EQ(text("cmbHighLight"), QStringLiteral("2"));
    EXPECT_EQ(text("cmbDays"), QStringLiteral("30"));
    // The trees the open-archive dialog builds when nothing is stored.
    EXPECT_TRUE(ticked("chkThread"));
    for (const char* box : {"chkDate", "chkAuthor", "chkAutoLoad"})
        EXPECT_FALSE(ticked(box)) << box;
    EXPECT_EQ(base(), QStringLiteral("не выбрана"));
    EXPECT_TRUE(ticked("chkNo"));
    EXPECT_TRUE(child<QPushButton>("cmdCompactCurrentBase")->isVisible());

    press("cmdOk");
    // Accepting hides the dialog but does not delete it, so its result can still be read
    // afterwards.
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The complete set of keys that a save writes. Ticks are stored as "1" or "0", and with no
    // archive chosen the placeholder text itself is what goes into DefaultBase.
    const std::map<QString, QString> expected{
        {QStringLiteral("TextFontSize"), QStringLiteral("12")},
        {QStringLiteral("MessageFormat"), QStringLiteral("Тема")},
        {QStringLiteral("HighlightMessagesByDays"), QStringLiteral("2")},
        {QStringLiteral("LoadDays"), QStringLiteral("30")},
        {QStringLiteral("BuildTreeByThread"), QStringLiteral("1")},
        {QStringLiteral("BuildTreeByDate"), QStringLiteral("0")},
        {QStringLiteral("BuildTreeByAuthor"), QStringLiteral("0")},
        {QStringLiteral("DefaultBase"), QStringLiteral("не выбрана")},
        {QStringLiteral("DefaultBaseAutoLoad"), QStringLiteral("0")},
        {QStringLiteral("OpenThreads"), QStringLiteral("No")},
    };
    EXPECT_EQ(storedSettings(), expected);
    // The callback runs exactly once on saving, even though the size was not changed.
    EXPECT_EQ(fontSizes, std::vector<int>{12});
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(FrmPropertiesTest, SavedChoicesAreStoredAndShownByTheNextDialog) {
    // The highlight period has separate typed and stored forms because saving reduces it to its
    // number: "7 дней" is stored as "7", while "1.5" keeps its fraction. The days need no second
    // field, as "10 дней" and "Весь архив" are stored just as typed.
    struct Case {
        QString size, format, highlightTyped, highlightStored, days;
        bool thread, date, author, autoLoad;
        const char* option;
        QString threads;
    };
    const Case cases[] = {
        {QStringLiteral("18"), QStringLiteral("Тема - Автор - Дата"), QStringLiteral("7 дней"),
         QStringLiteral("7"), QStringLiteral("10 дней"), false, true, false, true, "chkNew",
         QStringLiteral("New")},
        {QStringLiteral("8"), QStringLiteral("Тема - Автор"), QStringLiteral("1.5"),
         QStringLiteral("1.5"), QStringLiteral("Весь архив"), true, false, true, false, "chkAll",
         QStringLiteral("All")},
        {QStringLiteral("24"), QStringLiteral("Тема"), QStringLiteral("3"), QStringLiteral("3"),
         QStringLiteral("45"), true, true, true, true, "chkNo", QStringLiteral("No")},
    };
    const QString archive = touch(QStringLiteral("vtr2003.mdb"));
    // The settings are not emptied between cases, so each case must overwrite what the previous
    // one saved. The first, for instance, leaves chkAutoLoad ticked and the second has to store it
    // as "0".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads.toStdString());
        fontSizes.clear();
        // One answer for the single press of cmdChooseBase below.
        picker.answers = {archive};
        open();
        select("cmbTextSize", c.size);
        select("cmbFormat", c.format);
        type("cmbHighLight", c.highlightTyped);
        type("cmbDays", c.days);
        setTicked("chkThread", c.thread);
        setTicked("chkDate", c.date);
        setTicked("chkAuthor", c.author);
        setTicked("chkAutoLoad", c.autoLoad);
        click(c.option);
        press("cmdChooseBase");
        EXPECT_EQ(base(), archive);
        press("cmdOk");
        ASSERT_FALSE(dlg->isVisible());

        const auto bit = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
        const std::map<QString, QString> expected{
            {QStringLiteral("TextFontSize"), c.size},
            {QStringLiteral("MessageFormat"), c.format},
            {QStringLiteral("HighlightMessagesByDays"), c.highlightStored},
            {QStringLiteral("LoadDays"), c.days},
            {QStringLiteral("BuildTreeByThread"), bit(c.thread)},
            {QStringLiteral("BuildTreeByDate"), bit(c.date)},
            {QStringLiteral("BuildTreeByAuthor"), bit(c.author)},
            {QStringLiteral("DefaultBase"), archive},
            {QStringLiteral("DefaultBaseAutoLoad"), bit(c.autoLoad)},
            {QStringLiteral("OpenThreads"), c.threads},
        };
        EXPECT_EQ(storedSettings(), expected);
        EXPECT_EQ(fontSizes, std::vector<int>{c.size.toInt()});

        // A new dialog has none of the old one's control states, so whatever it shows now must
        // come from the stored settings.
        open();
        EXPECT_EQ(text("cmbTextSize"), c.size);
        EXPECT_EQ(text("cmbFormat"), c.format);
        EXPECT_EQ(text("cmbHighLight"), c.highlightStored);
        EXPECT_EQ(text("cmbDays"), c.days);
        EXPECT_EQ(ticked("chkThread"), c.thread);
        EXPECT_EQ(ticked("chkDate"), c.date);
        EXPECT_EQ(ticked("chkAuthor"), c.author);
        EXPECT_EQ(ticked("chkAutoLoad"), c.autoLoad);
        EXPECT_EQ(base(), archive);
        EXPECT_TRUE(ticked(c.option));
    }
    EXPECT_TRUE(prompts.asked.empty());
}

// What the open-archive dialog's OK gives the next archive: the days, the
// trees, the expansion, the label and the highlight period.
QString openedView(const QString& archive) {
    // The dialog reports its choice by filling this object, which is therefore read after the
    // click on OK. Only the archive name is set beforehand.
    OpenChoice state;
    state.baseName = archive;
    frmOpen open(state, [](int) {});
    open.show();
    QTest::mouseClick(open.findChild<QPushButton*>(QStringLiteral("OKButton")), Qt::LeftButton);
    EXPECT_TRUE(state.NeedToRedraw);
    // Packs the view into one string so that two openings can be compared at once and a mismatch
    // prints every value. The three tree flags stand side by side as digits in the order thread,
    // date, author: "trees 100" means the thread tree alone.
    return QStringLiteral("days %1 trees %2%3%4 expand %5 author %6 date %7 highlight %8")
        .arg(state.view.viewDays)
        .arg(int(state.view.vwThread))
        .arg(int(state.view.vwDate))
        .arg(int(state.view.vwAuthor))
        .arg(int(state.view.exView))
        .arg(int(state.view.cAuthor()))
        .arg(int(state.view.cData()))
        .arg(state.view.vwHighLight);
}

// Saving the options without a change leaves the next archive opening as it
// would have: with nothing stored, the thread tree stays on.
TEST_F(FrmPropertiesTest, SavingWithoutAChangeKeepsWhatTheNextArchiveOpensWith) {
    const QString archive = touch(QStringLiteral("vtr.mdb"));
    // From nothing stored, through a partly filled group, to one where thread holds "7", which is
    // neither of the two values a check box saves.
    const std::vector<std::map<QString, QString>> cases = {
        {},
        {{QStringLiteral("BuildTreeByDate"), QStringLiteral("1")}},
        {{QStringLiteral("BuildTreeByThread"), QStringLiteral("0")},
         {QStringLiteral("BuildTreeByAuthor"), QStringLiteral("1")}},
        {{QStringLiteral("BuildTreeByThread"), QStringLiteral("7")},
         {QStringLiteral("LoadDays"), QStringLiteral("Весь архив")},
         {QStringLiteral("OpenThreads"), QStringLiteral("All")},
         {QStringLiteral("MessageFormat"), QStringLiteral("Тема - Автор - Дата")},
         {QStringLiteral("HighlightMessagesByDays"), QStringLiteral("7")}},
    };
    for (const auto& stored : cases) {
        SCOPED_TRACE(testing::Message() << stored.size() << " keys stored");
        userSettings().remove(QStringLiteral("Default"));
        for (const auto& [key, value] : stored)
            SaveSetting(key, value);
        // Must be taken before the options dialog saves, since that save writes the full set of
        // keys over the few stored here.
        const QString before = openedView(archive);
        open();
        press("cmdOk");
        ASSERT_FALSE(dlg->isVisible());
        EXPECT_EQ(openedView(archive), before);
    }
    // Spells out the last case, so the comparisons above cannot pass on two equally wrong views.
    // "Весь архив" gives 3000 days, the "7" under BuildTreeByThread counts as on, "All" gives
    // expand 2, and the three-part format turns on both author and date.
    EXPECT_EQ(openedView(archive),
              QStringLiteral("days 3000 trees 100 expand 2 author 1 date 1 highlight 7"));
}

TEST_F(FrmPropertiesTest, StoredValuesTheControlsCannotTakeLeaveThemAtTheirDefaults) {
    // Each value misses in its own way: a size and a format that are not taken up, a number
    // followed by a word, a tick that is neither "0" nor "1", a path to a file that was not
    // created, and "all" where the saved spelling is "All".
    for (const auto& [key, value] : std::map<QString, QString>{
             {QStringLiteral("TextFontSize"), QStringLiteral("11")},
             {QStringLiteral("MessageFormat"), QStringLiteral("Автор")},
             {QStringLiteral("HighlightMessagesByDays"), QStringLiteral("5 дней")},
             {QStringLiteral("BuildTreeByThread"), QStringLiteral("7")},
             {QStringLiteral("DefaultBase"), home.file(QStringLiteral("нет.mdb"))},
             {QStringLiteral("OpenThreads"), QStringLiteral("all")},
         })
        SaveSetting(key, value);
    open();
    EXPECT_EQ(text("cmbTextSize"), QStringLiteral("12"));
    EXPECT_EQ(text("cmbFormat"), QStringLiteral("Тема"));
    EXPECT_EQ(text("cmbHighLight"), QStringLiteral("5")); // its numeric value
    EXPECT_TRUE(ticked("chkThread"));                     // no state of a box: as designed
    EXPECT_EQ(base(), QStringLiteral("не выбрана"));
    EXPECT_TRUE(ticked("chkNo"));
}

TEST_F(FrmPropertiesTest, AZeroHighlightOrDaysIsRefusedAndReset) {
    struct Case {
        QString highlight, days, highlightAfter, daysAfter;
    };
    // Text without a leading number, such as "дня" or "всё", is refused just like a zero. Only the
    // refused field returns to its default, 2 for the highlight and 30 for the days, while an
    // accepted entry such as 45 stays as typed.
    const Case cases[] = {
        {QStringLiteral("0"), QStringLiteral("30"), QStringLiteral("2"), QStringLiteral("30")},
        {QStringLiteral("дня"), QStringLiteral("45"), QStringLiteral("2"), QStringLiteral("45")},
        // The highlight is examined first; the days wait for the next press.
        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("0")},
        {QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("30")},
        {QStringLiteral("3"), QStringLiteral("всё"), QStringLiteral("3"), QStringLiteral("30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.highlight + QStringLiteral(" / ") + c.days).toStdString());
        // The check below compares the whole list of messages, so those of the previous case have
        // to go first. It thereby also proves that one press raises a single message, even when
        // both fields are zero.
        prompts.asked.clear();
        open();
        type("cmbHighLight", c.highlight);
        type("cmbDays", c.days);
        press("cmdOk");
        EXPECT_EQ(messages(), QStringList{QStringLiteral("Ошибка во введенном числе дней")});
        EXPECT_EQ(text("cmbHighLight"), c.highlightAfter);
        EXPECT_EQ(text("cmbDays"), c.daysAfter);
        // A refusal comes before anything takes effect: the dialog stays open, no key is written
        // and the font callback is not run. The group therefore stays empty and the next case
        // starts from the defaults again.
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(storedSettings().empty());
        EXPECT_TRUE(fontSizes.empty());
    }
}

TEST_F(FrmPropertiesTest, ChooseTakesAnExistingFileOnly) {
    const QString archive = touch(QStringLiteral("vtr.mdb"));
    open();
    // Used up in order, one for each press: a path that does not exist, an empty string for a
    // cancelled picker, and a real file.
    picker.answers = {home.file(QStringLiteral("нет.mdb")), QString(), archive};

    press("cmdChooseBase");
    EXPECT_EQ(picker.title, QStringLiteral("Открытие базы сообщений"));
    EXPECT_EQ(picker.filter, QStringLiteral("Базы сообщений (*.mdb)"));
    EXPECT_EQ(picker.folder, home.path());
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Такого файла не существует !")});
    EXPECT_EQ(base(), QStringLiteral("не выбрана"));

    press("cmdChooseBase"); // cancelled
    // Still the one prompt from the first press, so cancelling is silent and leaves the shown
    // archive alone.
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(base(), QStringLiteral("не выбрана"));

    press("cmdChooseBase");
    EXPECT_EQ(base(), archive);
    EXPECT_EQ(picker.asked, 3);
    EXPECT_TRUE(storedSettings().empty()); // stored only by "Сохранить"
}

TEST_F(FrmPropertiesTest, CancelAndTheEscapeKeyStoreNothing) {
    for (const bool escape : {false, true}) {
        open();
        // The controls are changed first so that a save by mistake would show up in the stored
        // keys or in fontSizes.
        select("cmbTextSize", QStringLiteral("24"));
        type("cmbDays", QStringLiteral("15"));
        click("chkAll");
        if (escape)
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            press("cmdCancel");
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
    // Pressing "Сжать текущую базу" does nothing either.
    open();
    press("cmdCompactCurrentBase");
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(storedSettings().empty());
    EXPECT_TRUE(fontSizes.empty());
}

// The toolbar's options button on the main window.
class OptionsCommandTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, and the options are emptied afterwards so that the
        // test starts with no stored font size.
        ExplorerTest::SetUp();
        userSettings().remove(QStringLiteral("Default"));
    }
};

TEST_F(OptionsCommandTest, SavingSetsTheFontSizeOfTheMessageTextAtOnce) {
    ASSERT_TRUE(w.OpenBase(archivePath));
    auto* options = w.findChild<QToolButton*>(QStringLiteral("Опции"));
    ASSERT_TRUE(options && options->isEnabled());
    auto* messageText = w.findChild<QPlainTextEdit*>(QStringLiteral("Текст"));
    // Guards the final check: if the text already had size 18, finding 18 at the end would prove
    // nothing.
    ASSERT_NE(messageText->font().pointSize(), 18);

    bool shown = false;
    // Has to be scheduled before the click, because the modal dialog runs its own event loop and
    // the click does not return until it closes. The zero timer fires inside that loop and
    // operates the dialog from there. The flag is captured by reference and lives on the test's
    // stack, which is still in place while the click is pending.
    QTimer::singleShot(0, [this, &shown] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(qobject_cast<frmProperties*>(dialog));
        EXPECT_EQ(dialog->parentWidget(), &w);
        shown = true;
        auto* size = dialog->findChild<QComboBox*>(QStringLiteral("cmbTextSize"));
        size->setCurrentIndex(size->findText(QStringLiteral("18")));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdOk")), Qt::LeftButton);
    });
    QTest::mouseClick(options, Qt::LeftButton);
    // Tells that the timer ran and found the options dialog. An ASSERT failing inside the lambda
    // would leave only the lambda, so the test needs this flag to stop here.
    ASSERT_TRUE(shown);
    EXPECT_EQ(messageText->font().pointSize(), 18);
    EXPECT_EQ(GetSetting(QStringLiteral("TextFontSize")), QStringLiteral("18"));
    // The dialog must have closed by itself on saving, leaving the main window usable.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
