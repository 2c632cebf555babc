/*
 * Drives the archive-opening dialog through its own widgets and checks what it shows, what it
 * reports and what it leaves in the caller's OpenChoice. The fixture prepares a temporary program
 * folder with forum.ini; a test adds archive files and saved settings, then calls open(), because
 * the dialog takes these in as it loads. From there a forum choice fills the archive list, a
 * choice there sets the dialog's own path, and OK carries that path and the view options into
 * state. State, prompts and picker outlive the dialog, so a second open() shows what the first one
 * left behind. The sort order is tested apart, on plain entries without a dialog.
 */
#include "dialogs/frmopen.h"

#include "archive/archive.h"
#include "config/forumlist.h"
#include "config/forumrecognition.h"
#include "config/inifile.h"
#include "config/settings.h"
#include "dialogs/frmforums.h"
#include "gui/scriptedpicker.h"
#include "support/testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <memory>

using namespace quellary;
using test::ScriptedPicker;

namespace {

// forum.ini with three forums; "kmb-an" is closed for downloading. Every
// forum's folder lies in the temporary program folder.
class FrmOpenTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Removing the key "Default" also removes every setting
    // below it, so values saved by one test do not become the defaults of the next.
    void SetUp() override {
        // The per-user settings persist within the test program; start empty.
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellary"),
                  QStringLiteral("Quellary"))
            .remove(QStringLiteral("Default"));
        writeIni();
    }

    // Rewrites forum.ini as a whole. The arg() call fills %1 in the fixed part only; extra is
    // appended afterwards as it stands, so a caller with a path in it must fill that in itself.
    // The fixed part ends with a line break, so extra can begin with a section header. max=5 with
    // three keys leaves room for a test to add f4.
    void writeIni(const QString& extra = {}) {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=5\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n"
                                        "[vtr]\r\nname=Vantoria\r\nPATHDB=%1/vtr\r\n"
                                        "[kmb-an]\r\nname=Аналитики\r\nPATHDB=%1/kmb\r\n"
                                        "StopDownLoad=1\r\n"
                                        "[bekt]\r\nname=Клуб\r\nPATHDB=%1/bekt\r\n")
                                 .arg(home.path()) +
                             extra);
    }

    // Creates an empty file (the dialog never opens the archives) and returns its path.
    QString touch(const QString& relative) {
        // The parent folders are made first, since opening a file for writing does not create
        // them. WriteOnly also empties a file that already exists.
        const QString path = home.file(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // Replaces the dialog of an earlier call, so widget pointers taken before it dangle and must
    // be looked up again. State, prompts and fontSizes are not reset here; a test that opens
    // several dialogs clears what it needs to.
    frmOpen& open() {
        dlg = std::make_unique<frmOpen>(state, [this](int size) { fontSizes.push_back(size); });
        dlg->setFilePicker(&picker);
        dlg->show();
        return *dlg;
    }

    // Searches the current dialog by type and object name, so open() must have run. A missing
    // widget is reported with its name and null is returned, because the fatal ASSERT macros
    // cannot be used in a function that returns a value.
    template <class W> W* child(const char* name) {
        W* w = dlg->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* combo(const char* name) { return child<QComboBox>(name); }
    // The path field as the user sees it. It can differ from sFile(): the field may be empty or
    // say that nothing is chosen while the dialog still holds a path.
    QString shown() { return child<QLineEdit>("txtBase")->text(); }

    // The name must match the row's text exactly, so a forum closed for downloading cannot be
    // chosen this way. The failed assertion leaves only this helper, not the calling test.
    void chooseForum(const QString& name) {
        QComboBox* forums = combo("cmbSpec");
        const int row = forums->findText(name);
        ASSERT_GE(row, 0) << name.toStdString();
        forums->setCurrentIndex(row);
    }

    QStringList items(const char* name) {
        QStringList out;
        QComboBox* c = combo(name);
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }

    // Goes through key events as a user's typing would. For an empty text the loop does nothing
    // and the field stays cleared, which is itself a case in the OK test.
    void typeDays(const QString& text) {
        QLineEdit* edit = combo("cmbDays")->lineEdit();
        edit->clear();
        // keyClicks knows ASCII keys only; the Cyrillic letters go in as typed text.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    // Near the left edge: a check or option button reacts only over its box and caption.
    static void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
    }

    void clickOk() { QTest::mouseClick(child<QPushButton>("OKButton"), Qt::LeftButton); }

    // Collects the texts in the order they were shown. Comparing the whole list also proves that
    // no further prompt appeared.
    QStringList messages() const {
        QStringList out;
        for (const auto& a : prompts.asked)
            out << a.text;
        return out;
    }

    // Members are destroyed in reverse order, so dlg, declared last, goes first, while the state,
    // picker and fontSizes it was given still exist. Keep it last.
    test::TempHome home;
    test::ScriptedPrompter prompts;
    // Fixes the year given to an archive without one in its name (vtr.mdb counts as 2003) and the
    // time stamps expected in forum.log.
    test::FixedClock clock{QDateTime(QDate(2003, 5, 10), QTime(12, 0))};
    ScriptedPicker picker;
    OpenChoice state;
    // Sizes passed to the dialog's font callback; empty means that it was never called.
    std::vector<int> fontSizes;
    std::unique_ptr<frmOpen> dlg;
};

// The combo box and forumList() count differently. The closed kmb-an is absent from the box but
// keeps index 2 in the list, so Клуб is row 2 in the box and forum 3 in the list. Code must not
// use one number for the other.
TEST_F(FrmOpenTest, OffersForumsOpenForDownloadingAfterTheProgramFolder) {
    open();
    EXPECT_EQ(items("cmbSpec"), (QStringList{QStringLiteral("  "), QStringLiteral("Vantoria"),
                                             QStringLiteral("Клуб")}));
    EXPECT_EQ(dlg->sPath(), home.path());
    EXPECT_EQ(dlg->forumList(), (QStringList{UnrecognisedForum, QStringLiteral("vtr"),
                                             QStringLiteral("kmb-an"), QStringLiteral("bekt")}));
    EXPECT_EQ(shown(), QStringLiteral("не выбран"));
}

// Covers the filter, the order and the caption at once. vtr2000.txt is left out for its extension,
// vtr.mdb takes 2003 from the clock and so precedes 2002, and notes.mdb, which matches no forum,
// comes last.
TEST_F(FrmOpenTest, ListsNewestYearFirstAndUnrecognisedFilesLast) {
    for (const char* name :
         {"vtr2001.mdb", "notes.mdb", "vtr2002.mdb", "VTR1999.MDB", "vtr.mdb", "vtr2000.txt"})
        touch(QStringLiteral("vtr/") + QLatin1String(name));
    open();
    chooseForum(QStringLiteral("Vantoria"));

    EXPECT_EQ(items("cmbBase"), (QStringList{
                                    QStringLiteral("Vantoria (vtr.mdb )"), // year 2003, from Now()
                                    QStringLiteral("Vantoria (vtr2002.mdb )"),
                                    QStringLiteral("Vantoria (vtr2001.mdb )"),
                                    QStringLiteral("Vantoria (vtr1999.mdb )"),
                                    QStringLiteral("Неопознанный формат базы (notes.mdb )"),
                                }));
    // Choosing a forum chooses its first archive.
    EXPECT_EQ(combo("cmbBase")->currentIndex(), 0);
    EXPECT_EQ(dlg->sFile(), home.file("vtr/vtr.mdb"));
    EXPECT_EQ(shown(), home.file("vtr/vtr.mdb"));
    EXPECT_EQ(combo("cmbSpec")->toolTip(), home.file("vtr"));

    // The path keeps the name as it is on disk.
    combo("cmbBase")->setCurrentIndex(3);
    // The caption is in lower case, but the path must keep VTR1999.MDB: on a case-sensitive file
    // system the lowered name would not be found.
    EXPECT_EQ(dlg->sFile(), home.file("vtr/VTR1999.MDB"));
    EXPECT_EQ(child<QLineEdit>("txtBase")->toolTip(), home.file("vtr/VTR1999.MDB"));
    EXPECT_EQ(combo("cmbBase")->toolTip(), QStringLiteral("Vantoria (vtr1999.mdb )"));
}

// The file name decides the forum shown, not the folder it lies in: vtr.mdb inside bekt's folder
// is still listed as Vantoria.
TEST_F(FrmOpenTest, ShowsTheForumNameOfEachFile) {
    touch(QStringLiteral("bekt/bekt2001.mdb"));
    touch(QStringLiteral("bekt/vtr.mdb"));
    open();
    chooseForum(QStringLiteral("Клуб"));
    EXPECT_EQ(items("cmbBase"), (QStringList{QStringLiteral("Vantoria (vtr.mdb )"),
                                             QStringLiteral("Клуб (bekt2001.mdb )")}));
}

// The first row stands for the program folder. Its archives are listed, but unlike a forum's
// folder it selects none of them, so opening the dialog does not pick an archive by accident of
// order.
TEST_F(FrmOpenTest, ProgramFolderIsListedWithoutChoosingAnArchive) {
    touch(QStringLiteral("vtr2001.mdb"));
    touch(QStringLiteral("vtr/vtr2002.mdb"));
    open();
    EXPECT_EQ(items("cmbBase"), QStringList{QStringLiteral("Vantoria (vtr2001.mdb )")});
    EXPECT_EQ(combo("cmbBase")->currentIndex(), -1);
    EXPECT_TRUE(dlg->sFile().isEmpty());

    chooseForum(QStringLiteral("Vantoria"));
    // Going back to the first row clears the selection and the path field, while sFile() keeps
    // vtr2002.mdb from the forum chosen before.
    chooseForum(QStringLiteral("  "));
    EXPECT_EQ(combo("cmbBase")->currentIndex(), -1);
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(dlg->sFile(), home.file("vtr/vtr2002.mdb"));
}

// An empty list clears the field and its tooltip but not the held path. A folder that does not
// exist raises no prompt, in contrast to a path that exists and is no folder.
TEST_F(FrmOpenTest, ForumWithoutArchivesKeepsTheEarlierChoice) {
    touch(QStringLiteral("vtr/vtr2002.mdb"));
    open();
    chooseForum(QStringLiteral("Vantoria"));
    ASSERT_EQ(dlg->sFile(), home.file("vtr/vtr2002.mdb"));

    chooseForum(QStringLiteral("Клуб")); // its folder does not exist
    EXPECT_EQ(combo("cmbBase")->count(), 0);
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(child<QLineEdit>("txtBase")->toolTip(), QString());
    EXPECT_EQ(dlg->sFile(), home.file("vtr/vtr2002.mdb"));
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(FrmOpenTest, FolderThatCannotBeListedIsReportedAndEmptiesTheList) {
    touch(QStringLiteral("vtr/vtr2002.mdb"));
    touch(QStringLiteral("notafolder"));
    QString ini = home.readCp1251(QStringLiteral("forum.ini"));
    // Points bekt's PATHDB at a plain file. This differs from a missing folder: the path exists
    // but cannot be listed, which must raise an error.
    ini.replace(home.path() + QStringLiteral("/bekt"), home.file("notafolder"));
    home.writeCp1251(QStringLiteral("forum.ini"), ini);

    open();
    chooseForum(QStringLiteral("Vantoria"));
    // One archive must be listed first; otherwise the empty list at the end would not show that
    // the failed listing removed the old rows.
    ASSERT_EQ(combo("cmbBase")->count(), 1);
    chooseForum(QStringLiteral("Клуб"));

    // Fatal, because the next lines index the first prompt.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Stop);
    EXPECT_FALSE(prompts.asked[0].text.isEmpty());
    EXPECT_EQ(combo("cmbBase")->count(), 0);
}

// Each listing writes one line per name and then one with an empty name as its end. The program
// folder has no archives here, so open() adds just the end line; choosing the forum adds two names
// and another end.
TEST_F(FrmOpenTest, LogsEveryListedNameAndTheEnd) {
    writeIni(QStringLiteral("[LOG]\r\nIsLog=1\r\n"));
    touch(QStringLiteral("vtr/vtr2002.mdb"));
    touch(QStringLiteral("vtr/A.mdb"));
    open();
    chooseForum(QStringLiteral("Vantoria"));

    const QString stamp = QStringLiteral("2003-05-10 12:00:00 --> ");
    // The names are logged in lower case and in the order of the listing, before the sort: a.mdb
    // comes first here, though as an unrecognised file it would stand last in the combo box.
    EXPECT_EQ(home.readCp1251(QStringLiteral("forum.log")),
              stamp + "dir file: \r\n" + // the program folder
                  stamp + "dir file: a.mdb\r\n" + stamp + "dir file: vtr2002.mdb\r\n" + stamp +
                  "dir file: \r\n");
}

// Entries as listed (file, forum index, year) and the order SortBases leaves them in.
struct SortCase {
    // Printed when the case fails, as the loop compares whole lists.
    const char* name;
    bool descending;
    std::vector<frmOpen::BaseEntry> input;
    QStringList expected;
};

// The file name fills both the first and the last member. The sort test reads back only file, so
// the last one does not affect the comparison.
frmOpen::BaseEntry entry(const char* file, int index, const char* year) {
    return {QString::fromUtf8(file), index, QString::fromUtf8(year), QString::fromUtf8(file)};
}

// Pins the exact result of the two passes, including the order among equals. In the second case
// the years alone would give b2004, a2003, b2002, a2001; grouping by forum must then give a2003,
// a2001, b2002, b2004. A stable sort in the second pass would put b2004 before b2002 and fail
// here.
TEST(FrmOpenSort, BothPassesInPlace) {
    // Years are strings, and the third case depends on it: '_' sorts above '9' and '9' above '2',
    // so descending order is "_old", "9", "2003". An empty year sorts below all of these, which
    // puts unrecognised files last when descending and first when ascending.
    const SortCase cases[] = {
        {"years descending",
         true,
         {entry("vtr2001.mdb", 1, "2001"), entry("vtr2002.mdb", 1, "2002"),
          entry("vtr.mdb", 1, "2003"), entry("old.mdb", 0, "")},
         {"vtr.mdb", "vtr2002.mdb", "vtr2001.mdb", "old.mdb"}},
        {"pass 2 groups forums but breaks their year order",
         true,
         {entry("a2001.mdb", 1, "2001"), entry("a2003.mdb", 1, "2003"),
          entry("b2002.mdb", 2, "2002"), entry("b2004.mdb", 2, "2004")},
         {"a2003.mdb", "a2001.mdb", "b2002.mdb", "b2004.mdb"}},
        {"years compare as text",
         true,
         {entry("vtr2003.mdb", 1, "2003"), entry("vtr9.mdb", 1, "9"),
          entry("vtr_old.mdb", 1, "_old")},
         {"vtr_old.mdb", "vtr9.mdb", "vtr2003.mdb"}},
        {"ascending leaves unrecognised files first",
         false,
         {entry("vtr2002.mdb", 1, "2002"), entry("x.mdb", 0, ""), entry("vtr2001.mdb", 1, "2001")},
         {"x.mdb", "vtr2001.mdb", "vtr2002.mdb"}},
    };
    for (const SortCase& c : cases) {
        // A copy, since SortBases reorders the vector it is given and the cases are const.
        std::vector<frmOpen::BaseEntry> bases = c.input;
        frmOpen::SortBases(bases, c.descending);
        QStringList files;
        for (const auto& b : bases)
            files << b.file;
        EXPECT_EQ(files, c.expected) << c.name;
    }
}

// The dialog does not decide a file's forum: the main window recognises it
// when it opens the file, by the same list the dialog shows.
TEST_F(FrmOpenTest, IndexByFileIsTheRecognisedForumAndByNameIgnoresCase) {
    open();
    struct Case {
        const char* path;
        int index;
    };
    // The expected number is a position in forumList(), with 0 for unrecognised. The key must open
    // the file name: Bekt2001.mdb gives 3, but old_Bekt.mdb gives 0. Case does not matter.
    for (const Case& c : {Case{"/arch/VTR.MDB", 1}, Case{"/arch/old_Bekt.mdb", 0},
                          Case{"/arch/old.mdb", 0}, Case{"/arch/bekt/Bekt2001.mdb", 3}}) {
        const QString path = QString::fromUtf8(c.path);
        // Both routes are checked, one from the full path and one from the bare name with the
        // dialog's list. If they disagreed, the dialog would caption a file with one forum and the
        // main window would open it as another.
        EXPECT_EQ(RecogniseForum(path).bsType, c.index) << c.path;
        EXPECT_EQ(ForumIndexOfFileName(QFileInfo(path).fileName(), dlg->forumList()), c.index)
            << c.path;
    }
    // Names are compared without regard to case but not trimmed: a trailing space already gives 0.
    // The closed forum is found too, as the search covers forumList() and not the combo box.
    EXPECT_EQ(dlg->GetIndexByName(QStringLiteral("КЛУБ")), 3);
    EXPECT_EQ(dlg->GetIndexByName(QStringLiteral("Аналитики")), 2);
    EXPECT_EQ(dlg->GetIndexByName(QStringLiteral("Клуб ")), 0);
}

TEST_F(FrmOpenTest, OkChecksTheDaysText) {
    // Marks the cases that must be refused. INT_MIN lies outside the accepted range, so it cannot
    // be mistaken for a day count.
    const int refused = INT_MIN;
    // The accepted numbers fit a signed 16-bit integer: 32767 passes, 40000 and -32769 do not.
    // Zero is refused, yet -5 is taken. Halves round to the even neighbour, so 2.5 gives 2 and 3.5
    // gives 4. Text after a leading number is ignored ("10 дней" is 10), and "Весь архив" stands
    // for 3000.
    struct Case {
        const char* text;
        int days;
    } const cases[] = {
        {"дней", refused},   {"", refused},   {"0", refused},       {"40000", refused},
        {"-32769", refused}, {"10 дней", 10}, {"Весь архив", 3000}, {"2.5", 2},
        {"3.5", 4},          {"-5", -5},      {"32767", 32767},
    };
    const QString base = touch(QStringLiteral("vtr/vtr.mdb"));
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        state = {};
        // With an archive already open OK has a file to load, so the days text is the only thing
        // that can stop it.
        state.baseName = base;
        prompts.asked.clear();
        open();
        typeDays(text);
        clickOk();
        if (c.days == refused) {
            EXPECT_EQ(messages(), QStringList{QStringLiteral("Ошибка во введенном числе дней")})
                << c.text;
            // A refusal replaces the bad text with 60, not with the 30 the dialog starts with, and
            // leaves the dialog open for another try.
            EXPECT_EQ(combo("cmbDays")->currentText(), QStringLiteral("60")) << c.text;
            EXPECT_TRUE(dlg->isVisible()) << c.text;
            EXPECT_FALSE(state.NeedToRedraw) << c.text;
        } else {
            EXPECT_TRUE(prompts.asked.empty()) << c.text;
            EXPECT_EQ(state.view.viewDays, c.days) << c.text;
            EXPECT_EQ(dlg->result(), QDialog::Accepted) << c.text;
            EXPECT_FALSE(dlg->isVisible()) << c.text;
        }
    }
}

TEST_F(FrmOpenTest, OkWithoutAnArchiveAsksForOne) {
    open();
    clickOk();
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("Выберите базу сообщений (mdb файл) для загрузки !")});
    EXPECT_TRUE(dlg->isVisible());
    // The flag tells the caller that there is something to load, so a refused OK must leave it
    // unset.
    EXPECT_FALSE(state.NeedToRedraw);
}

TEST_F(FrmOpenTest, OkWritesTheChoiceIntoTheState) {
    touch(QStringLiteral("bekt/bekt2001.mdb"));
    // Differs from the 30 expected later on purpose: the dialog starts from its own default, not
    // from the number in state, and OK overwrites the 7.
    state.view.viewDays = 7;
    open();
    chooseForum(QStringLiteral("Клуб"));
    click(child<QCheckBox>("chkDate"));
    // Checked by default, so this click clears it, while the click on chkDate sets that one.
    click(child<QCheckBox>("chkThread"));
    click(child<QRadioButton>("chkNew"));
    // Row 1 adds the author to the caption without the date, which is why cAuthor() is expected
    // true and cData() false.
    combo("cmbFormat")->setCurrentIndex(1);
    clickOk();

    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(state.baseName, home.file("bekt/bekt2001.mdb"));
    // The dialog stores only the path. The forum follows from it by recognition, and bsType is the
    // index into the same forum list.
    EXPECT_EQ(dlg->forumList().value(RecogniseForum(state.baseName).bsType),
              QStringLiteral("bekt"));
    EXPECT_EQ(state.view.viewDays, 30);
    EXPECT_TRUE(state.NeedToRedraw);
    EXPECT_FALSE(state.view.vwThread);
    EXPECT_TRUE(state.view.vwDate);
    EXPECT_FALSE(state.view.vwAuthor);
    EXPECT_EQ(state.view.exView, ThreadOpening::Recent);
    EXPECT_TRUE(state.view.cAuthor());
    EXPECT_FALSE(state.view.cData());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);

    // Reopened: the open archive is shown and OK keeps it.
    state.NeedToRedraw = false;
    open();
    EXPECT_EQ(shown(), home.file("bekt/bekt2001.mdb"));
    click(child<QRadioButton>("chkAll"));
    clickOk();
    EXPECT_EQ(state.baseName, home.file("bekt/bekt2001.mdb"));
    EXPECT_TRUE(state.NeedToRedraw);
    EXPECT_EQ(state.view.exView, ThreadOpening::All);
}

// Cancel empties sFile() and leaves the open archive's path alone. The format, however, goes into
// state.view the moment it is chosen, and Cancel does not roll it back.
TEST_F(FrmOpenTest, CancelForgetsTheChoiceButUndoesNothing) {
    touch(QStringLiteral("vtr/vtr.mdb"));
    state.baseName = QStringLiteral("/elsewhere/old.mdb");
    open();
    chooseForum(QStringLiteral("Vantoria"));
    combo("cmbFormat")->setCurrentIndex(2);
    ASSERT_FALSE(dlg->sFile().isEmpty());

    QTest::mouseClick(child<QPushButton>("CancelButton"), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(dlg->sFile().isEmpty());
    EXPECT_EQ(state.baseName, QStringLiteral("/elsewhere/old.mdb"));
    EXPECT_FALSE(state.NeedToRedraw);
    EXPECT_TRUE(state.view.cData()); // the format switch stays
}

TEST_F(FrmOpenTest, OtherPicksAnyExistingFile) {
    touch(QStringLiteral("vtr/vtr.mdb"));
    const QString mine = touch(QStringLiteral("own/Mine.MDB"));
    // Answers for three clicks in turn: an empty one for a cancelled picker, a path that does not
    // exist, and a real file.
    picker.answers = {{}, home.file("own/missing.mdb"), mine};
    open();
    chooseForum(QStringLiteral("Vantoria"));
    const QString listed = dlg->sFile();
    auto* other = child<QPushButton>("Комманда1");

    QTest::mouseClick(other, Qt::LeftButton); // cancelled
    EXPECT_EQ(picker.title, QStringLiteral("Открытие базы сообщений"));
    EXPECT_EQ(picker.filter, QStringLiteral("Базы сообщений (*.mdb)"));
    // The picker starts in the program folder even though Vantoria's folder is the one listed.
    EXPECT_EQ(picker.folder, home.path());
    // The button deselects both combo boxes even when the picker is cancelled. The rows stay, as
    // the count of 1 shows, and so does the path chosen earlier.
    EXPECT_EQ(combo("cmbSpec")->currentIndex(), -1);
    EXPECT_EQ(combo("cmbBase")->currentIndex(), -1);
    EXPECT_EQ(combo("cmbBase")->count(), 1);
    EXPECT_EQ(dlg->sFile(), listed);
    EXPECT_TRUE(prompts.asked.empty());

    QTest::mouseClick(other, Qt::LeftButton); // a missing file
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Такого файла не существует !")});
    EXPECT_EQ(dlg->sFile(), listed);
    EXPECT_TRUE(state.baseName.isEmpty());

    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(picker.asked, 3);
    EXPECT_EQ(dlg->sFile(), mine);
    EXPECT_EQ(state.baseName, mine); // at once, even if the dialog is cancelled
    EXPECT_EQ(shown(), mine);
    QTest::mouseClick(child<QPushButton>("CancelButton"), Qt::LeftButton);
    EXPECT_EQ(state.baseName, mine);
}

TEST_F(FrmOpenTest, DefaultsWithoutSavedSettings) {
    open();
    EXPECT_EQ(combo("cmbDays")->currentText(), QStringLiteral("30"));
    EXPECT_EQ(items("cmbDays"),
              (QStringList{"15", "30", "45", "60", QStringLiteral("Весь архив")}));
    EXPECT_EQ(combo("cmbFormat")->currentText(), QStringLiteral("Тема"));
    EXPECT_TRUE(child<QCheckBox>("chkThread")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("chkDate")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("chkAuthor")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("chkNo")->isChecked());
    // Not shown by any control checked here, but written into the view on loading, before OK is
    // pressed.
    EXPECT_EQ(state.view.vwHighLight, 2);
    EXPECT_TRUE(fontSizes.empty());
}

// Settings must be saved before open(). Numbers are read as leniently as the days text: "5.5"
// rounds to the even 6 and "1 день" counts as 1. BuildTreeByThread is "0" to prove that a saved
// value overrides the checked default.
TEST_F(FrmOpenTest, LoadsSavedSettings) {
    const QString base = touch(QStringLiteral("arch/def.mdb"));
    SaveSetting(QStringLiteral("MessageFormat"), QStringLiteral("Тема - Автор - Дата"));
    SaveSetting(QStringLiteral("LoadDays"), QStringLiteral("Весь архив"));
    SaveSetting(QStringLiteral("HighlightMessagesByDays"), QStringLiteral("5.5"));
    SaveSetting(QStringLiteral("BuildTreeByThread"), QStringLiteral("0"));
    SaveSetting(QStringLiteral("BuildTreeByDate"), QStringLiteral("1"));
    SaveSetting(QStringLiteral("BuildTreeByAuthor"), QStringLiteral("1 день"));
    SaveSetting(QStringLiteral("OpenThreads"), QStringLiteral("New"));
    SaveSetting(QStringLiteral("DefaultBase"), base);
    SaveSetting(QStringLiteral("TextFontSize"), QStringLiteral("14"));
    open();

    EXPECT_EQ(combo("cmbFormat")->currentText(), QStringLiteral("Тема - Автор - Дата"));
    EXPECT_TRUE(state.view.cAuthor() && state.view.cData());
    EXPECT_EQ(combo("cmbDays")->currentText(), QStringLiteral("Весь архив"));
    EXPECT_EQ(state.view.vwHighLight, 6);
    EXPECT_FALSE(child<QCheckBox>("chkThread")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("chkDate")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("chkAuthor")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("chkNew")->isChecked());
    EXPECT_EQ(shown(), base);
    EXPECT_EQ(dlg->sFile(), base);
    EXPECT_EQ(fontSizes, std::vector<int>{14});
}

// Each value is just off a valid one: a format without the spaces round its hyphen, a number out
// of range, a flag other than 0 or 1, a word in lower case, a file that is not there, a font size
// below one. Each is passed over without a prompt or a failed load.
TEST_F(FrmOpenTest, BadSettingsLeaveTheirControlsAlone) {
    SaveSetting(QStringLiteral("MessageFormat"), QStringLiteral("Тема-Автор"));
    SaveSetting(QStringLiteral("HighlightMessagesByDays"), QStringLiteral("99999"));
    SaveSetting(QStringLiteral("BuildTreeByThread"), QStringLiteral("2"));
    SaveSetting(QStringLiteral("BuildTreeByDate"), QStringLiteral("-1"));
    SaveSetting(QStringLiteral("OpenThreads"), QStringLiteral("all"));
    SaveSetting(QStringLiteral("DefaultBase"), home.file("missing.mdb"));
    SaveSetting(QStringLiteral("TextFontSize"), QStringLiteral("0.4"));
    // Neither the default 2 nor the bad setting, so finding 7 afterwards proves that the value was
    // not touched.
    state.view.vwHighLight = 7;
    open();

    EXPECT_EQ(combo("cmbFormat")->currentText(), QStringLiteral("Тема"));
    EXPECT_EQ(state.view.vwHighLight, 7);
    EXPECT_TRUE(child<QCheckBox>("chkThread")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("chkDate")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("chkNo")->isChecked());
    EXPECT_EQ(shown(), QStringLiteral("не выбран"));
    EXPECT_TRUE(dlg->sFile().isEmpty());
    EXPECT_TRUE(fontSizes.empty());
}

TEST_F(FrmOpenTest, OpenArchiveComesBeforeTheDefaultOne) {
    const QString def = touch(QStringLiteral("def.mdb"));
    const QString current = touch(QStringLiteral("vtr/vtr.mdb"));
    // Saved for all three cases. The third therefore also shows that an open archive which has
    // vanished does not fall back to the default one, though that file exists.
    SaveSetting(QStringLiteral("DefaultBase"), def);
    struct Case {
        QString baseName, shown, sFile;
    } const cases[] = {
        {current, current, current},
        {{}, def, def},
        // A vanished archive shows as none chosen, yet OK would reopen it.
        {home.file("gone.mdb"), QStringLiteral("не выбран"), home.file("gone.mdb")},
    };
    for (const Case& c : cases) {
        state.baseName = c.baseName;
        open();
        EXPECT_EQ(shown(), c.shown) << c.baseName.toStdString();
        EXPECT_EQ(dlg->sFile(), c.sFile) << c.baseName.toStdString();
    }
}

// The archive opened last comes after the open one and the default one, and
// is chosen in the lists when it lies in a forum's folder.
TEST_F(FrmOpenTest, LastArchiveIsChosenWhenNothingElseIs) {
    const QString def = touch(QStringLiteral("def.mdb"));
    const QString last = touch(QStringLiteral("bekt/bekt2002.mdb"));
    touch(QStringLiteral("bekt/bekt2001.mdb"));
    struct Case {
        QString defaultBase, lastBase, shown;
    } const cases[] = {
        {{}, last, last},
        {def, last, def},
        {QStringLiteral("не выбрана"), last, last}, // what the options store for none
        {{}, home.file("bekt/gone.mdb"), QStringLiteral("не выбран")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defaultBase.toStdString() + " / " + c.lastBase.toStdString());
        // Both settings are written in every pass, so an empty value replaces the one left by the
        // case before.
        SaveSetting(QStringLiteral("DefaultBase"), c.defaultBase);
        SaveSetting(QStringLiteral("LastBase"), c.lastBase);
        // Clears baseName as well; an archive held there would take precedence over both settings.
        state = {};
        open();
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(dlg->sFile(), c.shown == QStringLiteral("не выбран") ? QString() : c.shown);
        // Only this file lies in a forum's folder, so only here can the dialog select the forum
        // and the archive in its lists. The default one lies in the program folder.
        if (c.shown == last) {
            EXPECT_EQ(combo("cmbSpec")->currentText(), QStringLiteral("Клуб"));
            EXPECT_EQ(combo("cmbBase")->currentText(), QStringLiteral("Клуб (bekt2002.mdb )"));
        }
    }
    // OK opens it.
    SaveSetting(QStringLiteral("LastBase"), last);
    state = {};
    open();
    clickOk();
    EXPECT_TRUE(state.NeedToRedraw);
    EXPECT_EQ(state.baseName, last);
}

// Runs the offer twice: once where the folder can be made, which hides label and button again, and
// once where a plain file blocks the path.
TEST_F(FrmOpenTest, MissingForumFolderIsShownWithAnOfferToCreateIt) {
    touch(QStringLiteral("vtr/vtr.mdb"));
    open();
    auto* label = child<QLabel>("lblFolder");
    auto* create = child<QPushButton>("cmdCreateFolder");
    EXPECT_FALSE(label->isVisible()); // the program folder
    chooseForum(QStringLiteral("Vantoria"));
    EXPECT_FALSE(label->isVisible());

    chooseForum(QStringLiteral("Клуб"));
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Папки форума нет: ") + home.file("bekt"));
    EXPECT_TRUE(create->isVisible());
    EXPECT_TRUE(prompts.asked.empty());
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(home.file("bekt")).isDir());
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(create->isVisible());
    EXPECT_TRUE(prompts.asked.empty());

    // A folder that cannot be made is reported, and the offer stays.
    touch(QStringLiteral("blocked"));
    // "blocked" is a file, so no folder can be made beneath it. The path is filled in here because
    // writeIni() appends its argument unchanged.
    writeIni(
        QStringLiteral("[plimek]\r\nname=Плимек\r\nPATHDB=%1/blocked/plimek\r\n").arg(home.path()));
    // The new section alone is not enough: the forum also needs its key under [FORUMS], which
    // writeIni() cannot add at the end of the file. f4 stays within max=5.
    QString ini = home.readCp1251(QStringLiteral("forum.ini"));
    home.writeCp1251(
        QStringLiteral("forum.ini"),
        ini.replace(QStringLiteral("f3=bekt\r\n"), QStringLiteral("f3=bekt\r\nf4=plimek\r\n")));
    open();
    // The old label went with the first dialog, so it is fetched anew; the button below is looked
    // up again for the same reason.
    label = child<QLabel>("lblFolder");
    chooseForum(QStringLiteral("Плимек"));
    ASSERT_TRUE(label->isVisible());
    prompts.asked.clear(); // the listing has reported the file in the way
    QTest::mouseClick(child<QPushButton>("cmdCreateFolder"), Qt::LeftButton);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Не удалось создать папку форума plimek: ") +
                                      home.file("blocked/plimek")});
    EXPECT_TRUE(label->isVisible());
}

TEST_F(FrmOpenTest, NewArchiveIsMadeInTheForumsFolderAndOpened) {
    // Must not count as taken: the last proposal in this test has the same file name but lies in
    // the forum's own folder.
    touch(QStringLiteral("bekt2003.mdb")); // in the program folder, not the forum's
    open();
    auto* newBase = child<QPushButton>("cmdNewBase");
    // The ampersand marks the keyboard shortcut and is removed, so the test does not depend on
    // which letter has it.
    EXPECT_EQ(newBase->text().remove(QLatin1Char('&')), QStringLiteral("Новый архив…"));

    // Without a forum chosen there is no folder and no key to name it by.
    QTest::mouseClick(newBase, Qt::LeftButton);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.startsWith(QStringLiteral("Выберите форум")));
    EXPECT_EQ(picker.saveAsked, 0);

    chooseForum(QStringLiteral("Клуб")); // its folder does not exist yet
    prompts.asked.clear();
    const QString taken = touch(QStringLiteral("bekt/bekt-taken.mdb"));
    // Cancelled: the folder is made, nothing else.
    QTest::mouseClick(newBase, Qt::LeftButton);
    EXPECT_EQ(picker.saveAsked, 1);
    EXPECT_EQ(picker.saveTitle, QStringLiteral("Новый архив"));
    EXPECT_EQ(picker.saveFilter, QStringLiteral("Базы сообщений (*.mdb)"));
    // The first proposal is the forum's key with the archive extension, which is also a name that
    // recognition assigns to this forum.
    EXPECT_EQ(picker.proposed, home.file("bekt/bekt.mdb"));
    EXPECT_FALSE(QFileInfo::exists(home.file("bekt/bekt.mdb")));
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(state.NeedToRedraw);

    // A name the forum would not be known by, a taken one, then the proposed one.
    picker.saveAnswers = {home.file("bekt/new.mdb"), taken, home.file("bekt/bekt.mdb")};
    QTest::mouseClick(newBase, Qt::LeftButton);
    EXPECT_EQ(picker.saveAsked, 4);
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_TRUE(prompts.asked[0].text.startsWith(
        QStringLiteral("Имя архива форума bekt должно начинаться с bekt")))
        << prompts.asked[0].text.toStdString();
    EXPECT_TRUE(prompts.asked[1].text.startsWith(QStringLiteral("Файл ") + taken +
                                                 QStringLiteral(" уже есть")));
    EXPECT_FALSE(QFileInfo::exists(home.file("bekt/new.mdb")));
    EXPECT_EQ(QFileInfo(taken).size(), 0); // not written over

    // Opens the result to prove that a real archive was written, not an empty file as touch()
    // makes.
    EXPECT_TRUE(Archive::open(home.file("bekt/bekt.mdb")) != nullptr);
    EXPECT_EQ(combo("cmbBase")->currentText(), QStringLiteral("Клуб (bekt.mdb )"));
    EXPECT_EQ(state.baseName, home.file("bekt/bekt.mdb"));
    EXPECT_TRUE(state.NeedToRedraw);
    // Creating the archive accepts the dialog by itself; no click on OK is needed.
    EXPECT_EQ(dlg->result(), QDialog::Accepted);

    // The next proposal does not take an existing name.
    open();
    chooseForum(QStringLiteral("Клуб"));
    QTest::mouseClick(child<QPushButton>("cmdNewBase"), Qt::LeftButton);
    // bekt.mdb exists by now, so the proposal adds a year, and 2003 is the one the fixed clock
    // gives.
    EXPECT_EQ(picker.proposed, home.file("bekt/bekt2003.mdb"));
}

// "Форумы…" opens the forums dialog; what it saves shows in the forum list at once.
TEST_F(FrmOpenTest, ForumsDialogChangesShowAtOnce) {
    const QString chosen = touch(QStringLiteral("vtr/vtr.mdb"));
    open();
    chooseForum(QStringLiteral("Vantoria"));
    bool shownForums = false;
    // Queued before the click, because the click does not return until the modal forums dialog has
    // closed. The timer then fires inside that dialog's event loop, where it is the active modal
    // widget.
    QTimer::singleShot(0, dlg.get(), [&] {
        auto* forums = qobject_cast<frmForums*>(QApplication::activeModalWidget());
        ASSERT_NE(forums, nullptr);
        // An assertion that fails in the lambda ends only the lambda, so this flag tells the test
        // that the dialog was really reached.
        shownForums = true;
        auto* list = forums->findChild<QListWidget*>(QStringLiteral("lstForums"));
        ASSERT_EQ(list->count(), 3); // the closed forum too
        // Row 2 is bekt: this list includes the closed forum and has no blank first row, so its
        // rows differ from those of cmbSpec.
        list->setCurrentRow(2);
        auto* name = forums->findChild<QLineEdit*>(QStringLiteral("name"));
        name->setText(QStringLiteral("Клуб Бект"));
        QTest::keyClick(name, Qt::Key_Return); // Enter saves
    });
    QTest::mouseClick(child<QPushButton>("cmdForums"), Qt::LeftButton);
    EXPECT_TRUE(shownForums);
    // Read back from disk with a new IniFile, which shows that the name was saved and not only
    // changed on screen.
    EXPECT_EQ(IniFile(home.file("forum.ini")).value("bekt", "name", {}),
              QStringLiteral("Клуб Бект"));
    EXPECT_EQ(items("cmbSpec"), (QStringList{QStringLiteral("  "), QStringLiteral("Vantoria"),
                                             QStringLiteral("Клуб Бект")}));
    // Refilling the forum list must not lose the user's place: the chosen forum and archive are
    // the same as before.
    EXPECT_EQ(combo("cmbSpec")->currentText(), QStringLiteral("Vantoria"));
    EXPECT_EQ(dlg->sFile(), chosen);
}

} // namespace
