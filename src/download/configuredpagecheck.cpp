#include "download/configuredpagecheck.h"

namespace quellary {

int trueMsg(const QString& sourceKey, const QString& page) {
    auto has = [&page](const QString& text) { return page.contains(text, Qt::CaseInsensitive); };
    int result = 1;
    if (page.isEmpty())
        result = 0;
    if (has(QStringLiteral("Not Found (404)")) || has(QStringLiteral("404 Not Found</TITLE>")) ||
        has(QStringLiteral("Cannot find server</TITLE>")) ||
        has(QStringLiteral("Сервер не найден")))
        result = 2;
    if (has(QStringLiteral("Proxy Server Report: Default")))
        result = 0;
    if (sourceKey == QLatin1String("bekt") &&
        has(QStringLiteral("*previousname* on *previousdate*:")))
        result = 2;
    return result;
}

} // namespace quellary
