#pragma once
// A local HTTP/1.1 server on 127.0.0.1 that serves the six forums from a seeded
// generator, for tests and the demo: Vantoria message pages and "/data.txt", the
// analysts' forum's front page and message pages, the message pages of the four
// forums described in forum.ini and lun_bekt's author pages, their "no such
// message" pages, and faults on request. It also answers as an HTTP proxy would: a request
// line with an absolute address is served as the named host would serve it, so a
// client whose HTTP proxy is the simulator reaches the analysts' forum by its name.
//
// URL layout (host names compared without regard to case, ports ignored):
//   Vantoria, on 127.0.0.1, localhost and Options::vtrHosts:
//     <base>/messages/N.html   message N (N in plain decimal, as the program writes it)
//     <base>/data.txt          the newest number, "26000\r\n"
//   analysts' forum, on any host "<domain>.<Options::kmbBaseDomain>":
//     /                                         front page, links to the recent messages
//     /default.asp?action=view&id=N&returnpage=0 message N
//   the forum.ini forums, on the Vantoria hosts (forum.ini's "URL" is the address up
//   to the number, "URLSFX" the suffix; configuredUrl() and configuredUrlSuffix()):
//     /bekt/msg/N.html          KOI8-R
//     /plimek/msg/N.shtml       Windows-1251
//     /zavlin/msg/N.shtml       Windows-1251
//     /lun_bekt/msg/N.html      KOI8-R
//     /lun_bekt/author/A.html   KOI8-R, the author page; A is the name with its
//                               Cyrillic letters written "%XX" with their KOI8-R codes,
//                               everything else as it is ("URL1" and "URLSFX1":
//                               authorPageUrl() and authorPageUrlSuffix())
//     any other suffix, or a number with leading zeros: 404.
//   any other host: 502 Bad Gateway.
//
// Thread safety: listen() and close() run in the thread the simulator lives in;
// every other member may be called from any thread.

#include "forumsim/forumpages.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

class QTcpServer;

namespace quellary::forumsim {

class HttpConnection;

inline const QString DefaultVtrBasePath = QStringLiteral("/forum-2");
inline const QString DefaultVtrHost = QStringLiteral("vantoria-forum.invalid");
inline const QString DefaultKmbBaseDomain = QStringLiteral("kmb-forums.invalid");
inline const QString DefaultKmbDomain = QStringLiteral("an");

enum class Fault {
    None,
    Empty,        // 200 with an empty body
    Stall,        // the request is read and never answered; the connection stays open
    DropMidBody,  // the headers promise the whole page, half of it comes, then the close
    Huge,         // a 200 page of Options::hugeBytes, streamed; stops when the client goes
    NotFound404,  // the 404 page
    NotAvailable, // Vantoria: "WebBoard: Not available"; analysts' forum: "[30/12/1899 ]"
    NoMarkers,    // a 200 page without a title or any field marker
    BadGateway,   // a proxy's 502 page
    // Error pages that the configured forums' page check knows:
    ProxyReport,      // 502, "Proxy Server Report: Default"
    NotFoundCode,     // 404, "Not Found (404)"
    CannotFindServer, // 200, "Cannot find server</TITLE>"
    ServerNotFound,   // 502, "Сервер не найден" (Windows-1251)
    // Error statuses whose body is the message's own page (built as if the number
    // held a message), so that only the status tells the page is no answer:
    ServiceUnavailable, // 503 Service Unavailable
    TooManyRequests,    // 429 Too Many Requests, "Retry-After: 120"
    InternalError,      // 500 Internal Server Error
    Gone,               // 410 Gone
    // Redirects to the address of another message of the same forum on this
    // server: the newest one (the one before it when the newest is asked for).
    MovedPermanently, // 301, an absolute Location ("http://<Host>/...")
    Found,            // 302, a Location of the path alone ("/...")
    // A 302 to the same path and query on another host: redirectHost(), by default
    // "moved-forum.invalid", which resolves nowhere.
    FoundElsewhere,
    NotModified, // 304 without a Location or a body
    // What the number would get otherwise, in other code-page dress:
    Utf8Header, // in UTF-8, "charset=utf-8" in the Content-Type, the page's <meta>
                // charset removed
    Utf8Meta,   // in UTF-8, a Content-Type without charset, <meta charset="utf-8">
                // in the page instead of its own
    Undeclared, // in the forum's own code page (bekt, lun_bekt: KOI8-R), no charset
                // in the Content-Type or the page
};

// "empty", "stall", "drop", "huge", "404", "notavailable", "nomarkers", "502",
// "proxyreport", "404code", "cannotfind", "servernotfound", "503", "429", "500",
// "410", "301", "302", "elsewhere", "304", "utf8header", "utf8meta", "undeclared";
// None for any other text.
Fault FaultFromName(const QString& name);

struct Options {
    quint64 seed = 1;
    qint32 vtrNewest = 26000;
    qint32 kmbNewest = 12000;
    qint32 bektNewest = 3000;
    qint32 plimekNewest = 4000;
    qint32 zavlinNewest = 5000;
    qint32 lunNewest = 6000;
    QString vtrBasePath = DefaultVtrBasePath;
    QStringList vtrHosts = {DefaultVtrHost};
    QString kmbBaseDomain = DefaultKmbBaseDomain;
    // The share of numbers below the newest that have no message (the newest always has one).
    double missingShare = 0.02;
    // The front page writes its newest link in capitals and the next with spaces
    // around the number.
    bool oddFrontPage = false;
    int frontPageLinks = 40;
    // Message n is posted at firstPosted + n * minutesPerMessage minutes plus less than
    // minutesPerMessage, read as a wall-clock time (no time zone, no clock changes).
    QDateTime firstPosted = QDateTime(QDate(2001, 3, 1), QTime(0, 0), Qt::UTC);
    int minutesPerMessage = 23;
    // Numbers from recentFrom of a forum (indexed by Forum; 0: none) on are dated
    // in the ForumGenerator::RecentDays days before recentEnd instead, the
    // forum's newest number as given here at recentEnd (see RecentDating), so
    // that a download finds them new. An invalid recentEnd is the local time the
    // simulator is made at.
    std::array<qint32, ForumCount> recentFrom{};
    QDateTime recentEnd;
    qint64 hugeBytes = 100LL * 1024 * 1024;
    // Bytes of an HTML comment at the end of every message page: big pages
    // that are still messages.
    qint64 messagePadding = 0;
};

// The newest number of a forum in `o`.
qint32& NewestOption(Options& o, Forum forum);
inline qint32 NewestOption(const Options& o, Forum forum) {
    return NewestOption(const_cast<Options&>(o), forum);
}

// What a page is made from and what the forum's importer should make of it.
struct ExpectedMessage {
    bool exists = false;
    Missing missing = Missing::NotFound404; // when it does not exist
    // The record the importer stores; a null field is one it leaves unset. How the
    // importers' rules change what the author wrote:
    //  - Vantoria: the subject has its entities decoded and is cut to 255 characters
    //    ("(...пусто...)" when empty); the text keeps "&amp;", "&lt;" and "&gt;" as
    //    written on the page (only "&quot;" is turned back); lines end in CR LF and
    //    paragraphs are separated by an empty line; an empty text is CR LF; author 70
    //    and e-mail 50 characters at most; the date is the day at 00:00:00, or the
    //    zero date when the page has none or one without a year; no picture.
    //  - analysts' forum: "&amp;" and "&quot;" are turned back in the whole page, so
    //    subject and text keep "&lt;" and "&gt;"; subject 60, author 50 and e-mail 49
    //    characters at most; the picture is always set (empty when there is none).
    //  - bekt, plimek, zavlin, lun_bekt: subject, author and text as written, entities
    //    decoded (bekt: a "&nbsp;" in the subject is dropped, not made a space); an
    //    author or e-mail the page lacks is an empty (not null) text; lines end in CR
    //    LF and paragraphs are separated by an empty line; an empty text is one space;
    //    the date is the day at 00:00:00 (bekt: of the latest year up to this one that
    //    fits the day name, see BektYearDate), the zero date when unreadable; no
    //    picture; lun_bekt's e-mail is the one on the author's page.
    MessageRecord record;
    // Analysts' forum: the stage that fails (15 for a page without a date or with a
    // two-word one), 0 when the import succeeds.
    int kmbFailingStage = 0;
    // Configured forums: whether the import reports success (false when the date is
    // missing or unreadable; the record is written all the same, with the zero date).
    bool importSucceeds = true;
    quint32 oddities = 0;
    Posting posting; // what the author wrote
};

class ForumSimulator : public QObject {
    Q_OBJECT
public:
    explicit ForumSimulator(Options options = {}, QObject* parent = nullptr);
    ~ForumSimulator() override;

    // Listens on 127.0.0.1 (port 0: a free one). False when the port is taken.
    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return port_.load(); }

    // "http://127.0.0.1:PORT/forum-2", and the Vantoria base address as the program
    // keeps it (without the scheme).
    QString vtrBaseUrl() const;
    QString vtrBaseAddress() const;
    // "<domain>.<base domain>".
    QString kmbHost(const QString& domain = DefaultKmbDomain) const;
    // The forum.ini values of a configured forum, without the scheme as the program
    // keeps them: "URL" ("127.0.0.1:PORT/bekt/msg/"), "URLSFX" (".html" or ".shtml"),
    // lun_bekt's "URL1" ("127.0.0.1:PORT/lun_bekt/author/") and "URLSFX1" (".html").
    QString configuredUrl(Forum forum) const;
    static QString configuredUrlSuffix(Forum forum);
    QString authorPageUrl() const;
    static QString authorPageUrlSuffix();
    // "http://" and the address of message n of a configured forum.
    QString messageUrl(Forum forum, qint32 n) const;

    qint32 newest(Forum forum) const;
    void setNewest(Forum forum, qint32 n);
    // Overrides what the seed decides for n; Missing::No makes n a message.
    void setMissing(Forum forum, qint32 n, Missing missing);
    // The next `times` requests for message n (all of them when times < 0) get the
    // fault; Fault::None clears it. The index page is "/data.txt" or the front page.
    void setFault(Forum forum, qint32 n, Fault fault, int times = -1);
    void setIndexFault(Forum forum, Fault fault, int times = -1);
    // The next `times` requests for any lun_bekt author page get the fault.
    void setAuthorPageFault(Fault fault, int times = -1);
    void clearFaults();
    // The "Retry-After" that 429 and 503 send from now on: seconds or an HTTP
    // date; empty: none. By default 429 sends "120" and 503 none.
    void setRetryAfter(const QByteArray& value);
    // Where Fault::FoundElsewhere sends the client: a host, with ":port" if wanted.
    void setRedirectHost(const QString& host);
    QString redirectHost() const;
    // The path (and query) of message n of a forum on this server.
    QString messagePath(Forum forum, qint32 n) const;

    ExpectedMessage expected(Forum forum, qint32 n) const;
    Missing missing(Forum forum, qint32 n) const;
    // The kind of missing page the seed gives n.
    Missing seededKind(Forum forum, qint32 n) const { return generator_.seededKind(forum, n); }

    // Requests served: for message n, for the index page, for anything; connections
    // accepted and still open.
    int requests(Forum forum, qint32 n) const;
    int indexRequests(Forum forum) const;
    // lun_bekt's author pages, all names together.
    int authorPageRequests() const;
    qint64 totalRequests() const;
    int connectionsAccepted() const;
    int openConnections() const { return open_.load(); }
    void resetCounters();

private:
    friend class HttpConnection;

    struct Response {
        enum class Kind { Page, Stall, Drop, Huge };
        Kind kind = Kind::Page;
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        qint64 hugeBytes = 0;
        QList<std::pair<QByteArray, QByteArray>> headers = {}; // further header lines
    };
    struct ForumState {
        qint32 newest = 0;
        QHash<qint32, Missing> missing;
        struct Armed {
            Fault fault = Fault::None;
            int times = -1;
        };
        QHash<qint32, Armed> faults;
        Armed indexFault;
        QHash<qint32, int> requests;
        int indexRequests = 0;
    };

    // What a page depends on besides the seed.
    struct View {
        qint32 newest = 0;
        QHash<qint32, Missing> missing;
    };

    // Called by the connections, in the simulator's thread. `authority` is the host
    // as the request named it, port included.
    Response answer(const QByteArray& host, const QByteArray& path, const QByteArray& query,
                    const QByteArray& authority = {});
    void connectionOpened(HttpConnection* c);
    void connectionClosed(HttpConnection* c);

    View view(Forum forum) const;
    Missing missingIn(const View& v, Forum forum, qint32 n) const;
    QList<Summary> repliesTo(const View& v, Forum forum, qint32 n) const;
    ForumState& state(Forum forum) { return states_[std::size_t(forum)]; }
    const ForumState& state(Forum forum) const { return states_[std::size_t(forum)]; }
    // Takes the fault armed for a request, counting it down.
    static Fault take(ForumState::Armed& armed);

    const Options options_;
    const ForumGenerator generator_;
    QSet<QByteArray> vtrHosts_;
    QByteArray kmbSuffix_;

    mutable QMutex mutex_;
    std::array<ForumState, ForumCount> states_;
    ForumState::Armed authorFault_;
    QByteArray redirectHost_ = "moved-forum.invalid";
    std::optional<QByteArray> retryAfter_;
    int authorRequests_ = 0;
    qint64 total_ = 0;
    int accepted_ = 0;

    QTcpServer* server_ = nullptr;
    QSet<HttpConnection*> connections_;
    std::atomic<quint16> port_{0};
    std::atomic<int> open_{0};
};

// Runs a simulator in a thread of its own, so that a test may block its own thread
// while pages are served:
//   ForumSimulatorThread sim;
//   ASSERT_TRUE(sim.start());
//   sim->setFault(Forum::Vtr, 5, Fault::Stall);
//   fetch(sim->vtrBaseUrl() + "/messages/5.html");
class ForumSimulatorThread {
public:
    explicit ForumSimulatorThread(Options options = {});
    ~ForumSimulatorThread();
    ForumSimulatorThread(const ForumSimulatorThread&) = delete;
    ForumSimulatorThread& operator=(const ForumSimulatorThread&) = delete;

    bool start(quint16 port = 0);
    void stop();
    quint16 port() const { return sim_->port(); }
    ForumSimulator& simulator() { return *sim_; }
    ForumSimulator* operator->() { return sim_.get(); }

private:
    QThread thread_;
    std::unique_ptr<ForumSimulator> sim_;
};

} // namespace quellary::forumsim
