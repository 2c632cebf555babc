// The built-in forums' download window: its state at load, the range rules,
// and runs that need no forum (skipped numbers, an unreachable host).

#include "archive/openarchive.h"
#include "dialogs/frmdownload.h"
#include "support/testsupport.h"
#include "widgets/elidedlabel.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

class FrmDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing listens on port 1 of the loopback: every fetch fails at once.
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n"
                                        "[vtr]\r\nname=Vantoria\r\nURL=127.0.0.1:1/forum-2\r\n"
                                        "[kmb-an]\r\nname=Аналитики\r\nDOMAIN=an\r\n"));
        const QString path = home.file(QStringLiteral("vtr.mdb"));
        Archive::create(path);
        std::vector<MessageRecord> records;
        for (qint32 n : {5, 6, 7})
            records.push_back(test::Record(n, 0, QStringLiteral("Тема %1").arg(n),
                                           QStringLiteral("2003-03-01 10:00:00"),
                                           QStringLiteral("Иван"), {}, QStringLiteral("текст")));
        Archive::open(path)->addRecords(records);
        state.dbVTR = Archive::open(path);
        state.forum.bsType = 1;
        state.forum.sourceKey = QStringLiteral("vtr");
        state.forum.domain = QStringLiteral("an");
        state.forum.titleSuffix = QStringLiteral(" - Аналитики");
    }

    template <typename T> T* child(frmDownload& w, const char* name) {
        T* c = w.findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    QString hint(frmDownload& w) { return child<QLineEdit>(w, "txtHint")->text(); }
    // Starts a manual run over the typed range and waits until it is idle again.
    void manualRun(frmDownload& w, const QString& first, const QString& last) {
        child<QRadioButton>(w, "chkManual")->click();
        child<QLineEdit>(w, "txtBegin")->setText(first);
        child<QLineEdit>(w, "txtEnd")->setText(last);
        QSignalSpy finished(w.run(), &DownloadRun::finished);
        child<QPushButton>(w, "cmdDownload")->click();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(10000));
        }
    }
    QStringList column(frmDownload& w, int c) {
        QStringList values;
        auto* list = child<QTreeWidget>(w, "lvDownload");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            values << list->topLevelItem(i)->text(c);
        return values;
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    OpenArchive state;
};

TEST_F(FrmDownloadTest, LoadShowsTheForumAndTheArchivesRange) {
    frmDownload w(state);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Загрузка новых сообщений с форума Vantoria"));
    EXPECT_EQ(child<QLineEdit>(w, "txtBegin")->text(), QStringLiteral("7"));
    EXPECT_EQ(child<QLineEdit>(w, "txtEnd")->text(), QStringLiteral("107"));
    EXPECT_TRUE(child<QRadioButton>(w, "chkAuto")->isChecked());
    EXPECT_FALSE(child<QLineEdit>(w, "txtBegin")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(w, "cmdCancelDL")->isEnabled());
    EXPECT_TRUE(hint(w).startsWith(QStringLiteral("Hint : ")));

    state.forum.bsType = 2;
    frmDownload kmb(state);
    EXPECT_EQ(kmb.windowTitle(), QStringLiteral("Загрузка новых сообщений - Аналитики"));

    state.forum.bsType = 0;
    frmDownload unknown(state);
    EXPECT_TRUE(hint(unknown).startsWith(QStringLiteral("Из имени файла базы сообщений")));
    for (const char* name : {"cmdGetFirst", "cmdGetLast", "chkManual", "chkAuto"})
        EXPECT_FALSE(unknown.findChild<QWidget*>(QString::fromUtf8(name))->isEnabled()) << name;
    EXPECT_TRUE(child<QPushButton>(unknown, "cmdDownload")->isEnabled());
}

TEST_F(FrmDownloadTest, ManualRangeRules) {
    struct Case {
        const char* forum;
        QString first, last;
        QString hint; // empty: the run starts
    };
    const QString rangeError =
        QStringLiteral("Ошибка в номере первого или последнего сообщения. Исправьте...");
    const Case cases[] = {
        {"vtr", QStringLiteral("0"), QStringLiteral("7"), rangeError},
        {"vtr", QStringLiteral("5"), QStringLiteral("100001"), rangeError},
        {"vtr", QStringLiteral("abc"), QStringLiteral("7"), rangeError},
        {"vtr", QStringLiteral("7"), QStringLiteral("5"),
         QStringLiteral("Ошибка : номер первого сообщения равен или больше последнего...")},
        {"kmb-an", QStringLiteral("7"), QStringLiteral("5"),
         QStringLiteral("Ошибка : номер первого сообщения больше последнего...")},
        {"vtr", QStringLiteral("6"), QStringLiteral("6"), {}},
        {"vtr", QStringLiteral("100000"), QStringLiteral("100000"), {}},
        {"vtr", QStringLiteral("-2"), QStringLiteral("-1"), {}},
    };
    for (const Case& c : cases) {
        state.forum.sourceKey = QString::fromUtf8(c.forum);
        frmDownload w(state);
        manualRun(w, c.first, c.last);
        const QStringList rows = column(w, 0);
        if (c.hint.isEmpty()) {
            EXPECT_EQ(rows.size(), 1 + (c.first == QStringLiteral("-2") ? 1 : 0))
                << c.first.toStdString();
        } else {
            EXPECT_EQ(hint(w), c.hint) << c.first.toStdString() << " " << c.last.toStdString();
            EXPECT_TRUE(rows.isEmpty());
        }
    }
}

TEST_F(FrmDownloadTest, NumbersInTheArchiveAreSkippedAndFailuresMarked) {
    frmDownload w(state);
    manualRun(w, QStringLiteral("4"), QStringLiteral("8"));
    // Newest on top; held numbers skipped without a request, the others fail
    // (nothing answers) and the run goes on to its end.
    EXPECT_EQ(column(w, 0), (QStringList{QStringLiteral("00005"), QStringLiteral("00004"),
                                         QStringLiteral("00003"), QStringLiteral("00002"),
                                         QStringLiteral("00001")}));
    EXPECT_EQ(column(w, 5),
              (QStringList{QStringLiteral("TimeOut"), QStringLiteral("Пропущен : уже есть"),
                           QStringLiteral("Пропущен : уже есть"),
                           QStringLiteral("Пропущен : уже есть"), QStringLiteral("TimeOut")}));
    auto* list = child<QTreeWidget>(w, "lvDownload");
    EXPECT_EQ(frmDownload::rowIcon(list->topLevelItem(0)), RowIcon::Failed);
    EXPECT_EQ(frmDownload::rowIcon(list->topLevelItem(1)), RowIcon::Skipped);
    const DownloadRun::Counters& c = w.run()->counters();
    EXPECT_EQ(c.skipped, 3);
    EXPECT_EQ(c.failed, 2);
    EXPECT_EQ(c.total, 5);
    EXPECT_EQ(child<ElidedLabel>(w, "dlBarPanel2")->text(),
              QStringLiteral("Загружено 0, не найдено 0, пропущено 3. Всего к загрузке - 5"));
    EXPECT_EQ(child<ElidedLabel>(w, "dlBarPanel1")->text(),
              QStringLiteral("Нет соединения с сайтом"));
    EXPECT_TRUE(child<QPushButton>(w, "cmdDownload")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(w, "cmdCancelDL")->isEnabled());
    EXPECT_TRUE(hint(w).startsWith(QStringLiteral("Hint : ")));
}

TEST_F(FrmDownloadTest, AutomaticRunWithoutConnectionSaysSoAndStartsNothing) {
    frmDownload w(state);
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    child<QPushButton>(w, "cmdDownload")->click();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(
        hint(w),
        QStringLiteral("Невозможно загрузить номер последнего сообщения. Проверьте соединение..."));
    EXPECT_TRUE(column(w, 0).isEmpty());
}

// The window keeps the archive it was opened on: the main window may drop or
// replace its own, and the run still looks up and writes into this one.
TEST_F(FrmDownloadTest, TheRunKeepsTheArchiveItWasOpenedOn) {
    frmDownload w(state);
    const QString other = home.file(QStringLiteral("vtr2004.mdb"));
    Archive::create(other);
    state.dbVTR = Archive::open(other);
    manualRun(w, QStringLiteral("5"), QStringLiteral("6"));
    EXPECT_EQ(w.run()->counters().skipped, 2);
    state.dbVTR.reset();
    manualRun(w, QStringLiteral("7"), QStringLiteral("7"));
    EXPECT_EQ(w.run()->counters().skipped, 1);
    EXPECT_EQ(w.GetFirst(), 7);
}

// Escape during a run is no way to stop it: the run goes on and the window
// stays. Idle, Escape closes the window.
TEST_F(FrmDownloadTest, EscapeClosesOnlyAnIdleWindow) {
    frmDownload w(state);
    w.show();
    child<QRadioButton>(w, "chkManual")->click();
    child<QLineEdit>(w, "txtBegin")->setText(QStringLiteral("1"));
    child<QLineEdit>(w, "txtEnd")->setText(QStringLiteral("50000"));
    // Nothing answers here: every number fails, without back-off or an end.
    w.run()->setWaitScale(0);
    w.run()->setMaxFailuresInRow(0);
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    child<QPushButton>(w, "cmdDownload")->click();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.closeRequested());
    EXPECT_FALSE(w.run()->stopRequested());
    auto* list = child<QTreeWidget>(w, "lvDownload");
    const int rows = list->topLevelItemCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() > rows + 3; }));

    child<QPushButton>(w, "cmdCancelDL")->click();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(w.isVisible());
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

// The progress bar tells the rate and the time left beside the percentage
// once the run has gone a second, and only the percentage again after it.
TEST_F(FrmDownloadTest, TheProgressBarTellsTheRateAndTheTimeLeft) {
    frmDownload w(state);
    w.show();
    child<QRadioButton>(w, "chkManual")->click();
    child<QLineEdit>(w, "txtBegin")->setText(QStringLiteral("10"));
    child<QLineEdit>(w, "txtEnd")->setText(QStringLiteral("50000"));
    w.run()->setWaitScale(0);
    w.run()->setMaxFailuresInRow(0);
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    auto* bar = child<QProgressBar>(w, "dlProgress");
    child<QPushButton>(w, "cmdDownload")->click();
    EXPECT_EQ(bar->format(), QStringLiteral("%p%"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bar->text().contains(QStringLiteral("осталось")); }, 5000));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+% — \\d+,\\d сообщ\\./с, осталось \\d+"))
                    .match(bar->text())
                    .hasMatch())
        << bar->text().toStdString();
    child<QPushButton>(w, "cmdCancelDL")->click();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(bar->format(), QStringLiteral("%p%"));
}

// A row that fails is brought into view, however far the user scrolled the
// list away from the newest rows.
TEST_F(FrmDownloadTest, AFailedRowIsScrolledIntoView) {
    frmDownload w(state);
    w.show();
    child<QRadioButton>(w, "chkManual")->click();
    child<QLineEdit>(w, "txtBegin")->setText(QStringLiteral("10"));
    child<QLineEdit>(w, "txtEnd")->setText(QStringLiteral("50000"));
    // Nothing answers here: every number fails, without back-off or an end.
    w.run()->setWaitScale(0);
    w.run()->setMaxFailuresInRow(0);
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    child<QPushButton>(w, "cmdDownload")->click();
    auto* list = child<QTreeWidget>(w, "lvDownload");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() > 40; }));
    QScrollBar* scroll = list->verticalScrollBar();
    auto newestShown = [&] {
        return list->viewport()->rect().intersects(list->visualItemRect(list->topLevelItem(0)));
    };
    scroll->setValue(scroll->maximum());
    EXPECT_FALSE(newestShown());
    const int rows = list->topLevelItemCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() > rows + 1; }));
    EXPECT_TRUE(newestShown());
    child<QPushButton>(w, "cmdCancelDL")->click();
    ASSERT_TRUE(finished.wait(10000));
}

} // namespace

#include "forumsim/forumsimulator.h"

namespace {

using namespace quellary::forumsim;

// The same window on a forum simulator.
class FrmDownloadSimTest : public FrmDownloadTest {
protected:
    void SetUp() override {
        FrmDownloadTest::SetUp();
        Options o;
        o.vtrNewest = 3; // below the archive's newest, 7
        sim = std::make_unique<ForumSimulatorThread>(o);
        ASSERT_TRUE(sim->start());
        home.writeCp1251(
            QStringLiteral("forum.ini"),
            QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n[vtr]\r\nURL=") +
                (*sim)->vtrBaseAddress() + QStringLiteral("\r\n"));
    }
    std::unique_ptr<ForumSimulatorThread> sim;
};

TEST_F(FrmDownloadSimTest, ANewestNumberBelowTheArchivesIsReported) {
    frmDownload w(state);
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    child<QPushButton>(w, "cmdDownload")->click(); // automatic: asks the forum first
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(hint(w), QStringLiteral("Либо на форуме произошел сбой, либо ошибка в mdb файле "
                                      "(удалите лишние сообщения вручную)"));
    EXPECT_EQ(child<ElidedLabel>(w, "dlBarPanel1")->text(),
              QStringLiteral("Последнее сообщение - 3"));
    EXPECT_TRUE(column(w, 0).isEmpty());
}

TEST_F(FrmDownloadSimTest, ACloseDuringTheNewestNumberRequestWaitsForTheNextRun) {
    sim->simulator().setIndexFault(Forum::Vtr, Fault::Stall, 1);
    frmDownload w(state);
    w.show();
    child<QPushButton>(w, "cmdGetLast")->click();
    EXPECT_FALSE(child<QPushButton>(w, "cmdDownload")->isEnabled());
    EXPECT_FALSE(w.close()); // refused: the request is cancelled, the close stays pending
    EXPECT_TRUE(w.isVisible());
    // The cancelled request comes back from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return child<QPushButton>(w, "cmdDownload")->isEnabled(); }));
    EXPECT_EQ(
        hint(w),
        QStringLiteral("Невозможно загрузить номер последнего сообщения. Проверьте соединение..."));
    // The next run tests the pending request before its first message: it
    // stops at once and the window closes.
    manualRun(w, QStringLiteral("1"), QStringLiteral("3"));
    EXPECT_TRUE(column(w, 0).isEmpty());
    EXPECT_FALSE(w.isVisible());
}

} // namespace

namespace {

// What the window system shows of the window (offscreen: what was painted
// into its backing store) is what its widgets hold now.
bool ScreenShowsWindow(QWidget& w) {
    const QImage shown =
        w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage now = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && shown == now;
}

// Each kind of work, stalled on a page that never comes: the window shows its
// rows, counters, log, status and Stop while it waits, and what the stop
// changed as soon as the work has ended.
TEST_F(FrmDownloadSimTest, TheWindowIsPaintedWhileItWorksAndWhenItEnds) {
    enum class Work { Automatic, Typed, NewestNumber };
    struct Case {
        Work work;
        const char* name;
    };
    for (const Case& c : {Case{Work::Automatic, "automatic"}, Case{Work::Typed, "typed range"},
                          Case{Work::NewestNumber, "newest number"}}) {
        SCOPED_TRACE(c.name);
        for (qint32 n = 8; n <= 12; ++n) // what the case before imported
            state.dbVTR->deleteRecord(n);
        sim->simulator().clearFaults();
        sim->simulator().setNewest(Forum::Vtr, 20);
        for (qint32 n = 8; n <= 13; ++n)
            sim->simulator().setMissing(Forum::Vtr, n, Missing::No);
        if (c.work == Work::NewestNumber)
            sim->simulator().setIndexFault(Forum::Vtr, Fault::Stall);
        else
            sim->simulator().setFault(Forum::Vtr, 13, Fault::Stall);

        frmDownload w(state);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QSignalSpy finished(w.run(), &DownloadRun::finished);
        auto* list = child<QTreeWidget>(w, "lvDownload");
        auto* status = child<ElidedLabel>(w, "dlBarPanel1");
        auto* stop = child<QPushButton>(w, "cmdCancelDL");
        if (c.work == Work::Typed) {
            child<QRadioButton>(w, "chkManual")->click();
            child<QLineEdit>(w, "txtBegin")->setText(QStringLiteral("8"));
            child<QLineEdit>(w, "txtEnd")->setText(QStringLiteral("20"));
        }
        if (c.work == Work::NewestNumber)
            child<QPushButton>(w, "cmdGetLast")->click();
        else
            child<QPushButton>(w, "cmdDownload")->click();

        // Five messages imported, the sixth being fetched; or the forum asked.
        if (c.work == Work::NewestNumber) {
            EXPECT_EQ(status->text(), QStringLiteral("Получаю номер последнего сообщения ..."));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 6; }));
            EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("13"));
            EXPECT_EQ(status->text(), QStringLiteral("Загружаю 13"));
            EXPECT_EQ(
                child<ElidedLabel>(w, "dlBarPanel2")->text(),
                QStringLiteral("Загружено 5, не найдено 0, пропущено 0. Всего к загрузке - 13"));
            // The counters are shown whole at the window's first size.
            auto* counters = child<ElidedLabel>(w, "dlBarPanel2");
            EXPECT_EQ(counters->shownText(), counters->text());
            EXPECT_TRUE(counters->parentWidget()->rect().contains(counters->geometry()))
                << counters->geometry().x() << "+" << counters->width() << " in "
                << counters->parentWidget()->width();
        }
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return ScreenShowsWindow(w); }));

        stop->click();
        if (finished.isEmpty() && c.work != Work::NewestNumber) {
            ASSERT_TRUE(finished.wait(10000));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !stop->isEnabled(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(ScreenShowsWindow(w));
    }
}

} // namespace
