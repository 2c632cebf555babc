// Every window on every desktop: names for assistive technology, fixed
// colours readable on a light and a dark palette, the keyboard's ways to the
// menus and option groups, and windows kept inside a small screen.

#include "archive/openarchive.h"
#include "browser/nodekeys.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "dialogs/frmabout.h"
#include "dialogs/frmdownload.h"
#include "dialogs/frmdownload2.h"
#include "dialogs/frmexportarchive.h"
#include "dialogs/frmforums.h"
#include "dialogs/frmopen.h"
#include "dialogs/frmproperties.h"
#include "explorerfixture.h"
#include "support/testsupport.h"
#include "widgets/keyboardaccess.h"
#include "widgets/readablecolour.h"
#include "widgets/windowplacement.h"
#include "window/vtrexplorer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace quellary;

namespace {

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(49, 54, 59));
    p.setColor(QPalette::WindowText, QColor(239, 240, 241));
    p.setColor(QPalette::Base, QColor(35, 38, 41));
    p.setColor(QPalette::AlternateBase, QColor(49, 54, 59));
    p.setColor(QPalette::Text, QColor(239, 240, 241));
    p.setColor(QPalette::Button, QColor(49, 54, 59));
    p.setColor(QPalette::ButtonText, QColor(239, 240, 241));
    p.setColor(QPalette::Highlight, QColor(61, 174, 233));
    p.setColor(QPalette::HighlightedText, QColor(239, 240, 241));
    p.setColor(QPalette::ToolTipBase, QColor(49, 54, 59));
    p.setColor(QPalette::ToolTipText, QColor(239, 240, 241));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 113, 115));
    return p;
}

QPalette lightPalette() {
    return QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
}

// The application's palette for one test, given back afterwards.
struct PaletteScope {
    explicit PaletteScope(const QPalette& p) : saved(QApplication::palette()) {
        QApplication::setPalette(p);
    }
    ~PaletteScope() { QApplication::setPalette(saved); }
    QPalette saved;
};

// The contrast of the text drawn in `area` of `widget`: its background is the
// colour most of the area has, its text the pixel that stands out most.
double drawnContrast(QWidget* widget, const QRect& area, QColor* textColour = nullptr) {
    const QImage image = widget->grab(area).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most)
            most = n, background = rgb;
    double best = 1;
    for (const auto& [rgb, n] : counts) {
        const double c = ContrastRatio(QColor(rgb), QColor(background));
        if (c > best) {
            best = c;
            if (textColour)
                *textColour = QColor(rgb);
        }
    }
    return best;
}

class EveryDesktopTest : public test::ExplorerTest {
protected:
    void SetUp() override {
        ExplorerTest::SetUp();
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[FORUMS]\r\nmax=2\r\nf1=vtr\r\nf2=bekt\r\n"
                                        "[vtr]\r\nname=Vantoria\r\nURL=127.0.0.1:1/forum-2\r\n"
                                        "[bekt]\r\nname=Бект\r\nURL=127.0.0.1:1/bekt/\r\n"
                                        "URLSFX=.html\r\n"));
        bektPath = home.file(QStringLiteral("bekt.mdb"));
        Archive::create(bektPath);
    }
    OpenArchive openArchive(const QString& path, const QString& key) {
        OpenArchive a;
        a.dbVTR = Archive::open(path);
        a.path = path;
        a.forum.bsType = 1;
        a.forum.sourceKey = key;
        return a;
    }
    // Every window, made afresh: a null one stands for the main window `w`.
    std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> windows() {
        return {
            {"main window", [] { return std::unique_ptr<QWidget>(); }},
            {"frmOpen",
             [this] {
                 return std::make_unique<frmOpen>(
                     choice, [](int) {}, &w);
             }},
            {"frmProperties", [this] { return std::make_unique<frmProperties>([](int) {}, &w); }},
            {"frmAbout", [this] { return std::make_unique<frmAbout>(&w); }},
            {"frmForums", [this] { return std::make_unique<frmForums>(&w); }},
            {"frmDownload",
             [this] {
                 return std::make_unique<frmDownload>(
                     openArchive(archivePath, QStringLiteral("vtr")), &w);
             }},
            {"frmDownload2",
             [this] {
                 return std::make_unique<frmDownload2>(
                     openArchive(bektPath, QStringLiteral("bekt")), &w);
             }},
            {"frmExportArchive",
             [this] {
                 return std::make_unique<frmExportArchive>(archivePath, QStringLiteral("vtr"), &w);
             }},
        };
    }
    QString bektPath;
    OpenChoice choice;
};

// Named for assistive technology: by its own name, or by the label that
// labels it (on Linux a combo box's name is its current text, and its label
// comes as a relation).
bool accessiblyNamed(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return false;
    if (!iface->text(QAccessible::Name).trimmed().isEmpty())
        return true;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label))
        if (label && !label->text(QAccessible::Name).trimmed().isEmpty())
            return true;
    return false;
}

// The focusable widgets of a window without an accessible name, and its
// buttons that show no text without a tooltip.
QStringList unnamed(QWidget* window) {
    QStringList missing;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) && w != window)
            continue;
        const QString who =
            QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        if (w->focusPolicy() != Qt::NoFocus || w == window) {
            if (!accessiblyNamed(w))
                missing << who + QStringLiteral(": no name");
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString shown = b->text().remove(QLatin1Char('&')).trimmed();
            const bool iconOnly =
                shown.isEmpty() || shown == QLatin1String("?") ||
                (qobject_cast<QToolButton*>(b) &&
                 static_cast<QToolButton*>(b)->toolButtonStyle() == Qt::ToolButtonIconOnly);
            if (iconOnly && !qobject_cast<QRadioButton*>(b) && b->toolTip().isEmpty())
                missing << who + QStringLiteral(": no tooltip");
        }
    }
    return missing;
}

TEST_F(EveryDesktopTest, EveryFocusableWidgetOfEveryWindowHasAName) {
    build(true, true, true, 0, QStringLiteral("Тема"));
    w.show();
    for (const auto& [name, make] : windows()) {
        std::unique_ptr<QWidget> window = make();
        QWidget* shown = window ? window.get() : &w;
        shown->show();
        EXPECT_EQ(unnamed(shown), QStringList()) << name;
        if (window)
            window->hide();
    }
}

// The access letters of a window's buttons and labelled fields: each
// widget's letter, with the widgets that share one.
QStringList accessLetterClashes(QWidget* window, QStringList* without) {
    std::map<QString, QStringList> byLetter;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !qobject_cast<QToolButton*>(b))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy())
            text = l->text();
        else
            continue;
        const QString letter = AccessLetter(text);
        if (letter.isEmpty()) {
            if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }))
                *without << w->objectName() + QLatin1Char(' ') + text;
            continue;
        }
        byLetter[letter] << w->objectName();
    }
    QStringList clashes;
    for (const auto& [letter, names] : byLetter)
        if (names.size() > 1)
            clashes << letter + QLatin1String(": ") + names.join(QLatin1Char(' '));
    return clashes;
}

// Every captioned button and labelled field of every dialog has a letter of
// its own, and Alt with a label's letter takes the focus to its field.
TEST_F(EveryDesktopTest, AccessLettersAreUniqueInEveryWindowAndReachTheirFields) {
    // The main window stays hidden: its first activation would offer the
    // open-archive dialog.
    for (const auto& [name, make] : windows()) {
        std::unique_ptr<QWidget> window = make();
        if (!window)
            continue; // the main window has its menu bar and toolbar
        SCOPED_TRACE(name);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QStringList without;
        EXPECT_EQ(accessLetterClashes(window.get(), &without), QStringList());
        EXPECT_EQ(without, QStringList());
        for (QLabel* label : window->findChildren<QLabel*>()) {
            QWidget* field = label->buddy();
            const QString letter = AccessLetter(label->text());
            if (!field || letter.isEmpty() || !field->isVisibleTo(window.get()) ||
                !field->isEnabled() || field->focusPolicy() == Qt::NoFocus)
                continue;
            QWidget* from =
                QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
            const auto key = Qt::Key(letter.toUpper()[0].unicode());
            QTest::sendKeyEvent(QTest::Press, from, key, letter, Qt::AltModifier);
            QTest::sendKeyEvent(QTest::Release, from, key, letter, Qt::AltModifier);
            EXPECT_EQ(QApplication::focusWidget(),
                      field->focusProxy() ? field->focusProxy() : field)
                << label->text().toStdString();
        }
        window->hide();
    }
}

// Captions look the same with their access letters until Alt is held.
TEST(AccessLetterStyle, UnderlinesTheLettersOnlyWhileAltIsHeld) {
    const QString savedStyle = QApplication::style()->name();
    UseAccessLetterStyle();
    QWidget window;
    auto* focus = new QLineEdit(&window); // the keys' receiver, the button unfocused
    focus->move(0, 40);
    auto* button = new QPushButton(QStringLiteral("Отмена"), &window);
    button->resize(120, 30);
    auto drawn = [button](const QString& text) {
        button->setText(text);
        QImage image(button->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        button->render(&image);
        return image;
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus->setFocus();
    const QImage plain = drawn(QStringLiteral("Отмена"));
    EXPECT_EQ(drawn(QStringLiteral("&Отмена")), plain);
    QTest::keyPress(focus, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_NE(drawn(QStringLiteral("&Отмена")), plain);
    EXPECT_EQ(drawn(QStringLiteral("Отмена")), plain);
    QTest::keyRelease(focus, Qt::Key_Alt);
    EXPECT_EQ(drawn(QStringLiteral("&Отмена")), plain);
    QApplication::setStyle(savedStyle);
}

// The fixed colours as drawn: on the light palette the colours the windows
// were designed with, on both at least 4.5:1 against their background.
TEST_F(EveryDesktopTest, FixedColoursReadOnALightAndADarkPalette) {
    for (const auto& [paletteName, palette] :
         {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(paletteName);
        PaletteScope scope(palette);
        const bool light = std::string(paletteName) == "light";

        // The recent message's blue in the tree (its text, right of the icon).
        test::ExplorerTest::w.hide();
        VTRExplorer window;
        window.state.view.vwThread = true;
        window.state.view.vwHighLight = 2;
        window.state.view.viewDays = WholeArchiveDays;
        window.state.view.applyMessageFormat(QStringLiteral("Тема"));
        ASSERT_TRUE(window.OpenBase(archivePath));
        window.BuildTree();
        window.resize(900, 700);
        window.show();
        ArchiveTreeView* tree = window.treeView();
        tree->expandAll();
        tree->clearSelection();
        tree->setCurrentIndex({});
        const QModelIndex recent =
            window.treeModel()->indexOf(window.treeModel()->find(QStringLiteral("C0000008")));
        ASSERT_TRUE(recent.isValid());
        QRect row = tree->visualRect(recent);
        ASSERT_FALSE(row.isEmpty());
        row.setLeft(row.left() + tree->iconSize().width() + 4);
        QColor drawn;
        EXPECT_GE(drawnContrast(tree->viewport(), row, &drawn), MinTextContrast) << "tree";
        if (light) {
            EXPECT_EQ(drawn, QColor(0, 0, 255));
        }

        // The download window's hint and log.
        frmDownload download(openArchive(archivePath, QStringLiteral("vtr")), &window);
        download.show();
        auto* hint = download.findChild<QLineEdit*>(QStringLiteral("txtHint"));
        auto* log = download.findChild<QPlainTextEdit*>(QStringLiteral("txtLog"));
        download.Log(QStringLiteral("Загружено 5 сообщений"));
        EXPECT_GE(drawnContrast(hint, hint->rect().adjusted(4, 4, -4, -4), &drawn), MinTextContrast)
            << "hint";
        if (light) {
            EXPECT_EQ(drawn, QColor(0, 0, 255));
        }
        QColor logBase;
        EXPECT_GE(drawnContrast(log->viewport(), log->viewport()->rect()), MinTextContrast)
            << "log";
        logBase = log->viewport()->grab().toImage().pixelColor(log->viewport()->width() - 3,
                                                               log->viewport()->height() - 3);
        if (light) {
            EXPECT_EQ(logBase, QColor(192, 255, 255));
        } else {
            EXPECT_LT(RelativeLuminance(logBase), 0.1) << logBase.name().toStdString();
        }
    }
}

// The marked rows' red and any item colour a list is given: on a light
// palette drawn as given (the red's 4.0:1 on white kept), on a dark one
// readable on the list's base; the model's colour kept on both.
TEST_F(EveryDesktopTest, ItemColoursAreDrawnReadableOnTheListsBase) {
    for (const auto& [paletteName, palette] :
         {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(paletteName);
        PaletteScope scope(palette);
        const bool light = std::string(paletteName) == "light";
        for (const QColor colour : {QColor(255, 0, 0), QColor(0, 0, 255), QColor(0, 0, 0)}) {
            QTreeWidget list;
            list.setItemDelegate(new ReadableItemDelegate(&list));
            list.setHeaderHidden(true);
            auto* item = new QTreeWidgetItem(&list, {QStringLiteral("нет соединения WWWWW")});
            item->setForeground(0, colour);
            list.resize(300, 100);
            list.show();
            QColor drawn;
            const double contrast =
                drawnContrast(list.viewport(), list.visualItemRect(item), &drawn);
            if (light) {
                EXPECT_EQ(drawn, colour) << colour.name().toStdString();
            } else {
                EXPECT_GE(contrast, MinTextContrast) << colour.name().toStdString();
            }
            EXPECT_EQ(item->foreground(0).color(), colour);
        }
    }
}

TEST(ReadableColour, KeepsAReadableColourAndOtherwiseKeepsItsHue) {
    const struct {
        QColor wanted, background;
        bool kept;
    } cases[] = {
        {QColor(0, 0, 255), Qt::white, true},           // 8.59:1
        {QColor(0, 0, 255), QColor(35, 38, 41), false}, // 1.77:1 on a dark base
        {QColor(0, 200, 0), QColor(35, 38, 41), true},  // 6.7:1
        {QColor(255, 0, 0), QColor(35, 38, 41), false}, // 3.8:1
        {QColor(255, 0, 0), Qt::white, false},          // 4.0:1
        {QColor(192, 255, 255), QColor(239, 240, 241), false},
        {QColor(128, 128, 128), QColor(119, 119, 119), false}, // mid grey on mid grey
    };
    for (const auto& c : cases) {
        const QColor got = ReadableOn(c.wanted, c.background);
        SCOPED_TRACE(c.wanted.name().toStdString() + " on " + c.background.name().toStdString());
        EXPECT_GE(ContrastRatio(got, c.background), MinTextContrast);
        EXPECT_EQ(got == c.wanted, c.kept);
        if (!c.kept && c.wanted.hslSaturation() > 0 && got.hslSaturation() > 0) {
            EXPECT_NEAR(got.hslHue(), c.wanted.hslHue(), 2);
        }
    }
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0, 0, 255), Qt::white), 8.59, 0.01);
}

// The keyboard's way to the tree's pop-up menu: at the current row, for
// message nodes only, as the right mouse button.
TEST_F(EveryDesktopTest, MenuKeyAndShiftF10OpenTheTreesPopUpMenu) {
    build(true, true, false, 0, QStringLiteral("Тема"));
    w.show();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* nodeKey;
        bool menu;
    } cases[] = {
        {Qt::Key_Menu, Qt::NoModifier, "C0000002", true},
        {Qt::Key_F10, Qt::ShiftModifier, "C0000002", true},
        {Qt::Key_F10, Qt::ShiftModifier, "D0000002", true},
        {Qt::Key_Menu, Qt::NoModifier, "Тред", false}, // the thread category
        {Qt::Key_F10, Qt::NoModifier, "C0000002", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nodeKey);
        TreeNode* n = node(QString::fromUtf8(c.nodeKey));
        if (!n) // the category's key, whatever it is: the first top-level node
            n = w.treeModel()->child(nullptr, 0);
        w.treeView()->selectNode(n);
        QTest::keyClick(w.treeView(), c.key, c.modifiers);
        EXPECT_EQ(w.popupMenu()->isVisible(), c.menu);
        if (c.menu) {
            EXPECT_TRUE(w.command(QStringLiteral("ExportMSG"))->isEnabled());
            EXPECT_EQ(w.command(QStringLiteral("deleteMSG"))->isEnabled(), c.nodeKey[0] == 'C');
        }
        w.popupMenu()->hide();
    }
}

// Alt+Down and F4 on the focused "Поиск" button open its drop-down below
// the button, as a combo box's; other keys leave it shut.
TEST_F(EveryDesktopTest, AltDownAndF4OpenTheSearchButtonsMenu) {
    w.setStartArchive(archivePath); // the first activation opens it, no dialog
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* search = w.findChild<QToolButton*>(QStringLiteral("Поиск"));
    ASSERT_TRUE(search);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    } cases[] = {
        {Qt::Key_Down, Qt::AltModifier, true},
        {Qt::Key_F4, Qt::NoModifier, true},
        {Qt::Key_Down, Qt::NoModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        search->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), search);
        QStringList seen;
        QPoint menuAt;
        // The menu runs its own event loop: looked at and shut from inside it.
        QTimer::singleShot(50, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    seen << a->text();
                menuAt = menu->geometry().topLeft();
                menu->hide();
            }
        });
        QTest::keyClick(search, c.key, c.modifiers);
        QTest::qWait(100);
        if (c.opens) {
            EXPECT_EQ(seen, QStringList({QStringLiteral("E-Mail по нику"),
                                         QStringLiteral("Поиск в архиве")}));
            const QPoint below = search->mapToGlobal(QPoint(0, search->height()));
            EXPECT_LE((menuAt - below).manhattanLength(), 4)
                << menuAt.x() << "," << menuAt.y() << " " << below.x() << "," << below.y();
        } else {
            EXPECT_EQ(seen, QStringList());
        }
    }
}

// Tab comes into the option group at its checked button; the arrows move
// the choice, and Tab then comes back to the new one.
TEST_F(EveryDesktopTest, TabReachesAnOptionGroupAtItsCheckedButton) {
    OpenChoice choice;
    frmOpen dialog(
        choice, [](int) {}, &w);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* format = dialog.findChild<QComboBox*>(QStringLiteral("cmbFormat"));
    auto* no = dialog.findChild<QRadioButton*>(QStringLiteral("chkNo"));
    auto* fresh = dialog.findChild<QRadioButton*>(QStringLiteral("chkNew"));
    ASSERT_TRUE(no->isChecked());
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), no);
    QTest::keyClick(no, Qt::Key_Up);
    EXPECT_TRUE(fresh->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), fresh);
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), fresh);
}

TEST(WindowPlacement, FitsAFrameInsideTheAreaNeverBelowItsMinimum) {
    const QRect area(0, 0, 1024, 600);
    const struct {
        QRect frame;
        QSize minimum;
        std::optional<QRect> centreOn;
        QRect placed;
    } cases[] = {
        {{0, 0, 900, 720}, {533, 467}, {}, {0, 0, 900, 600}},       // shrunk to the height
        {{300, 200, 820, 620}, {400, 300}, {}, {204, 0, 820, 600}}, // and moved inside
        {{0, 0, 400, 300}, {400, 300}, QRect(100, 50, 800, 500), {300, 150, 400, 300}},
        {{0, 0, 400, 300}, {400, 300}, QRect(700, 400, 300, 200), {624, 300, 400, 300}},
        {{0, 0, 600, 700}, {600, 650}, {}, {0, 0, 600, 650}}, // a minimum beyond the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitFrameInside(c.frame, c.minimum, area, c.centreOn), c.placed) << c.frame.x();
}

// The real windows on the offscreen screen: inside it, the dialog centred on
// the main window.
TEST_F(EveryDesktopTest, WindowsOpenInsideTheScreenAndDialogsOnTheMainWindow) {
    WindowPlacer placer;
    qApp->installEventFilter(&placer);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    VTRExplorer window;
    window.resize(area.size() + QSize(100, 100));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().height() << " " << area.height() << " " << window.minimumHeight();
    EXPECT_GE(window.width(), window.minimumSize().width());
    window.resize(600, 500);
    window.move(area.topLeft() + QPoint(10, 20));
    frmDownload download(openArchive(archivePath, QStringLiteral("vtr")), &window);
    download.show();
    EXPECT_TRUE(area.contains(download.frameGeometry()));
    frmAbout about(&window);
    about.show();
    EXPECT_LE((about.frameGeometry().center() - window.frameGeometry().center()).manhattanLength(),
              2);
    qApp->removeEventFilter(&placer);
}

// Every toolbar icon is sharp at twice the density.
TEST_F(EveryDesktopTest, ToolbarIconsHaveADoubleSizeImage) {
    for (QToolButton* b : w.findChildren<QToolButton*>()) {
        if (b->icon().isNull() || !b->property("tag").isValid())
            continue;
        EXPECT_EQ(b->icon().pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32))
            << b->objectName().toStdString();
    }
}

// The widgets Tab stops at, from the window's first, in order (each widget
// once: the chain's wrap ends the walk).
QStringList tabStops(QWidget* window) {
    QStringList stops;
    QWidget* w = window;
    for (int guard = 0; guard < 500; ++guard) {
        w = w->nextInFocusChain();
        if (w == window)
            break;
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            stops << w->objectName();
    }
    return stops;
}

// Tab goes through each window as its layout reads: a column from the top,
// a row from the left, the closing buttons last.
TEST_F(EveryDesktopTest, TabOrderFollowsTheLayout) {
    const std::map<std::string, QStringList> expected = {
        {"frmOpen",
         {"cmbSpec", "cmdForums", "cmbBase", "cmdNewBase", "txtBase", "Комманда1", "cmbDays",
          "chkThread", "chkDate", "chkAuthor", "cmbFormat", "chkNo", "OKButton", "CancelButton"}},
        {"frmProperties",
         {"txtDefaultBase", "cmdChooseBase", "chkAutoLoad", "chkThread", "chkDate", "chkAuthor",
          "cmbTextSize", "cmbFormat", "cmbHighLight", "cmbDays", "chkNo", "cmdOk", "cmdCancel",
          "cmdForums"}},
        {"frmAbout", {"txtHelp", "cmdOK"}},
        {"frmForums",
         {"lstForums", "cmbAddKind", "cmdAdd", "name", "URL", "DELAY", "CONNECTIONS", "PATHDB",
          "cmdChoosePath", "StopDownLoad", "cmdOk", "cmdCancel"}},
        {"frmDownload",
         {"cmdGetFirst", "cmdGetLast", "chkAuto", "cmdDownload", "txtHint", "lvDownload",
          "txtLog"}},
        {"frmDownload2",
         {"cmdGetFirst", "cmdGetLast", "chkAuto", "cmdDownload", "txtHint", "lvDownload",
          "txtLog"}},
        {"frmExportArchive", {"cmbFormat", "txtOut", "cmdBrowse", "cmdExport", "cmdClose"}},
    };
    const QStringList manualRange = {"chkManual", "txtBegin",   "cmdGetFirst",
                                     "txtEnd",    "cmdGetLast", "cmdDownload",
                                     "txtHint",   "lvDownload", "txtLog"};
    for (const auto& [name, make] : windows()) {
        std::unique_ptr<QWidget> window = make();
        if (!window)
            continue;
        SCOPED_TRACE(name);
        window->show();
        EXPECT_EQ(tabStops(window.get()), expected.at(name));
        if (auto* manual = window->findChild<QRadioButton*>(QStringLiteral("chkManual"))) {
            manual->click(); // a typed range: its two boxes take part
            EXPECT_EQ(tabStops(window.get()), manualRange);
        }
        window->hide();
    }
}

// Each window's least size, with room for a window manager's frame, fits the
// available area of a 1024×600 screen.
TEST_F(EveryDesktopTest, EveryWindowsMinimumFitsASmallScreen) {
    const QSize small(1024 - 2 * 8, 600 - 40); // borders and a title bar
    for (const auto& [name, make] : windows()) {
        std::unique_ptr<QWidget> window = make();
        QWidget* shown = window ? window.get() : &w;
        shown->show();
        QSize least = shown->minimumSize();
        if (shown->layout() && shown->layout()->sizeConstraint() != QLayout::SetNoConstraint)
            least = least.expandedTo(shown->minimumSizeHint());
        EXPECT_TRUE(least.width() <= small.width() && least.height() <= small.height())
            << name << " " << least.width() << "x" << least.height();
        if (window)
            window->hide();
    }
}

} // namespace
