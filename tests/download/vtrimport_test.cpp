/*
 * Runs forum message pages through the field cutter and the importer and checks what comes out.
 * GetFieldVTR is tried on short fragments, one field at a time, and ImportVTR on whole pages,
 * mostly built by VtrPage. The importer's effects are seen through a RecordingSink, which keeps
 * its calls in order as prefixed strings in calls and the stored messages in records. Members that
 * steer the sink, such as existing or saveFails, have to be set before ImportVTR runs. When a step
 * before the final store fails, the sink is told and the later steps still run.
 */
#include "download/builtin/vtrimport.h"
#include "download/recordingsink.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellary {
namespace {

using test::RecordingSink;

// A Vantoria message page as the forum serves it, with LF line ends.
struct VtrPage {
    QString title = "Курс &amp; &lt;прогноз&gt;";
    QString replyLine = "<p>в ответ на: <a href=\"25830.html\">Прогноз</a></p>";
    QString name = "Иван";
    QString email = "ivan@example.org";
    QString date = "Пятница, 22 февраля 2002 в 14:30";
    QString body = "\n: цитата\nПервая строка &quot;в кавычках&quot;\nВторая строка\n";

    // Put together from the members at the time of the call, so a test changes a member first and
    // calls this afterwards.
    QString text() const {
        return "<html><head><title>" + title + "</title></head>\n<body>\n" + replyLine +
               "\n<form method=post>\n<input type=hidden name=\"origname\" value=\"" + name +
               "\">\n<input type=hidden name=\"origemail\" value=\"" + email +
               "\">\n<input type=hidden name=\"origdate\" value=\"" + date +
               "\">\n<textarea name=body COLS=55 ROWS=6>" + body +
               "</textarea>\n</form></body></html>\n";
    }
};

// What body turns into: the line break after the textarea tag and the colon and space before the
// quoted line are gone, the quot entities are plain quotes, and each LF has become CR LF.
const QString ExpectedText = "цитата\r\nПервая строка \"в кавычках\"\r\nВторая строка\r\n";

TEST(GetFieldVTR, CutsEachFieldBetweenItsMarkers) {
    const QString longTitle(300, u'я');
    const QString longName(80, u'и');
    const QString longMail(60, u'm');
    const auto hidden = [](const QString& name, const QString& value) {
        return QStringLiteral("<input type=hidden name=\"%1\" value=\"%2\">").arg(name, value);
    };
    // Markers match in either letter case. Values are cut to a length of their own: 300 letters of
    // title to 255, 80 of name to 70, 60 of mail to 50. A blank or absent title gives the
    // placeholder text, while other absent fields give an empty string. The day is not padded, so
    // 1 May 2001 gives 2001-05-1, and a missing weekday or year or a doubled space empties the
    // whole date. Of two CR LF pairs at the start of the message text one stays.
    const struct {
        QString page, name, value;
    } cases[] = {
        {"<TITLE> a &amp; b &lt; c </TITLE>", "Тема", "a & b < c"},
        {"<title>" + longTitle + "</title>", "Тема", longTitle.left(255)},
        {"<title>   </title>", "Тема", "(...пусто...)"},
        {"no title", "Тема", "(...пусто...)"},
        {"в ответ на: <a href=\"123.html\">x</a>", "Вответ", "123"},
        {"В ОТВЕТ НА: <A HREF=\" 77.HTML\">x</a>", "Вответ", " 77"},
        {"no reply", "Вответ", ""},
        {hidden("origname", " Иван Петров "), "Автор", "Иван Петров"},
        {hidden("origname", longName), "Автор", longName.left(70)},
        {"no name", "Автор", ""},
        {hidden("origemail", " a@b.c "), "АвторMail", "a@b.c"},
        {hidden("origemail", ""), "АвторMail", ""},
        {hidden("origemail", longMail), "АвторMail", longMail.left(50)},
        {"<input name=origemail>", "АвторMail", ""},
        {hidden("origdate", "Пятница, 22 февраля 2002 в 14:30"), "Дата", "2002-02-22"},
        {hidden("origdate", "Среда, 1 мая 2001 в 09:00"), "Дата", "2001-05-1"},
        {hidden("origdate", "Sat, 3 March 2001 в 10:00"), "Дата", "2001-03-3"},
        {hidden("origdate", "Пятница, 22 февраля в 14:30"), "Дата", ""},
        {hidden("origdate", "Пятница, 22  февраля 2002 в 14:30"), "Дата", ""},
        {hidden("origdate", "22 февраля 2002 в 14:30"), "Дата", ""},
        {hidden("origdate", "Пятница, в 14:30"), "Дата", ""},
        {"COLS=55 ROWS=6>\n\r\nабв </textarea>", "Текст", "абв"},
        {"cols=55 rows=6>\r\n\r\nx</TEXTAREA>", "Текст", "\r\nx"},
        {"COLS=55 ROWS=6>  x\ty  </textarea>", "Текст", "x\ty"},
        {"COLS=55 ROWS=6></textarea>", "Текст", ""},
        {"<title>t</title>", "Картинка", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFieldVTR(c.page, c.name), c.value)
            << c.name.toStdString() << ": " << c.page.toStdString();
}

TEST(ImportVTR, ReportsEveryFieldAndStoresTheRecord) {
    RecordingSink sink;
    ImportVTR(VtrPage().text(), 25835, sink);
    // Comparing the whole list also fixes the order: archive check, first status, row fields, log
    // lines, the add, last status. The date takes three forms on the way: 2002-02-22 in the row,
    // 22.02.2002 in the log, and with a midnight time in the record.
    const QStringList expected = {
        "exist 25835",
        "status Импортирую...",
        "fields 25835|Иван|Курс & <прогноз>|2002-02-22",
        "log Import: text=" + ExpectedText,
        "log Import: date=22.02.2002",
        "log Import: author=Иван",
        "log Import: theme=Курс & <прогноз>",
        "log Import: from=25830",
        "log Import: email=ivan@example.org",
        "log Import: kod=25835",
        "add 25835",
        "status Импортирован",
    };
    EXPECT_EQ(sink.calls, expected);
    // Has to be an ASSERT: the next line indexes the vector, which would be out of range if
    // nothing was stored.
    ASSERT_EQ(sink.records.size(), 1u);
    const MessageRecord& r = sink.records[0];
    EXPECT_EQ(r.number, 25835);
    EXPECT_EQ(r.replyTo, 25830);
    EXPECT_EQ(r.subject, QStringLiteral("Курс & <прогноз>"));
    EXPECT_EQ(r.date, QStringLiteral("2002-02-22 00:00:00"));
    EXPECT_EQ(r.author, QStringLiteral("Иван"));
    EXPECT_EQ(r.authorMail, QStringLiteral("ivan@example.org"));
    EXPECT_EQ(r.text, ExpectedText);
    // Null, not merely empty: isNull tells the two apart, while a comparison with an empty QString
    // would accept both.
    EXPECT_TRUE(r.picture.isNull());
}

TEST(ImportVTR, PageWithoutMarkersStillGivesARecord) {
    RecordingSink sink;
    ImportVTR(QStringLiteral("<html><body>Сервер перегружен</body></html>"), 42, sink);
    // A page with none of the markers is not refused. It is stored under its own number with the
    // placeholder subject, a text of one CR LF, parent 0 and the zero date.
    ASSERT_EQ(sink.records.size(), 1u);
    const MessageRecord& r = sink.records[0];
    EXPECT_EQ(r.number, 42);
    EXPECT_EQ(r.subject, QStringLiteral("(...пусто...)"));
    EXPECT_EQ(r.text, QStringLiteral("\r\n"));
    EXPECT_EQ(r.replyTo, 0);
    EXPECT_EQ(r.date, ZeroArchiveDate);
    EXPECT_TRUE(r.author.isNull());
    EXPECT_TRUE(r.authorMail.isNull());
    // The row pads the number to five digits, 42 becoming 00042, and shows an empty date although
    // the log and the record carry the zero date.
    EXPECT_TRUE(sink.calls.contains("fields 00042||(...пусто...)|"));
    EXPECT_TRUE(sink.calls.contains("log Import: date=30.12.1899"));
    EXPECT_EQ(sink.only("status "), QStringList({"Импортирую...", "Импортирован"}));
}

TEST(ImportVTR, DateTheCalendarRefusesGivesTheZeroDate) {
    // The row date is put together from the words of the page without asking the calendar, so 30
    // February shows as 2002-02-30. The stored date has to be a real day, otherwise it is
    // ZeroArchiveDate. A year of two digits passes: 02-03-2 is stored as 2 March 2002.
    const struct {
        QString origdate, rowDate, stored;
    } cases[] = {
        {"Пятница, 22 февраля в 14:30", "", ZeroArchiveDate},
        {"Суббота, 30 февраля 2002 в 14:30", "2002-02-30", ZeroArchiveDate},
        {"Суббота, 2 марта 2002г. в 14:30", "2002г.-03-2", ZeroArchiveDate},
        {"Суббота, 2 марта 02 в 14:30", "02-03-2", "2002-03-02 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origdate.toStdString());
        VtrPage page;
        page.date = c.origdate;
        // A new sink for each case, so the counts and calls checked below belong to this page
        // alone.
        RecordingSink sink;
        ImportVTR(page.text(), 7, sink);
        EXPECT_TRUE(sink.calls.contains("fields 00007|Иван|Курс & <прогноз>|" + c.rowDate));
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].date, c.stored);
        EXPECT_EQ(sink.only("status ").last(), QStringLiteral("Импортирован"));
    }
}

TEST(ImportVTR, PageWithCrLfLineEndsGivesTheSameText) {
    VtrPage page;
    QString crlf = page.text();
    // Works because the page has LF alone; an existing CR LF would end up with two CRs.
    crlf.replace("\n", "\r\n");
    RecordingSink sink;
    ImportVTR(crlf, 1, sink);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].text, ExpectedText);
}

TEST(ImportVTR, MessageInTheArchiveIsSkipped) {
    RecordingSink sink;
    sink.existing = {42};
    ImportVTR(VtrPage().text(), 42, sink);
    // The list is compared as a whole, so it also proves that no fields were reported and no add
    // was tried after the archive check found the number.
    EXPECT_EQ(sink.calls,
              QStringList({"exist 42", "bar Сообщение 42 пропущено ",
                           "log Import:  Сообщение 42 пропущено ", "status Пропущено"}));
    EXPECT_TRUE(sink.records.empty());
}

TEST(ImportVTR, ParentBeyond32BitsFailsItsStepAndTheImportGoesOn) {
    VtrPage page;
    // 99999999999 is larger than 2147483647, the top of a signed 32-bit number, so the parent
    // cannot be converted. It stays 0, and the mail address and the final status show that the
    // remaining steps were carried out.
    page.replyLine = "в ответ на: <a href=\"99999999999.html\">x</a>";
    RecordingSink sink;
    ImportVTR(page.text(), 5, sink);
    EXPECT_EQ(sink.calls.mid(0, 4), QStringList({"exist 5", "status Импортирую...",
                                                 "status Ошибка 1", "log Import error=Ошибка 1"}));
    EXPECT_TRUE(sink.calls.contains("log Import: from=0"));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].replyTo, 0);
    EXPECT_EQ(sink.records[0].authorMail, QStringLiteral("ivan@example.org"));
    EXPECT_EQ(sink.calls.last(), QStringLiteral("status Импортирован"));
}

TEST(ImportVTR, RefusedRecordLeavesTheErrorStatus) {
    RecordingSink sink;
    sink.saveFails = true;
    ImportVTR(VtrPage().text(), 9, sink);
    EXPECT_TRUE(sink.records.empty());
    // The add is recorded even though it fails, and the error is the last status: the closing
    // status of a successful import must not follow it.
    EXPECT_EQ(sink.calls.mid(sink.calls.size() - 3),
              QStringList({"add 9", "status Ошибка 1", "log Import error=Ошибка 1"}));
}

TEST(ImportVTR, FailedArchiveCheckIsReportedAndTheImportGoesOn) {
    RecordingSink sink;
    sink.existFails = true;
    ImportVTR(VtrPage().text(), 9, sink);
    // A check that fails counts as "not in the archive": the error is reported first, then the
    // import starts as usual and stores its record.
    EXPECT_EQ(sink.calls.mid(0, 4),
              QStringList({"exist 9", "status Ошибка 1", "log Import error=Ошибка 1",
                           "status Импортирую..."}));
    EXPECT_EQ(sink.records.size(), 1u);
}

} // namespace
} // namespace quellary
