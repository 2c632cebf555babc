/*
 * Feeds ImportKMB complete message pages and checks the record and the calls that reach a
 * recording sink. KmbPage holds a valid page in pieces; a case changes one or two of them, builds
 * the text and imports it, so a different result comes from that change. Failures are not returned
 * or thrown to the caller: they show up as a final status with the number of the stage that
 * failed, and nothing is stored.
 */
#include "download/builtin/kmbimport.h"
#include "download/recordingsink.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace quellary {
namespace {

using test::RecordingSink;

// A message page of the analysts' forum, CR LF line ends. The body ends with the
// reply button (<BR><CENTER>), then, when the message has replies, their list
// under a rule, then the closing of the message's block.
struct KmbPage {
    // The part from the dash on is the forum's own tail and is cut from the subject, whatever its
    // letter case.
    QString title = "Вопрос &amp; ответ - Форум аналитиков";
    QString author = "Пётр";
    // Only the file name between the image folder and .gif is stored.
    QString picture = "petr";
    QString email = "petr@example.org";
    // The time is read past: the record's date always ends in 00:00:00.
    QString dateLine = "<font size=-1>[22 февраля 2002 14:30]</font>";
    QString replyBlock = "<blockquote>В ответ на: <a "
                         "href=\"/default.asp?action=view&amp;id=12345&amp;returnpage=0\">"
                         "Тема</a></blockquote>";
    // A br becomes one line break and a p becomes two, as ExpectedText shows.
    QString body = "Первая строка<br>вторая &quot;строка&quot;<p>третья";
    QString centre = "<BR><CENTER>";
    QString followups; // e.g. FollowUps
    // The tab is part of what marks the end of the block. Without it the import fails at stage 11.
    QString blockEnd = "\t</blockquote>";

    QString text() const {
        // The line ends and tabs between the pieces matter. The body is found by the p that
        // follows the reply block on its own indented line; a single space after that block's
        // closing tag is enough to lose it. The line end after the body belongs to the text, so
        // ExpectedText ends in a line break.
        return "<html><head><title>" + title + "</title></head>\r\n<body>\r\n" +
               "<table><tr><td align=\"middle\">&nbsp;<b>" + author + "</b></td>\r\n" +
               "<td>Автор:&nbsp;<img src=\"/images/" + picture +
               ".gif\"> <a href=\"mailto:" + email + "?subject=Re: Вопрос\">" + email +
               "</a></td></tr></table>\r\n" + dateLine + "\r\n" + replyBlock + "\r\n\t\t<p>\r\n" +
               body + "\r\n" + centre +
               "<a href=\"/default.asp?action=reply&amp;id=1\">Ответить</a></CENTER>\r\n" +
               followups + blockEnd + "\r\n</body></html>\r\n";
    }
};

// Placed between the reply button and the end of the block. It opens with the rule, which the
// import needs when there are replies.
const QString FollowUps = "<hr size='2' noshade>\r\n<a name='followups'>Ответы:</a>\r\n"
                          "<ul><li><a href=\"/default.asp?action=view&amp;id=12400\">Re</a></li>"
                          "</ul>\r\n";
const QString ExpectedText = "Первая строка\r\nвторая \"строка\"\r\n\r\nтретья\r\n";

TEST(ImportKMB, StoresEveryFieldOfAMessagePage) {
    RecordingSink sink;
    ImportKMB(KmbPage().text(), 12346, sink);
    // The archive is asked first, and the row gets its fields before the record is added.
    EXPECT_EQ(sink.calls, QStringList({"exist 12346", "status Импортирую...",
                                       "fields 12346|Пётр|Вопрос & ответ|22.02.02", "add 12346",
                                       "status Импортирован"}));
    ASSERT_EQ(sink.records.size(), 1u);
    const MessageRecord& r = sink.records[0];
    EXPECT_EQ(r.number, 12346);
    EXPECT_EQ(r.replyTo, 12345);
    EXPECT_EQ(r.subject, QStringLiteral("Вопрос & ответ"));
    EXPECT_EQ(r.date, QStringLiteral("2002-02-22 00:00:00"));
    EXPECT_EQ(r.author, QStringLiteral("Пётр"));
    EXPECT_EQ(r.authorMail, QStringLiteral("petr@example.org"));
    EXPECT_EQ(r.text, ExpectedText);
    EXPECT_EQ(r.picture, QStringLiteral("petr"));
}

TEST(ImportKMB, BodyEndsBeforeTheRepliesList) {
    KmbPage page;
    page.followups = FollowUps;
    RecordingSink sink;
    ImportKMB(page.text(), 1, sink);
    ASSERT_EQ(sink.records.size(), 1u);
    // The same text as without replies: neither the button, the rule nor the list may leak into
    // it.
    EXPECT_EQ(sink.records[0].text, ExpectedText);
}

TEST(ImportKMB, FieldRules) {
    // Ten characters over the limit of 60, so the cut shows.
    const QString longTitle(70, u'т');
    // Entities are decoded before a field is cut to its length. A missing author or address is
    // stored as null, a subject with nothing left gets a placeholder, and a blank body still keeps
    // the line end after it. The two-digit year 03 is read as 2003.
    const struct {
        const char* what;
        std::function<void(KmbPage&)> edit;
        std::function<void(const MessageRecord&)> check;
    } cases[] = {
        {"title tail removed", [](KmbPage& p) { p.title = "Вопрос - Форум аналитиков"; },
         [](const MessageRecord& r) { EXPECT_EQ(r.subject, QStringLiteral("Вопрос")); }},
        {"tail in capitals", [](KmbPage& p) { p.title = " Вопрос -ФОРУМ АНАЛИТИКОВ"; },
         [](const MessageRecord& r) { EXPECT_EQ(r.subject, QStringLiteral("Вопрос")); }},
        {"only the tail", [](KmbPage& p) { p.title = "- Форум аналитиков"; },
         [](const MessageRecord& r) { EXPECT_EQ(r.subject, QStringLiteral("(...пусто...)")); }},
        {"subject cut to 60", [&](KmbPage& p) { p.title = longTitle + " - Форум аналитиков"; },
         [&](const MessageRecord& r) { EXPECT_EQ(r.subject, longTitle.left(60)); }},
        {"entities before cutting", [](KmbPage& p) { p.author = "Ч&amp;К &quot;Ко&quot;"; },
         [](const MessageRecord& r) { EXPECT_EQ(r.author, QStringLiteral("Ч&К \"Ко\"")); }},
        {"author cut to 50", [](KmbPage& p) { p.author = QString(55, u'а'); },
         [](const MessageRecord& r) { EXPECT_EQ(r.author, QString(50, u'а')); }},
        {"no author", [](KmbPage& p) { p.author = " "; },
         [](const MessageRecord& r) { EXPECT_TRUE(r.author.isNull()); }},
        {"mail cut to 49", [](KmbPage& p) { p.email = QString(55, u'm'); },
         [](const MessageRecord& r) { EXPECT_EQ(r.authorMail, QString(49, u'm')); }},
        {"no mail", [](KmbPage& p) { p.email = ""; },
         [](const MessageRecord& r) { EXPECT_TRUE(r.authorMail.isNull()); }},
        {"no picture", [](KmbPage& p) { p.picture = ""; },
         [](const MessageRecord& r) { EXPECT_EQ(r.picture, QString()); }},
        {"thread start", [](KmbPage& p) { p.replyBlock = "<blockquote>Новая тема</blockquote>"; },
         [](const MessageRecord& r) { EXPECT_EQ(r.replyTo, 0); }},
        {"reply link written plainly",
         [](KmbPage& p) {
             // The same link with bare ampersands in place of &amp;; the parent must be found in
             // both spellings.
             p.replyBlock = "<blockquote>В ответ на: <a "
                            "href=\"/default.asp?action=view&id=12345&returnpage=0\">x</a>"
                            "</blockquote>";
         },
         [](const MessageRecord& r) { EXPECT_EQ(r.replyTo, 12345); }},
        {"empty body", [](KmbPage& p) { p.body = "  "; },
         [](const MessageRecord& r) { EXPECT_EQ(r.text, QStringLiteral("\r\n")); }},
        {"English month, two-digit year",
         [](KmbPage& p) { p.dateLine = "<font size=-1>[5 Mar 03 09:15]</font>"; },
         [](const MessageRecord& r) { EXPECT_EQ(r.date, QStringLiteral("2003-03-05 00:00:00")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KmbPage page;
        // Each case edits a fresh page, so changes do not add up.
        c.edit(page);
        RecordingSink sink;
        ImportKMB(page.text(), 3, sink);
        ASSERT_EQ(sink.records.size(), 1u);
        c.check(sink.records[0]);
    }
}

TEST(ImportKMB, FirstFailingStageEndsTheImport) {
    // The edit also receives the sink because two cases fail there and not in the page: the
    // archive check, stage 1, and the refused record, stage 28.
    const struct {
        const char* what;
        std::function<void(KmbPage&, RecordingSink&)> edit;
        int stage;
    } cases[] = {
        {"archive check fails", [](KmbPage&, RecordingSink& s) { s.existFails = true; }, 1},
        {"no end of block", [](KmbPage& p, RecordingSink&) { p.blockEnd = "</blockquote>"; }, 11},
        {"no text marker",
         [](KmbPage& p, RecordingSink&) { p.replyBlock = "<blockquote>x</blockquote> "; }, 11},
        {"replies without the rule",
         [](KmbPage& p, RecordingSink&) {
             // Replies are present but the rule before them is gone, so the end of the body cannot
             // be found.
             p.followups = FollowUps;
             p.followups.remove("<hr size='2' noshade>");
         },
         11},
        {"replies, no reply button",
         [](KmbPage& p, RecordingSink&) {
             // With replies a missing button is stage 12; without them, as in the next case, it is
             // stage 13.
             p.followups = FollowUps;
             p.centre = "<BR>";
         },
         12},
        {"no reply button", [](KmbPage& p, RecordingSink&) { p.centre = "<CENTER>"; }, 13},
        {"two-word date",
         [](KmbPage& p, RecordingSink&) { p.dateLine = "<font size=-1>[22 февраля]</font>"; }, 15},
        {"no date", [](KmbPage& p, RecordingSink&) { p.dateLine = "<font size=-1>"; }, 15},
        {"impossible date",
         [](KmbPage& p, RecordingSink&) {
             // Well formed, but February has no 30th day, so it fails at the same stage as a date
             // that is missing.
             p.dateLine = "<font size=-1>[30 февраля 2002 14:30]</font>";
         },
         15},
        {"parent beyond 32 bits",
         [](KmbPage& p, RecordingSink&) { p.replyBlock.replace("12345", "99999999999"); }, 17},
        {"record refused", [](KmbPage&, RecordingSink& s) { s.saveFails = true; }, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KmbPage page;
        RecordingSink sink;
        c.edit(page, sink);
        ImportKMB(page.text(), 4, sink);
        // The error must be the last call, so nothing more is attempted after the failing stage.
        EXPECT_EQ(sink.calls.last(), QStringLiteral("status Ошибка %1").arg(c.stage));
        EXPECT_TRUE(sink.records.empty());
        EXPECT_TRUE(sink.only("log ").isEmpty());
        EXPECT_FALSE(sink.only("status ").contains("Импортирован"));
    }
}

TEST(ImportKMB, MessageInTheArchiveIsSkipped) {
    RecordingSink sink;
    sink.existing = {42};
    // The page itself is complete, so the skip can come only from the number being in the archive.
    // No fields are shown and no record is added.
    ImportKMB(KmbPage().text(), 42, sink);
    EXPECT_EQ(sink.calls,
              QStringList({"exist 42", "bar Сообщение 42 пропущено ", "status Пропущено"}));
}

} // namespace
} // namespace quellary
