/*
 * Fetches pictures by position and checks that the named ones differ pixel by pixel and that
 * positions outside the list give a null pixmap. The first test needs nobody to look at the
 * pictures; the second is disabled by default, draws them all on one sheet, and fails only if the
 * sheet can't be saved. QPixmap needs a GUI application object, so the test program must have
 * created one first.
 */
#include "browser/treeimages.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <vector>

using namespace quellary;

namespace {

const std::vector<int> NamedPositions{TreeImage::DateNode,        TreeImage::BrokenCategory,
                                      TreeImage::SearchHit,       TreeImage::Message,
                                      TreeImage::MessageSelected, TreeImage::Recent,
                                      TreeImage::DateCategory,    TreeImage::Results,
                                      TreeImage::ResultsSelected, TreeImage::ThreadCategorySelected,
                                      TreeImage::ThreadCategory,  TreeImage::BrokenSelected,
                                      TreeImage::Broken,          TreeImage::AuthorCategory,
                                      TreeImage::Author,          TreeImage::ThreadTopSelected,
                                      TreeImage::ThreadTop,       TreeImage::ToolOpen,
                                      TreeImage::ToolDownload,    TreeImage::ToolAbout,
                                      TreeImage::ToolRefresh,     TreeImage::ToolSearch,
                                      TreeImage::ToolOptions};

TEST(TreeImagesTest, EveryNamedPositionHasAPictureOfItsOwn) {
    for (size_t i = 0; i < NamedPositions.size(); ++i) {
        const QPixmap& a = ImageListPixmap(NamedPositions[i]);
        // A null pixmap measures 0 by 0, so it ends the test here, before any pictures are
        // compared.
        ASSERT_EQ(a.size(), QSize(16, 16)) << NamedPositions[i];
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(a.toImage(), ImageListPixmap(NamedPositions[j]).toImage())
                << NamedPositions[i] << " looks like " << NamedPositions[j];
    }
    // The rest share one plain mark; outside the list there is nothing.
    EXPECT_FALSE(ImageListPixmap(2).isNull());
    EXPECT_EQ(ImageListPixmap(2).toImage(), ImageListPixmap(40).toImage());
    EXPECT_TRUE(ImageListPixmap(0).isNull());
    EXPECT_TRUE(ImageListPixmap(TreeImage::ImageCount + 1).isNull());
    EXPECT_TRUE(TreeIcon(0, 0).isNull());
}

// Writes the pictures, four times enlarged, with their positions, to
// /tmp/icons.png for a look: --gtest_also_run_disabled_tests.
TEST(TreeImagesTest, DISABLED_WritesContactSheet) {
    const int zoom = 4, cell = 16 * zoom + 24, columns = 8;
    // Rounds the number of rows up: 17 pictures in 8 columns would take (17 + 7) / 8 = 3 rows.
    QImage sheet(columns * cell, (TreeImage::ImageCount + columns - 1) / columns * cell,
                 QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (int i = 1; i <= TreeImage::ImageCount; ++i) {
        // Positions count from 1 but cells from 0: picture 10 goes to column 1, row 1, with its
        // corner at (100, 92).
        const QPoint at(((i - 1) % columns) * cell + 12, ((i - 1) / columns) * cell + 4);
        p.drawPixmap(at, ImageListPixmap(i).scaled(16 * zoom, 16 * zoom));
        // The picture at its real size, below the enlarged one and flush with its right edge. It
        // ends 4 + 66 + 16 = 86 pixels down a cell of 88.
        p.drawPixmap(at + QPoint(16 * zoom - 16, 16 * zoom + 2), ImageListPixmap(i));
        p.drawText(at + QPoint(0, 16 * zoom + 14), QString::number(i));
    }
    p.end();
    ASSERT_TRUE(sheet.save("/tmp/icons.png"));
}

} // namespace
