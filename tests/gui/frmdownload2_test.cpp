// The configured forums' download window: its state at load, the next hundred
// numbers as the automatic range, the range rules, and runs with no forum
// answering (every page empty: no connection).

#include "archive/openarchive.h"
#include "dialogs/frmdownload2.h"
#include "support/testsupport.h"
#include "widgets/elidedlabel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

// Every test gets a fresh folder, an empty archive and a state that ties the two to the forum.
// Members are destroyed in reverse order, so the state lets go of its archive before the temporary
// home goes.
class FrmDownload2Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing listens on port 1 of the loopback: every page comes back empty.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=bekt\r\n[bekt]\r\nname=Бект\r\n"
                                        "URL=127.0.0.1:1/bekt/\r\nURLSFX=.html\r\nTIMEOUT=2\r\n"));
        path = home.file(QStringLiteral("bekt.mdb"));
        Archive::create(path);
        state.dbVTR = Archive::open(path);
        state.forum.bsType = 1;
        // Matches the section name in the forum.ini written above. The last test clears it to get
        // a window without a forum.
        state.forum.sourceKey = QStringLiteral("bekt");
        state.forum.titleSuffix = QStringLiteral(" - Бект");
    }

    // A missing widget is reported by name. The check is non-fatal because the fatal form needs a
    // function that returns void.
    template <typename T> T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    QString text(QWidget& w, const char* box) { return child<QLineEdit>(w, box)->text(); }
    // An empty first number leaves the window in automatic mode, and then last is ignored.
    void run(frmDownload2& w, const QString& first = {}, const QString& last = {}) {
        if (!first.isEmpty()) {
            child<QRadioButton>(w, "chkManual")->click();
            child<QLineEdit>(w, "txtBegin")->setText(first);
            child<QLineEdit>(w, "txtEnd")->setText(last);
        }
        // Nothing answers here: every number fails, without back-off or an end.
        w.run()->setWaitScale(0);
        w.run()->setMaxFailuresInRow(0);
        // The spy has to exist before the click, since a refused range can finish inside it.
        // Waiting after that would look for a second signal and time out, hence the test for an
        // empty spy.
        QSignalSpy finished(w.run(), &DownloadRun::finished);
        child<QPushButton>(w, "cmdDownload")->click();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(20000));
        }
    }
    QTreeWidget* list(QWidget& w) { return child<QTreeWidget>(w, "lvDownload"); }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    QString path;
    OpenArchive state;
};

TEST_F(FrmDownload2Test, LoadAndTheAutomaticRangeOfAnEmptyArchive) {
    frmDownload2 w(state);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Загрузка новых сообщений - Бект"));
    EXPECT_EQ(text(w, "txtBegin"), QStringLiteral("0"));
    // At load the end is the archive's newest number plus 100, here 0 + 100. Starting the run
    // moves it to 101, as checked below.
    EXPECT_EQ(text(w, "txtEnd"), QStringLiteral("100"));
    EXPECT_TRUE(child<QRadioButton>(w, "chkAuto")->isChecked());
    child<QPushButton>(w, "cmdGetLast")->click(); // does nothing here
    EXPECT_TRUE(child<QPushButton>(w, "cmdDownload")->isEnabled());

    // Automatic: 1 to 101; nothing answers, so every row is "no connection".
    run(w);
    EXPECT_EQ(text(w, "txtEnd"), QStringLiteral("101"));
    ASSERT_EQ(list(w)->topLevelItemCount(), 101);
    const QTreeWidgetItem* newest = list(w)->topLevelItem(0);
    // The newest row is on top. Both columns hold 101, padded to five digits in column 0 and to
    // six in column 1.
    EXPECT_EQ(newest->text(0), QStringLiteral("00101"));
    EXPECT_EQ(newest->text(1), QStringLiteral("000101"));
    EXPECT_EQ(newest->text(5), QStringLiteral(" Нет коннекта"));
    EXPECT_EQ(DownloadWindow::rowIcon(newest), RowIcon::Failed);
    // Failed numbers have no figure of their own in this line: all 101 failed, yet only the total
    // shows it.
    EXPECT_EQ(child<ElidedLabel>(w, "dlBarPanel2")->text(),
              QStringLiteral("Загружено 0, не найдено 0, пропущено 0. Всего к загрузке - 101"));
    EXPECT_EQ(w.run()->fetcher().timeout(), std::chrono::seconds(2)); // forum.ini's TIMEOUT
}

TEST_F(FrmDownload2Test, AutomaticRangeAfterTheArchivesLastNumber) {
    // Added before the window is built, because the range boxes are filled at construction.
    state.dbVTR->addRecord(test::Record(2500, 0, QStringLiteral("т"),
                                        QStringLiteral("2003-01-01 00:00:00"), {}, {},
                                        QStringLiteral("т")));
    frmDownload2 w(state);
    EXPECT_EQ(text(w, "txtBegin"), QStringLiteral("2500"));
    // Only the range is looked at here: stop before the first number.
    w.run()->requestStop();
    run(w);
    EXPECT_EQ(text(w, "txtEnd"), QStringLiteral("2601"));
    EXPECT_EQ(list(w)->topLevelItemCount(), 0);
}

TEST_F(FrmDownload2Test, ManualRangeRules) {
    struct Case {
        QString first, last, hint;
        int rows;
    };
    const QString bad =
        QStringLiteral("Ошибка в номере первого или последнего сообщения. Исправьте...");
    const QString single =
        QStringLiteral("Ошибка : номер первого должен быть меньше последнего...");
    // The first number must be at least 1 and strictly below the last, and the last may not pass
    // 100000. So 10 to 10 is refused, while 99999 to 100000 sits right at the limit and gives two
    // rows.
    const Case cases[] = {
        {QStringLiteral("10"), QStringLiteral("10"), single, 0},
        {QStringLiteral("11"), QStringLiteral("10"), single, 0},
        {QStringLiteral("0"), QStringLiteral("10"), bad, 0},
        {QStringLiteral("5"), QStringLiteral("100001"), bad, 0},
        {QStringLiteral("99999"), QStringLiteral("100000"), {}, 2},
    };
    for (const Case& c : cases) {
        // A new window for each case, so that rows and hints do not carry over.
        frmDownload2 w(state);
        run(w, c.first, c.last);
        EXPECT_EQ(list(w)->topLevelItemCount(), c.rows) << c.first.toStdString();
        if (!c.hint.isEmpty()) {
            EXPECT_EQ(text(w, "txtHint"), c.hint) << c.first.toStdString();
        }
    }
}

TEST_F(FrmDownload2Test, WithoutAForumNothingStarts) {
    state.forum.sourceKey.clear();
    frmDownload2 w(state);
    // The title suffix is still set in the state, but without a source key it is not shown.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Download1"));
    EXPECT_FALSE(child<QRadioButton>(w, "chkAuto")->isEnabled());
    // Clicked directly, since run() would wait for a finished signal. The download button still
    // responds here and answers with the prompt.
    child<QPushButton>(w, "cmdDownload")->click();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("Я не знаю откуда качать ! Из названия "
                                                    "файла непонятно, что это за база"));
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Stop);
}

} // namespace
