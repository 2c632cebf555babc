#include "config/forumini.h"

#include "config/inifile.h"
#include "config/programfolder.h"
#include "text/number.h"

#include <algorithm>
#include <limits>

namespace quellary {

// Integer keys hold typed text, so they may hold anything. The rules, chosen
// so that no text can fail a caller:
// - "LINESIZE" and "max" whose text is not a plain number yield their default
//   (80, 5); the file is left as it is, so the user's text stays visible.
// - "StopDownLoad" takes the leading number of its text (0 when there is none).
// - A number outside the 16-bit range is clamped to it, so a huge
//   "StopDownLoad" still means "closed".

namespace {

constexpr std::int64_t Int16Min = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t Int16Max = std::numeric_limits<std::int16_t>::max();

std::int16_t clampToInt16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp(v, Int16Min, Int16Max));
}

bool isOne(const QString& value) {
    return value == QLatin1String("1");
}

const QString Export = QStringLiteral("EXPORT");

} // namespace

QString ReadSelfInitialising(const QString& section, const QString& key, const QString& sentinel,
                             const QString& defaultValue) {
    if (GetIniValue(ForumIniPath(), section, key, sentinel) == sentinel)
        SetIniValue(ForumIniPath(), section, key, defaultValue);
    return GetIniValue(ForumIniPath(), section, key, defaultValue);
}

std::int16_t IniInteger(const QString& text, std::int16_t fallback) {
    if (!IsWholeNumberText(text))
        return fallback;
    return clampToInt16(ReadWholeNumber(text));
}

QString GetXSL() {
    return ReadSelfInitialising(Export, QStringLiteral("XSL"), QStringLiteral("?"),
                                QStringLiteral("..\\message.xsl"));
}

bool GetIsXSL() {
    return isOne(ReadSelfInitialising(Export, QStringLiteral("IsXSL"), {}, QStringLiteral("0")));
}

bool GetNeedOpenIE() {
    return isOne(
        ReadSelfInitialising(Export, QStringLiteral("NeedOpenIE"), {}, QStringLiteral("1")));
}

bool GetOpenNewIE() {
    return isOne(
        ReadSelfInitialising(Export, QStringLiteral("OpenNewIE"), {}, QStringLiteral("1")));
}

std::int16_t GetLineSize() {
    return IniInteger(
        ReadSelfInitialising(Export, QStringLiteral("LINESIZE"), {}, QStringLiteral("80")), 80);
}

bool GetIsLog() {
    return isOne(ReadSelfInitialising(QStringLiteral("LOG"), QStringLiteral("IsLog"), {},
                                      QStringLiteral("0")));
}

QString GetPathDB(const QString& sourceKey) {
    const QString key = QStringLiteral("PATHDB");
    QString path = ReadForumIni(sourceKey, key);
    if (!path.isEmpty())
        return path;
    const QString folder = ProgramFolder() + QLatin1Char('/') + sourceKey;
    SetIniValue(ForumIniPath(), sourceKey, key, folder);
    path = ReadForumIni(sourceKey, key);
    // When forum.ini cannot be written the folder is still the default one.
    return path.isEmpty() ? folder : path;
}

std::int16_t GetStopDownLoad(const QString& sourceKey) {
    const QString key = QStringLiteral("StopDownLoad");
    QString text = ReadForumIni(sourceKey, key);
    if (text.isEmpty()) {
        SetIniValue(ForumIniPath(), sourceKey, key, QStringLiteral("0"));
        text = ReadForumIni(sourceKey, key);
    }
    return clampToInt16(ReadWholeNumber(text));
}

} // namespace quellary

namespace quellary {

namespace {
int boundedKey(const QString& sourceKey, const char* key, int fallback, int low, int high) {
    const QString text = GetIniValue(ForumIniPath(), sourceKey, QLatin1String(key), {}).trimmed();
    if (!IsWholeNumberText(text))
        return fallback;
    return int(std::clamp<std::int64_t>(ReadWholeNumber(text), low, high));
}
} // namespace

int GetForumDelay(const QString& sourceKey) {
    return boundedKey(sourceKey, "DELAY", 0, 0, MaxForumDelayMs);
}

int GetForumConnections(const QString& sourceKey) {
    return boundedKey(sourceKey, "CONNECTIONS", 1, 1, MaxForumConnections);
}

} // namespace quellary
