#include "dialogs/frmforums.h"

#include "dialogs/frmproperties.h"

#include "config/forumlist.h"
#include "config/inifile.h"
#include "gui/scriptedpicker.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using namespace quellary;

namespace {

// Holds what one test shares with its dialog. Members are destroyed in reverse order of
// declaration, so the dialog goes first, while the picker it points to and the temporary folder
// still exist; keep dlg last.
class FrmForumsTest : public ::testing::Test {
protected:
    QString iniPath() const { return home.file(QStringLiteral("forum.ini")); }
    // Writes raw bytes for tests where the encoding, byte order mark or line ends matter. The
    // assertion leaves only this helper, so a failed open does not by itself stop the calling
    // test.
    void writeBytes(const QByteArray& bytes) const {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that cannot be opened yields a marker instead of an empty array, so a before/after
    // comparison can tell a lost forum.ini from an empty one.
    QByteArray bytes() const {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Three forums, each folder in the temporary program folder.
    void writeThree() {
        // Row numbers in the tests follow the f-slots: row 0 is vtr, 1 is kmb-an, 2 is bekt. The
        // bekt section has an empty URL, which leaves room for a test to type one.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=3\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n"
                                        "[vtr]\r\nname=Vantoria\r\n"
                                        "[kmb-an]\r\nname=Аналитики\r\nDOMAIN=an\r\n"
                                        "[bekt]\r\nname=Бект\r\nURL=\r\n"));
    }

    // May be called again within a test: the new dialog is built first and the old one is then
    // destroyed, so widget pointers taken from the old one must not be used afterwards.
    frmForums& open() {
        dlg = std::make_unique<frmForums>();
        dlg->setFilePicker(&picker);
        dlg->show();
        return *dlg;
    }
    // Finds a widget by its object name. A wrong name is recorded as a failure but the null
    // pointer is still returned, so a caller that dereferences it at once ends the run there.
    template <class W> W* child(const QString& name) {
        W* w = dlg->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QLineEdit* field(const QString& key) { return child<QLineEdit>(key); }
    QListWidget* list() { return child<QListWidget>(QStringLiteral("lstForums")); }

    QStringList items() {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->text();
        return out;
    }
    // Clicks the forum's row in the list.
    void chooseRow(int row) {
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the list widget itself. The closing assertion proves that the click really
        // selected the row.
        QListWidget* l = list();
        ASSERT_LT(row, l->count());
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {},
                          l->visualItemRect(l->item(row)).center());
        ASSERT_EQ(l->currentRow(), row);
    }
    // Replaces the field's text as typed (Cyrillic letters go in as typed text).
    static void type(QLineEdit* edit, const QString& text) {
        // Clears by select-all and Backspace, then sends one key event per character, so the field
        // sees editing and not setText. An empty text leaves just the clearing. The final
        // comparison catches characters that the field swallowed, for example through a validator
        // or a length limit.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        ASSERT_EQ(edit->text(), text);
    }
    // Makes no claim about the outcome: a refused save leaves the dialog open, so callers check
    // the result, the messages or the file themselves.
    void save() { QTest::mouseClick(child<QPushButton>(QStringLiteral("cmdOk")), Qt::LeftButton); }
    QStringList messages() const {
        QStringList out;
        for (const auto& a : prompts.asked)
            out << a.text;
        return out;
    }
    // The rows of the form that are shown, by forum.ini key.
    QStringList shownKeys() {
        // Walks the keys in the order of EditedKeys(), so expected lists must use that order too.
        // StopDownLoad is looked up as a check box and the other keys as line edits. isVisibleTo()
        // asks whether a widget is hidden relative to the dialog, so the answer does not depend on
        // the dialog itself being on screen.
        QStringList keys;
        for (const QString& k : frmForums::EditedKeys()) {
            QWidget* w = k == QLatin1String("StopDownLoad")
                             ? static_cast<QWidget*>(child<QCheckBox>(k))
                             : field(k);
            if (w->isVisibleTo(dlg.get()))
                keys << k;
        }
        return keys;
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    test::ScriptedPicker picker;
    std::unique_ptr<frmForums> dlg;
};

TEST_F(FrmForumsTest, ListsTheForumsAndShowsTheKeysEachKindReads) {
    // Six slots without "max" make the default limit observable: f6=zavlin lies beyond it, so
    // zavlin is absent from the list and still offered for adding. Sections without a name, such
    // as kmb-an, show the placeholder title.
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\nf4=plimek\r\n"
                                    "f5=lun_bekt\r\nf6=zavlin\r\n"
                                    "[vtr]\r\nname=Vantoria\r\n[bekt]\r\nname=Бект\r\n"
                                    "URL=127.0.0.1:1/bekt/\r\nTIMEOUT=7\r\nStopDownLoad=2\r\n"));
    const QByteArray before = bytes();
    open();
    // "max" is missing: five slots are read, and nothing is written for it.
    EXPECT_EQ(
        items(),
        (QStringList{QStringLiteral("Vantoria (vtr)"), QStringLiteral("(без названия) (kmb-an)"),
                     QStringLiteral("Бект (bekt)"), QStringLiteral("(без названия) (plimek)"),
                     QStringLiteral("(без названия) (lun_bekt)")}));
    // zavlin is the one kind not listed.
    auto* kinds = child<QComboBox>(QStringLiteral("cmbAddKind"));
    ASSERT_EQ(kinds->count(), 1);
    EXPECT_EQ(kinds->itemText(0), QStringLiteral("Завлин (zavlin)"));

    const QString always = QStringLiteral("name"), path = QStringLiteral("PATHDB"),
                  stop = QStringLiteral("StopDownLoad"), delay = QStringLiteral("DELAY"),
                  connections = QStringLiteral("CONNECTIONS");
    // Expected rows per forum kind. The name, DELAY, CONNECTIONS, PATHDB and StopDownLoad are
    // there for all five; the address keys differ: vtr has URL alone, kmb-an has DOMAIN, bekt and
    // plimek add URLSFX and TIMEOUT, and lun_bekt has a second pair, URL1 and URLSFX1.
    const struct {
        int row;
        QStringList keys;
    } cases[] = {
        {0, {always, "URL", delay, connections, path, stop}},
        {1, {always, "DOMAIN", delay, connections, path, stop}},
        {2, {always, "URL", "URLSFX", "TIMEOUT", delay, connections, path, stop}},
        {3, {always, "URL", "URLSFX", "TIMEOUT", delay, connections, path, stop}},
        {4,
         {always, "URL", "URLSFX", "URL1", "URLSFX1", "TIMEOUT", delay, connections, path, stop}},
    };
    // One dialog serves all rows in turn, so a field hidden for one forum must come back for
    // another: URL is shown for row 0, hidden for row 1 and shown again for row 2.
    for (const auto& c : cases) {
        chooseRow(c.row);
        EXPECT_EQ(shownKeys(), c.keys) << c.row;
    }
    chooseRow(2);
    EXPECT_EQ(field(QStringLiteral("URL"))->text(), QStringLiteral("127.0.0.1:1/bekt/"));
    EXPECT_EQ(field(QStringLiteral("TIMEOUT"))->text(), QStringLiteral("7"));
    // The stored value is 2, so the box must be ticked for a number other than 1 as well.
    EXPECT_TRUE(child<QCheckBox>(stop)->isChecked());
    // No PATHDB is stored, so the field stays empty and its placeholder names the folder used
    // instead: the program folder plus the forum's key.
    EXPECT_EQ(field(path)->placeholderText(), home.path() + QStringLiteral("/bekt"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("lblKind"))->text(),
              QStringLiteral("Ключ bekt: форум, настраиваемый адресами"));

    // Looking writes nothing, and neither does Escape.
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(bytes(), before);
}

// Each case types one value into one field of one forum and saves: refused
// with a message that says why (forum.ini untouched, the field focused), or
// written.
TEST_F(FrmForumsTest, ChecksEachFieldBeforeWriting) {
    // The temporary QFile closes at the end of the statement and leaves an empty file behind. It
    // stands where a folder would be needed, while the folder "readonly" can be entered but not
    // written to.
    QFile(home.file(QStringLiteral("afile"))).open(QIODevice::WriteOnly);
    QDir().mkpath(home.file(QStringLiteral("readonly")));
    QFile::setPermissions(home.file(QStringLiteral("readonly")),
                          QFile::ReadOwner | QFile::ExeOwner);
    const bool asRoot = ::geteuid() == 0; // root writes into any folder
    // Limits are tried on both sides: TIMEOUT takes 86400 but not 0 or 86401, DELAY takes 0 and
    // 600000 but not 600001, CONNECTIONS takes 1 and 4 but not 0 or 5. The name "vantoria"
    // collides with "Vantoria", so names are compared without regard to case.
    const struct {
        int row; // 0 vtr, 1 kmb-an, 2 bekt, 3 lun_bekt
        const char* key;
        QString value;
        QString why; // a part of the message; empty: accepted
    } cases[] = {
        {2, "URL", "http://127.0.0.1:8080/bekt/msg/",
         "«Адрес сообщений»: Адрес пишется без «http://»: программа сама ставит «http://» перед "
         "ним. Напишите: 127.0.0.1:8080/bekt/msg/"},
        {2, "URL", "HTTPS://forum.example.ru/m/", "без «HTTPS://»"},
        {2, "URL", "127.0.0.1:8080/bekt msg/", "не может быть пробелов"},
        {2, "URL", ":8080/bekt/", "не адрес"},
        {2, "URL", "127.0.0.1:8080/bekt/msg/", {}},
        {0, "URL", "http://vantoria.example/forum-2", "«Адрес форума»: Адрес пишется без"},
        {0, "URL", "", {}},
        {3, "URL1", "ftp://127.0.0.1/author/", "«Адрес страниц авторов»: Адрес пишется без"},
        {3, "URLSFX1", "http://127.0.0.1/a.html", "целый адрес"},
        {2, "URLSFX", ".ht ml", "не может быть пробелов"},
        {2, "URLSFX", ".shtml", {}},
        {1, "DOMAIN", "http://an", "без «http://»"},
        {1, "DOMAIN", "an/forum", "Домен — первая часть имени сервера"},
        {1, "DOMAIN", "an2.sub", {}},
        {2, "TIMEOUT", "0", "целое число секунд от 1 до 86400. «0» не подходит"},
        {2, "TIMEOUT", "86401", "от 1 до 86400"},
        {2, "TIMEOUT", "2.5", "от 1 до 86400"},
        {2, "TIMEOUT", "пять", "от 1 до 86400"},
        {2, "TIMEOUT", "86400", {}},
        {0, "DELAY", "600001",
         "«Пауза между запросами, мс»: Пауза между запросами — целое число миллисекунд от 0 до "
         "600000. «600001» не подходит."},
        {2, "DELAY", "-5", "от 0 до 600000"},
        {2, "DELAY", "1.5", "от 0 до 600000"},
        {1, "DELAY", "0", {}},
        {2, "DELAY", "600000", {}},
        {2, "CONNECTIONS", "0",
         "«Запросов одновременно»: Запросов одновременно — целое число от 1 до 4. «0» не "
         "подходит."},
        {0, "CONNECTIONS", "5", "от 1 до 4"},
        {3, "CONNECTIONS", "два", "от 1 до 4"},
        {1, "CONNECTIONS", "4", {}},
        {3, "CONNECTIONS", "1", {}},
        {2, "name", "", "«Название»: Укажите название форума bekt"},
        {2, "name", "vantoria", "Название «vantoria» уже есть у форума vtr"},
        {2, "name", "Клуб Бект", {}},
        {2, "PATHDB", "archives/bekt", "указывается полным путём"},
        {2, "PATHDB", home.file(QStringLiteral("afile")), "это файл, а не папка"},
        {2, "PATHDB", home.file(QStringLiteral("afile/bekt")),
         "Папку " + home.file("afile/bekt") + " не создать: " + home.file("afile") +
             " — это файл."},
        {2, "PATHDB", home.file(QStringLiteral("readonly/bekt")),
         asRoot ? QString() : "нет права на запись в " + home.file("readonly")},
        {2, "PATHDB", home.file(QStringLiteral("new/deep/bekt")), {}},
    };
    for (const auto& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        SCOPED_TRACE(key.toStdString() + " = " + c.value.toStdString());
        // Rewritten for each case because an accepted one changes it. The slots f1 to f4 must stay
        // in the order of the row numbers in the table.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=4\r\nf1=vtr\r\nf2=kmb-an\r\nf3=bekt\r\n"
                                        "f4=lun_bekt\r\n[vtr]\r\nname=Vantoria\r\nURL=v.example\r\n"
                                        "[bekt]\r\nname=Бект\r\n[kmb-an]\r\nname=Аналитики\r\n"
                                        "[lun_bekt]\r\nname=Лунный\r\n"));
        const QByteArray before = bytes();
        prompts.asked.clear();
        open();
        chooseRow(c.row);
        type(field(key), c.value);
        chooseRow(c.row == 0 ? 1 : 0); // the value is kept while another forum is shown
        save();
        if (c.why.isEmpty()) {
            EXPECT_TRUE(prompts.asked.empty()) << messages().join(u'\n').toStdString();
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
            // Turns the row back into a section name; the order repeats the slots f1 to f4 written
            // above.
            const QString forum = QStringList{"vtr", "kmb-an", "bekt", "lun_bekt"}[c.row];
            EXPECT_EQ(IniFile(iniPath()).value(forum, key, QStringLiteral("<none>")), c.value);
            if (key == QLatin1String("PATHDB")) {
                // Saving has to create the folder, missing parents included: for new/deep/bekt
                // none of the three levels exists beforehand.
                EXPECT_TRUE(QFileInfo(c.value).isDir());
            }
        } else {
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_TRUE(prompts.asked[0].text.contains(c.why))
                << prompts.asked[0].text.toStdString();
            EXPECT_TRUE(dlg->isVisible());
            // Another forum was on show when saving, so the refusal must switch the list back to
            // the offending forum before its field can take the focus.
            EXPECT_EQ(list()->currentRow(), c.row);
            EXPECT_EQ(dlg->focusWidget(), field(key));
            EXPECT_EQ(bytes(), before);
        }
    }
}

// A value already in forum.ini is the user's own: it is not checked, and a
// save that does not touch it leaves its line as it is.
TEST_F(FrmForumsTest, AStoredValueIsNeitherCheckedNorRewritten) {
    // Both stored values would be refused if typed: the URL has a scheme and TIMEOUT is no number.
    // The odd spacing, the lower-case key and the quotes would show any rewriting of the line.
    home.writeCp1251(QStringLiteral("forum.ini"),
                     QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=bekt\r\n"
                                    "[bekt]\r\nname=Бект\r\n  url = \"http://old/\" \r\n"
                                    "TIMEOUT=abc\r\n"));
    open();
    type(field(QStringLiteral("name")), QStringLiteral("Бект 2"));
    save();
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(home.readCp1251(QStringLiteral("forum.ini")),
              QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=bekt\r\n"
                             "[bekt]\r\nname=Бект 2\r\n  url = \"http://old/\" \r\n"
                             "TIMEOUT=abc\r\n"));
}

// The same edits on the same file in four dresses: every line the edits do not
// touch stays byte for byte, new lines take the file's line end and code page.
TEST_F(FrmForumsTest, EditsKeepTheFilesOtherLinesCodePageAndLineEnds) {
    // A bar stands for a line end and is replaced per dress, so the texts must not contain a bar
    // of their own.
    const QString before =
        QStringLiteral("; Форумы этой машины|[FORUMS]|max = 2|f1=vtr|f2=bekt||[vtr]|name=Вантория|"
                       "URL = \"127.0.0.1:9/forum-2\"|; старый адрес: vantoria.example|"
                       "[bekt]|name=Бект|URL=|StopDownLoad=0|||[EXPORT]|IsXSL=0|");
    // Changed keys keep their place, and "max = 2" becomes "max=3" for the added slot f3. URLSFX
    // and TIMEOUT, new in [bekt], go after its last line but before the blank lines that separate
    // it from [EXPORT]. The new section goes to the very end.
    const QString after = QStringLiteral(
        "; Форумы этой машины|[FORUMS]|max=3|f1=vtr|f2=bekt|f3=lun_bekt||[vtr]|name=Вантория|"
        "URL = \"127.0.0.1:9/forum-2\"|; старый адрес: vantoria.example|"
        "[bekt]|name=Бект у себя|URL=127.0.0.1:8080/bekt/msg/|StopDownLoad=1|"
        "URLSFX=.html|TIMEOUT=30|||[EXPORT]|IsXSL=0|[lun_bekt]|name=Лунный Бект|"
        "URL=127.0.0.1:8080/lun_bekt/msg/|");
    const struct {
        const char* name;
        QByteArray mark;
        QByteArray (*encode)(const QString&);
        const char* eol;
    } dresses[] = {
        {"Windows-1251, CR LF", "", ToCp1251, "\r\n"},
        {"Windows-1251, LF", "", ToCp1251, "\n"},
        {"UTF-8 with its mark, CR LF", "\xEF\xBB\xBF", [](const QString& t) { return t.toUtf8(); },
         "\r\n"},
        {"UTF-8 with its mark, LF", "\xEF\xBB\xBF", [](const QString& t) { return t.toUtf8(); },
         "\n"},
    };
    for (const auto& d : dresses) {
        SCOPED_TRACE(d.name);
        // Takes the text by value because replace() works in place. Before and after pass through
        // the same mark, encoder and line end, which lets the final comparison be byte for byte.
        const auto file = [&](QString text) {
            return d.mark + d.encode(text.replace(u'|', QString::fromLatin1(d.eol)));
        };
        writeBytes(file(before));
        prompts.asked.clear();
        open();
        ASSERT_EQ(items(),
                  (QStringList{QStringLiteral("Вантория (vtr)"), QStringLiteral("Бект (bekt)")}));
        chooseRow(1);
        type(field(QStringLiteral("name")), QStringLiteral("Бект у себя"));
        EXPECT_EQ(list()->item(1)->text(), QStringLiteral("Бект у себя (bekt)"));
        type(field(QStringLiteral("URL")), QStringLiteral("127.0.0.1:8080/bekt/msg/"));
        type(field(QStringLiteral("URLSFX")), QStringLiteral(".html"));
        type(field(QStringLiteral("TIMEOUT")), QStringLiteral("30"));
        // Space toggles the box, which starts clear because the file has StopDownLoad=0; the save
        // then writes 1.
        QTest::keyClick(child<QCheckBox>(QStringLiteral("StopDownLoad")), Qt::Key_Space);

        auto* kinds = child<QComboBox>(QStringLiteral("cmbAddKind"));
        // Looked up by the forum key held as item data, not by position, because the kinds on
        // offer depend on what is already listed.
        kinds->setCurrentIndex(kinds->findData(QStringLiteral("lun_bekt")));
        QTest::mouseClick(child<QPushButton>(QStringLiteral("cmdAdd")), Qt::LeftButton);
        // Adding puts the forum at the end, selects it and proposes a name ready for editing, and
        // its kind leaves the combo box so that it cannot be added twice. The test keeps the
        // proposed name, which is why it appears in the expected file.
        EXPECT_EQ(list()->currentRow(), 2);
        EXPECT_EQ(dlg->focusWidget(), field(QStringLiteral("name")));
        EXPECT_EQ(field(QStringLiteral("name"))->text(), QStringLiteral("Лунный Бект"));
        EXPECT_EQ(kinds->findData(QStringLiteral("lun_bekt")), -1);
        type(field(QStringLiteral("URL")), QStringLiteral("127.0.0.1:8080/lun_bekt/msg/"));
        save();

        EXPECT_TRUE(prompts.asked.empty()) << messages().join(u'\n').toStdString();
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        EXPECT_EQ(bytes(), file(after));
        // Reads the saved file through the program's own list function: index 0 is the entry for
        // unrecognised files, so forums count from 1 in slot order.
        EXPECT_EQ(GetForumList(),
                  (QStringList{UnrecognisedForum, QStringLiteral("vtr"), QStringLiteral("bekt"),
                               QStringLiteral("lun_bekt")}));
    }
}

TEST_F(FrmForumsTest, CancelWritesNothingAndAddingIsUndoneWithIt) {
    writeThree();
    const QByteArray before = bytes();
    open();
    chooseRow(2);
    type(field(QStringLiteral("URL")), QStringLiteral("127.0.0.1:1/bekt/"));
    QTest::mouseClick(child<QPushButton>(QStringLiteral("cmdAdd")), Qt::LeftButton);
    // Three forums plus the added one: both the typed URL and the new row are pending when Cancel
    // is clicked, so the unchanged bytes below cover both.
    ASSERT_EQ(list()->count(), 4);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("cmdCancel")), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(bytes(), before);
}

TEST_F(FrmForumsTest, TheFolderIsChosenWithTheFolderDialog) {
    writeThree();
    const QString folder = home.file(QStringLiteral("archives/bekt"));
    QDir().mkpath(folder);
    // Answers are used up in order. The empty one plays a cancelled choice; the second ends in a
    // slash, which must be gone from the field.
    picker.folderAnswers = {{}, folder + QStringLiteral("/")};
    open();
    chooseRow(2);
    auto* choose = child<QPushButton>(QStringLiteral("cmdChoosePath"));
    QTest::mouseClick(choose, Qt::LeftButton); // cancelled
    // No folder is stored for bekt and its default one does not exist here, so the choice starts
    // from the program folder.
    EXPECT_EQ(picker.folderStart, home.path());
    EXPECT_EQ(field(QStringLiteral("PATHDB"))->text(), QString());
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(field(QStringLiteral("PATHDB"))->text(), folder);
    save();
    EXPECT_EQ(IniFile(iniPath()).value(QStringLiteral("bekt"), QStringLiteral("PATHDB"), {}),
              folder);
}

// A forum.ini that is not read is not written either: the dialog lists no
// forum, and saving says why.
TEST_F(FrmForumsTest, AForumIniThatIsNotReadIsNotWritten) {
    // Creates a folder with the name of the ini file, so the path exists but cannot be read as a
    // file.
    QDir().mkpath(iniPath());
    open();
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(child<QLabel>(QStringLiteral("lblKind"))->text(),
              QStringLiteral("В forum.ini нет ни одного форума"));
    // Adding still works in memory, which gives the save something to write and so forces the
    // refusal.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("cmdAdd")), Qt::LeftButton);
    ASSERT_EQ(list()->count(), 1);
    save();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              QStringLiteral("forum.ini не изменён.\r\nЭто не файл: ") + iniPath());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(QFileInfo(iniPath()).isDir());
}

// The options reach the forums dialog too; what it saves is written at once,
// whatever the options dialog is then closed with.
TEST_F(FrmForumsTest, TheOptionsOpenTheForumsDialog) {
    writeThree();
    frmProperties options(nullptr);
    options.show();
    bool shown = false;
    // Queued before the click because the click does not return until the modal forums dialog
    // closes; the lambda runs inside that dialog's event loop. The flag proves that it ran. An
    // assertion failing in it leaves the lambda, not the test.
    QTimer::singleShot(0, &options, [&] {
        auto* forums = qobject_cast<frmForums*>(QApplication::activeModalWidget());
        ASSERT_NE(forums, nullptr);
        shown = true;
        auto* domain = forums->findChild<QLineEdit*>(QStringLiteral("DOMAIN"));
        forums->findChild<QListWidget*>(QStringLiteral("lstForums"))->setCurrentRow(1);
        // setText() raises no textEdited signal, so the dialog must pick the value up without
        // depending on one.
        domain->setText(QStringLiteral("an2"));
        QTest::keyClick(domain, Qt::Key_Return);
    });
    QTest::mouseClick(options.findChild<QPushButton*>(QStringLiteral("cmdForums")), Qt::LeftButton);
    EXPECT_TRUE(shown);
    // Escape rejects the options after the forums dialog has saved; the stored "an2" must survive
    // that.
    QTest::keyClick(&options, Qt::Key_Escape);
    EXPECT_EQ(IniFile(iniPath()).value(QStringLiteral("kmb-an"), QStringLiteral("DOMAIN"), {}),
              QStringLiteral("an2"));
}

} // namespace
