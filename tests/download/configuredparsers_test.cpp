/*
 * Runs the four configured forums' page parsers on small hand-made pages and compares the text
 * they return. A parser takes a page and a Russian field name and returns that field as a string,
 * so one table runner serves them all. Helper functions build the page fragments, and cases then
 * vary one fragment at a time. The bekt dates carry no year, so those tests also fix the clock and
 * check the functions that work the year out from the weekday.
 */
#include "download/configured/parsebekt.h"
#include "download/configured/parselun.h"
#include "download/configured/parseplmk.h"
#include "download/configured/parsezavlin.h"
#include "support/testsupport.h"
#include "text/codepage.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

namespace quellary {
namespace {

const QString CrLf = "\r\n";

struct FieldCase {
    QString page, field, value;
};

using Parser = QString (*)(const QString&, const QString&);

// The parser comes in as a plain function pointer. A failure prints the field and the page, since
// the line number alone would not tell which row of the table failed.
void ExpectFields(Parser parse, std::initializer_list<FieldCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.page, c.field), c.value)
            << c.field.toStdString() << ": " << c.page.toStdString();
}

// Russian text as a KOI8-R page reaches the parsers: decoded from its bytes by
// the fetch, so the parsers see the letters as written.
QString KoiAsFetched(const QString& text) {
    QStringEncoder koi("KOI8-R");
    const QByteArray bytes = koi(text);
    // The error flag means something only once the encoding has run. It catches test text with
    // characters that KOI8-R lacks, which would otherwise come back altered and look like a parser
    // fault.
    EXPECT_TRUE(koi.isValid() && !koi.hasError());
    QStringDecoder fromKoi("KOI8-R");
    return fromKoi(bytes);
}

// --- bekt ----------------------------------------------------------------------

QString BektForm(const QString& name, const QString& date) {
    // Name and date go in unescaped, so a double quote in either would end the value early.
    return "<form><input type=hidden name=\"previousname\" value=\"" + name +
           "\">\n<input type=hidden name=\"previousdate\" value=\"" + date + "\">\n</form>\n";
}

QString BektBlock(const QString& inner) {
    return "<DIV class=message>" + inner + "</DIV>\n";
}

// A whole bekt page: the head of the message block names the author's mail link
// and the parent's link, then the text after "from:" and an empty line.
QString BektPage() {
    return "<html><head><title>Re:&nbsp;Курс &amp; прогноз</title></head><body>\n" +
           BektForm("Vasya", "Sun, Mar 11 10:30") +
           BektBlock("<A href=\"mailto:vasya@example.org\">Vasya</A> in reply to "
                     "<A href=\"/cgi/read?msg=4711\">Re: Курс</A> from: <BR><BR>"
                     "Hello &amp; bye<BR>second line<P>") +
           "</body></html>\n";
}

// The year of a bekt date is searched back from the clock's year. Without a fixed clock the
// expected years would shift as time passes.
class BektTest : public ::testing::Test {
protected:
    // 11 March 2002 is a Monday, 11 March 2001 a Sunday.
    test::FixedClock clock{QDateTime(QDate(2002, 6, 1), QTime(12, 0))};
};

TEST_F(BektTest, WholePage) {
    // The page says Sunday, 11 March. In the clock's year 2002 that day is a Monday, so the search
    // steps back to 2001. The last row shows that field names are matched with their letter case:
    // "тема" is unknown and gives an empty string.
    ExpectFields(ParseBEKT, {
                                {BektPage(), "Тема", "Re:Курс & прогноз"},
                                {BektPage(), "Автор", "Vasya"},
                                {BektPage(), "АвторMail", "vasya@example.org"},
                                {BektPage(), "Вответ", "4711"},
                                {BektPage(), "Дата", "2001-03-11"},
                                {BektPage(), "Текст", "Hello & bye" + CrLf + "second line"},
                                {BektPage(), "Картинка", ""},
                                {BektPage(), "тема", ""},
                            });
}

TEST_F(BektTest, Fields) {
    const QString mail = "<A href=\"mailto:a@b.c\">a</A>";
    const QString parent = "<A href=\"/read?n=1&msg=77\">prev</A>";
    // The mail address is found only when the mail link comes first and another link follows;
    // swapped, or alone, it gives an empty string. The parent is the number after the last equals
    // sign, so "n=1&msg=77" gives 77. Where no number is found, most rows expect "0", which stands
    // for no parent.
    ExpectFields(
        ParseBEKT,
        {
            // "&nbsp;" entities are removed before decoding, not turned into spaces.
            {"<title>A&nbsp;&amp;&nbsp;B</title>", "Тема", "A&B"},
            {"<TITLE>A&NBSP;B &lt;</TITLE>", "Тема", "AB <"},
            {"no title", "Тема", ""},
            {BektForm("x=Вася", ""), "Автор", "Вася"},
            {"previousname>", "Автор", ""},
            {"no form", "Автор", ""},
            {BektBlock(mail + " " + parent), "АвторMail", "a@b.c"},
            {BektBlock(parent + " " + mail), "АвторMail", ""},
            {BektBlock("<A href=\"mailto:a@b.c\">a</a> only"), "АвторMail", ""}, // split is exact
            {BektBlock("no links"), "АвторMail", ""},
            {BektBlock(mail + " " + parent + " text"), "Вответ", "77"},
            {BektBlock(mail + " only"), "Вответ", "0"},
            {BektBlock("no links"), "Вответ", "0"},
            {"no block", "Вответ", "0"},
            {BektBlock(mail + " <A href=\"/read?msg=\">x</A>"), "Вответ", "0"},
            // A last link without an address cannot be cut at "=".
            {BektBlock(mail + " <A name=top>x</A>"), "Вответ", ""},
        });
}

// The weekday picks the year. Saturday, 31 December fits neither 2002 nor the years just before
// it, so the search goes back to 1994. "Mar x" becomes day 0 of March, that is the last day of
// February, which last fell on a Sunday in 1999. The comma after the day name is required, while
// the name may be written out in full and the gaps may be tabs or several spaces.
TEST_F(BektTest, DateYearFromTheDayName) {
    const struct {
        QString value, date;
    } cases[] = {
        {"Sun, Mar 11 10:30", "2001-03-11"},
        {"Mon, Mar 11 10:30", "2002-03-11"},
        {"sunday,\tMar \t 11", "2001-03-11"},
        // The whole of the clock's year counts, later days too.
        {"Tue, Dec 31", "2002-12-31"},
        {"Sat, Dec 31", "1994-12-31"},
        {"Xyz, Mar 11", ""},
        {"Sun Mar 11", ""},
        {"Sun, Mar", ""},
        {"Sun, Mar x", "1999-02-28"}, // no day number reads as day 0: the last of February
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBEKT(BektForm("Vasya", c.value), "Дата"), c.date) << c.value.toStdString();
    EXPECT_EQ(ParseBEKT("no date here", "Дата"), "");
}

// The text starts after the last head, as the second case shows with two of them. Line breaks
// become CR LF, a closing paragraph mark at the end is dropped, and other marks such as bold stay
// as they are. A block with nothing left gives a single space, not an empty string.
TEST_F(BektTest, TextAfterTheHead) {
    const struct {
        QString block, text;
    } cases[] = {
        {"Intro m: " + CrLf + CrLf + "Hello", "Hello"},
        {"a m: " + CrLf + CrLf + "b m:" + CrLf + CrLf + "Text", "Text"},
        {"<A href=\"x\">a</A>From: <BR><BR>Line 1<BR>Line 2</P>", "Line 1" + CrLf + "Line 2"},
        {"<A href=\"mailto:x\">x</A> from: <BR><BR><A href=\"/x\">link</A> &quot;q&quot; "
         "<b>bold</b>",
         "href=\"/x\">link \"q\" <b>bold</b>"},
        // Without any head the whole block is the text, none of it dropped.
        {"Hello world", "Hello world"},
        {"", " "},
        {"From: <BR><BR>  <BR>  ", " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBEKT(BektBlock(c.block), "Текст"), c.text) << c.block.toStdString();
    EXPECT_EQ(ParseBEKT("no block", "Текст"), " ");
}

// The name is looked for anywhere in the text, in any letter case, in table order from Sunday as 1
// to Saturday as 7. "Tue Sun" therefore gives 1, although Tuesday stands first in the text. No
// match gives 0.
TEST(DayNumber, FirstNameOfTheTableWins) {
    const struct {
        QString text;
        int day;
    } cases[] = {
        {"Sun", 1},   {"Monday", 2},  {"tue", 3},     {"WED", 4}, {"Thursday", 5}, {"Fri, 1", 6},
        {"xSATx", 7}, {"Tue Sun", 1}, {"Sat Mon", 2}, {"Пн", 0},  {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DayNumber(c.text), c.day) << c.text.toStdString();
}

// Weekdays count from Sunday as 1. 11 March was a Monday in 2002, a Sunday in 2001 and a Saturday
// in 2000, hence the first three rows. The clock stands at 1 January, yet March 2002 still counts.
// 29 February skips years without that day. A weekday outside 1 to 7, or an absurd day number,
// gives 0.
TEST(FindYear, LatestYearUpToTheClocksThatAgreesWithTheWeekday) {
    test::FixedClock clock(QDateTime(QDate(2002, 1, 1), QTime(0, 0)));
    const struct {
        int month, day, weekday, year;
    } cases[] = {
        {3, 11, 1, 2001}, {3, 11, 2, 2002}, {3, 11, 7, 2000},     {2, 29, 3, 2000},
        {3, 11, 0, 0},    {3, 11, 8, 0},    {3, 100000000, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindYear(c.month, c.day, c.weekday), c.year)
            << c.month << "/" << c.day << " weekday " << c.weekday;
}

// --- plimek and zavlin -----------------------------------------------------------

TEST(ParsePLMK, Fields) {
    // Dates are day/month/year, and a day or month past its end carries over: 31/02/2002 is three
    // days after 28 February, so 3 March, and month 13 of 2002 is January 2003. Two-digit years 02
    // and 99 give 2002 and 1999. A trailing space, a missing part or a five-digit year gives an
    // empty string. The parent number is the last part of the path, without ".shtml".
    ExpectFields(
        ParsePLMK,
        {
            {"<title>a &amp; b </title>", "Тема", "a & b "},
            {"<b><a href=mailto:someone>Vasya</a></b>", "Автор", "Vasya"},
            {"<b><a href=mailto:someone>Vasya</a></b>", "АвторMail", "someone"},
            {"<b>Vasya</b>", "Автор", "Vasya"},
            {"<b>Vasya</b>", "АвторMail", ""},
            {"<B> <A HREF=\"MAILTO:x@y\">Петя</A> </B>", "АвторMail", "x@y"},
            {"<b> <a href=\"http://x/\"> Петя </a> </b>", "Автор", "Петя"},
            {"<b> <a href=\"http://x/\"> Петя </a> </b>", "АвторMail", ""},
            {"no bold", "Автор", ""},
            {"<div align=left>Re: <a href=/forum/12345.shtml>...</a></div>", "Вответ", "12345"},
            {"<div align=left>Re: <a href=\"/f/sub/777.shtml\">x</a></div>", "Вответ", "777"},
            {"<div align=left>Re: <a href=88.shtml>x</a></div>", "Вответ", "88"},
            {"<div align=left>no link</div>", "Вответ", "0"},
            {"no block", "Вответ", "0"},
            {"<i>posted by x 12/03/2002</i>", "Дата", "2002-03-12"},
            {"<i>12-03-2002</i>", "Дата", ""},
            {"<i>12/03/02</i>", "Дата", "2002-03-12"},
            {"<i>1/3/99</i>", "Дата", "1999-03-01"},
            {"<i>31/02/2002</i>", "Дата", "2002-03-03"},
            {"<i>12/13/2002</i>", "Дата", "2003-01-12"},
            {"<i>xx/03/2002</i>", "Дата", ""},
            {"<i>12//2002</i>", "Дата", ""},
            {"<i>12/03/2002 </i>", "Дата", ""},
            {"<i>12/03/99999</i>", "Дата", ""},
            {"<i></i>", "Дата", ""},
            {"no italic", "Дата", ""},
            {"<title>t</title>", "Картинка", ""},
        });
}

TEST(ParsePLMKAndZAVLIN, Text) {
    // The letter J in a font element is a smiley on plimek pages and becomes " :-)". The same page
    // goes through the zavlin parser below, which drops the font marks and leaves the J.
    const QString plmk = "<DIV class=divMessage><dd>Hello<P>world<font face=x>J</font><hr></div>";
    EXPECT_EQ(ParsePLMK(plmk, "Текст"), "Hello" + CrLf + "world :-)");
    EXPECT_EQ(ParsePLMK("<DIV class=divMessage><dd><ul><li>one</li><li>two</li></ul>"
                        "<I>it</I> <A href=\"/x\">link</A> &amp;<hr></div>",
                        "Текст"),
              "one" + CrLf + "two" + CrLf + "it  href=\"/x\">link &");
    EXPECT_EQ(ParsePLMK("<DIV class=divMessage><dd> <P> <hr></div>", "Текст"), " ");
    EXPECT_EQ(ParsePLMK("no message", "Текст"), " ");

    // zavlin: the first <DD> up to </div>, no smiley, the replies heading removed.
    EXPECT_EQ(ParseZAVLIN("<DD>Hello<P>world<font face=x>J</font></div>", "Текст"),
              "Hello" + CrLf + "worldJ");
    // Only the heading goes, in any letter case; the list items after it stay in the text.
    EXPECT_EQ(ParseZAVLIN("<dd>Text<P>ОТВЕТЫ И КОММЕНТАРИИ:<ul><li>x</li></ul></div>", "Текст"),
              "Text" + CrLf + "x");
    EXPECT_EQ(ParseZAVLIN("<DD>Ответы и комментарии:</div>", "Текст"), " ");
    EXPECT_EQ(ParseZAVLIN(plmk, "Текст"), "Hello" + CrLf + "worldJ");
}

TEST(ParseZAVLIN, OtherFieldsAsPlimek) {
    const QString page = "<title>Тема</title><b>Vasya</b><i>by x 1/2/2003</i>"
                         "<div align=left>Re: <a href=/f/5.shtml>x</a></div>";
    // Compares the two parsers with each other, not with fixed values. Two parsers that both
    // returned nothing would pass, so the check after the loop pins one real value, 1 February
    // 2003.
    for (const QString field : {"Тема", "Автор", "АвторMail", "Вответ", "Дата", "Картинка"})
        EXPECT_EQ(ParseZAVLIN(page, field), ParsePLMK(page, field)) << field.toStdString();
    EXPECT_EQ(ParseZAVLIN(page, "Дата"), "2003-02-01");
}

// --- lun_bekt ---------------------------------------------------------------------

struct LunPage {
    // Each member is one piece of the page with a working default. A case replaces a single piece,
    // and the marks that html() puts around the others stay in place.
    QString author = "<a href=\"/user?name=x\">Вася</a>";
    QString date = "March&nbsp;12,&nbsp;2002&nbsp;10:30";
    QString subjectLine = "Views: 15 <B>Курс доллара</B>";
    QString reply = " [<small>in reply to <a href=\"/read?post=4711;\">Re</a></small>]";
    QString text = "Привет<BR>мир";

    QString html() const {
        return "<html><body>\n<big>" + author + "</big>\n<br><br>" + date + "<br><br>\n<BR>" +
               subjectLine + reply + "\n<HR SIZE=1><TABLE><TBODY><TR><TD><FONT face=Arial>" + text +
               "</FONT></TD></TR></TBODY></TABLE><BR>\n</body></html>\n";
    }
};

// The page goes through KOI8-R and back before parsing, so the Russian letters are checked as they
// arrive from a fetch.
TEST(ParseLUN, KoiPageComesBackWithProperLetters) {
    const QString page = KoiAsFetched(LunPage().html());
    ExpectFields(ParseLUN, {
                               {page, "Тема", "Курс доллара"},
                               {page, "Автор", "Вася"},
                               {page, "Дата", "2002-03-12"},
                               {page, "Вответ", "4711"},
                               {page, "Текст", "Привет" + CrLf + "мир"},
                               {page, "АвторMail", ""},
                               {page, "Картинка", ""},
                           });
    // The address stands on a page of its own, so the message page above gives none. An unquoted
    // address runs up to the closing bracket, which is why the second one keeps its trailing
    // space.
    ExpectFields(
        ParseLUN,
        {
            {KoiAsFetched("Почта: <a href=\"mailto:vasya@example.org\">пишите</a>"), "АвторMail",
             "vasya@example.org"},
            {KoiAsFetched("<a href=mailto:Вася@почта.рф >"), "АвторMail", "Вася@почта.рф "},
            {"", "АвторMail", ""},
        });
}

TEST(ParseLUN, Fields) {
    // Builds a fresh page for each case, so a change made by one lambda cannot reach the next.
    const auto with = [](auto change) {
        LunPage p;
        change(p);
        return KoiAsFetched(p.html());
    };
    // The parts of the date must be joined by non-breaking space entities, in either letter case;
    // plain spaces give an empty string. The time may be missing, and the year 02 reads as 2002.
    // In the subject, runs of spaces and line ends shrink to one space and inner marks are
    // dropped. A reply part without a link gives "0".
    ExpectFields(
        ParseLUN,
        {
            {with([](LunPage& p) { p.date = "March&nbsp;12,&nbsp;2002"; }), "Дата", "2002-03-12"},
            {with([](LunPage& p) { p.date = " May&NBSP;1,&NBSP;02 "; }), "Дата", "2002-05-01"},
            {with([](LunPage& p) { p.date = "March 12, 2002"; }), "Дата", ""},
            {with([](LunPage& p) { p.date = "March&nbsp;12"; }), "Дата", ""},
            {with([](LunPage& p) { p.date = ""; }), "Дата", ""},
            {with([](LunPage& p) { p.reply = ""; }), "Вответ", "0"},
            {with([](LunPage& p) { p.reply = "[<small>no parent</small>]"; }), "Вответ", "0"},
            {with([](LunPage& p) { p.subjectLine = "Views: 3<IMG src=\"hot.gif\">Горячо</B>"; }),
             "Тема", "Горячо"},
            {with([](LunPage& p) { p.subjectLine = "Views: 3<B>a   b\r\n c &amp; <i>d</i></B>"; }),
             "Тема", "a b c & d"},
            {with([](LunPage& p) { p.author = " Петя &amp; Co "; }), "Автор", "Петя & Co"},
            {with([](LunPage& p) {
                 // Line ends and indentation in the page source are dropped, so only the break
                 // mark yields a CR LF. Blank text gives an empty string here, where the other
                 // three parsers give one space.
                 p.text = "\r\n                  Line 1<BR>\r\n                  Line 2 &lt;3\r\n";
             }),
             "Текст", "Line 1" + CrLf + "Line 2 <3"},
            {with([](LunPage& p) { p.text = "  "; }), "Текст", ""},
            {"no markers", "Текст", ""},
            {"no markers", "Тема", ""},
        });
}

} // namespace
} // namespace quellary
