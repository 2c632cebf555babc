#include "download/configuredpagecheck.h"

#include <gtest/gtest.h>

using namespace quellary;

TEST(ConfiguredPageCheckTest, LaterTestsOverrideEarlierOnes) {
    struct Case {
        const char* forum;
        QString page;
        int result;
    };
    const QString proxy = QStringLiteral("<h1>Proxy Server Report: Default</h1>");
    const QString bektTemplate = QStringLiteral("*previousname* on *previousdate*:");
    const Case cases[] = {
        {"plimek", QString(), 0},
        {"plimek", QStringLiteral("<html>message</html>"), 1},
        {"zavlin", QStringLiteral("not found (404)"), 2},
        {"zavlin", QStringLiteral("<TITLE>404 NOT FOUND</title>"), 2},
        {"lun_bekt", QStringLiteral("<title>Cannot find server</title>"), 2},
        {"lun_bekt", QStringLiteral("Ошибка: СЕРВЕР НЕ НАЙДЕН"), 2},
        {"plimek", proxy, 0},
        {"plimek", QStringLiteral("404 Not Found</TITLE>") + proxy, 0},
        {"bekt", bektTemplate, 2},
        {"bekt", bektTemplate + proxy, 2},
        {"plimek", bektTemplate, 1}, // only bekt has that template
    };
    for (const Case& c : cases)
        EXPECT_EQ(trueMsg(QString::fromUtf8(c.forum), c.page), c.result)
            << c.forum << " " << c.page.toStdString();
}
