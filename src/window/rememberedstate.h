#pragma once
// What the program remembers between runs in the user's settings: window
// places and sizes, the splitter's share, the archive last opened, and the
// view settings an archive opened without the open-archive dialog is shown
// with.

#include "config/viewsettings.h"

#include <QList>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

namespace quellary {

// The keys of the settings written here.
namespace SettingKey {
inline const QString LastBase = QStringLiteral("LastBase"); // the archive last opened
inline const QString DefaultBase = QStringLiteral("DefaultBase");
inline const QString DefaultBaseAutoLoad = QStringLiteral("DefaultBaseAutoLoad");
inline const QString WindowPrefix = QStringLiteral("Window"); // Left, Top, Width, Height
inline const QString WindowMaximized = QStringLiteral("WindowMaximized");
inline const QString SplitPercent = QStringLiteral("SplitPercent");
inline const QString DownloadPrefix = QStringLiteral("DownloadWindow"); // Width, Height
} // namespace SettingKey

// A stored rectangle: prefix + "Left", "Top", "Width", "Height". Nothing when
// a value is missing or not a whole number, or the size is empty.
std::optional<QRect> ReadStoredRect(const QString& prefix);
void StoreRect(const QString& prefix, const QRect& rect);
// A stored size: prefix + "Width", "Height".
std::optional<QSize> ReadStoredSize(const QString& prefix);
void StoreSize(const QString& prefix, const QSize& size);

// Where a remembered window goes: `stored`, shrunk to fit and moved as little
// as needed to lie inside the available area of the screen it overlaps most,
// or inside `fallback` (the primary screen's) when it overlaps none of them.
QRect PlaceInsideScreens(const QRect& stored, const QList<QRect>& screens, const QRect& fallback);

// The available areas of the screens, and of the primary one.
QList<QRect> AvailableScreenAreas();
QRect PrimaryScreenArea();

// The view settings stored for the open-archive dialog, as its OK would give
// them: "MessageFormat", "LoadDays", "HighlightMessagesByDays",
// "BuildTreeByThread"/"ByDate"/"ByAuthor" and "OpenThreads" over `view`; the
// font size of "TextFontSize" goes to `setTextFontSize`. False, with `view`
// unchanged, when the stored days are no number of days (the dialog shows
// that error).
bool ApplyStoredViewSettings(ViewSettings& view, const std::function<void(int)>& setTextFontSize);

// The default archive to open at start without the dialog: "DefaultBase" when
// "DefaultBaseAutoLoad" is on and it names an existing file; "" otherwise.
QString AutoLoadBase();

} // namespace quellary
