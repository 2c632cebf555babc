// One file of some 1,500 lines on purpose: every fault and every layout is
// checked through the same client helpers, which a split would copy.
// The simulator is checked from the client's side: pages are fetched over loopback
// with QNetworkAccessManager (or a bare socket where the wire matters), cut apart
// with the importers' markers, and compared with what the simulator says it served.

#include "forumsim/forumsimulator.h"

#include "text/codepage.h"
#include "text/textutil.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace quellary::forumsim {
namespace {

// ---------------------------------------------------------------------------------
// Fetching

struct Fetched {
    // Stays 0 when no response head came at all, as after a stall: the status attribute is then
    // unset and reads as 0.
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QByteArray contentType;
    QByteArray location;
    QByteArray retryAfter;
    // -1 tells a missing header from an announced length of 0, which the empty index page is
    // checked for.
    qint64 contentLength = -1;
    qint64 bytes = 0; // received, also when the body was not kept
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Set by Fetch's own timer, so a test can tell a silent server from an abort caused by
    // abortAfter or a broken connection; both of those leave it false.
    bool timedOut = false;
};

// The tests fill this with designated initializers, which must follow the order of declaration, so
// reordering the fields breaks those calls.
struct FetchOptions {
    int timeoutMs = 10000;
    // False for the 100 MB body: the pieces are counted in Fetched::bytes and dropped, so the test
    // does not hold the whole body in memory.
    bool keepBody = true;
    qint64 abortAfter = -1; // abort once this many bytes have come
};

// Sends one GET and blocks in a local event loop until the reply finishes, whether it completed,
// failed, timed out or was aborted. Nothing is thrown or asserted here; the outcome is read from
// error, timedOut and status. The caller's manager decides whether the request goes straight to
// the simulator or through it as a proxy.
Fetched Fetch(QNetworkAccessManager& manager, const QString& url, FetchOptions o = {}) {
    QNetworkRequest request{QUrl(url)};
    // A redirect is what the simulator answers, not a way on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The lambdas below hold f, o and reply by reference. That works because the loop runs inside
    // this call and no events are handled between its end and the return.
    QNetworkReply* reply = manager.get(request);
    Fetched f;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // abort() also emits finished, so the timeout leaves the loop by the same way as a normal end.
    QObject::connect(&timer, &QTimer::timeout, reply, [&] {
        f.timedOut = true;
        reply->abort();
    });
    // Emptying the reply at every signal keeps Qt from gathering the body itself, which matters
    // for huge bodies, and lets the count grow while the transfer runs.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray piece = reply->readAll();
        f.bytes += piece.size();
        if (o.keepBody)
            f.body += piece;
        // The test is made after a whole piece is counted, so bytes may end somewhat above
        // abortAfter. The reply's error then reads OperationCanceledError.
        if (o.abortAfter >= 0 && f.bytes >= o.abortAfter)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(o.timeoutMs);
    // A reply that is already finished would not emit finished a second time, and the loop would
    // have nothing left to end it.
    if (!reply->isFinished())
        loop.exec();
    // Picks up bytes that came without a readyRead of their own. An abort closes the reply, and a
    // closed device must not be read, hence the question first.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    f.bytes += rest.size();
    if (o.keepBody)
        f.body += rest;
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    // rawHeader gives an empty array for a header that was not sent, so for these three fields
    // "absent" and "empty" look the same; the tests write "" for a header they do not expect.
    f.contentType = reply->rawHeader("Content-Type");
    f.location = reply->rawHeader("Location");
    f.retryAfter = reply->rawHeader("Retry-After");
    if (reply->hasRawHeader("Content-Length"))
        f.contentLength = reply->rawHeader("Content-Length").toLongLong();
    f.error = reply->error();
    // From here on the reply belongs to the event loop, which deletes it later; everything the
    // caller needs has been copied into f.
    reply->deleteLater();
    return f;
}

// Polls a condition about every 5 ms until it holds or ms have passed. The condition is tried
// before the clock is read, so one that already holds returns true at once, even with ms = 0. It
// runs many times and may have side effects, such as collecting a program's output.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Waiting in an event loop rather than sleeping lets this thread's sockets and processes
        // go on delivering, which is often what the condition waits for.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// ---------------------------------------------------------------------------------
// The importers' rules, written out again here, so that pages and ExpectedMessage are
// checked against each other rather than against the simulator's own code.

QString TrimSpaces(QString s) {
    // Takes off U+0020 alone. Tabs, line ends and no-break spaces stay, which is why ImportVtr has
    // to remove the line end after the textarea tag itself.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == QLatin1Char(' '))
        ++b;
    while (e > b && s[e - 1] == QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// The text after the first `start` up to the next `end`, letter case ignored. The search for `end`
// begins behind `start`, so an earlier `end` does no harm. Without `start` the result is null;
// without `end` it is all the rest of the page, so a cut whose end marker is missing can be very
// long.
QString Between(const QString& text, const QString& start, const QString& end) {
    const qsizetype s = text.indexOf(start, 0, Qt::CaseInsensitive);
    if (s < 0)
        return {};
    const QString rest = text.mid(s + start.size());
    const qsizetype e = rest.indexOf(end, 0, Qt::CaseInsensitive);
    return e < 0 ? rest : rest.left(e);
}

// Differs from trimming the result of Between in one case: when `end` is missing, the rest comes
// back with its spaces. The ImportKmb rules depend on this form, the ImportVtr rules on the other.
QString BetweenTrim(const QString& text, const QString& start, const QString& end) {
    const qsizetype s = text.indexOf(start, 0, Qt::CaseInsensitive);
    if (s < 0)
        return {};
    const QString rest = text.mid(s + start.size());
    const qsizetype e = rest.indexOf(end, 0, Qt::CaseInsensitive);
    return e < 0 ? rest : TrimSpaces(rest.left(e));
}

QString DecodeEntities(QString s) {
    // The order counts, because each replacement runs over the result of the ones before.
    // "&amp;lt;" ends as "&lt;", since "&lt;" was handled before "&amp;", while "&amp;quot;" ends
    // as a plain quotation mark, since "&quot;" comes after it.
    static const std::pair<const char*, const char*> table[] = {
        {"&nbsp;", " "}, {"&gt;", ">"},        {"&#62;", ">"},      {"&lt;", "<"},
        {"&#60;", "<"},  {"&amp;", "&"},       {"&quot;", "\""},    {"&#171;", "«"},
        {"&#187;", "»"}, {"&#160;", " "},      {"&#32;", " "},      {"&#34;", "\""},
        {"&#38;", "&"},  {"&#150;", "\u2013"}, {"&#151;", "\u2014"}};
    for (const auto& [from, to] : table)
        s.replace(QString::fromUtf8(from), QString::fromUtf8(to), Qt::CaseInsensitive);
    return s;
}

// Finds a month by its stem anywhere in the word, Russian names first, then English; the index
// modulo 12 gives the month. So "февраля" matches entry 1 and gives 2, and "Mar" matches entry 14,
// 14 % 12 + 1 = 3.
int MonthNumber(const QString& text) {
    // The two-letter stems for May must stay behind those for March: "марта" contains "Ма" as
    // well, and would become 5 if that entry were tried first. "мая" passes "Мар" by and matches
    // entry 4, month 5.
    static const char* names[] = {"Янв", "Фев", "Мар", "Апр", "Ма",  "Июн", "Июл", "Авг",
                                  "Сен", "Окт", "Ноя", "Дек", "Jan", "Feb", "Mar", "Apr",
                                  "Ma",  "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 24; ++i) {
        if (text.contains(QString::fromUtf8(names[i]), Qt::CaseInsensitive))
            return i % 12 + 1;
    }
    // A word that matches no stem counts as January, so a garbled month alone does not make a date
    // invalid.
    return 1;
}

// Year, month name and day as the importers put them together; an invalid date
// when they do not make one.
QDate DateOf(const QString& day, const QString& month, const QString& year) {
    // For "22", "февраля", "2003" the string is "2003" + "-02-" + "22". Day and year go in as they
    // stand, so a word in either place makes the date invalid rather than raising an error.
    return QDate::fromString(
        year + QStringLiteral("-%1-").arg(MonthNumber(month), 2, 10, QLatin1Char('0')) + day,
        QStringLiteral("yyyy-MM-d"));
}

// Reads the digits at the front and ignores what follows: "50&returnpage=0" gives 50. No digits,
// an empty text or a number too large for int gives 0, which as a parent means that the message
// starts a thread.
qint32 LeadingNumber(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s[i].isDigit())
        ++i;
    return s.left(i).toInt();
}

// Gives 0 for an empty page, 2 for a page that says there is no message and 1 for everything else.
// A page without a single marker is therefore judged a message here, in contrast to KmbCheck.
int VtrCheck(const QString& page) {
    if (page.isEmpty())
        return 0;
    return page.contains(QStringLiteral("WebBoard: Not available</TITLE>"), Qt::CaseInsensitive) ||
                   page.contains(QStringLiteral("404 Not Found"), Qt::CaseInsensitive)
               ? 2
               : 1;
}

// The same three codes as VtrCheck, but the page has to prove itself: without the forum's name in
// its title it gets 2, even if it shows no error text.
int KmbCheck(const QString& page) {
    if (page.isEmpty())
        return 0;
    const QString title =
        TrimSpaces(Between(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
    // The position must be above 0, so something has to stand before the dash. With an empty
    // subject the trimmed title starts with the dash, the position is 0 and the page does not
    // pass.
    const bool message =
        !page.contains(QStringLiteral("404 Not Found"), Qt::CaseInsensitive) &&
        title.indexOf(QStringLiteral("- Форум аналитиков"), 0, Qt::CaseInsensitive) > 0 &&
        !page.contains(QStringLiteral("[30/12/1899 ]")) &&
        !page.contains(QStringLiteral("WebBoard: Not available</TITLE>"), Qt::CaseInsensitive);
    return message ? 1 : 2;
}

// Stored in place of an empty subject by both of the first two importers.
const QString Placeholder = QStringLiteral("(...пусто...)");
// The line end of stored texts, whatever the page used. It is also what these two importers store
// for a message without text.
const QString CrLf = QStringLiteral("\r\n");

// Cuts a Vantoria page into the record the archive should hold. The page is taken by value because
// the first three steps rewrite all of it, markup included, before anything is cut out. It has no
// failing outcome: a field that cannot be found keeps its default, and a date that does not read
// becomes ZeroArchiveDate.
MessageRecord ImportVtr(QString page, qint32 n) {
    // Lines of the message carry a leading ": " in the page. "\n: a\n: b" becomes "\na\nb", and
    // after the next step the lines are parted by CR LF.
    page.replace(QStringLiteral("\n: "), QStringLiteral("\n"));
    page.replace(QStringLiteral("\n"), CrLf);
    // Done on the whole page, so this one entity disappears from the text too, while "&amp;",
    // "&lt;" and "&gt;" stay in it; the subject alone gets the full decoding below.
    page.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    MessageRecord r;
    r.number = n;
    const QString title =
        TrimSpaces(Between(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
    // The cap comes before the decoding, so the 255 characters are counted with entities such as
    // "&lt;" still written out. A 300-character subject without entities is stored with its first
    // 255.
    r.subject = title.isEmpty() ? Placeholder : DecodeEntities(title.left(255));
    // A missing or empty name leaves the record's author null instead of setting it to "", a
    // difference that ExpectSameRecord checks.
    const QString author =
        TrimSpaces(Between(page, QStringLiteral("<input type=hidden name=\"origname\" value=\""),
                           QStringLiteral("\">")))
            .left(70);
    if (!author.isEmpty())
        r.author = author;
    // A page without the reply link gives a null text here and so the number 0.
    r.replyTo = LeadingNumber(
        Between(page, QStringLiteral("в ответ на: <a href=\""), QStringLiteral(".html\">")));
    // Cut in two steps: first the rest of the tag that holds "origemail", then the value inside
    // it. Searching for value=" in the page at once would find the first hidden field instead.
    const QString a = TrimSpaces(Between(page, QStringLiteral("origemail"), QStringLiteral(">")));
    const QString mail =
        a.isEmpty()
            ? QString()
            : TrimSpaces(Between(a, QStringLiteral("value=\""), QStringLiteral("\""))).left(50);
    if (!mail.isEmpty())
        r.authorMail = mail;
    QString text =
        TrimSpaces(Between(page, QStringLiteral("COLS=55 ROWS=6>"), QStringLiteral("</textarea>")));
    if (text.startsWith(QLatin1Char('\n')))
        text.remove(0, 1);
    // Drops the one line end that follows the textarea tag. Further empty lines belong to the
    // message and stay.
    if (text.startsWith(CrLf))
        text.remove(0, 2);
    r.text = text.isEmpty() ? CrLf : text;
    // Set first and replaced only by a date that reads in full, so all the ways in which the date
    // can fail end here.
    r.date = ZeroArchiveDate;
    QString d =
        TrimSpaces(Between(page, QStringLiteral("<input type=hidden name=\"origdate\" value=\""),
                           QStringLiteral("\">")));
    if (!d.isEmpty()) {
        // The day stands between the first ", " and " в ": from "x, 22 февраля 2003 в y" come the
        // three words 22, февраля and 2003. A date without its year gives two words and fails the
        // size test below.
        const QStringList w = TrimSpaces(Between(d, QStringLiteral(", "), QStringLiteral(" в ")))
                                  .split(QLatin1Char(' '));
        // The time of day on the page is not used; the stored date is midnight.
        if (w.size() == 3 && DateOf(w[0], w[1], w[2]).isValid())
            r.date = DateOf(w[0], w[1], w[2]).toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
    }
    return r;
}

// The record, or the failing stage.
std::pair<MessageRecord, int> ImportKmb(QString page, qint32 n) {
    // Has to come before the reply link is looked for, since the link may be written
    // "action=view&amp;id=" and is searched for with a bare "&". "&lt;" and "&gt;" are not touched
    // and reach the record as they are.
    page.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    page.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // From "Тема - Форум аналитиков" the removal leaves "Тема - ", the trim "Тема -", and the step
    // below takes off the dash and the space before it. One dash is removed, so a subject that
    // itself ends in a dash keeps its own.
    QString subject = Between(page, QStringLiteral("<title>"), QStringLiteral("</title>"));
    subject.remove(QStringLiteral("Форум аналитиков"), Qt::CaseInsensitive);
    subject = TrimSpaces(subject);
    if (subject.endsWith(QLatin1Char('-')))
        subject = TrimSpaces(subject.chopped(1));
    const QString author =
        BetweenTrim(page, QStringLiteral("align=\"middle\">&nbsp;<b>"), QStringLiteral("</b>"));
    // Cut out first, because the links of the follow-ups list also contain "action=view&id=".
    // Without this step a message that starts a thread but has answers would take one of them for
    // its parent.
    const QString replyBlock =
        BetweenTrim(page, QStringLiteral("В ответ на:"), QStringLiteral("</blockquote>"));
    const QString replyText =
        BetweenTrim(replyBlock, QStringLiteral("action=view&id="), QStringLiteral("\">"));
    const QString mail =
        BetweenTrim(page, QStringLiteral("<a href=\"mailto:"), QStringLiteral("?subject="));
    // The line end and the bracket are part of the marker, so the tag counts only at the start of
    // a line and directly before the date.
    const QString dateText =
        BetweenTrim(page, QStringLiteral("\r\n<font size=-1>["), QStringLiteral("]"));
    const QString picture = BetweenTrim(page, QStringLiteral("Автор:&nbsp;<img src=\"/images/"),
                                        QStringLiteral(".gif"));
    // The marker contains the layout's line ends and two tabs exactly as served, so a change of
    // white space in the generated page breaks this cut.
    QString text = BetweenTrim(page, QStringLiteral("</blockquote>\r\n\t\t<p>\r\n"),
                               QStringLiteral("</html>"));
    // The page closes the text in two ways: with a list of answers a rule follows, without one the
    // closing tag of the block. The choice here decides both the end marker and the stage reported
    // below.
    const bool followups =
        text.contains(QStringLiteral("<a name='followups'>Ответы:</a>"), Qt::CaseInsensitive);
    const qsizetype end = text.indexOf(followups ? QStringLiteral("<hr size='2' noshade")
                                                 : QStringLiteral("\t</blockquote>"),
                                       0, Qt::CaseInsensitive);
    // The stages are numbers by which expected() names the failing step. On a failure the record
    // is returned empty and the caller must not compare it. As the steps run in order, the first
    // failing one is reported.
    if (end < 0)
        return {{}, 11};
    text.truncate(end);
    // The row of buttons stands between the text and the end found above. Searching after the cut
    // makes sure that buttons further down the page are not taken.
    const qsizetype buttons = text.indexOf(QStringLiteral("<BR><CENTER>"), 0, Qt::CaseInsensitive);
    if (buttons < 0)
        return {{}, followups ? 12 : 13};
    text = TrimSpaces(text.left(buttons));
    // These two replacements match lower-case tags alone, unlike the searches above, which ignore
    // case. One <p> becomes two line ends, that is, an empty line between paragraphs.
    text.replace(QStringLiteral("<br>"), CrLf);
    text.replace(QStringLiteral("<p>"), CrLf + CrLf);
    const QStringList w = dateText.split(QLatin1Char(' '));
    // A page without a date gives a null text, whose split is a single empty piece, so the size
    // test also protects w[1] and w[2]. Extra words, such as a time, are allowed and ignored.
    if (w.size() < 3 || !DateOf(w[0], w[1], w[2]).isValid())
        return {{}, 15};
    MessageRecord r;
    r.number = n;
    r.text = text.isEmpty() ? CrLf : text;
    r.date = DateOf(w[0], w[1], w[2]).toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
    // The caps differ from ImportVtr's: 50 for the name, 60 for the subject and 49 for the
    // address, against 70, 255 and 50.
    if (!author.isEmpty())
        r.author = author.left(50);
    // No decoding before the cap, so a "<" in the subject takes four of the 60 characters, as
    // "&lt;".
    subject = subject.left(60);
    r.subject = subject.isEmpty() ? Placeholder : subject;
    r.replyTo = LeadingNumber(replyText);
    if (!mail.isEmpty())
        r.authorMail = mail.left(49);
    // Set in every case, to "" when the page shows no picture, while author and address stay null
    // when missing.
    r.picture = picture.isNull() ? QStringLiteral("") : picture;
    return {r, 0};
}

// Compares all stored fields without stopping at the first difference, with the message number in
// each report. It is used for both groups of forums, whose importers differ in which missing
// fields are null and which are empty.
void ExpectSameRecord(const MessageRecord& got, const MessageRecord& want, qint32 n) {
    EXPECT_EQ(got.number, want.number) << n;
    EXPECT_EQ(got.replyTo, want.replyTo) << n;
    EXPECT_EQ(got.subject, want.subject) << n;
    EXPECT_EQ(got.date, want.date) << n;
    EXPECT_EQ(got.text, want.text) << n;
    for (const auto& [g, w, name] : {std::tuple{&got.author, &want.author, "author"},
                                     {&got.authorMail, &want.authorMail, "mail"},
                                     {&got.picture, &want.picture, "picture"}}) {
        EXPECT_EQ(*g, *w) << name << ' ' << n;
        // A null and an empty QString compare equal, so the line above cannot see the difference
        // between "not set" and "set to nothing"; it needs this check of its own.
        EXPECT_EQ(g->isNull(), w->isNull()) << name << ' ' << n;
    }
}

// ---------------------------------------------------------------------------------

class ForumSimTest : public ::testing::Test {
protected:
    // The port is known only after the start, so the proxy can be set no earlier than here. If the
    // start fails, the assertion keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(sim_.start());
        proxied_.setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), sim_.port()));
        // Stated outright so that a proxy set for the whole application cannot come between the
        // test and the simulator.
        direct_.setProxy(QNetworkProxy::NoProxy);
    }

    // The number is written as it is, so 0 and negative values give addresses such as
    // "/messages/-3.html", which the tests use to ask for pages that cannot exist.
    QString vtrUrl(qint32 n) {
        return sim_->vtrBaseUrl() + QStringLiteral("/messages/%1.html").arg(n);
    }
    // The host is a made-up name that no name server answers for, so this address works only
    // through proxied_.
    QString kmbUrl(qint32 n) {
        return QStringLiteral("http://%1/default.asp?action=view&id=%2&returnpage=0")
            .arg(sim_->kmbHost())
            .arg(n);
    }
    // Knows two forums: whatever is not Vantoria is asked for at the analysts' address. The forums
    // of forum.ini have to go through messageUrl instead.
    Fetched fetch(Forum forum, qint32 n, FetchOptions o = {}) {
        return forum == Forum::Vtr ? Fetch(direct_, vtrUrl(n), o) : Fetch(proxied_, kmbUrl(n), o);
    }
    // The two forums announce their newest number differently: one in a small text file, the other
    // through the links of its front page.
    Fetched fetchIndex(Forum forum) {
        return forum == Forum::Vtr
                   ? Fetch(direct_, sim_->vtrBaseUrl() + QStringLiteral("/data.txt"))
                   : Fetch(proxied_, QStringLiteral("http://") + sim_->kmbHost() + '/');
    }

    // Two numbers of each oddity up to `lastOddity` and of each kind of missing
    // message, and the first 30; checks that the forum serves exactly the
    // oddities `wanted` and both kinds of missing pages.
    QList<qint32> sampleNumbers(Forum forum, quint32 lastOddity, quint32 wanted) {
        std::map<quint32, int> picked;
        std::map<Missing, int> missingPicked;
        QList<qint32> numbers;
        // Runs over every number the forum has, but asks expected() and not the server, so the
        // costly fetching is left to the few numbers returned.
        for (qint32 n = 1; n <= sim_->newest(forum); ++n) {
            const ExpectedMessage e = sim_->expected(forum, n);
            bool take = n <= 30;
            for (quint32 bit = 1; bit <= lastOddity; bit <<= 1) {
                // One message may carry several oddities and then counts for each of them, so the
                // list can be shorter than two per bit.
                if ((e.oddities & bit) && picked[bit] < 2) {
                    ++picked[bit];
                    take = true;
                }
            }
            if (!e.exists && missingPicked[e.missing] < 2) {
                ++missingPicked[e.missing];
                take = true;
            }
            // Appended once however many reasons there were, which keeps the list ascending and
            // free of duplicates.
            if (take)
                numbers.append(n);
        }
        // Checks both directions: a wanted oddity must occur, and one that is not wanted must not.
        // That is why the first test passes EscapedReplyLink as the last bit for Vantoria too,
        // where it has to be absent.
        for (quint32 bit = 1; bit <= lastOddity; bit <<= 1)
            EXPECT_EQ(picked[bit] > 0, bool(wanted & bit)) << "oddity " << bit;
        EXPECT_GT(missingPicked[Missing::NotFound404], 0);
        EXPECT_GT(missingPicked[Missing::NotAvailable], 0);
        return numbers;
    }

    // Declared before the managers and so destroyed after them: their connections are gone before
    // the simulator ends.
    ForumSimulatorThread sim_;
    QNetworkAccessManager direct_;
    QNetworkAccessManager proxied_;
};

// Every kind of page a forum serves, picked from the first numbers that show it,
// cut apart by the importer's markers, gives the record expected() describes.
TEST_F(ForumSimTest, PagesCutApartByTheMarkersGiveTheExpectedRecords) {
    const std::map<Forum, quint32> oddities = {
        {Forum::Vtr, NoAuthor | NoMail | NoDate | TwoWordDate | LongSubject | EntitySubject |
                         EmptySubject | EmptyText | EntityText},
        {Forum::Kmb, NoAuthor | NoMail | NoDate | TwoWordDate | LongSubject | EntitySubject |
                         EmptyText | EntityText | EscapedReplyLink}};
    for (const auto& [forum, wanted] : oddities) {
        SCOPED_TRACE(forum == Forum::Vtr ? "vtr" : "kmb-an");
        const QList<qint32> numbers = sampleNumbers(forum, EscapedReplyLink, wanted);

        int withFollowups = 0;
        for (const qint32 n : numbers) {
            // The expectation comes from the generator's side and the record below from the served
            // bytes, so a mistake in either one shows as a difference.
            const ExpectedMessage e = sim_->expected(forum, n);
            const Fetched f = fetch(forum, n);
            // Stops the test, since with a server that does not answer each further number would
            // wait out its full timeout.
            ASSERT_FALSE(f.timedOut) << n;
            EXPECT_EQ(f.contentType, "text/html; charset=windows-1251") << n;
            const QString page = FromCp1251(f.body);
            const int check = forum == Forum::Vtr ? VtrCheck(page) : KmbCheck(page);
            if (!e.exists) {
                EXPECT_EQ(check, 2) << n;
                // The two kinds of missing page differ in status: one is a true 404, the other an
                // ordinary 200 that only its content gives away.
                EXPECT_EQ(f.status, e.missing == Missing::NotFound404 ? 404 : 200) << n;
                continue;
            }
            EXPECT_EQ(f.status, 200) << n;
            EXPECT_EQ(check, 1) << n;
            if (page.contains(QStringLiteral("Ответы:")))
                ++withFollowups;
            if (forum == Forum::Vtr) {
                ExpectSameRecord(ImportVtr(page, n), e.record, n);
            } else {
                const auto [record, stage] = ImportKmb(page, n);
                EXPECT_EQ(stage, e.kmbFailingStage) << n;
                // For a failing stage there is no record to compare; the stage itself is the
                // result.
                if (stage == 0)
                    ExpectSameRecord(record, e.record, n);
            }
        }
        // Both page shapes must be in the sample, with and without answers, because ImportKmb ends
        // the text differently for each.
        EXPECT_GT(withFollowups, 0);
        EXPECT_LT(withFollowups, numbers.size());
    }
}

// The caps of the importers are reached, and the entities that they keep are kept.
TEST_F(ForumSimTest, ExpectedRecordsShowWhereTheImportersChangeTheText) {
    // The first message with the given oddity. The search has no upper limit, so it relies on the
    // forum having such a message; the sampling test above checks that for the oddities used here.
    const auto first = [&](Forum forum, quint32 oddity) {
        for (qint32 n = 1;; ++n) {
            const ExpectedMessage e = sim_->expected(forum, n);
            if (e.exists && (e.oddities & oddity))
                return e;
        }
    };
    // The posting holds the subject as its author wrote it, the record what remains after the
    // importer's cap: 300 characters against 255 and 60.
    EXPECT_EQ(first(Forum::Vtr, LongSubject).posting.subject.size(), 300);
    EXPECT_EQ(first(Forum::Vtr, LongSubject).record.subject.size(), 255);
    EXPECT_EQ(first(Forum::Kmb, LongSubject).record.subject.size(), 60);
    EXPECT_EQ(first(Forum::Vtr, TwoWordDate).record.date, ZeroArchiveDate);
    EXPECT_EQ(first(Forum::Vtr, EmptyText).record.text, CrLf);
    EXPECT_EQ(first(Forum::Vtr, EmptySubject).record.subject, Placeholder);
    EXPECT_TRUE(first(Forum::Vtr, NoAuthor).record.author.isNull());
    EXPECT_EQ(first(Forum::Kmb, NoDate).kmbFailingStage, 15);

    // Vantoria decodes the subject's entities but keeps the text's; the analysts'
    // forum keeps "&lt;" and "&gt;" in both.
    const ExpectedMessage v = first(Forum::Vtr, EntityText);
    // Which of the characters a text contains depends on the seed, so any one of the traces is
    // enough. The plain quotation mark is among them because ImportVtr turns "&quot;" into it.
    EXPECT_TRUE(v.record.text.contains(QStringLiteral("&amp;")) ||
                v.record.text.contains(QStringLiteral("&gt;")) ||
                v.record.text.contains(QStringLiteral("&lt;")) ||
                v.record.text.contains(QLatin1Char('"')));
    EXPECT_FALSE(v.record.text.contains(QStringLiteral("&quot;")));
    const ExpectedMessage s = first(Forum::Vtr, EntitySubject);
    // Decoding undoes the page's escaping completely, so the stored subject is the posted one.
    EXPECT_EQ(s.record.subject, s.posting.subject);
    const ExpectedMessage k = first(Forum::Kmb, EntitySubject);
    // Builds the stored form from the posted one: "<" and ">" are escaped again, "&" and the
    // quotation mark are not. The cap is applied after that, in the order ImportKmb has.
    QString kept = k.posting.subject;
    kept.replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    EXPECT_EQ(k.record.subject, kept.left(60));
}

TEST_F(ForumSimTest, IndexPagesGiveTheNewestNumber) {
    Fetched f = fetchIndex(Forum::Vtr);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "26000\r\n");
    EXPECT_EQ(f.contentType, "text/plain");
    // The index must follow a change while the simulator runs. The next two fetches check the
    // edge: 26010 is served and 26011 is not.
    sim_->setNewest(Forum::Vtr, 26010);
    EXPECT_EQ(fetchIndex(Forum::Vtr).body, "26010\r\n");
    EXPECT_EQ(fetch(Forum::Vtr, 26010).status, 200);
    EXPECT_EQ(fetch(Forum::Vtr, 26011).status, 404);

    // The front page links to recent messages that exist; the largest id is the newest.
    f = fetchIndex(Forum::Kmb);
    EXPECT_EQ(f.status, 200);
    const QString page = FromCp1251(f.body);
    const QString marker = QStringLiteral("/default.asp?action=view&id=");
    qint32 largest = 0;
    int links = 0;
    // Going on from at + 1 finds the next link; the marker cannot overlap itself, so none is
    // counted twice.
    for (qsizetype at = page.indexOf(marker); at >= 0; at = page.indexOf(marker, at + 1)) {
        const qint32 id = LeadingNumber(page.mid(at + marker.size()));
        EXPECT_TRUE(sim_->expected(Forum::Kmb, id).exists) << id;
        largest = std::max(largest, id);
        ++links;
    }
    EXPECT_EQ(largest, 12000);
    EXPECT_EQ(links, 40);
    // The counters for index pages are separate: the message fetches above do not appear in
    // Vantoria's count of 2.
    EXPECT_EQ(sim_->indexRequests(Forum::Kmb), 1);
    EXPECT_EQ(sim_->indexRequests(Forum::Vtr), 2);
}

// --recent-from: the numbers from the given one on are dated in the last days,
// the newest at the end, in order; the numbers before keep their dates.
TEST(ForumSimRecentDates, NumbersFromTheGivenOneAreDatedInTheLastDays) {
    // A fixed end far from the simulator's usual dates, so the result does not depend on the day
    // the test runs.
    const QDateTime end(QDate(2030, 6, 15), QTime(12, 30), Qt::UTC);
    Options o;
    o.vtrNewest = 400;
    o.zavlinNewest = 150;
    o.recentFrom[std::size_t(Forum::Vtr)] = 101;
    o.recentFrom[std::size_t(Forum::Zavlin)] = 1;
    o.recentEnd = end;
    // The second simulator has default options and the same seed. It supplies the ordinary dates
    // against which the numbers before `from` are compared.
    const ForumSimulator recent(o), plain;
    const QDateTime start = end.addDays(-ForumGenerator::RecentDays);
    // The gap is the smaller of two values. For Vantoria 3 days are 259,200 seconds, over 300
    // numbers 864 each. For 150 numbers the same days would allow 1,728 seconds, more than the
    // usual 23 minutes (1,380), so that spacing holds and the dates fill less than 3 days.
    const struct {
        Forum forum;
        qint32 from, to;
        qint64 maxGapSeconds; // 3 days over 300 numbers; 150 numbers at 23 minutes
    } cases[] = {{Forum::Vtr, 101, 400, 864}, {Forum::Zavlin, 1, 150, 23 * 60}};
    for (const auto& c : cases) {
        // Looks at up to 50 numbers before the first recent one. For zavlin the range starts at 1,
        // and this loop does not run.
        for (qint32 n = std::max(1, c.from - 50); n < c.from; ++n)
            ASSERT_EQ(recent.expected(c.forum, n).posting.posted,
                      plain.expected(c.forum, n).posting.posted)
                << n;
        QDateTime before;
        qint32 previous = 0;
        for (qint32 n = c.from; n <= c.to; ++n) {
            const ExpectedMessage e = recent.expected(c.forum, n);
            // Numbers without a message are passed over; `previous` keeps the last one that had a
            // message, so the next check knows how many steps lie between.
            if (!e.exists)
                continue;
            const QDateTime t = e.posting.posted;
            EXPECT_GE(t, start) << n;
            EXPECT_LE(t, end) << n;
            EXPECT_EQ(t.time().second(), 0) << n;
            if (previous) {
                EXPECT_GE(t, before) << n;
                // The distance grows with the numbers skipped, and one more step is allowed
                // because dates are cut to the minute. Neighbours may thus lie up to 2 x 864
                // seconds apart at Vantoria.
                EXPECT_LE(before.secsTo(t), (n - previous + 1) * c.maxGapSeconds) << n;
            }
            before = t;
            previous = n;
        }
        // After the loop `before` is the date of the last existing number, which must lie within
        // one step of the end.
        EXPECT_GE(before.secsTo(end), 0);
        EXPECT_LE(before.secsTo(end), c.maxGapSeconds);
    }
    // The newest number is dated on the day the dating ends.
    const ExpectedMessage newest = recent.expected(Forum::Vtr, 400);
    EXPECT_EQ(newest.posting.posted.date(), end.date());
}

// The odd spellings test a reader of the front page that must ignore letter case and blanks around
// the number. The default simulator has them off, so this test starts one of its own with a small
// newest number.
TEST(ForumSimOddFrontPage, WritesTheNewestLinkInCapitalsAndTheNextWithSpaces) {
    Options options;
    options.oddFrontPage = true;
    options.kmbNewest = 500;
    ForumSimulatorThread sim(options);
    ASSERT_TRUE(sim.start());
    QNetworkAccessManager manager;
    manager.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), sim.port()));
    const QByteArray body = Fetch(manager, QStringLiteral("http://an.kmb-forums.invalid/")).body;
    EXPECT_TRUE(body.contains("\"/DEFAULT.ASP?ACTION=VIEW&ID=500&RETURNPAGE=0\""))
        << body.constData();
    EXPECT_TRUE(body.contains("/default.asp?action=view&id= 499 &returnpage=0"));
}

TEST_F(ForumSimTest, NumbersWithoutAMessage) {
    qint32 seeded = 10; // the first number after 10 the seed leaves without a message
    // Steps on until expected() reports a number without a message; the increment in the condition
    // makes 11 the first one tried.
    while (sim_->expected(Forum::Vtr, ++seeded).exists) {
    }
    // setMissing overrides the seed in both directions: 7 and 8 lose their messages, and with
    // Missing::No the seeded gap gets its message back.
    sim_->setMissing(Forum::Vtr, 7, Missing::NotAvailable);
    sim_->setMissing(Forum::Kmb, 7, Missing::NotAvailable);
    sim_->setMissing(Forum::Vtr, 8, Missing::NotFound404);
    sim_->setMissing(Forum::Vtr, seeded, Missing::No);

    struct Case {
        Forum forum;
        QString url; // relative to the forum's base, or empty for message n
        qint32 n;
        int status;
        const char* marker;
    };
    // The same Missing value looks different on the two forums, hence a marker for each row. 26001
    // and 12001 are one past the newest number.
    const Case cases[] = {
        {Forum::Vtr, {}, 7, 200, "WebBoard: Not available</TITLE>"},
        {Forum::Kmb, {}, 7, 200, "[30/12/1899 ]"},
        {Forum::Vtr, {}, 8, 404, "404 Not Found"},
        {Forum::Vtr, {}, seeded, 200, "COLS=55 ROWS=6>"},
        {Forum::Vtr, {}, 26001, 404, "404 Not Found"},
        {Forum::Kmb, {}, 12001, 404, "404 Not Found"},
        {Forum::Vtr, {}, 0, 404, "404 Not Found"},
        {Forum::Vtr, {}, -3, 404, "404 Not Found"},
        {Forum::Kmb, {}, -3, 404, "404 Not Found"},
        // Only the plain decimal number names a page.
        {Forum::Vtr, QStringLiteral("/messages/00012.html"), 0, 404, "404 Not Found"},
        {Forum::Vtr, QStringLiteral("/messages/12.htm"), 0, 404, "404 Not Found"},
        {Forum::Vtr, QStringLiteral("/index.html"), 0, 404, "404 Not Found"},
    };
    for (const Case& c : cases) {
        // An empty address means "message n of this forum"; a given one is always taken relative
        // to Vantoria.
        const Fetched f =
            c.url.isEmpty() ? fetch(c.forum, c.n) : Fetch(direct_, sim_->vtrBaseUrl() + c.url);
        SCOPED_TRACE(c.url.isEmpty() ? QString::number(c.n).toStdString() : c.url.toStdString());
        EXPECT_EQ(f.status, c.status);
        EXPECT_TRUE(FromCp1251(f.body).contains(QString::fromUtf8(c.marker)));
    }
    EXPECT_TRUE(sim_->expected(Forum::Vtr, seeded).exists);
    EXPECT_FALSE(sim_->expected(Forum::Vtr, 8).exists);
    // The newest number always has its message.
    EXPECT_TRUE(sim_->expected(Forum::Vtr, 26000).exists);
}

TEST_F(ForumSimTest, FaultsAnswerWhatTheyPromise) {
    struct Case {
        // The fault to arm, the status it must answer with, and a check of the decoded body.
        Fault fault;
        int status;
        std::function<bool(const QString&)> body;
    };
    // The inner lambda keeps the pointer, not a copy of the text, so it must be called with a
    // string literal or something else that lives as long as the table.
    const auto contains = [](const char* marker) {
        return [marker](const QString& page) { return page.contains(QString::fromUtf8(marker)); };
    };
    const Case cases[] = {
        {Fault::Empty, 200, [](const QString& page) { return page.isEmpty(); }},
        {Fault::NotFound404, 404, contains("404 Not Found")},
        {Fault::NoMarkers, 200,
         [](const QString& page) {
             return !page.isEmpty() &&
                    !page.contains(QStringLiteral("<title>"), Qt::CaseInsensitive) &&
                    !page.contains(QStringLiteral("origname")) &&
                    !page.contains(QStringLiteral("ROWS=6>")) &&
                    !page.contains(QStringLiteral("<blockquote>"), Qt::CaseInsensitive);
         }},
        {Fault::BadGateway, 502, contains("502 Bad Gateway")},
    };
    for (const Forum forum : {Forum::Vtr, Forum::Kmb}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.fault));
            // The last argument is the number of requests the fault applies to. Left out, as
            // further down, the fault stays until clearFaults.
            sim_->setFault(forum, 20, c.fault, 1);
            const Fetched f = fetch(forum, 20);
            EXPECT_EQ(f.status, c.status);
            EXPECT_TRUE(c.body(FromCp1251(f.body)));
            // Armed for one request: the next one is the page again.
            EXPECT_EQ(fetch(forum, 20).status, 200);
        }
    }
    sim_->setFault(Forum::Vtr, 21, Fault::NotAvailable);
    sim_->setFault(Forum::Kmb, 21, Fault::NotAvailable);
    sim_->setIndexFault(Forum::Vtr, Fault::Empty);
    // Asked twice to show that a fault armed without a count is not used up by the first request.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(VtrCheck(FromCp1251(fetch(Forum::Vtr, 21).body)), 2);
        EXPECT_EQ(KmbCheck(FromCp1251(fetch(Forum::Kmb, 21).body)), 2);
        // 0 and not -1: the empty answer announces its length rather than leaving the header out.
        EXPECT_EQ(fetchIndex(Forum::Vtr).contentLength, 0);
    }
    sim_->clearFaults();
    EXPECT_EQ(VtrCheck(FromCp1251(fetch(Forum::Vtr, 21).body)), 1);
    EXPECT_EQ(fetchIndex(Forum::Vtr).body, "26000\r\n");
}

// The error statuses send the page the number would have as a message, so that a
// client that judged the body would take it for one.
TEST_F(ForumSimTest, ErrorStatusesSendTheMessagesOwnPage) {
    struct Case {
        Fault fault;
        int status;
        const char* reason;
        const char* retryAfter;
    };
    const Case cases[] = {
        {Fault::ServiceUnavailable, 503, "Service Unavailable", ""},
        {Fault::TooManyRequests, 429, "Too Many Requests", "120"},
        {Fault::InternalError, 500, "Internal Server Error", ""},
        {Fault::Gone, 410, "Gone", ""},
    };
    sim_->setMissing(Forum::Vtr, 24, Missing::NotFound404);
    for (const Forum forum : {Forum::Vtr, Forum::Kmb}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(ForumKey(forum).toStdString() + ' ' + c.reason);
            sim_->setFault(forum, 23, c.fault, 1);
            const Fetched f = fetch(forum, 23);
            EXPECT_EQ(f.status, c.status);
            EXPECT_EQ(f.reason, c.reason);
            EXPECT_EQ(f.retryAfter, c.retryAfter);
            // The fault is spent, so this fetch gives the true page, and the faulty answer is
            // compared with it byte for byte.
            const Fetched page = fetch(forum, 23);
            EXPECT_EQ(page.status, 200);
            EXPECT_EQ(f.body, page.body);
            EXPECT_EQ(f.contentType, page.contentType);
        }
    }
    // A number without a message gets the page it would have had.
    sim_->setFault(Forum::Vtr, 24, Fault::ServiceUnavailable, 1);
    const Fetched f = fetch(Forum::Vtr, 24);
    EXPECT_EQ(f.status, 503);
    EXPECT_EQ(VtrCheck(FromCp1251(f.body)), 1);
    EXPECT_EQ(fetch(Forum::Vtr, 24).status, 404);
}

TEST_F(ForumSimTest, RedirectsPointAtAnotherMessageOrAnotherHost) {
    // Both forums point a redirect at their newest message, which is an ordinary page. A client
    // that followed it would store the wrong message under the number it asked for.
    const QByteArray vtrNewest = "/forum-2/messages/26000.html";
    // The port differs from run to run, so the absolute address has to be put together here.
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(sim_.port());
    const QByteArray kmb = "/default.asp?action=view&id=12000&returnpage=0";
    struct Case {
        Forum forum;
        qint32 n;
        Fault fault;
        int status;
        QByteArray location;
    };
    // 301 gives a full address and 302 a path on the same host. A request for the newest message
    // itself is sent to the one before, 25999, so that it does not point to itself. FoundElsewhere
    // keeps the path and changes the host, and 304 carries no address.
    const Case cases[] = {
        {Forum::Vtr, 25, Fault::MovedPermanently, 301, origin + vtrNewest},
        {Forum::Vtr, 25, Fault::Found, 302, vtrNewest},
        {Forum::Vtr, 26000, Fault::Found, 302, "/forum-2/messages/25999.html"},
        {Forum::Kmb, 25, Fault::MovedPermanently, 301, "http://an.kmb-forums.invalid" + kmb},
        {Forum::Kmb, 25, Fault::Found, 302, kmb},
        {Forum::Vtr, 25, Fault::FoundElsewhere, 302,
         "http://moved-forum.invalid/forum-2/messages/25.html"},
        {Forum::Kmb, 25, Fault::FoundElsewhere, 302,
         "http://moved-forum.invalid/default.asp?action=view&id=25&returnpage=0"},
        {Forum::Vtr, 25, Fault::NotModified, 304, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        sim_->setFault(c.forum, c.n, c.fault, 1);
        const Fetched f = fetch(c.forum, c.n);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.location, c.location);
    }
    // The single request for 26000 is the one made by the table; the redirects to it were not
    // followed, or the count would be higher.
    EXPECT_EQ(sim_->requests(Forum::Vtr, 26000), 1);
    EXPECT_EQ(sim_->requests(Forum::Kmb, 12000), 0);

    sim_->setRedirectHost(QStringLiteral("127.0.0.1:1"));
    sim_->setFault(Forum::Vtr, 25, Fault::FoundElsewhere, 1);
    EXPECT_EQ(fetch(Forum::Vtr, 25).location, "http://127.0.0.1:1/forum-2/messages/25.html");
}

// The code-page faults serve the same page in other dress: the body after the head
// is the same text, and the charset is declared only where the fault says.
TEST_F(ForumSimTest, CodePageFaultsServeTheSamePage) {
    // The head is left out of the comparison because the charset declaration stands there and is
    // the part that these faults change.
    const auto afterHead = [](const QString& page) {
        return page.mid(page.indexOf(QStringLiteral("</head>"), 0, Qt::CaseInsensitive));
    };
    for (const Forum forum : {Forum::Vtr, Forum::Kmb, Forum::Bekt, Forum::Plimek, Forum::LunBekt}) {
        SCOPED_TRACE(ForumKey(forum).toStdString());
        // The forums of forum.ini have addresses of their own and need no proxy; the other two go
        // through the fixture's fetch.
        const auto get = [&](qint32 n) {
            return IsConfiguredForum(forum) ? Fetch(direct_, sim_->messageUrl(forum, n))
                                            : fetch(forum, n);
        };
        const Fetched plain = get(27);
        ASSERT_EQ(plain.status, 200);
        // The plain page is read in the forum's own code page to get the text against which the
        // UTF-8 versions are compared.
        const QString text = IsKoiForum(forum) ? FromKoi8r(plain.body) : FromCp1251(plain.body);
        // Makes sure that the ordinary page declares its charset; otherwise finding none in the
        // faulty pages would prove nothing.
        ASSERT_TRUE(text.contains(QStringLiteral("charset="), Qt::CaseInsensitive));

        // UTF-8 bytes declared in the header alone: the page's own declaration must be gone, so
        // that it cannot contradict the header.
        sim_->setFault(forum, 27, Fault::Utf8Header, 1);
        Fetched f = get(27);
        EXPECT_EQ(f.contentType, "text/html; charset=utf-8");
        QString utf8 = QString::fromUtf8(f.body);
        EXPECT_FALSE(utf8.contains(QStringLiteral("charset"), Qt::CaseInsensitive));
        EXPECT_EQ(afterHead(utf8), afterHead(text));

        // The reverse: the header names no charset and the page has exactly one declaration.
        sim_->setFault(forum, 27, Fault::Utf8Meta, 1);
        f = get(27);
        EXPECT_EQ(f.contentType, "text/html");
        utf8 = QString::fromUtf8(f.body);
        EXPECT_EQ(utf8.count(QStringLiteral("charset"), Qt::CaseInsensitive), 1);
        EXPECT_TRUE(utf8.contains(QStringLiteral("<meta charset=\"utf-8\">")));
        EXPECT_EQ(afterHead(utf8), afterHead(text));

        // Declared nowhere, and the bytes are those of the plain page. They are compared
        // undecoded, as this fault leaves the encoding alone.
        sim_->setFault(forum, 27, Fault::Undeclared, 1);
        f = get(27);
        EXPECT_EQ(f.contentType, "text/html");
        EXPECT_FALSE(f.body.contains("charset"));
        EXPECT_EQ(f.body.mid(f.body.indexOf("</head>")),
                  plain.body.mid(plain.body.indexOf("</head>")));
    }
}

TEST_F(ForumSimTest, StallSendsNothingUntilTheClientGivesUp) {
    sim_->setFault(Forum::Vtr, 30, Fault::Stall);
    // A short timeout will do: the simulator is not expected to answer at all, so waiting longer
    // would only slow the test.
    const Fetched f = fetch(Forum::Vtr, 30, {.timeoutMs = 400});
    EXPECT_TRUE(f.timedOut);
    EXPECT_EQ(f.bytes, 0);
    EXPECT_EQ(f.status, 0);
    // The request is counted when it arrives, although it gets no answer.
    EXPECT_EQ(sim_->requests(Forum::Vtr, 30), 1);
    // The aborted client's connection is closed on the simulator's side too.
    EXPECT_TRUE(WaitUntil([&] { return sim_->openConnections() == 0; }));
}

TEST_F(ForumSimTest, DropMidBodyPromisesThePageAndSendsHalf) {
    for (const Forum forum : {Forum::Vtr, Forum::Kmb}) {
        // Armed for one request, so the second fetch brings the whole page that the dropped one is
        // measured by.
        sim_->setFault(forum, 31, Fault::DropMidBody, 1);
        const Fetched dropped = fetch(forum, 31);
        const Fetched whole = fetch(forum, 31);
        EXPECT_FALSE(dropped.timedOut);
        EXPECT_NE(dropped.error, QNetworkReply::NoError);
        // The announced length is that of the whole page; this is what lets a client notice the
        // loss. The half is rounded down, so of 1,001 bytes 500 would come.
        EXPECT_EQ(dropped.contentLength, whole.body.size());
        EXPECT_EQ(dropped.body, whole.body.left(whole.body.size() / 2));
    }
}

TEST_F(ForumSimTest, HugeBodyIsStreamedToTheEndOrUntilTheClientLeaves) {
    sim_->setFault(Forum::Vtr, 40, Fault::Huge);
    // Takes longer than the usual 10 seconds on a slow machine, so the timeout is raised, and the
    // body is counted but not kept.
    const Fetched whole = fetch(Forum::Vtr, 40, {.timeoutMs = 60000, .keepBody = false});
    EXPECT_EQ(whole.error, QNetworkReply::NoError);
    EXPECT_EQ(whole.contentLength, 100LL * 1024 * 1024);
    EXPECT_EQ(whole.bytes, 100LL * 1024 * 1024);

    // Leaves after about 1 MiB. The simulator must notice this and close its side, not go on
    // producing the rest for a client that is gone.
    const Fetched part =
        fetch(Forum::Vtr, 40, {.timeoutMs = 60000, .keepBody = false, .abortAfter = 1 << 20});
    EXPECT_EQ(part.error, QNetworkReply::OperationCanceledError);
    EXPECT_LT(part.bytes, 100LL * 1024 * 1024);
    EXPECT_TRUE(WaitUntil([&] { return sim_->openConnections() == 0; }));
    // The simulator goes on serving.
    EXPECT_EQ(fetch(Forum::Vtr, 41).status, 200);
}

// Reads one response from the socket: the status line, headers and the body that
// Content-Length announces.
struct RawResponse {
    QByteArray head;
    QByteArray body;
};
// Takes one response from the front of `buffer` and leaves what follows there. The caller has to
// pass the same buffer again for the next response, because answers to pipelined requests may
// arrive in a single read. Returns false after 5 seconds or when the connection has ended without
// a complete response.
bool ReadResponse(QTcpSocket& socket, QByteArray& buffer, RawResponse& r) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            r.head = buffer.left(end);
            // Header names may come in any letter case, so the search runs on a lowered copy,
            // while r.head keeps the original spelling for the tests.
            const QByteArray lower = r.head.toLower();
            const qsizetype at = lower.indexOf("content-length:");
            // 15 is the length of "content-length:". From "content-length: 7" the piece " 7" is
            // taken, trimmed and read as 7. Without the header the body is taken as empty.
            const qint64 length =
                at < 0
                    ? 0
                    : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // The 4 bytes are the blank line after the head. Until the body is complete nothing is
            // removed, and the next round tries again with more data.
            if (buffer.size() >= end + 4 + length) {
                r.body = buffer.mid(end + 4, length);
                buffer.remove(0, end + 4 + length);
                return true;
            }
        }
        // A wait that merely ran out is no reason to stop. Only a connection that is no longer
        // open and has nothing left to read ends the loop, so a response sent just before the
        // close is still read.
        if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState &&
            socket.bytesAvailable() == 0)
            return false;
        buffer += socket.readAll();
    }
    return false;
}

TEST_F(ForumSimTest, PersistentConnectionsAnswerRequestsInOrderUntilClose) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), sim_.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    // Two pipelined requests, one of them to the analysts' forum as to a proxy.
    socket.write("GET /forum-2/data.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                 "GET http://an.kmb-forums.invalid/default.asp?action=view&id=50&returnpage=0 "
                 "HTTP/1.1\r\nHost: an.kmb-forums.invalid\r\n\r\n");
    // Shared by all three reads on this connection, as the second answer may already be in it when
    // the first is taken out.
    QByteArray buffer;
    RawResponse r;
    ASSERT_TRUE(ReadResponse(socket, buffer, r));
    EXPECT_TRUE(r.head.startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(r.head.contains("Connection: keep-alive"));
    EXPECT_EQ(r.body, "26000\r\n");
    // The second answer must be the second request's, although the two requests arrived together
    // and are for different forums.
    ASSERT_TRUE(ReadResponse(socket, buffer, r));
    EXPECT_TRUE(FromCp1251(r.body).contains(QStringLiteral(" - Форум аналитиков</title>")));

    socket.write(
        "GET /forum-2/messages/51.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(ReadResponse(socket, buffer, r));
    EXPECT_TRUE(r.head.contains("Connection: close"));
    EXPECT_TRUE(r.body.endsWith("</html>\n"));
    // The close may already have been seen while the response was read; waitForDisconnected gives
    // false on a socket that is no longer connected, so the state is asked first.
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(2000));
    // One connection for three requests shows that it was really kept open in between.
    EXPECT_EQ(sim_->connectionsAccepted(), 1);
    EXPECT_EQ(sim_->totalRequests(), 3);

    // HTTP/1.0 closes after the answer unless the client asks to keep the connection.
    for (const bool keep : {false, true}) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), sim_.port());
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write(keep ? "GET /forum-2/data.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
                     : "GET /forum-2/data.txt HTTP/1.0\r\n\r\n");
        QByteArray b;
        ASSERT_TRUE(ReadResponse(s, b, r));
        EXPECT_EQ(r.body, "26000\r\n");
        // Without keep-alive the close must come within 300 ms; with it, the wait must run out, so
        // this round always takes the full time.
        EXPECT_EQ(s.waitForDisconnected(300), !keep);
    }
}

TEST_F(ForumSimTest, ProxyRequestsAreServedByHostName) {
    const QString vtr = QStringLiteral("http://vantoria-forum.invalid/forum-2/messages/60.html");
    // The same forum as under the loopback address, now reached through its made-up host name.
    Fetched f = Fetch(proxied_, vtr);
    EXPECT_EQ(f.status, 200);
    EXPECT_TRUE(FromCp1251(f.body).contains(QStringLiteral("COLS=55 ROWS=6>")));
    // Any domain of the base domain is the analysts' forum, host names in any case.
    f = Fetch(proxied_,
              QStringLiteral("http://XX.KMB-Forums.invalid/default.asp?ACTION=View&ID=60"));
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(KmbCheck(FromCp1251(f.body)), 1);
    // Requests by another host name and in other letter case go to the same counters as the
    // ordinary ones.
    EXPECT_EQ(sim_->requests(Forum::Kmb, 60), 1);
    EXPECT_EQ(sim_->requests(Forum::Vtr, 60), 1);
    // Nothing is forwarded anywhere else.
    f = Fetch(proxied_, QStringLiteral("http://elsewhere.invalid/forum-2/data.txt"));
    // The path is one that Vantoria serves, so the 502 shows that the host decides before the path
    // is looked at.
    EXPECT_EQ(f.status, 502);
    EXPECT_EQ(sim_->indexRequests(Forum::Vtr), 0);
    f = Fetch(proxied_, QStringLiteral("http://kmb-forums.invalid/"));
    // The base domain without a name before it is not the analysts' forum and is refused like any
    // stranger.
    EXPECT_EQ(f.status, 502);
}

TEST_F(ForumSimTest, RequestsAreCountedPerNumber) {
    for (const qint32 n : {70, 70, 71})
        fetch(Forum::Vtr, n);
    fetch(Forum::Kmb, 70);
    EXPECT_EQ(sim_->requests(Forum::Vtr, 70), 2);
    EXPECT_EQ(sim_->requests(Forum::Vtr, 71), 1);
    // A number that was not asked for has the count 0 rather than being an error, and the same
    // number on another forum is counted apart.
    EXPECT_EQ(sim_->requests(Forum::Vtr, 72), 0);
    EXPECT_EQ(sim_->requests(Forum::Kmb, 70), 1);
    EXPECT_EQ(sim_->totalRequests(), 4);
    sim_->resetCounters();
    EXPECT_EQ(sim_->requests(Forum::Vtr, 70), 0);
    EXPECT_EQ(sim_->totalRequests(), 0);
}

TEST(ForumSimSeed, TheSeedAloneDecidesThePages) {
    // Each call starts a new simulator, fetches four pages spread over the forum and joins them.
    // Equal results from two runs show that nothing of a single run, such as its port, gets into
    // the pages. The start is checked with EXPECT because the lambda returns a value, which the
    // ASSERT macros do not allow.
    const auto pages = [](quint64 seed) {
        Options options;
        options.seed = seed;
        ForumSimulatorThread sim(options);
        EXPECT_TRUE(sim.start());
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QByteArray all;
        for (const qint32 n : {1, 2, 1000, 25999})
            all +=
                Fetch(manager, sim->vtrBaseUrl() + QStringLiteral("/messages/%1.html").arg(n)).body;
        return all;
    };
    const QByteArray first = pages(7);
    EXPECT_EQ(pages(7), first);
    // Without this, a generator that ignored the seed would pass the line above.
    EXPECT_NE(pages(8), first);
}

TEST(ForumSimProgram, ServesFromTheCommandLineUntilTerminated) {
    // Runs the real executable, so that option parsing, the printed address and the end on a
    // signal are covered as well.
    QProcess program;
    // Port 0 lets the system choose a free one, so test runs side by side do not collide. The
    // faults are given without a count and stay for every request.
    program.start(QStringLiteral(FORUMSIM_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--vtr-newest"),
                   QStringLiteral("777"), QStringLiteral("--fault"), QStringLiteral("vtr:5:404"),
                   QStringLiteral("--missing"), QStringLiteral("kmb-an:9=na"),
                   QStringLiteral("--fault"), QStringLiteral("vtr:10-12:503"),
                   QStringLiteral("--fault"), QStringLiteral("vtr:13:elsewhere"),
                   QStringLiteral("--redirect-host"), QStringLiteral("127.0.0.1:1")});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(program.waitForReadyRead(5000));
    const QString line = QString::fromLatin1(program.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("listening on 127.0.0.1:"))) << line.toStdString();
    const int port = line.section(QLatin1Char(':'), -1).toInt();
    ASSERT_GT(port, 0);

    QNetworkAccessManager manager;
    manager.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(port)));
    const QString base = QStringLiteral("http://127.0.0.1:%1/forum-2").arg(port);
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/data.txt")).body, "777\r\n");
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/messages/5.html")).status, 404);
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/messages/6.html")).status, 200);
    // The range 10-12 includes both ends; 9 before it is an ordinary page and 13 has the redirect.
    for (const int n : {9, 10, 11, 12, 13})
        EXPECT_EQ(Fetch(manager, base + QStringLiteral("/messages/%1.html").arg(n)).status,
                  n == 9    ? 200
                  : n == 13 ? 302
                            : 503)
            << n;
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/messages/13.html")).location,
              "http://127.0.0.1:1/forum-2/messages/13.html");
    EXPECT_TRUE(
        Fetch(manager, QStringLiteral("http://an.kmb-forums.invalid/default.asp?action=view&id=9"))
            .body.contains("[30/12/1899 ]"));

    // The program has to handle the request to end and leave by itself: a process killed by the
    // signal would not report NormalExit.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// ---------------------------------------------------------------------------------
// The forums of forum.ini: their page check and parsers, written out again with the
// program's text helpers, cut the pages apart into the records expected() gives.

QString Utf(const char* s) {
    // For markers that may contain Cyrillic: the source is UTF-8, and a plain char literal must
    // not be read as Latin-1.
    return QString::fromUtf8(s);
}

// The codes are the same as VtrCheck's. The checks run one after another and a later one overrides
// an earlier one, so their order is part of the rule: a page with both a "not found" marker and
// the proxy report is judged 0.
int ConfiguredCheck(Forum forum, const QString& page) {
    const auto has = [&](const char* marker) {
        return page.contains(Utf(marker), Qt::CaseInsensitive);
    };
    int judged = 1;
    if (page.isEmpty())
        judged = 0;
    for (const char* marker : {"Not Found (404)", "404 Not Found</TITLE>",
                               "Cannot find server</TITLE>", "Сервер не найден"}) {
        if (has(marker))
            judged = 2;
    }
    // Judged like no connection and not like a missing message, since a proxy's report says
    // nothing about whether the number exists.
    if (has("Proxy Server Report: Default"))
        judged = 0;
    // Asked for bekt alone; the same text on another forum is judged an ordinary page.
    if (forum == Forum::Bekt && has("*previousname* on *previousdate*:"))
        judged = 2;
    return judged;
}

// Pieces of an exact split; none for an empty text.
QStringList Pieces(const QString& s, const QString& separator) {
    // Splitting an empty QString gives a list with one empty piece. Returning none instead lets
    // the callers' size tests mean "something was found".
    return s.isEmpty() ? QStringList() : s.split(separator, Qt::KeepEmptyParts);
}

// The piece after the last separator, or the whole text when there is no separator: "a=b=12" at
// "=" gives "12", and "12" stays "12".
QString LastPiece(const QString& s, const QString& separator) {
    const QStringList p = Pieces(s, separator);
    return p.isEmpty() ? QString() : p.last();
}

// The pairs are applied in the order given, each to the result of the one before, with letter case
// ignored in the search.
QString ReplacedAll(QString s, std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (const auto& [from, to] : pairs)
        s.replace(Utf(from), Utf(to), Qt::CaseInsensitive);
    return s;
}

// Tags go before entities are decoded, so "&lt;b&gt;" ends as the visible text "<b>" and is not
// stripped as a tag. The quellary:: in front matters: this namespace has a TrimSpaces and a
// DecodeEntities of its own, which would be taken otherwise.
QString CleanUp(const QString& s) {
    return quellary::TrimSpaces(quellary::RTrimWhite(quellary::LTrimWhite(
        quellary::TrimSpaces(quellary::DecodeEntities(quellary::StripTags(s))))));
}

// Counts from the first of the month, so a day past its end rolls over: 2025, 2, 29 is 1 February
// plus 28 days, "2025-03-01". A month outside 1 to 12 gives an invalid date and a null text.
QString DayText(int year, int month, int day) {
    const QDate d = QDate(year, month, 1).addDays(day - 1);
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

// Turns "12;x" into "12" and a text without leading digits into "0", so the reply field always
// holds a number.
QString NumberText(const QString& s) {
    return QString::number(LeadingNumber(s));
}

// What the Cut functions take from a page, still as text. A null field was not found; Assemble
// decides what is stored for it.
struct Fields {
    QString subject, author, date, reply, mail, text;
};

// The page comes in as KOI8-R bytes read as Windows-1251, so its Cyrillic letters are the wrong
// ones until the last step re-maps them. The cuts work all the same because the markers are ASCII,
// whose bytes are the same in both code pages.
Fields CutBekt(const QString& page, int currentYear) {
    Fields f;
    // The "&nbsp;" is removed before the decoding, which would turn it into a space. A subject
    // written "a&nbsp;b c" is therefore stored as "ab c".
    f.subject = quellary::DecodeEntities(
        GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>"))
            .remove(QStringLiteral("&nbsp;"), Qt::CaseInsensitive));
    f.author = LastPiece(GetBetween(page, QStringLiteral("previousname"), QStringLiteral(">"))
                             .remove(QLatin1Char('"')),
                         QStringLiteral("="));

    const QString block =
        GetBetween(page, QStringLiteral("class=message>"), QStringLiteral("</div>"));
    // Every piece but the last ends where a link ended. More than one piece thus means at least
    // one link, and the last link is in the last piece but one.
    const QStringList links = Pieces(block, QStringLiteral("</A>"));
    // The text after the last "=" in the link's address, or the whole address when it has none, as
    // with a mail link.
    const auto address = [](const QString& piece) {
        return LastPiece(GetBetween(piece, QStringLiteral("href=\""), QStringLiteral("\">")),
                         QStringLiteral("="));
    };
    f.reply = QStringLiteral("0");
    if (links.size() > 1) {
        // The first link may be the author's address; the 7 characters cut off below are
        // "mailto:". If it is the only link, it is read as the reply link too, but starts with no
        // digit and so gives 0.
        const QString h = address(links[0]);
        if (h.contains(QStringLiteral("mailto:")))
            f.mail = h.mid(7);
        f.reply = NumberText(address(links[links.size() - 2]));
    }

    QString v = GetBetween(page, QStringLiteral("previousdate"), QStringLiteral(">"));
    v = GetBetween(v, QStringLiteral("value=\""), QStringLiteral("\""));
    const QStringList c = Pieces(v, QStringLiteral(","));
    // The comma after the day name is required. Without it there is one piece, the date stays null
    // and the import does not succeed.
    if (c.size() >= 2) {
        const QStringList w = Pieces(quellary::CompactSpaces(c[1], true), QStringLiteral(" "));
        int weekday = 0;
        const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        // Runs from Saturday down to Sunday, so if several names were found the one earliest in
        // the week would remain. The result is 1 for Sunday to 7 for Saturday, and 0 if there is
        // no name.
        for (int i = 6; i >= 0; --i) {
            if (c[0].contains(QLatin1String(days[i]), Qt::CaseInsensitive))
                weekday = i + 1;
        }
        if (w.size() >= 2 && weekday > 0) {
            const int month = quellary::MonthNumber(w[0]).toInt(), day = LeadingNumber(w[1]);
            // The page shows no year, so the years are tried backwards from currentYear until the
            // day falls on the right weekday. For 11 March, a Sunday, starting in 2002: that day
            // is a Monday in 2002, and 2001 fits.
            for (int y = currentYear; f.date.isEmpty(); --y) {
                const QDate d = QDate(y, month, 1).addDays(day - 1);
                // Qt counts Monday as 1 and Sunday as 7; % 7 + 1 makes that Sunday 1, Monday 2,
                // Saturday 7, the count used above.
                if (d.dayOfWeek() % 7 + 1 == weekday)
                    f.date = DayText(y, month, day);
            }
        }
    }

    QString t = GetBetween(page, QStringLiteral("<DIV class=message>"), QStringLiteral("</DIV>"));
    // Skips everything up to the end of the first link in the block, which stands in the header
    // lines and not in the message. The 4 is the length of the tag.
    if (const qsizetype end = t.indexOf(QStringLiteral("</A>"), 0, Qt::CaseInsensitive); end >= 0)
        t = t.mid(end + 4);
    // Line breaks must be converted before the next search, because its marker contains the line
    // ends that these tags become.
    t = ReplacedAll(t, {{"<BR>", "\r\n"}, {"<P>", "\r\n"}, {"</P>", "\r\n"}});
    // Positions from 1, as the rule counts them.
    const qsizetype p0 = t.indexOf(QStringLiteral("m: \r\n\r\n"), 0, Qt::CaseInsensitive) + 1;
    // The loop leaves in q the position of the last "m:" that follows the first marker, or 0 if
    // there is none. It starts at p0 + 2 so that the first marker does not find itself.
    qsizetype q = 0;
    for (qsizetype from = p0 + 2;;) {
        const qsizetype at = t.indexOf(QStringLiteral("m:"), from - 1, Qt::CaseInsensitive) + 1;
        if (at == 0)
            break;
        q = at;
        from = at + 2;
    }
    // The final -1 turns the positions back into Qt's count from 0. With p0 = 1 the text starts at
    // index 7, behind the seven characters of "m: \r\n\r\n"; with q = 1 it starts at index 6,
    // behind "m:" and four more characters.
    t = quellary::TrimSpaces(t.mid((q > 0 ? q + 6 : p0 + 7) - 1));
    // A link keeps its address as visible text: the opening becomes " href=" and the closing tag
    // disappears.
    t = ReplacedAll(t, {{"<A href=", " href="}, {"</A>", ""}});
    // Unlike CleanUp this does not strip tags, so whatever markup is left stays in the stored
    // text.
    t = quellary::TrimSpaces(quellary::RTrimWhite(
        quellary::LTrimWhite(quellary::TrimSpaces(quellary::DecodeEntities(t)))));
    // These importers store a single space for a message without text, where the first two forums
    // store a line end.
    f.text = t.isEmpty() ? QStringLiteral(" ") : t;
    // The import step re-maps the letters of these three.
    f.subject = quellary::KoiToWin(f.subject);
    f.author = quellary::KoiToWin(f.author);
    f.text = quellary::KoiToWin(f.text);
    return f;
}

// One parser for two forums with nearly the same layout. Subject, author, address, reply link and
// date are cut alike; the flag changes how the text is found and cleaned. These pages are in
// Windows-1251, so nothing is re-mapped at the end.
Fields CutPlimek(const QString& page, bool zavlin) {
    Fields f;
    f.subject = quellary::DecodeEntities(
        GetBetween(page, QStringLiteral("<title>"), QStringLiteral("</title>")));
    const QString bold = GetBetween(page, QStringLiteral("<b>"), QStringLiteral("</b>"));
    // With an address the name stands inside a link, and the text between the link's ">" and the
    // next "<" is the name. Without one there is no inner tag, the result is empty and the bold
    // text itself is the name.
    const QString inner = GetBetween(bold, QStringLiteral(">"), QStringLiteral("<"));
    f.author = quellary::TrimSpaces(inner.isEmpty() ? bold : inner);
    QString h =
        GetBetween(quellary::TrimSpaces(bold), QStringLiteral("<a href="), QStringLiteral(">"))
            .remove(QLatin1Char('"'));
    // The quotation marks were removed just before, so the address starts with "mailto:" and the
    // name of the mailbox follows at 7.
    if (h.contains(QStringLiteral("mailto:"), Qt::CaseInsensitive))
        f.mail = h.mid(7);

    f.reply = QStringLiteral("0");
    const QString d =
        GetBetween(page, QStringLiteral("<div align=left>"), QStringLiteral("</div>"));
    if (!d.isEmpty()) {
        // The extension ends the cut, leaving something like "/x/12"; the part behind the last
        // slash is the number. An address without a slash is used whole.
        const QString link = GetBetween(d, QStringLiteral(": <a href="), QStringLiteral(".shtml"))
                                 .remove(QLatin1Char('"'));
        const QStringList p = Pieces(link, QStringLiteral("/"));
        f.reply = NumberText(p.size() > 1 ? p.last() : link);
    }

    // The date is the last word of the italic text, with day, month and year parted by slashes.
    // Written with dashes it stays one piece, and the date remains null.
    const QStringList q =
        Pieces(LastPiece(GetBetween(page, QStringLiteral("<i>"), QStringLiteral("</i>")),
                         QStringLiteral(" ")),
               QStringLiteral("/"));
    bool okDay = false, okMonth = false, okYear = false;
    if (q.size() >= 3) {
        // All three parts have to be whole numbers; otherwise no date is set at all. Values that
        // are numbers but too large are left to DayText.
        const int day = q[0].toInt(&okDay), month = q[1].toInt(&okMonth),
                  year = q[2].toInt(&okYear);
        if (okDay && okMonth && okYear)
            f.date = DayText(year, month, day);
    }

    QString t;
    // Zavlin's text runs from the first <DD> to the end of the block. Plimek's is narrowed twice:
    // first to the message's block, then from <dd> to the rule that follows the text.
    if (zavlin) {
        t = GetBetween(page, QStringLiteral("<DD>"), QStringLiteral("</div>"));
    } else {
        t = GetBetween(page, QStringLiteral("<DIV class=divMessage>"), QStringLiteral("</div>"));
        t = GetBetween(t, QStringLiteral("<dd>"), QStringLiteral("<hr>"));
    }
    // The tags that end a line become line ends and the others vanish. This has to happen before
    // CleanUp, which would strip them all and run the lines together.
    t = ReplacedAll(t, {{"<DD>", ""},
                        {"</DD>", "\r\n"},
                        {"<I>", ""},
                        {"</I>", ""},
                        {"<ul>", ""},
                        {"</ul>", ""},
                        {"<li>", ""},
                        {"</li>", "\r\n"},
                        {"<P>", "\r\n"}});
    // The wider cut of this forum can include the heading above the list of answers, which is no
    // part of the message.
    if (zavlin)
        t = ReplacedAll(t, {{"Ответы и комментарии:", ""}});
    t = ReplacedAll(t, {{"<A href=", " href="}, {"</A>", ""}});
    // The smiley is known by the tags on both sides of the "J", so it must be replaced while they
    // are still there. On zavlin this step is absent, and the bare letter stays in the text.
    if (!zavlin)
        t = ReplacedAll(t, {{">J<", "> :-)<"}});
    t = CleanUp(t);
    f.text = t.isEmpty() ? QStringLiteral(" ") : t;
    return f;
}

// `authorPage`: the page at "URL1" + the encoded author + "URLSFX1".
Fields CutLun(const QString& page, const QString& authorPage) {
    // Run twice for a message: once with an empty author page to learn the name, then with the
    // page fetched under that name. All fields except the address come from the message page
    // alone, so both runs agree on them.
    Fields f;
    const QString s = GetBetween(page, QStringLiteral("Views:"), QStringLiteral("[<small>"));
    // With an icon the subject follows the image tag; without one it follows the opening <B>
    // directly.
    QString t = s.contains(QStringLiteral("<IMG"))
                    ? GetBetween(s, QStringLiteral(".gif\">"), QStringLiteral("</B>"))
                    : GetBetween(s, QStringLiteral("<B>"), QStringLiteral("</B>"));
    // Pairs of spaces and line ends come from the page's indentation and are removed before the
    // tags are stripped.
    f.subject = CleanUp(t.remove(QStringLiteral("  ")).remove(CrLf));
    f.author = quellary::TrimSpaces(quellary::DecodeEntities(
        quellary::StripTags(GetBetween(page, QStringLiteral("<big>"), QStringLiteral("</big>")))));
    // The address is not on the message page. With an empty author page, or one that shows none,
    // this stays empty.
    f.mail = GetBetween(authorPage, QStringLiteral("mailto:"), QStringLiteral(">"))
                 .remove(QLatin1Char('"'));
    // The number of the parent stands in the link between "post=" and ";". Without this part of
    // the page the message starts a thread.
    const QString small = GetBetween(page, QStringLiteral("[<small"), QStringLiteral("</small>]"));
    f.reply = NumberText(small.isEmpty()
                             ? QStringLiteral("0")
                             : GetBetween(small, QStringLiteral("post="), QStringLiteral(";")));

    // All spaces are removed first, so the tags around the date are found however the page sets
    // them apart.
    QString d = GetBetween(page, QStringLiteral("</big>"), QStringLiteral("<BR>Views:"))
                    .remove(QLatin1Char(' '));
    d = quellary::RTrimWhite(quellary::LTrimWhite(quellary::TrimSpaces(
        GetBetween(d, QStringLiteral("<br><br>"), QStringLiteral("<br><br>")))));
    // "&nbsp" is removed without its semicolon, which then serves as the separator:
    // "Mar&nbsp;11,&nbsp;2002" becomes "Mar;11;2002", giving month, day and year in that order.
    // Fewer than three pieces, as with a date in dots, leave the date null.
    const QStringList p =
        Pieces(d.remove(QStringLiteral("&nbsp"), Qt::CaseInsensitive).remove(QLatin1Char(',')),
               QStringLiteral(";"));
    if (p.size() >= 3)
        f.date =
            DayText(LeadingNumber(p[2]), quellary::MonthNumber(p[0]).toInt(), LeadingNumber(p[1]));

    t = GetBetween(page, QStringLiteral("<HR SIZE="), QStringLiteral("</TABLE><BR>"));
    t = GetBetween(t, QStringLiteral("<FONT"), QStringLiteral("</TBODY>"));
    // The second cut stopped inside the opening tag, so this one first skips its remaining
    // attributes up to ">".
    t = GetBetween(t, QStringLiteral(">"), QStringLiteral("</FONT>"));
    // The layout's indentation and line ends go before <BR> is turned into a line end in the next
    // step; the other way round, the message's own line breaks would be removed as well.
    t.remove(QString(18, QLatin1Char(' '))).remove(CrLf);
    f.text = CleanUp(ReplacedAll(t, {{"<BR>", "\r\n"}}));
    // The parser re-maps every field.
    for (QString* field : {&f.subject, &f.author, &f.date, &f.reply, &f.mail, &f.text})
        *field = quellary::KoiToWin(*field);
    return f;
}

// The record the import step writes, and whether it reports success.
std::pair<MessageRecord, bool> Assemble(const Fields& f, qint32 n) {
    // Turns the texts into a record as the import step does. Author and address are set to "" when
    // they were not found, while the picture is left null, as these forums have none;
    // ExpectSameRecord sees the difference.
    MessageRecord r;
    r.number = n;
    r.subject = f.subject;
    r.author = f.author.isNull() ? QStringLiteral("") : f.author;
    r.authorMail = f.mail.isNull() ? QStringLiteral("") : f.mail;
    r.replyTo = LeadingNumber(f.reply);
    r.text = f.text.isEmpty() ? QStringLiteral(" ") : f.text;
    // The only thing that decides success: a page without subject, author or text still counts as
    // imported if its date reads, and a failed date still yields a complete record with
    // ZeroArchiveDate.
    const QDate date = QDate::fromString(f.date, QStringLiteral("yyyy-MM-dd"));
    r.date =
        date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd 00:00:00")) : ZeroArchiveDate;
    return {r, date.isValid()};
}

const Forum ConfiguredForums[] = {Forum::Bekt, Forum::Plimek, Forum::Zavlin, Forum::LunBekt};

QByteArray CharsetOf(Forum forum) {
    return IsKoiForum(forum) ? "text/html; charset=koi8-r" : "text/html; charset=windows-1251";
}

// Adds to the fixture what the forums of forum.ini need: their addresses, the second request for
// lun_bekt's author page, and one function that picks the parser. The simulator and the direct
// manager are the inherited ones.
class ConfiguredForumTest : public ForumSimTest {
protected:
    Fetched fetchMessage(Forum forum, qint32 n, FetchOptions o = {}) {
        return Fetch(direct_, sim_->messageUrl(forum, n), o);
    }
    // The author page the import step asks for.
    Fetched fetchAuthor(const QString& author) {
        // The configured addresses carry no scheme, so it is added here. The name goes into the
        // path as percent-encoded KOI8-R.
        return Fetch(direct_, QStringLiteral("http://") + sim_->authorPageUrl() +
                                  quellary::UrlEncodeKoi(author) +
                                  ForumSimulator::authorPageUrlSuffix());
    }
    Fields cut(Forum forum, const QString& page) {
        switch (forum) {
        case Forum::Bekt:
            // Has to be the same year that StoredRecord takes by default, or the two sides would
            // choose different years for the same day name.
            return CutBekt(page, QDate::currentDate().year());
        case Forum::Plimek:
        case Forum::Zavlin:
            return CutPlimek(page, forum == Forum::Zavlin);
        default:
            break;
        }
        // The first run serves only to get the name. For a message without one the request goes
        // out with an empty name, finds no page and gives no address.
        const Fields named = CutLun(page, {});
        return CutLun(page, FromCp1251(fetchAuthor(named.author).body));
    }
};

TEST_F(ConfiguredForumTest, PagesCutApartByTheParsersGiveTheExpectedRecords) {
    // The oddities that all four forums have. NoMail is added per forum because lun_bekt's message
    // page shows no address in the first place.
    constexpr quint32 shared =
        NoAuthor | NoDate | UnreadableDate | EntitySubject | EmptyText | EntityText;
    const std::map<Forum, quint32> oddities = {{Forum::Bekt, shared | NoMail | NbspSubject},
                                               {Forum::Plimek, shared | NoMail | Smiley},
                                               {Forum::Zavlin, shared | NoMail | Smiley},
                                               {Forum::LunBekt, shared}};
    for (const auto& [forum, wanted] : oddities) {
        SCOPED_TRACE(ForumKey(forum).toStdString());
        // Smiley is the highest bit, so every oddity is checked here, including those that these
        // forums must not show.
        const QList<qint32> numbers = sampleNumbers(forum, Smiley, wanted);

        int replies = 0, failing = 0, icons = 0;
        for (const qint32 n : numbers) {
            const ExpectedMessage e = sim_->expected(forum, n);
            const Fetched f = fetchMessage(forum, n);
            ASSERT_FALSE(f.timedOut) << n;
            // Read as Windows-1251 for the KOI8-R forums too, since that is the form their parsers
            // expect and re-map.
            const QString page = FromCp1251(f.body);
            if (!e.exists) {
                EXPECT_EQ(ConfiguredCheck(forum, page), 2) << n;
                // bekt answers 200 with its bare template; all the other missing pages of these
                // forums are true 404s.
                const bool template_ = forum == Forum::Bekt && e.missing == Missing::NotAvailable;
                EXPECT_EQ(f.status, template_ ? 200 : 404) << n;
                continue;
            }
            EXPECT_EQ(f.status, 200) << n;
            EXPECT_EQ(f.contentType, CharsetOf(forum)) << n;
            EXPECT_EQ(ConfiguredCheck(forum, page), 1) << n;
            const auto [record, succeeds] = Assemble(cut(forum, page), n);
            ExpectSameRecord(record, e.record, n);
            EXPECT_EQ(succeeds, e.importSucceeds) << n;
            // Checks the expectation itself: among all the oddities, just the two that spoil the
            // date make the import fail.
            EXPECT_EQ(e.importSucceeds, !(e.oddities & (NoDate | UnreadableDate))) << n;
            replies += e.record.replyTo != 0;
            failing += !e.importSucceeds;
            icons += !e.posting.icon.isEmpty();
        }
        // These counts guard the sample: without replies, failing dates and, on lun_bekt, icons,
        // the branches for them would pass untested.
        EXPECT_GT(replies, 0);
        EXPECT_GT(failing, 0);
        EXPECT_EQ(icons > 0, forum == Forum::LunBekt);
    }
}

// What the importers make of the odd cases, as the records say it.
TEST_F(ConfiguredForumTest, ExpectedRecordsShowWhereTheImportersChangeTheText) {
    // Searches without an upper limit, so it may be used only for oddities that the forum is known
    // to have.
    const auto first = [&](Forum forum, quint32 oddity) {
        for (qint32 n = 1;; ++n) {
            const ExpectedMessage e = sim_->expected(forum, n);
            if (e.exists && (e.oddities & oddity))
                return e;
        }
    };
    for (const Forum forum : ConfiguredForums) {
        SCOPED_TRACE(ForumKey(forum).toStdString());
        for (const quint32 bit : {NoDate, UnreadableDate}) {
            const ExpectedMessage e = first(forum, bit);
            EXPECT_FALSE(e.importSucceeds);
            EXPECT_EQ(e.record.date, ZeroArchiveDate);
        }
        EXPECT_EQ(first(forum, EmptyText).record.text, QStringLiteral(" "));
        const ExpectedMessage anonymous = first(forum, NoAuthor);
        // The empty name is stored as "" and is not null, in contrast to Vantoria; comparing the
        // value cannot show this, so the next line asks for it.
        EXPECT_EQ(anonymous.record.author, QStringLiteral(""));
        EXPECT_FALSE(anonymous.record.author.isNull());
        EXPECT_TRUE(anonymous.record.picture.isNull());
        const ExpectedMessage s = first(forum, EntitySubject);
        EXPECT_EQ(s.record.subject, s.posting.subject);
    }
    // The expected subject is the posted one with its first space taken out, since that space was
    // written as "&nbsp;" and the importer drops it.
    const ExpectedMessage nbsp = first(Forum::Bekt, NbspSubject);
    EXPECT_EQ(
        nbsp.record.subject,
        QString(nbsp.posting.subject).remove(nbsp.posting.subject.indexOf(QLatin1Char(' ')), 1));
    EXPECT_TRUE(first(Forum::Plimek, Smiley).record.text.contains(QStringLiteral(" :-)")));
    EXPECT_FALSE(first(Forum::Zavlin, Smiley).record.text.contains(QStringLiteral(":-)")));
    // lun_bekt's address comes from the author page: the same for every message of one
    // author, none for a message without a name.
    EXPECT_TRUE(first(Forum::LunBekt, NoAuthor).record.authorMail.isEmpty());
}

// bekt's page has no year: the latest year up to this one whose day fits the day name,
// a day past the month's end rolling over into the next.
TEST(ForumSimBektYear, TheDayNameChoosesTheYear) {
    struct Case {
        int month, day, weekday, currentYear;
        QDate want;
    };
    // In the second row of dates 29 February falls on 1 March 2005, a Tuesday, so the search goes
    // back to 2004, where the 29th is a Sunday. In the row for 2025 the rolled date itself fits,
    // and the search stops in the first year.
    const Case cases[] = {
        {3, 11, 1, 2002, QDate(2001, 3, 11)}, // 11 March 2002 is a Monday
        {3, 11, 2, 2002, QDate(2002, 3, 11)},   {2, 29, 1, 2005, QDate(2004, 2, 29)},
        {2, 29, 7, 2025, QDate(2025, 3, 1)}, // no 29 February in 2025: 1 March, a Saturday
        {12, 31, 4, 2003, QDate(2003, 12, 31)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BektYearDate(c.month, c.day, c.weekday, c.currentYear), c.want)
            << c.month << '/' << c.day << ' ' << c.weekday;
}

TEST_F(ConfiguredForumTest, KoiForumsSendKoi8rBytes) {
    // The first message of each forum with a Cyrillic name, a Cyrillic subject and text.
    const auto cyrillic = [](const QString& s) {
        // The range covers the 64 letters from "А" to "я"; "ё" and "Ё" lie outside it. One letter
        // in the range is enough.
        return std::any_of(s.begin(), s.end(),
                           [](QChar c) { return c.unicode() >= 0x410 && c.unicode() <= 0x44f; });
    };
    for (const Forum forum : ConfiguredForums) {
        SCOPED_TRACE(ForumKey(forum).toStdString());
        qint32 n = 1;
        // The name and the subject must both be Cyrillic, or the KOI8-R and the Windows-1251 bytes
        // looked for below would be the same.
        for (;; ++n) {
            const ExpectedMessage e = sim_->expected(forum, n);
            if (e.exists && cyrillic(e.posting.author) && cyrillic(e.posting.subject))
                break;
        }
        const ExpectedMessage e = sim_->expected(forum, n);
        const Fetched f = fetchMessage(forum, n);
        ASSERT_EQ(f.status, 200);
        EXPECT_EQ(f.contentType, CharsetOf(forum));
        // KOI8-R letters are the Windows-1251 bytes of the letters WinToKoi gives.
        const QByteArray koi = ToCp1251(quellary::WinToKoi(e.posting.author));
        const QByteArray win = ToCp1251(e.posting.author);
        // The name must appear in the forum's own encoding and not in the other, so a page with
        // mixed encodings fails.
        EXPECT_EQ(f.body.contains(koi), IsKoiForum(forum));
        EXPECT_EQ(f.body.contains(win), !IsKoiForum(forum));
        if (IsKoiForum(forum)) {
            // Letters only: no byte of the range where the two code pages keep their
            // other characters (ё, «, », dashes, pseudo-graphics).
            EXPECT_FALSE(std::any_of(f.body.begin(), f.body.end(),
                                     [](char b) { return uchar(b) >= 0x80 && uchar(b) < 0xC0; }));
            // Two ways of reading the same bytes must agree: decoding them as KOI8-R, and the
            // importers' way of decoding as Windows-1251 and re-mapping.
            EXPECT_EQ(FromKoi8r(f.body), quellary::KoiToWin(FromCp1251(f.body)));
        }
        EXPECT_TRUE(f.body.contains("\r\n"));
        // With the proper pairs taken out no lone LF may remain. The copy is needed because
        // replace changes the array it is called on.
        EXPECT_FALSE(QByteArray(f.body).replace("\r\n", "").contains('\n'));
    }
}

TEST_F(ConfiguredForumTest, AuthorPagesAreFoundByTheKoiEncodedName) {
    // Message numbers, with 0 for "not found yet". Three kinds are wanted: a Cyrillic name with an
    // address, one without, and a name without Cyrillic letters, whose encoding is plain ASCII.
    qint32 withMail = 0, withoutMail = 0, latin = 0;
    for (qint32 n = 1; !withMail || !withoutMail || !latin; ++n) {
        const ExpectedMessage e = sim_->expected(Forum::LunBekt, n);
        if (!e.exists || e.posting.author.isEmpty())
            continue;
        const bool cyrillic =
            e.posting.author.contains(QRegularExpression(QStringLiteral("[А-я]")));
        if (!cyrillic && !latin)
            latin = n;
        else if (cyrillic && !e.posting.mail.isEmpty() && !withMail)
            withMail = n;
        else if (cyrillic && e.posting.mail.isEmpty() && !withoutMail)
            withoutMail = n;
    }
    for (const qint32 n : {withMail, withoutMail, latin}) {
        const ExpectedMessage e = sim_->expected(Forum::LunBekt, n);
        SCOPED_TRACE(e.posting.author.toStdString());
        const Fetched f = fetchAuthor(e.posting.author);
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.contentType, "text/html; charset=koi8-r");
        const QString page = FromCp1251(f.body);
        EXPECT_EQ(page.contains(QStringLiteral("mailto:")), !e.posting.mail.isEmpty());
        // With an empty message page CutLun fills just the address, which is the part under test.
        EXPECT_EQ(CutLun({}, page).mail, e.record.authorMail);
        EXPECT_TRUE(quellary::KoiToWin(page).contains(e.posting.author));
    }
    // The simulator counts the author pages asked for; expected() takes the address from the
    // generator and adds nothing to the count.
    EXPECT_EQ(sim_->authorPageRequests(), 3);

    // The name in another encoding, an unknown name and no name at all find no page.
    const QString author = sim_->expected(Forum::LunBekt, withMail).posting.author;
    const QString base = QStringLiteral("http://") + sim_->authorPageUrl();
    // In order: the right name encoded as UTF-8, a name nobody has, no name, and the right name
    // with the wrong extension.
    for (const QString& url :
         {base + QString::fromLatin1(author.toUtf8().toPercentEncoding()) + QStringLiteral(".html"),
          base + quellary::UrlEncodeKoi(QStringLiteral("Никтотакой")) + QStringLiteral(".html"),
          base + QStringLiteral(".html"),
          base + quellary::UrlEncodeKoi(author) + QStringLiteral(".htm")}) {
        SCOPED_TRACE(url.toStdString());
        const Fetched f = Fetch(direct_, url);
        EXPECT_EQ(f.status, 404);
        EXPECT_FALSE(f.body.contains("mailto:"));
    }

    // Author pages have a fault setting of their own, used up here by the first of the two
    // fetches.
    sim_->setAuthorPageFault(Fault::Empty, 1);
    EXPECT_TRUE(fetchAuthor(author).body.isEmpty());
    EXPECT_TRUE(fetchAuthor(author).body.contains("mailto:"));
}

TEST_F(ConfiguredForumTest, AddressesFollowTheLayoutOfForumIni) {
    const QString port = QString::number(sim_.port());
    EXPECT_EQ(sim_->configuredUrl(Forum::Bekt),
              QStringLiteral("127.0.0.1:") + port + QStringLiteral("/bekt/msg/"));
    EXPECT_EQ(ForumSimulator::configuredUrlSuffix(Forum::Plimek), QStringLiteral(".shtml"));
    EXPECT_EQ(sim_->authorPageUrl(),
              QStringLiteral("127.0.0.1:") + port + QStringLiteral("/lun_bekt/author/"));
    sim_->setNewest(Forum::Zavlin, 77);
    // The seed may have left 12 without a message on some forum; setting it makes the statuses in
    // the table depend on the address alone.
    for (const Forum forum : ConfiguredForums)
        sim_->setMissing(forum, 12, Missing::No);

    struct Case {
        const char* path;
        int status;
    };
    // Each forum accepts its own extension only, and the number must be plain: a leading zero or 0
    // itself finds nothing. 77 and 78 lie on both sides of the newest number set above.
    const Case cases[] = {
        {"/bekt/msg/12.html", 200},    {"/plimek/msg/12.shtml", 200},
        {"/zavlin/msg/77.shtml", 200}, {"/lun_bekt/msg/12.html", 200},
        {"/zavlin/msg/78.shtml", 404}, {"/bekt/msg/12.shtml", 404},
        {"/plimek/msg/12.html", 404},  {"/bekt/msg/012.html", 404},
        {"/lun_bekt/msg/12", 404},     {"/bekt/msg/0.html", 404},
        {"/bekt/author/x.html", 404},  {"/bekt/", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both names of the local machine must work, as either may stand in forum.ini.
        for (const char* host : {"127.0.0.1", "localhost"}) {
            const Fetched f =
                Fetch(direct_, QStringLiteral("http://%1:%2%3")
                                   .arg(QLatin1String(host), port, QLatin1String(c.path)));
            EXPECT_EQ(f.status, c.status);
        }
    }
    // Each forum counts its own numbers.
    EXPECT_EQ(sim_->requests(Forum::Bekt, 12), 2);
    // Two, one for each host name. The addresses with a wrong extension or a leading zero are not
    // counted as requests for message 12.
    EXPECT_EQ(sim_->requests(Forum::LunBekt, 12), 2);
    EXPECT_EQ(sim_->requests(Forum::Vtr, 12), 0);
}

// The error pages that the configured forums' page check knows, and bekt's template.
TEST_F(ConfiguredForumTest, ErrorPagesAreJudgedAsThePageCheckSays) {
    struct Case {
        Fault fault;
        int status;
        int judged; // 0 no connection, 1 a message, 2 not found
        const char* marker;
    };
    // The status and the judgement are independent: the "Cannot find server" page comes with 200
    // and is still judged missing, and the proxy's report comes with 502 and counts as no
    // connection.
    const Case cases[] = {
        {Fault::Empty, 200, 0, ""},
        {Fault::ProxyReport, 502, 0, "Proxy Server Report: Default"},
        {Fault::NotFound404, 404, 2, "404 Not Found</TITLE>"},
        {Fault::NotFoundCode, 404, 2, "Not Found (404)"},
        {Fault::CannotFindServer, 200, 2, "Cannot find server</TITLE>"},
        {Fault::ServerNotFound, 502, 2, "Сервер не найден"},
        {Fault::NoMarkers, 200, 1, ""},
    };
    for (const Forum forum : ConfiguredForums) {
        for (const Case& c : cases) {
            SCOPED_TRACE(ForumKey(forum).toStdString() + ' ' + std::to_string(int(c.fault)));
            sim_->setFault(forum, 20, c.fault, 1);
            const Fetched f = fetchMessage(forum, 20);
            const QString page = FromCp1251(f.body);
            EXPECT_EQ(f.status, c.status);
            EXPECT_TRUE(page.contains(Utf(c.marker), Qt::CaseInsensitive));
            EXPECT_EQ(ConfiguredCheck(forum, page), c.judged);
            if (c.fault == Fault::NoMarkers) {
                // Judged a message, it gives no field and a date that does not read.
                const Fields cutOut = cut(forum, page);
                EXPECT_TRUE(cutOut.subject.isEmpty() && cutOut.author.isEmpty());
                EXPECT_FALSE(Assemble(cutOut, 20).second);
            }
            // Each fault was armed for one request, so the page is a message again before the next
            // case starts.
            EXPECT_EQ(ConfiguredCheck(forum, FromCp1251(fetchMessage(forum, 20).body)), 1);
        }
    }

    // A number without a message: bekt's template in KOI8-R, a 404 page elsewhere.
    for (const Forum forum : ConfiguredForums) {
        SCOPED_TRACE(ForumKey(forum).toStdString());
        // Two ways to the same page: 21 has no message as far as the simulator is concerned, while
        // 22 has one that is hidden for a single request.
        sim_->setMissing(forum, 21, Missing::NotAvailable);
        sim_->setFault(forum, 22, Fault::NotAvailable, 1);
        for (const qint32 n : {21, 22}) {
            const Fetched f = fetchMessage(forum, n);
            const QString page = FromCp1251(f.body);
            EXPECT_EQ(ConfiguredCheck(forum, page), 2);
            EXPECT_EQ(page.contains(QStringLiteral("*previousname* on *previousdate*:")),
                      forum == Forum::Bekt);
            EXPECT_EQ(f.status, forum == Forum::Bekt ? 200 : 404);
        }
        // setMissing changes what expected() reports; a fault changes the answer but not the
        // message behind it.
        EXPECT_FALSE(sim_->expected(forum, 21).exists);
        EXPECT_TRUE(sim_->expected(forum, 22).exists);
    }
    // The template is bekt's own: elsewhere it is no sign of a missing message.
    EXPECT_EQ(ConfiguredCheck(Forum::Plimek, FromCp1251(BektTemplatePage())), 1);
}

TEST(ForumSimConfiguredFaults, TransportFaultsServeTheConfiguredForumsToo) {
    Options options;
    // A small size instead of the default 100 MB, as the body is fetched once for each of the four
    // forums.
    options.hugeBytes = 300 * 1024;
    ForumSimulatorThread sim(options);
    ASSERT_TRUE(sim.start());
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    for (const Forum forum : ConfiguredForums) {
        SCOPED_TRACE(ForumKey(forum).toStdString());
        const QString url = sim->messageUrl(forum, 31);
        sim->setFault(forum, 31, Fault::DropMidBody, 1);
        const Fetched dropped = Fetch(manager, url);
        const Fetched whole = Fetch(manager, url);
        EXPECT_NE(dropped.error, QNetworkReply::NoError);
        // `whole` also serves as the reference for the last check, which shows that after three
        // faults the page is unchanged.
        EXPECT_EQ(dropped.body, whole.body.left(whole.body.size() / 2));

        sim->setFault(forum, 31, Fault::Huge, 1);
        const Fetched huge = Fetch(manager, url, {.keepBody = false});
        EXPECT_EQ(huge.error, QNetworkReply::NoError);
        EXPECT_EQ(huge.bytes, 300 * 1024);

        sim->setFault(forum, 31, Fault::Stall, 1);
        // The timeout ends this fetch; the fault was for one request, so the following fetch is
        // answered.
        EXPECT_TRUE(Fetch(manager, url, {.timeoutMs = 300}).timedOut);
        EXPECT_EQ(Fetch(manager, url).body, whole.body);
    }
}

TEST(ForumSimProgram, ServesTheConfiguredForumsFromTheCommandLine) {
    QProcess program;
    program.start(QStringLiteral(FORUMSIM_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--newest"),
                   QStringLiteral("bekt:50"), QStringLiteral("--newest"),
                   QStringLiteral("lun_bekt:60"), QStringLiteral("--fault"),
                   QStringLiteral("plimek:5:proxyreport"), QStringLiteral("--fault"),
                   QStringLiteral("lun_bekt:author:servernotfound:1"), QStringLiteral("--missing"),
                   QStringLiteral("bekt:7=na")});
    ASSERT_TRUE(program.waitForStarted(5000));
    QByteArray err;
    // The addresses go to standard error, and URLSFX1 stands in the last of them. The pieces are
    // collected because one read may bring only part of the output, and WaitUntil runs the event
    // loop in which the process delivers it.
    ASSERT_TRUE(WaitUntil([&] {
        err += program.readAllStandardError();
        return err.contains("URLSFX1=");
    }));
    // The "listening on" line comes on standard output and is read apart from the addresses.
    const QString line = QString::fromLatin1(program.readLine()).trimmed();
    const int port = line.section(QLatin1Char(':'), -1).toInt();
    ASSERT_GT(port, 0) << line.toStdString();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    // Lines as they can be copied into forum.ini. The two forums given a newest number on the
    // command line are checked with it, the others by their address alone.
    for (const QByteArray& shown :
         {"bekt: URL=" + host + "/bekt/msg/ URLSFX=.html (newest 50, KOI8-R)",
          "plimek: URL=" + host + "/plimek/msg/ URLSFX=.shtml",
          "zavlin: URL=" + host + "/zavlin/msg/ URLSFX=.shtml",
          "lun_bekt: URL=" + host + "/lun_bekt/msg/ URLSFX=.html (newest 60, KOI8-R)",
          "lun_bekt: URL1=" + host + "/lun_bekt/author/ URLSFX1=.html"})
        EXPECT_TRUE(err.contains(shown)) << shown.constData() << '\n' << err.constData();

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const QString base = QStringLiteral("http://") + QString::fromLatin1(host);
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/bekt/msg/50.html")).status, 200);
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/bekt/msg/51.html")).status, 404);
    EXPECT_TRUE(Fetch(manager, base + QStringLiteral("/bekt/msg/7.html"))
                    .body.contains("*previousname* on *previousdate*:"));
    EXPECT_TRUE(Fetch(manager, base + QStringLiteral("/plimek/msg/5.shtml"))
                    .body.contains("Proxy Server Report: Default"));
    // The author fault was given with a count of 1: the first request gets the error page, the
    // second finds no author of that name.
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/lun_bekt/author/x.html")).status, 502);
    EXPECT_EQ(Fetch(manager, base + QStringLiteral("/lun_bekt/author/x.html")).status, 404);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
} // namespace quellary::forumsim
