/*
 * Checks which verdict two page checks give on small literal pages. Each test walks a table of
 * page and verdict pairs, so a new case is one more row, and a failing row prints its page. Both
 * must answer NothingLoaded for an empty page. Beyond that they lean opposite ways: trueMsgVTR
 * takes a page for a message unless it finds a refusal, while trueMsg also wants a proper title.
 */
#include "download/builtin/pagecheck.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

// The board's refusal counts only with the closing title tag right behind it, in either letter
// case. A single space is already a page, not an empty one.
TEST(TrueMsgVTR, EmptyNotAvailableOrMessage) {
    const std::vector<std::pair<QString, PageVerdict>> cases = {
        {"", PageVerdict::NothingLoaded},
        {"<html><TITLE>WebBoard: Not available</TITLE></html>", PageVerdict::NoSuchMessage},
        {"<title>webboard: not available</title>", PageVerdict::NoSuchMessage},
        {"WEBBOARD: NOT AVAILABLE</TITLE>", PageVerdict::NoSuchMessage},
        {"<h1>404 Not Found</h1>", PageVerdict::NoSuchMessage},
        {"<h1>404 not found</h1>", PageVerdict::NoSuchMessage},
        {"WebBoard: Not available", PageVerdict::Message}, // not the title
        {"a page without a single field marker", PageVerdict::Message},
        {" ", PageVerdict::Message},
    };
    for (const auto& [page, result] : cases)
        EXPECT_EQ(trueMsgVTR(page), result) << page.toStdString();
}

TEST(TrueMsg, NeedsASubjectBeforeTheForumTitleTail) {
    const auto titled = [](const QString& title) {
        return QStringLiteral("<html><head><title>%1</title></head><body>x</body></html>")
            .arg(title);
    };
    // The good page that later rows spoil by appending one thing. The date turns the verdict in
    // the form with a space before the bracket and a font tag around it, not as the bare
    // [30/12/1899].
    const QString message = titled(QStringLiteral("Тема - Форум аналитиков"));
    const std::vector<std::pair<QString, PageVerdict>> cases = {
        {"", PageVerdict::NothingLoaded},
        {message, PageVerdict::Message},
        {titled("  Тема - ФОРУМ АНАЛИТИКОВ  "), PageVerdict::Message},
        {titled("Тема - Форум аналитиков - Форум аналитиков"), PageVerdict::Message},
        {titled("- Форум аналитиков"), PageVerdict::NoSuchMessage},
        {titled("   - Форум аналитиков"), PageVerdict::NoSuchMessage}, // trimmed first
        {titled("Тема Форум аналитиков"), PageVerdict::NoSuchMessage},
        {titled("Тема"), PageVerdict::NoSuchMessage},
        {"<html>no title - Форум аналитиков</html>", PageVerdict::NoSuchMessage},
        {message + "<font size=-1>[30/12/1899 ]</font>", PageVerdict::NoSuchMessage},
        {message + "[30/12/1899]", PageVerdict::Message},
        {message + "<h1>404 Not Found</h1>", PageVerdict::NoSuchMessage},
        {message + "WebBoard: Not available</TITLE>", PageVerdict::NoSuchMessage},
    };
    for (const auto& [page, result] : cases)
        EXPECT_EQ(trueMsg(page), result) << page.toStdString();
}

} // namespace
} // namespace quellary
