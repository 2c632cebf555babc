#pragma once
// The image list of the tree and the toolbar: pictures by position (1 to
// ImageCount), drawn in code.

#include <QIcon>
#include <QPixmap>

namespace quellary {

// Positions with a meaning for the tree.
namespace TreeImage {
inline constexpr int DateNode = 1;         // year, month and day nodes
inline constexpr int BrokenCategory = 4;   // "Оборванные цепочки"
inline constexpr int SearchHit = 5;        // a search result message
inline constexpr int Message = 7;          // a message
inline constexpr int MessageSelected = 8;  // a message, selected
inline constexpr int Recent = 10;          // a recent, highlighted message
inline constexpr int DateCategory = 21;    // "По дате"
inline constexpr int Results = 23;         // "Результаты поиска"
inline constexpr int ResultsSelected = 24; // "Результаты поиска", selected
inline constexpr int ThreadCategorySelected = 31;
inline constexpr int ThreadCategory = 32;    // "По цепочке"
inline constexpr int BrokenSelected = 33;    // a broken-thread message, selected
inline constexpr int Broken = 34;            // a broken-thread message
inline constexpr int AuthorCategory = 35;    // "По автору"
inline constexpr int Author = 37;            // an author
inline constexpr int ThreadTopSelected = 41; // a thread top or the anchor, selected
inline constexpr int ThreadTop = 42;         // a thread top or the anchor
// Toolbar pictures.
inline constexpr int ToolOpen = 43;
inline constexpr int ToolDownload = 44;
inline constexpr int ToolAbout = 45;
inline constexpr int ToolRefresh = 46;
inline constexpr int ToolSearch = 47;
inline constexpr int ToolOptions = 48;
inline constexpr int ImageCount = 48;
} // namespace TreeImage

// The picture at a position; positions without a meaning get a plain mark.
const QPixmap& ImageListPixmap(int position);

// An icon showing `image` normally and `selectedImage` while selected (cached).
const QIcon& TreeIcon(int image, int selectedImage);

} // namespace quellary
