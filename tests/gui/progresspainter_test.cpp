// The progress of long work painted at a pace a person sees: the paints of a
// real progress bar counted while work of many steps reports every one of
// them, on a clock the test moves.

#include "gui/explorerfixture.h"
#include "widgets/progresspainter.h"

#include <QApplication>
#include <QEvent>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace quellary;

namespace {

// Notes the clock and the value shown at every paint of the bar it watches.
class PaintLog : public QObject {
public:
    PaintLog(QProgressBar* watched, const qint64& clock) : clock_(clock) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            at.push_back(clock_);
            values.push_back(static_cast<QProgressBar*>(watched)->value());
        }
        return false;
    }
    std::vector<qint64> at;
    std::vector<int> values;

private:
    const qint64& clock_;
};

TEST(ProgressPainterTest, PaintsAtMostTenTimesASecondAndNotAtAllForShortWork) {
    struct Case {
        const char* what;
        qint64 steps;     // each reported with its percent
        qint64 lastingMs; // the clock moves evenly over them
        int fewestPaints, mostPaints;
    };
    const Case cases[] = {
        {"a million rows reported every 20th, 5 s", 50000, 5000, 40, 47},
        {"a hundred slow steps, 2 s", 100, 2000, 15, 17},
        {"many steps within the delay", 100000, ProgressPainter::DefaultDelayMs - 50, 0, 0},
        {"one step after the delay", 1, 1000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* bar = new QProgressBar(&window);
        bar->setRange(0, 100);
        QSizePolicy keep = bar->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        bar->setSizePolicy(keep);
        bar->hide();
        (new QVBoxLayout(&window))->addWidget(bar);
        window.show();
        QApplication::processEvents();

        qint64 clock = 0;
        PaintLog paints(bar, clock);
        ProgressPainter painter(bar, ProgressPainter::DefaultDelayMs,
                                ProgressPainter::DefaultIntervalMs, [&clock] { return clock; });
        painter.start();
        for (qint64 i = 1; i <= c.steps; ++i) {
            clock = c.lastingMs * i / c.steps;
            painter.setValue(int(i * 100 / c.steps));
        }
        painter.finish();
        EXPECT_FALSE(bar->isVisible());

        EXPECT_GE(int(paints.at.size()), c.fewestPaints);
        EXPECT_LE(int(paints.at.size()), c.mostPaints);
        for (size_t i = 0; i < paints.at.size(); ++i) {
            EXPECT_GE(paints.at[i], ProgressPainter::DefaultDelayMs) << "paint " << i;
            if (i > 0) {
                EXPECT_GE(paints.at[i] - paints.at[i - 1], ProgressPainter::DefaultIntervalMs)
                    << "paint " << i;
            }
            // Each paint shows where the work was then.
            EXPECT_NEAR(paints.values[i], double(paints.at[i]) * 100 / double(c.lastingMs), 1)
                << "paint " << i;
        }
    }
}

class ProgressInTheWindowTest : public test::ExplorerTest {};

TEST_F(ProgressInTheWindowTest, AQuickBuildNeverPaintsTheBar) {
    // Enough messages for the build to report its progress a few times.
    std::vector<MessageRecord> more;
    for (qint32 kod = 100; kod < 160; ++kod)
        more.push_back(test::msg(kod, kod % 3 ? kod - 1 : 0, QStringLiteral("Тема %1").arg(kod),
                                 QStringLiteral("2003-03-05 10:00:00"), QStringLiteral("Пётр")));
    Archive::open(archivePath)->addRecords(more);
    // Shown, with the archive opened at the first activation instead of the dialog.
    w.setStartArchive(archivePath);
    w.resize(800, 600);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.activationState() == VTRExplorer::ActivationState::Ready; }, 10000));
    auto* bar = w.findChild<QProgressBar*>(QStringLiteral("Progress"));
    ASSERT_TRUE(bar);
    const qint64 clock = 0;
    PaintLog paints(bar, clock);
    build(true, true, true, 1, FormatSubjectAuthorDate);
    QApplication::processEvents();
    EXPECT_TRUE(paints.at.empty());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->value(), 0);
}

} // namespace
