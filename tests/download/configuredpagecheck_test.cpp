/*
 * Feeds page texts to trueMsg and checks the verdict for each forum: nothing loaded, a real
 * message, or no such message. The page is judged by phrases found in it, and when several match,
 * the later test decides.
 */
#include "download/configuredpagecheck.h"

#include <gtest/gtest.h>

using namespace quellary;

TEST(ConfiguredPageCheckTest, LaterTestsOverrideEarlierOnes) {
    struct Case {
        const char* forum;
        QString page;
        PageVerdict result;
    };
    const QString proxy = QStringLiteral("<h1>Proxy Server Report: Default</h1>");
    const QString bektTemplate = QStringLiteral("*previousname* on *previousdate*:");
    constexpr PageVerdict Nothing = PageVerdict::NothingLoaded, Message = PageVerdict::Message,
                          Missing = PageVerdict::NoSuchMessage;
    // The combined pages pin the order. A 404 title followed by the proxy report gives Nothing, so
    // the proxy test comes after the 404 test; the bekt template with the same report gives
    // Missing, so the template test comes last.
    const Case cases[] = {
        {"plimek", QString(), Nothing},
        {"plimek", QStringLiteral("<html>message</html>"), Message},
        {"zavlin", QStringLiteral("not found (404)"), Missing},
        {"zavlin", QStringLiteral("<TITLE>404 NOT FOUND</title>"), Missing},
        {"lun_bekt", QStringLiteral("<title>Cannot find server</title>"), Missing},
        {"lun_bekt", QStringLiteral("Ошибка: СЕРВЕР НЕ НАЙДЕН"), Missing},
        {"plimek", proxy, Nothing},
        {"plimek", QStringLiteral("404 Not Found</TITLE>") + proxy, Nothing},
        {"bekt", bektTemplate, Missing},
        {"bekt", bektTemplate + proxy, Missing},
        {"plimek", bektTemplate, Message}, // only bekt has that template
    };
    for (const Case& c : cases)
        EXPECT_EQ(trueMsg(*FindForum(QString::fromUtf8(c.forum)), c.page), c.result)
            << c.forum << " " << c.page.toStdString();
}
