/*
 * Reads and writes window places and view settings as text under named keys, and checks what it
 * reads, since a stored value may be missing or out of range. Rectangles build on the size
 * functions, so both share the Width and Height keys. A rectangle read back can then go through
 * PlaceInsideScreens, which fits it to the screens present now.
 */
#include "window/rememberedstate.h"

#include "archive/archive.h"
#include "config/settings.h"
#include "text/number.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace quellary {

namespace {

std::optional<int> storedInt(const QString& key) {
    const QString text = GetSetting(key);
    if (!IsWholeNumberText(text))
        return std::nullopt;
    const std::int64_t value = ReadWholeNumber(text);
    // The range is tested on the 64-bit value, before narrowing to int could change it; it also
    // keeps later sums of position and size far from overflow.
    if (value < -1000000 || value > 1000000)
        return std::nullopt;
    return int(value);
}

// `pos` moved as little as needed so that a length of `length` from it lies
// within [lo, lo + room).
int fitInto(int pos, int length, int lo, int room) {
    // For pos 1800, length 400, lo 0 and room 1920 the upper bound is 1520, so the result is 1520.
    // A length greater than the room gives lo.
    return std::clamp(pos, lo, lo + std::max(0, room - length));
}

} // namespace

std::optional<QRect> ReadStoredRect(const QString& prefix) {
    const auto left = storedInt(prefix + QStringLiteral("Left"));
    const auto top = storedInt(prefix + QStringLiteral("Top"));
    const auto size = ReadStoredSize(prefix);
    if (!left || !top || !size)
        return std::nullopt;
    return QRect(QPoint(*left, *top), *size);
}

void StoreRect(const QString& prefix, const QRect& rect) {
    SaveSetting(prefix + QStringLiteral("Left"), QString::number(rect.left()));
    SaveSetting(prefix + QStringLiteral("Top"), QString::number(rect.top()));
    StoreSize(prefix, rect.size());
}

std::optional<QSize> ReadStoredSize(const QString& prefix) {
    const auto width = storedInt(prefix + QStringLiteral("Width"));
    const auto height = storedInt(prefix + QStringLiteral("Height"));
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return QSize(*width, *height);
}

void StoreSize(const QString& prefix, const QSize& size) {
    SaveSetting(prefix + QStringLiteral("Width"), QString::number(size.width()));
    SaveSetting(prefix + QStringLiteral("Height"), QString::number(size.height()));
}

QRect PlaceInsideScreens(const QRect& stored, const QList<QRect>& screens, const QRect& fallback) {
    QRect area = fallback;
    // Starting at zero with a strict comparison means that a screen without overlap never replaces
    // the fallback, and that the first of two equal overlaps wins.
    qint64 best = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(stored);
        // Multiplied in 64 bits, since the area of two large sides may not fit an int.
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (overlap > best) {
            best = overlap;
            area = screen;
        }
    }
    // No usable area, as when PrimaryScreenArea finds no screen, leaves the rectangle as it was
    // stored.
    if (area.isEmpty())
        return stored;
    // The size is cut down before the position is worked out, so that fitInto moves the final
    // rectangle.
    const QSize size = stored.size().boundedTo(area.size());
    return {QPoint(fitInto(stored.left(), size.width(), area.left(), area.width()),
                   fitInto(stored.top(), size.height(), area.top(), area.height())),
            size};
}

QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

QRect PrimaryScreenArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool ApplyStoredViewSettings(ViewSettings& view, const std::function<void(int)>& setTextFontSize) {
    const QString daysText = GetSetting(QStringLiteral("LoadDays"), QStringLiteral("30"));
    const auto days = ReadInt16(daysText);
    const bool wholeArchive = daysText == QStringLiteral("Весь архив");
    // Stands before the first write to view, which is what leaves it unchanged when the result is
    // false.
    if (!wholeArchive && (ReadNumber(daysText) == 0 || !days))
        return false;
    view.viewDays = wholeArchive ? std::int16_t(WholeArchiveDays) : *days;
    // The dialog's own choices before it reads the settings.
    view.labels = LabelFormat::Subject;
    view.exView = ThreadOpening::None;
    view.applyMessageFormat(GetSetting(QStringLiteral("MessageFormat")));
    if (const auto highlight =
            ReadInt16(GetSetting(QStringLiteral("HighlightMessagesByDays"), QStringLiteral("2"))))
        view.vwHighLight = *highlight;
    const struct {
        bool* flag;
        const char* key;
        const char* defaultValue;
    } trees[] = {
        {&view.vwThread, "BuildTreeByThread", "1"},
        {&view.vwDate, "BuildTreeByDate", "0"},
        {&view.vwAuthor, "BuildTreeByAuthor", "0"},
    };
    for (const auto& [flag, key, defaultValue] : trees) {
        const auto value = ReadInt16(GetSetting(QLatin1String(key), QLatin1String(defaultValue)));
        // An empty optional equals neither number, so an unreadable value or one such as 2 leaves
        // the flag as the caller had it.
        if (value == 0 || value == 1)
            *flag = *value == 1;
    }
    const QString threads = GetSetting(QStringLiteral("OpenThreads"));
    // Any other text keeps the None set above.
    if (threads == QLatin1String("All"))
        view.exView = ThreadOpening::All;
    else if (threads == QLatin1String("New"))
        view.exView = ThreadOpening::Recent;
    else if (threads == QLatin1String("No"))
        view.exView = ThreadOpening::None;
    const QString fontSize = GetSetting(QStringLiteral("TextFontSize"));
    const auto points = ReadInt16(fontSize);
    // The callback may be empty, and calling an empty std::function would throw; a size that is
    // not positive is ignored, and the result is still true.
    if (ReadNumber(fontSize) > 0 && points && *points > 0 && setTextFontSize)
        setTextFontSize(*points);
    return true;
}

QString AutoLoadBase() {
    if (ReadNumber(GetSetting(SettingKey::DefaultBaseAutoLoad)) == 0)
        return {};
    const QString path = GetSetting(SettingKey::DefaultBase);
    // isFile is false for a folder as well as for a missing path, so neither is returned.
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

} // namespace quellary
