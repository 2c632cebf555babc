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
#include "dialogs/frmforums.h"
#include "dialogs/frmopen.h"
#include "dialogs/frmproperties.h"
#include "explorerfixture.h"
#include "support/testsupport.h"
#include "widgets/readablecolour.h"
#include "widgets/windowplacement.h"
#include "window/vtrexplorer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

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
    QString bektPath;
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
    OpenChoice choice;
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> windows = {
        {"main window", [] { return std::unique_ptr<QWidget>(); }},
        {"frmOpen",
         [&] {
             return std::make_unique<frmOpen>(
                 choice, [](int) {}, &w);
         }},
        {"frmProperties", [&] { return std::make_unique<frmProperties>([](int) {}, &w); }},
        {"frmAbout", [&] { return std::make_unique<frmAbout>(&w); }},
        {"frmForums", [&] { return std::make_unique<frmForums>(&w); }},
        {"frmDownload",
         [&] {
             return std::make_unique<frmDownload>(openArchive(archivePath, QStringLiteral("vtr")),
                                                  &w);
         }},
        {"frmDownload2",
         [&] {
             return std::make_unique<frmDownload2>(openArchive(bektPath, QStringLiteral("bekt")),
                                                   &w);
         }},
    };
    for (const auto& [name, make] : windows) {
        std::unique_ptr<QWidget> window = make();
        QWidget* shown = window ? window.get() : &w;
        shown->show();
        EXPECT_EQ(unnamed(shown), QStringList()) << name;
        if (window)
            window->hide();
    }
}

} // namespace
