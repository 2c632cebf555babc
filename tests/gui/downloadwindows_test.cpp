// What both download windows do alike, as one test over each: closing the
// window while a run works is refused, the run stops before its next number
// and the window then closes; on the forum simulator, the option that tries
// the failed numbers again, and the countdown of a wait the forum asks for,
// which Stop and the close box end.

#include "archive/openarchive.h"
#include "dialogs/frmdownload.h"
#include "dialogs/frmdownload2.h"
#include "forumsim/forumsimulator.h"
#include "support/testsupport.h"
#include "widgets/elidedlabel.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

// How each window is set up on a forum that never answers (nothing listens
// on port 1 of the loopback), and what it leaves in the row it stopped at.
template <typename Window> struct Forum;

template <> struct Forum<frmDownload> {
    static void setUp(test::TempHome& home, OpenArchive& state) {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n"
                                        "[vtr]\r\nname=Vantoria\r\nURL=127.0.0.1:1/forum-2\r\n"
                                        "[kmb-an]\r\nname=Аналитики\r\nDOMAIN=an\r\n"));
        const QString path = home.file(QStringLiteral("vtr.mdb"));
        Archive::create(path);
        state.dbVTR = Archive::open(path);
        state.path = path;
        state.forum.bsType = 1;
        state.forum.sourceKey = QStringLiteral("vtr");
    }
    // The row of the last number tried keeps its own outcome.
    static QString stoppedRowStatus() { return QStringLiteral("TimeOut"); }
};

template <> struct Forum<frmDownload2> {
    static void setUp(test::TempHome& home, OpenArchive& state) {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=bekt\r\n[bekt]\r\nname=Бект\r\n"
                                        "URL=127.0.0.1:1/bekt/\r\nURLSFX=.html\r\nTIMEOUT=2\r\n"));
        const QString path = home.file(QStringLiteral("bekt.mdb"));
        Archive::create(path);
        state.dbVTR = Archive::open(path);
        state.path = path;
        state.forum.bsType = 1;
        state.forum.sourceKey = QStringLiteral("bekt");
        state.forum.titleSuffix = QStringLiteral(" - Бект");
    }
    // The row of the last number tried says that the run stopped there.
    static QString stoppedRowStatus() { return QStringLiteral("Остановлено..."); }
};

template <typename Window> class DownloadWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { Forum<Window>::setUp(home, state); }

    template <typename T> T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(c) << name;
        return c;
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    OpenArchive state;
};

using Windows = ::testing::Types<frmDownload, frmDownload2>;
TYPED_TEST_SUITE(DownloadWindowsTest, Windows);

TYPED_TEST(DownloadWindowsTest, CloseDuringARunStopsItThenCloses) {
    TypeParam w(this->state);
    w.show();
    this->template child<QRadioButton>(w, "chkManual")->click();
    this->template child<QLineEdit>(w, "txtBegin")->setText(QStringLiteral("1"));
    this->template child<QLineEdit>(w, "txtEnd")->setText(QStringLiteral("50000"));
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    this->template child<QPushButton>(w, "cmdDownload")->click();
    EXPECT_FALSE(w.close()); // refused while the run works
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.closeRequested());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_FALSE(w.isVisible()); // the stopped run closed it
    EXPECT_EQ(this->template child<ElidedLabel>(w, "dlBarPanel1")->text(),
              QStringLiteral("Остановлено пользователем"));
    auto* list = this->template child<QTreeWidget>(w, "lvDownload");
    ASSERT_GT(list->topLevelItemCount(), 0);
    EXPECT_LT(list->topLevelItemCount(), 50000);
    EXPECT_EQ(list->topLevelItem(0)->text(5), Forum<TypeParam>::stoppedRowStatus());
}

// The same windows on the forum simulator, on an empty archive.
template <typename Window> struct SimForum;

template <> struct SimForum<frmDownload> {
    static constexpr forumsim::Forum id = forumsim::Forum::Vtr;
    static QString ini(forumsim::ForumSimulator& sim) {
        return QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=kmb-an\r\n[vtr]\r\nURL=") +
               sim.vtrBaseAddress() + QStringLiteral("\r\n[LOG]\r\nIsLog=0\r\n");
    }
    static QString key() { return QStringLiteral("vtr"); }
};

template <> struct SimForum<frmDownload2> {
    static constexpr forumsim::Forum id = forumsim::Forum::Bekt;
    static QString ini(forumsim::ForumSimulator& sim) {
        return QStringLiteral("[FORUMS]\r\nmax=1\r\nf1=bekt\r\n[bekt]\r\nname=Бект\r\nURL=") +
               sim.configuredUrl(id) + QStringLiteral("\r\nURLSFX=") +
               forumsim::ForumSimulator::configuredUrlSuffix(id) +
               QStringLiteral("\r\n[LOG]\r\nIsLog=0\r\n");
    }
    static QString key() { return QStringLiteral("bekt"); }
};

template <typename Window> class SimWindowsTest : public ::testing::Test {
protected:
    using Sim = SimForum<Window>;
    void SetUp() override {
        qunsetenv("http_proxy");
        forumsim::Options o;
        o.missingShare = 0; // every number up to the newest is a message
        sim = std::make_unique<forumsim::ForumSimulatorThread>(o);
        ASSERT_TRUE(sim->start());
        home.writeCp1251(QStringLiteral("forum.ini"), Sim::ini(forum()));
        const QString path = home.file(Sim::key() + QStringLiteral(".mdb"));
        Archive::create(path);
        archive = Archive::open(path);
        state.dbVTR = archive;
        state.path = path;
        state.forum.bsType = 1;
        state.forum.sourceKey = Sim::key();
        state.forum.titleSuffix = QStringLiteral(" - Бект");
    }
    forumsim::ForumSimulator& forum() { return sim->simulator(); }

    template <typename T> T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    // A real click; near the left end, where an option button's mark and text are.
    static void click(QWidget* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    // A real click on "Загрузить", then the run's end.
    void download(Window& w) {
        QSignalSpy finished(w.run(), &DownloadRun::finished);
        click(child<QPushButton>(w, "cmdDownload"));
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(30000));
        }
    }
    void manualRange(Window& w, const char* first, const char* last) {
        click(child<QRadioButton>(w, "chkManual"));
        child<QLineEdit>(w, "txtBegin")->setText(QString::fromLatin1(first));
        child<QLineEdit>(w, "txtEnd")->setText(QString::fromLatin1(last));
    }
    QList<qint32> rowNumbers(Window& w) {
        QList<qint32> numbers;
        auto* list = child<QTreeWidget>(w, "lvDownload");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            numbers << list->topLevelItem(i)->text(1).toInt();
        return numbers;
    }

    test::TempHome home;
    test::ScriptedPrompter prompts;
    std::unique_ptr<forumsim::ForumSimulatorThread> sim;
    std::shared_ptr<Archive> archive;
    OpenArchive state;
};

TYPED_TEST_SUITE(SimWindowsTest, Windows);

// The failed numbers of a run are offered as "повторить неудачные (N)", in a
// window open at the time and in the next one; the retry stores them and the
// option goes off again.
TYPED_TEST(SimWindowsTest, TheFailedNumbersAreOfferedAndARetryStoresThem) {
    const auto id = TestFixture::Sim::id;
    TypeParam w(this->state);
    w.show();
    auto* retry = this->template child<QRadioButton>(w, "chkRetry");
    EXPECT_EQ(retry->text().remove(QLatin1Char('&')), QStringLiteral("повторить неудачные (0)"));
    EXPECT_FALSE(retry->isEnabled());

    this->forum().setFault(id, 3, forumsim::Fault::InternalError, 1);
    this->forum().setFault(id, 5, forumsim::Fault::InternalError, 1);
    this->manualRange(w, "1", "6");
    w.run()->setWaitScale(0);
    this->download(w);
    EXPECT_FALSE(w.msgExist(3));
    EXPECT_FALSE(w.msgExist(5));
    EXPECT_EQ(retry->text().remove(QLatin1Char('&')), QStringLiteral("повторить неудачные (2)"));
    EXPECT_TRUE(retry->isEnabled());

    {
        TypeParam next(this->state); // a window opened later counts them too
        EXPECT_EQ(
            this->template child<QRadioButton>(next, "chkRetry")->text().remove(QLatin1Char('&')),
            QStringLiteral("повторить неудачные (2)"));
    }

    this->click(retry);
    EXPECT_TRUE(retry->isChecked());
    EXPECT_FALSE(this->template child<QLineEdit>(w, "txtBegin")->isEnabled());
    this->download(w);
    EXPECT_EQ(this->rowNumbers(w), (QList<qint32>{5, 3})); // the two numbers only, newest on top
    EXPECT_TRUE(w.msgExist(3));
    EXPECT_TRUE(w.msgExist(5));
    EXPECT_EQ(this->forum().requests(id, 1), 1); // the others were not asked again
    EXPECT_EQ(retry->text().remove(QLatin1Char('&')), QStringLiteral("повторить неудачные (0)"));
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_TRUE(this->template child<QRadioButton>(w, "chkAuto")->isChecked());
}

// Records the archive refuses only at their commit (another program's
// trigger, made once the run has begun): their rows, shown stored when the
// pages were judged, end showing the failure.
TYPED_TEST(SimWindowsTest, RowsOfRecordsTheArchiveRefusesShowTheFailure) {
    TypeParam w(this->state);
    w.show();
    this->manualRange(w, "1", "6");
    QSignalSpy finished(w.run(), &DownloadRun::finished);
    this->click(this->template child<QPushButton>(w, "cmdDownload"));
    {
        SQLite::Database db(this->state.path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON \"База\" BEGIN "
                "SELECT RAISE(ABORT, 'insert refused by test'); END");
    }
    ASSERT_TRUE(finished.wait(30000));
    auto* list = this->template child<QTreeWidget>(w, "lvDownload");
    ASSERT_EQ(list->topLevelItemCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        SCOPED_TRACE(row->text(1).toStdString());
        EXPECT_FALSE(w.msgExist(row->text(1).toInt()));
        EXPECT_EQ(DownloadWindow::rowIcon(row), RowIcon::Failed);
        EXPECT_EQ(row->text(5), QStringLiteral("Ошибка записи сообщения в базу"));
    }
}

// The waits of a run, counted down second by second in the hint and panel 1:
// a 429 with "Retry-After: 3" in the waiting number's row as well, after which
// the number is asked again and stored; the back-off after a failure, which
// leaves the failed number's row as it ended.
TYPED_TEST(SimWindowsTest, WaitsAreCountedDown) {
    const auto id = TestFixture::Sim::id;
    const struct {
        const char* name;
        forumsim::Fault fault;
        const char *first, *last;
        qint32 faulty;
        QString hint; // %1: the seconds left
        int seconds;  // counted down from
        bool stored;  // the faulty number, at the end
    } cases[] = {
        {"429", forumsim::Fault::TooManyRequests, "1", "3", 2,
         QStringLiteral("Форум просит подождать: осталось %1 с"), 3, true},
        {"back-off", forumsim::Fault::InternalError, "4", "6", 5,
         QStringLiteral("Пауза после неудач подряд: осталось %1 с"), 1, false},
    };
    this->forum().setRetryAfter("3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->forum().setFault(id, c.faulty, c.fault, 1);
        TypeParam w(this->state);
        w.show();
        this->manualRange(w, c.first, c.last);
        w.run()->setWaitScale(0.01); // a second is 10 ms
        auto* hint = this->template child<QLineEdit>(w, "txtHint");
        auto* panel1 = this->template child<ElidedLabel>(w, "dlBarPanel1");
        auto* list = this->template child<QTreeWidget>(w, "lvDownload");
        struct Seen {
            QString hint, panel1, kod, status;
        };
        std::vector<Seen> seen; // at each change of the hint to a countdown
        QObject::connect(hint, &QLineEdit::textChanged, &w, [&](const QString& text) {
            if (text.contains(QStringLiteral(": осталось ")))
                seen.push_back({text, panel1->text(), list->topLevelItem(0)->text(1),
                                list->topLevelItem(0)->text(5)});
        });
        this->download(w);
        ASSERT_EQ(int(seen.size()), c.seconds);
        // The row of the faulty number as the run left it.
        QString endStatus;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1).toInt() == c.faulty)
                endStatus = list->topLevelItem(i)->text(5);
        for (int i = 0; i < c.seconds; ++i) {
            const QString left = QString::number(c.seconds - i);
            EXPECT_EQ(seen[i].hint, c.hint.arg(left));
            EXPECT_EQ(seen[i].panel1, QStringLiteral("Жду %1 с").arg(left));
            EXPECT_EQ(seen[i].kod.toInt(), c.faulty);
            if (c.stored) {
                EXPECT_EQ(seen[i].status, QStringLiteral("Жду %1 с").arg(left));
            } else { // the failure's own status, kept to the end
                EXPECT_FALSE(seen[i].status.startsWith(QStringLiteral("Жду")));
                EXPECT_EQ(seen[i].status, endStatus);
            }
        }
        EXPECT_EQ(w.msgExist(c.faulty), c.stored);
        EXPECT_EQ(this->forum().requests(id, c.faulty), c.stored ? 2 : 1);
        EXPECT_EQ(hint->text(), DownloadHint);
    }
}

// A wait of ten minutes, in real seconds: Stop, or the close box, ends it at
// once; the number stays to be tried again.
TYPED_TEST(SimWindowsTest, StopAndTheCloseBoxEndAWait) {
    const auto id = TestFixture::Sim::id;
    this->forum().setRetryAfter("600");
    for (const bool viaClose : {false, true}) {
        SCOPED_TRACE(viaClose ? "close box" : "Stop");
        this->forum().setFault(id, 2, forumsim::Fault::TooManyRequests, 1);
        TypeParam w(this->state);
        w.show();
        this->manualRange(w, "2", "3");
        w.run()->setWaitScale(1.0);
        auto* stop = this->template child<QPushButton>(w, "cmdCancelDL");
        bool closeRefused = false;
        QObject::connect(this->template child<QLineEdit>(w, "txtHint"), &QLineEdit::textChanged, &w,
                         [&](const QString& text) {
                             if (text != QStringLiteral("Форум просит подождать: осталось 600 с"))
                                 return;
                             QTimer::singleShot(0, &w, [&] {
                                 ASSERT_TRUE(w.run()->waiting());
                                 if (viaClose)
                                     closeRefused = !w.close();
                                 else
                                     this->click(stop);
                             });
                         });
        this->download(w);
        EXPECT_FALSE(w.run()->waiting());
        EXPECT_EQ(this->template child<ElidedLabel>(w, "dlBarPanel1")->text(),
                  QStringLiteral("Остановлено пользователем"));
        EXPECT_EQ(this->rowNumbers(w), QList<qint32>{2}); // 3 was not reached
        EXPECT_FALSE(w.msgExist(2));
        EXPECT_EQ(
            this->template child<QRadioButton>(w, "chkRetry")->text().remove(QLatin1Char('&')),
            QStringLiteral("повторить неудачные (1)"));
        EXPECT_EQ(closeRefused, viaClose);
        EXPECT_EQ(w.isVisible(), !viaClose);
        if (!viaClose) {
            EXPECT_TRUE(this->template child<QPushButton>(w, "cmdDownload")->isEnabled());
            EXPECT_FALSE(stop->isEnabled());
        }
    }
}

} // namespace
