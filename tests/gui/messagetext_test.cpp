// A very long message: the first part is shown at once with a line that says
// how much is left, and "Показать всё" shows the whole.

#include "gui/explorerfixture.h"
#include "window/messagetext.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace quellary;

namespace {

// Lengths count UTF-16 units. With a limit of 10, a line break at index 6 gives 7, as the break
// itself is kept. A break at index 2 would give 3, less than half the limit, so the cut goes to 10
// instead. In the last case the emoji takes indexes 9 and 10, and a cut at 10 would split it, so
// the length drops to 9.
TEST(FirstPartLengthTest, CutsAfterALineBreakOrAtTheLimitButNeverInsideACharacter) {
    const QString high(QChar(0xD83D)), low(QChar(0xDE00)); // one emoji
    const struct {
        QString text;
        qsizetype limit;
        qsizetype length;
        const char* what;
    } cases[] = {
        {QStringLiteral("short"), 10, 5, "within the limit: all of it"},
        {QStringLiteral("0123456789"), 10, 10, "exactly the limit"},
        {QStringLiteral("abcdef\nghijkl"), 10, 7, "after the last line break in the limit"},
        {QStringLiteral("ab\ncdefghijklmn"), 10, 10, "a break before half: at the limit"},
        {QStringLiteral("abcdefghijklmn"), 10, 10, "one long line: at the limit"},
        {QStringLiteral("abcdefghi") + high + low + QStringLiteral("xyz"), 10, 9,
         "not between the halves of a pair"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstPartLength(c.text, c.limit), c.length) << c.what;
}

// Adds one huge message to the fixture's archive and builds the tree with it, so that tests can
// choose it by a mouse click.
class LongMessageTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        ExplorerTest::SetUp();
        for (int i = 0; i < 120000; ++i)
            longText += QStringLiteral("Строка %1 очень длинного сообщения\n").arg(i, 6);
        // Guards the premise: a text near the limit would not show that a large part is held back.
        ASSERT_GT(longText.size(), 2 * MessageText::ShownAtOnce);
        MessageRecord r = test::msg(50, 0, QStringLiteral("Простыня"),
                                    QStringLiteral("2003-03-10 09:00:00"), QStringLiteral("Иван"));
        r.text = longText;
        // Stored before build(), so that the message gets a node in the tree.
        Archive::open(archivePath)->addRecords({r});
        QTimer::singleShot(0, [] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        w.show();
        w.Activate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        build(true, false, false, 2, FormatSubject);
    }
    void click(const QString& key) {
        const QModelIndex index = w.treeModel()->indexOf(node(key));
        // visualRect() is in viewport coordinates, so the row has to be scrolled into view before
        // its centre can be clicked.
        w.treeView()->scrollTo(index);
        QApplication::processEvents();
        QTest::mouseClick(w.treeView()->viewport(), Qt::LeftButton, {},
                          w.treeView()->visualRect(index).center());
    }
    QLabel* rest() const { return w.findChild<QLabel*>(QStringLiteral("lblTextRest")); }
    QPushButton* showAll() const { return w.findChild<QPushButton*>(QStringLiteral("cmdShowAll")); }

    QString longText;
};

TEST_F(LongMessageTest, TheFirstPartComesAtOnceAndTheWholeOnRequest) {
    click(QStringLiteral("C0000050"));
    const QString shown = field("Текст");
    ASSERT_LT(shown.size(), longText.size());
    EXPECT_LE(shown.size(), MessageText::ShownAtOnce);
    // The lower bound follows from the rule that a line break before half the limit is not used.
    EXPECT_GE(shown.size(), MessageText::ShownAtOnce / 2);
    EXPECT_TRUE(shown.endsWith(QLatin1Char('\n')) && longText.startsWith(shown))
        << "not cut at a line's end";
    ASSERT_TRUE(rest()->isVisible());
    ASSERT_TRUE(showAll()->isVisible());
    const QLocale locale;
    // Every line is as long as the first.
    const qint64 linesLeft = (longText.size() - shown.size()) / (longText.indexOf('\n') + 1);
    // The line count divides without remainder because the cut falls right after a line break.
    // Numbers are formatted with the default locale, so digit grouping matches whatever the
    // fixture has set.
    EXPECT_EQ(
        rest()->text(),
        QStringLiteral("Показано начало: символов %1 из %2. Осталось символов: %3, строк: %4.")
            .arg(locale.toString(qint64(shown.size())), locale.toString(qint64(longText.size())),
                 locale.toString(qint64(longText.size() - shown.size())),
                 locale.toString(linesLeft)));

    QTest::mouseClick(showAll(), Qt::LeftButton);
    EXPECT_EQ(field("Текст"), longText);
    EXPECT_FALSE(rest()->isVisible());

    // A short message after it is shown whole, with no line under it.
    click(QStringLiteral("C0000050"));
    // Choosing the message again goes back to its first part: the request for the whole is not
    // remembered. It also makes the line visible again, so the check after the short message
    // proves that it gets hidden.
    EXPECT_TRUE(rest()->isVisible());
    click(QStringLiteral("C0000001"));
    EXPECT_EQ(field("Текст"), QStringLiteral("Текст сообщения 1"));
    EXPECT_FALSE(rest()->isVisible());
}

} // namespace
