/*
 * Runs forum pages through the two halves of an import and compares everything the import reports.
 * BeginImportMsg reads the page and yields the address of the author page, if one is needed;
 * FinishImportMsg takes that page's text and hands the record to the sink. The sink writes each
 * call down in order, so a test can compare the whole conversation as a list of strings as well as
 * the stored record. Small builders make the HTML of each forum, and BeginCalls and WriteCalls
 * make the matching expected lists.
 */
#include "archive/archive.h"
#include "download/configured/importmsg.h"
#include "download/forumregistry.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quellary {
namespace {

// The line break expected in stored text wherever a page has a single BR or P between two pieces
// of text.
const QString CrLf = "\r\n";

// Keeps every call in order as one line of text, and the records it was given.
class RecordingConfiguredSink : public ConfiguredImportSink {
public:
    // Answers that nothing is stored yet. The exact call lists below hold no "exist" line, so an
    // import that began to ask here would fail them.
    bool msgExist(qint32 n) override {
        calls << QStringLiteral("exist %1").arg(n);
        return false;
    }
    void Bar(const QString& text) override { calls << "bar " + text; }
    void setRowStatus(const QString& text) override { calls << "status " + text; }
    void setRowFields(const QString& kod, const QString& author, const QString& subject,
                      const QString& date) override {
        calls << "fields " + QStringList{kod, author, subject, date}.join(u'|');
    }
    void eventLog(const QString& text) override { calls << "event " + text; }
    void addRecord(const MessageRecord& record) override {
        // Noted before the possible throw, so a refused record still leaves its "add" line in
        // calls while records stays empty.
        calls << QStringLiteral("add %1").arg(record.number);
        if (saveFails)
            throw ArchiveError("диск полон");
        records.push_back(record);
    }
    void Log(const QString& text) override { calls << "log " + text; }
    void setRowColumn(const QString& column, const QString& text) override {
        calls << "column " + column + "|" + text;
    }

    bool saveFails = false;
    QStringList calls;
    std::vector<MessageRecord> records;
};

using Kind = ImportResult::Kind;

// The key must be a registered forum, because the result of the lookup is dereferenced without a
// check.
const ForumInfo& ForumOf(const QString& key) {
    return *FindForum(key);
}

// The KOI8-R forums' pages reach the import decoded, as the fetch hands them on.
QString BektPage(const QString& block) {
    // The title's &nbsp; vanishes instead of turning into a space, hence the expected subject
    // "Курсрубля". The date has no year: with the clock at 1 June 2002 the expected one is 2001,
    // when 11 March was a Sunday; in 2002 it was a Monday.
    return QString("<html><title>Курс&nbsp;рубля</title>"
                   "<input type=hidden name=\"previousname\" value=\"Вася\">"
                   "<input type=hidden name=\"previousdate\" value=\"Sun, Mar 11 10:30\">"
                   "<DIV class=message>" +
                   block + "</DIV></html>");
}
// One block supplies three fields: the address from the mailto link, the parent 4711 from msg=,
// and the text, which starts only after "from: <BR><BR>".
const QString BektBlock = "<A href=\"mailto:vasya@example.org\">Вася</A> in reply to "
                          "<A href=\"/read?msg=4711\">Re</A> from: <BR><BR>Привет<BR>мир";

// The italic part carries the date, day first: 12/03/2002 is stored as 12 March. The parent is the
// number in the .shtml link, passed as text so that tests can give values that are no valid
// number.
QString PlimekPage(const QString& italic, const QString& parent) {
    return "<html><title>Тема &amp; ответ</title><b><a href=mailto:petya@example.org>Петя</a></b>"
           "<i>" +
           italic + "</i><div align=left>Re: <a href=/forum/" + parent +
           ".shtml>x</a></div><DIV class=divMessage><dd>Текст<P>строка<hr></div></html>";
}

// Has neither a parent link nor a mail address, so the record gets parent 0 and an empty address.
// The heading of the replies is dropped from the text but the list item stays, which gives
// "Ответ", a line break and "1".
const QString ZavlinPage = "<html><title>Заголовок</title><b>Зоя</b><i>by Зоя 1/2/2003</i>"
                           "<DD>Ответ<P>Ответы и комментарии:<ul><li>1</li></ul></div></html>";

// Carries no mail address of the author, only a link to a page about them; this is the forum that
// needs the second fetch.
QString LunPage(const QString& text) {
    return QString("<html><big><a href=\"/u\">Вася</a></big>\n<br><br>March&nbsp;12,&nbsp;"
                   "2002<br><br>\n<BR>Views: 7 <B>Новости</B> [<small>re <a href=\"?post=4711;"
                   "\">x</a></small>]\n<HR SIZE=1><TABLE><TBODY><FONT face=Arial>" +
                   text + "</FONT></TBODY></TABLE><BR></html>");
}

// The calls of one import up to the author page, a date that reads.
QStringList BeginCalls(const QString& kod, const QString& subject, const QString& author,
                       const QString& dateText, const QString& rowDate, const QString& parent) {
    // Order matters, as the lists are compared whole. The date appears in two forms, such as
    // 2002-03-12 in the bar and 12.03.02 in the row, and kod is the number padded to six digits,
    // so 77 is 000077. A message without a parent shows 0.
    return {"bar Разбор сообщения для записи в базу ...",
            "column Код|" + kod,
            "column Тема|" + subject,
            "bar Тема сообщения ***>" + subject + "<***",
            "column Автор|" + author,
            "bar Автор сообщения ***>" + author + "<***",
            "bar Дата сообщения ***>" + dateText + "<***",
            "column Дата|" + rowDate,
            "bar Код главного сообщения ***>" + parent + "<***"};
}

QStringList WriteCalls(qint32 n, const QString& text) {
    // The closing bar line comes only after addRecord has returned; a record that is refused ends
    // the list at "add".
    return {"event " + text, "bar Запись сообщения в базу ...", QStringLiteral("add %1").arg(n),
            "bar Сообщение записано в базу ..."};
}

class ImportMsgTest : public ::testing::Test {
protected:
    ImportMsgTest() {
        // The author page address is URL1, then the encoded name, then URLSFX1. The file has to be
        // in place before BeginImportMsg is called.
        home.writeCp1251("forum.ini", "[FORUMS]\r\nf1=lun_bekt\r\n[lun_bekt]\r\n"
                                      "URL1=http://127.0.0.1:8080/user?name=\r\n"
                                      "URLSFX1=&lang=ru\r\n");
    }

    // Both halves, the author page given for lun_bekt.
    Kind Import(const QString& key, const QString& page, qint32 n, const QString& authorPage = {}) {
        // The address is kept before the second half runs, so a test can check it afterwards.
        // FinishImportMsg is called even when no author page was asked for.
        ConfiguredImport import = BeginImportMsg(ForumOf(key), page, n, sink);
        address = import.authorPageAddress;
        result = FinishImportMsg(import, authorPage, sink);
        return result.kind;
    }

    test::TempHome home;
    test::FixedClock clock{QDateTime(QDate(2002, 6, 1), QTime(12, 0))};
    RecordingConfiguredSink sink;
    QString address;
    ImportResult result;
};

TEST_F(ImportMsgTest, NormalPageOfEachForum) {
    const struct {
        QString key, page;
        qint32 n;
        QStringList calls;
        MessageRecord record;
    } cases[] = {
        {"bekt", BektPage(BektBlock), 1234,
         BeginCalls("001234", "Курсрубля", "Вася", "2001-03-11", "11.03.01", "4711") +
             QStringList{"bar EMail сообщения ***>vasya@example.org<***",
                         "bar Текст сообщения ..."} +
             WriteCalls(1234, "Привет" + CrLf + "мир"),
         test::Record(1234, 4711, "Курсрубля", "2001-03-11 00:00:00", "Вася", "vasya@example.org",
                      "Привет" + CrLf + "мир")},
        {"plimek", PlimekPage("posted by Петя 12/03/2002", "12345"), 5,
         BeginCalls("000005", "Тема & ответ", "Петя", "2002-03-12", "12.03.02", "12345") +
             QStringList{"bar EMail сообщения ***>petya@example.org<***",
                         "bar Текст сообщения ..."} +
             WriteCalls(5, "Текст" + CrLf + "строка"),
         test::Record(5, 12345, "Тема & ответ", "2002-03-12 00:00:00", "Петя", "petya@example.org",
                      "Текст" + CrLf + "строка")},
        {"zavlin", ZavlinPage, 999999,
         BeginCalls("999999", "Заголовок", "Зоя", "2003-02-01", "01.02.03", "0") +
             QStringList{"bar EMail сообщения ***><***", "bar Текст сообщения ..."} +
             WriteCalls(999999, "Ответ" + CrLf + "1"),
         test::Record(999999, 0, "Заголовок", "2003-02-01 00:00:00", "Зоя", "",
                      "Ответ" + CrLf + "1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // Resets the calls, the records and saveFails together, so no case sees what the one
        // before it left.
        sink = {};
        // None of these forums asks for an author page, so the address in the one passed here must
        // not reach the record; zavlin's would otherwise no longer be empty.
        EXPECT_EQ(Import(c.key, c.page, c.n, "<a href=mailto:ignored>"), Kind::Stored);
        EXPECT_EQ(address, "");
        EXPECT_EQ(sink.calls, c.calls);
        // Must stop the test on failure, since the next line indexes the first record.
        ASSERT_EQ(sink.records.size(), 1u);
        const MessageRecord& r = sink.records[0];
        EXPECT_EQ(r.number, c.record.number);
        EXPECT_EQ(r.replyTo, c.record.replyTo);
        EXPECT_EQ(r.subject, c.record.subject);
        EXPECT_EQ(r.date, c.record.date);
        EXPECT_EQ(r.author, c.record.author);
        EXPECT_EQ(r.authorMail, c.record.authorMail);
        // What the page lacks is stored as the empty text, not as no value.
        EXPECT_FALSE(r.authorMail.isNull());
        EXPECT_EQ(r.text, c.record.text);
        EXPECT_TRUE(r.picture.isNull());
    }
}

TEST_F(ImportMsgTest, LunBektFetchesTheAuthorPageInBetween) {
    const QString page = LunPage("Привет<BR>мир");
    // The halves are called separately here, so that the state between them can be checked.
    ConfiguredImport import = BeginImportMsg(ForumOf("lun_bekt"), page, 77, sink);
    // The author's name in KOI8-R in the address: 'Вася' is %F7%C1%D3%D1.
    const QString expectedAddress = "http://127.0.0.1:8080/user?name=%F7%C1%D3%D1&lang=ru";
    EXPECT_EQ(import.authorPageAddress, expectedAddress);
    // No mail line yet: the address is unknown until the author page arrives, so it is reported by
    // the second half.
    const QStringList begin =
        BeginCalls("000077", "Новости", "Вася", "2002-03-12", "12.03.02", "4711") +
        QStringList{"bar Текст сообщения ...", "log Открываю " + expectedAddress};
    EXPECT_EQ(sink.calls, begin);
    EXPECT_TRUE(sink.records.empty());

    // Leaves only the calls of the second half for the next comparison.
    sink.calls.clear();
    const QString authorPage = "<p>Почта: <a href=\"mailto:vasya@example.org\">Вася</a>";
    EXPECT_EQ(FinishImportMsg(import, authorPage, sink).kind, Kind::Stored);
    EXPECT_EQ(
        sink.calls,
        QStringList(
            {QStringLiteral("log Загрузил еще %1 байт из сообщения 77").arg(authorPage.size()),
             "bar EMail сообщения ***>vasya@example.org<***"}) +
            WriteCalls(77, "Привет" + CrLf + "мир"));
    ASSERT_EQ(sink.records.size(), 1u);
    const MessageRecord& r = sink.records[0];
    EXPECT_EQ(r.number, 77);
    EXPECT_EQ(r.replyTo, 4711);
    EXPECT_EQ(r.subject, "Новости");
    EXPECT_EQ(r.date, "2002-03-12 00:00:00");
    EXPECT_EQ(r.author, "Вася");
    EXPECT_EQ(r.authorMail, "vasya@example.org");
    EXPECT_EQ(r.text, "Привет" + CrLf + "мир");
}

TEST_F(ImportMsgTest, FailedAuthorPageLeavesTheEmailEmpty) {
    // A null page stands for a fetch that brought nothing. The message is stored all the same,
    // with 0 in the log line and an address that is empty but not null.
    EXPECT_EQ(Import("lun_bekt", LunPage("x"), 8, QString()), Kind::Stored);
    EXPECT_TRUE(sink.calls.contains("log Загрузил еще 0 байт из сообщения 8"));
    EXPECT_TRUE(sink.calls.contains("bar EMail сообщения ***><***"));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].authorMail, "");
    EXPECT_FALSE(sink.records[0].authorMail.isNull());
}

TEST_F(ImportMsgTest, AuthorPageAddressWithoutItsKeysIsTheEncodedNameAlone) {
    // Replaces the file the fixture wrote. With URL1 and URLSFX1 gone, nothing is put around the
    // encoded name.
    home.writeCp1251("forum.ini", "[FORUMS]\r\nf1=lun_bekt\r\n");
    EXPECT_EQ(BeginImportMsg(ForumOf("lun_bekt"), LunPage("x"), 8, sink).authorPageAddress,
              "%F7%C1%D3%D1");
}

TEST_F(ImportMsgTest, DateThatDoesNotReadIsWrittenAsTheZeroDateAndFails) {
    // The ways a date fails: dashes instead of slashes, no date text, an unknown weekday, and a
    // page without the element that holds it.
    const struct {
        QString key, page, dateText;
    } cases[] = {
        {"plimek", PlimekPage("12-03-2002", "1"), ""},
        {"plimek", PlimekPage("", "1"), ""},
        {"bekt", BektPage(BektBlock).replace("Sun,", "Xyz,"), ""},
        {"zavlin", "<DD>текст</div>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        sink = {};
        EXPECT_EQ(Import(c.key, c.page, 3), Kind::StoredWithoutDate);
        // The date is reported twice: first as read, here empty, then as the error text in both
        // the row and the bar.
        const qsizetype at = sink.calls.indexOf("bar Дата сообщения ***>" + c.dateText + "<***");
        // Without this stop, a missing line would give -1 and the comparison below would look at
        // the start of the list.
        ASSERT_GE(at, 0);
        EXPECT_EQ(
            sink.calls.mid(at + 1, 2),
            QStringList({"column Дата|Ошибка даты", "bar Дата сообщения ***>Ошибка даты<***"}));
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].date, ZeroArchiveDate);
        // The write runs to its end despite the bad date; only the returned kind tells the
        // difference.
        EXPECT_EQ(sink.calls.last(), "bar Сообщение записано в базу ...");
    }
}

TEST_F(ImportMsgTest, EmptyTextIsStoredAsOneSpace) {
    const struct {
        QString key, page;
    } cases[] = {
        {"lun_bekt", LunPage("  <BR>  ")},
        {"lun_bekt", "no markers at all"},
        {"bekt", BektPage("<A href=\"mailto:a@b\">a</A> from: <BR><BR>")},
        {"plimek", PlimekPage("1/1/2001", "1").replace("Текст<P>строка", "")},
        {"zavlin", "<i>1/1/2001</i>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        sink = {};
        // The returned kind is left unchecked because some of these pages have no date either.
        Import(c.key, c.page, 4);
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].text, " ");
        // Two spaces: one belongs to the "event " prefix, the other is the stored text.
        EXPECT_TRUE(sink.calls.contains("event  "));
    }
}

TEST_F(ImportMsgTest, ParentNumberThatDoesNotFit32BitsStartsAThread) {
    // 2147483647 is the largest qint32 and is kept; one more gives 0, the value for no parent. A
    // fraction is rounded, so 77.5 becomes 78.
    const struct {
        QString parent;
        qint32 stored;
    } cases[] = {
        {"99999999999", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"77.5", 78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent.toStdString());
        sink = {};
        EXPECT_EQ(Import("plimek", PlimekPage("1/1/2001", c.parent), 6), Kind::Stored);
        // The bar shows the converted number, not the text of the link.
        EXPECT_TRUE(sink.calls.contains(
            QStringLiteral("bar Код главного сообщения ***>%1<***").arg(c.stored)));
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].replyTo, c.stored);
    }
}

TEST_F(ImportMsgTest, RecordTheArchiveRefusesFailsWithItsReason) {
    sink.saveFails = true;
    EXPECT_EQ(Import("plimek", PlimekPage("1/1/2001", "1"), 9), Kind::Failed);
    EXPECT_EQ(result.reason, "диск полон");
    EXPECT_TRUE(sink.records.empty());
    // The list stops at the refused record, with no line saying that it was written. The exception
    // does not leave FinishImportMsg; its text becomes the reason.
    EXPECT_EQ(sink.calls.mid(sink.calls.size() - 2),
              QStringList({"bar Запись сообщения в базу ...", "add 9"}));
}

TEST_F(ImportMsgTest, ForumWithoutAParserIsRefusedBeforeAnythingIsShown) {
    EXPECT_THROW(BeginImportMsg(ForumOf("vtr"), "<title>x</title>", 1, sink),
                 std::invalid_argument);
    // The forum is checked before the first call to the sink, so a refused import leaves no
    // half-filled row.
    EXPECT_TRUE(sink.calls.isEmpty());
}

} // namespace
} // namespace quellary
