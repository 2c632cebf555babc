/*
 * Writes forum.ini into a temporary home and checks what the configured driver takes from it: the
 * time-out in seconds, and the message address made of URL, number and URLSFX.
 */
#include "download/configureddriver.h"
#include "download/fetcher.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace quellary;

TEST(ConfiguredDriverTest, AddressesAndTimeOutComeFromForumIni) {
    test::TempHome home;
    struct Case {
        QString timeout; // the TIMEOUT line, or nothing
        std::chrono::milliseconds expected;
    };
    // Only a positive whole number is taken, so 15 gives 15 seconds; a missing, empty,
    // non-numeric, zero or negative value falls back to the default.
    const Case cases[] = {
        {QStringLiteral("TIMEOUT=15\r\n"), std::chrono::seconds(15)},
        {QString(), Fetcher::DefaultTimeout},
        {QStringLiteral("TIMEOUT=\r\n"), Fetcher::DefaultTimeout},
        {QStringLiteral("TIMEOUT=soon\r\n"), Fetcher::DefaultTimeout},
        {QStringLiteral("TIMEOUT=0\r\n"), Fetcher::DefaultTimeout},
        {QStringLiteral("TIMEOUT=-3\r\n"), Fetcher::DefaultTimeout},
    };
    for (const Case& c : cases) {
        home.writeCp1251(QStringLiteral("forum.ini"),
                         QStringLiteral("[plimek]\r\nURL=host/read?n=\r\nURLSFX=&x=1\r\n") +
                             c.timeout);
        EXPECT_EQ(ConfiguredTimeout(QStringLiteral("plimek")), c.expected)
            << c.timeout.toStdString();
    }
    // Uses the forum.ini left by the last case, whose bad time-out does not prevent a driver.
    // Number 2501 goes between "n=" and "&x=1".
    auto driver = MakeConfiguredDriver(QStringLiteral("plimek"));
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->messageAddress(2501), QStringLiteral("host/read?n=2501&x=1"));
    EXPECT_FALSE(MakeConfiguredDriver(QStringLiteral("vtr")));
    EXPECT_FALSE(MakeConfiguredDriver(QStringLiteral("BEKT"))); // keys compare exactly
}
