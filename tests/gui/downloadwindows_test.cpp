// What both download windows do alike, as one test over each: closing the
// window while a run works is refused, the run stops before its next number
// and the window then closes.

#include "archive/openarchive.h"
#include "dialogs/frmdownload.h"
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

} // namespace
