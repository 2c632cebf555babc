#include "download/builtin/pagecheck.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

TEST(TrueMsgVTR, EmptyNotAvailableOrMessage) {
    const std::vector<std::pair<QString, int>> cases = {
        {"", PageEmpty},
        {"<html><TITLE>WebBoard: Not available</TITLE></html>", PageNotFound},
        {"<title>webboard: not available</title>", PageNotFound},
        {"WEBBOARD: NOT AVAILABLE</TITLE>", PageNotFound},
        {"<h1>404 Not Found</h1>", PageNotFound},
        {"<h1>404 not found</h1>", PageNotFound},
        {"WebBoard: Not available", PageMessage}, // not the title
        {"a page without a single field marker", PageMessage},
        {" ", PageMessage},
    };
    for (const auto& [page, result] : cases)
        EXPECT_EQ(trueMsgVTR(page), result) << page.toStdString();
}

TEST(TrueMsg, NeedsASubjectBeforeTheForumTitleTail) {
    const auto titled = [](const QString& title) {
        return QStringLiteral("<html><head><title>%1</title></head><body>x</body></html>")
            .arg(title);
    };
    const QString message = titled(QStringLiteral("Тема - Форум аналитиков"));
    const std::vector<std::pair<QString, int>> cases = {
        {"", PageEmpty},
        {message, PageMessage},
        {titled("  Тема - ФОРУМ АНАЛИТИКОВ  "), PageMessage},
        {titled("Тема - Форум аналитиков - Форум аналитиков"), PageMessage},
        {titled("- Форум аналитиков"), PageNotFound},
        {titled("   - Форум аналитиков"), PageNotFound}, // trimmed first
        {titled("Тема Форум аналитиков"), PageNotFound},
        {titled("Тема"), PageNotFound},
        {"<html>no title - Форум аналитиков</html>", PageNotFound},
        {message + "<font size=-1>[30/12/1899 ]</font>", PageNotFound},
        {message + "[30/12/1899]", PageMessage},
        {message + "<h1>404 Not Found</h1>", PageNotFound},
        {message + "WebBoard: Not available</TITLE>", PageNotFound},
    };
    for (const auto& [page, result] : cases)
        EXPECT_EQ(trueMsg(page), result) << page.toStdString();
}

} // namespace
} // namespace quellary
