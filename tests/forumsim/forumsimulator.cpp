/*
 * Answers HTTP requests as six message boards would, building each page from a seeded generator so
 * that tests know beforehand what a number should yield. answer() sorts a request by host and
 * path, then under the mutex counts it, draws a pending fault and copies the forum's state; the
 * normal response is built from that copy, and the fault then alters or replaces it. Tests steer
 * it through the setters and read counters and expected(), which share the same mutex-guarded
 * state. Sockets and the server belong to the thread the simulator lives in, which is why
 * ForumSimulatorThread runs listen() and close() over there and waits for them.
 */
#include "forumsim/forumsimulator.h"

#include "forumsim/httpconnection.h"
#include "text/codepage.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace quellary::forumsim {

namespace {

const QByteArray HtmlType = "text/html; charset=windows-1251";
// The text "koi8-r" in here is what PageText() and the Undeclared fault look for when they choose
// a code page. A KOI8-R page sent under another type would be decoded as windows-1251.
const QByteArray KoiType = "text/html; charset=koi8-r";
const QByteArray AuthorPath = "/lun_bekt/author/";

// The decimal text the program writes for n, and nothing else, names message n:
// "0123.html" is no more a page of the forum than "12a.html".
bool ReadPlainNumber(const QByteArray& text, qint32& n) {
    bool ok = false;
    // toInt() alone would accept "+12" or "0123"; writing the result back and comparing rejects
    // both. "-5" and "0" do survive the round trip and are turned down later by the range check in
    // missingIn(). On failure n has still been overwritten, so callers go by the return value.
    n = text.toInt(&ok);
    return ok && QByteArray::number(n) == text;
}

} // namespace

// Case and surrounding blanks don't matter, but the rest must match whole: " Drop " gives
// DropMidBody, while "404" and "404code" are different faults. An unknown name gives None, the
// same as no fault, so a misspelling raises no error.
Fault FaultFromName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("empty"))
        return Fault::Empty;
    if (n == QLatin1String("stall"))
        return Fault::Stall;
    if (n == QLatin1String("drop") || n == QLatin1String("dropmidbody"))
        return Fault::DropMidBody;
    if (n == QLatin1String("huge"))
        return Fault::Huge;
    if (n == QLatin1String("404") || n == QLatin1String("notfound"))
        return Fault::NotFound404;
    if (n == QLatin1String("notavailable"))
        return Fault::NotAvailable;
    if (n == QLatin1String("nomarkers"))
        return Fault::NoMarkers;
    if (n == QLatin1String("502") || n == QLatin1String("badgateway"))
        return Fault::BadGateway;
    if (n == QLatin1String("proxyreport"))
        return Fault::ProxyReport;
    if (n == QLatin1String("404code"))
        return Fault::NotFoundCode;
    if (n == QLatin1String("cannotfind"))
        return Fault::CannotFindServer;
    if (n == QLatin1String("servernotfound"))
        return Fault::ServerNotFound;
    static const std::pair<const char*, Fault> more[] = {
        {"503", Fault::ServiceUnavailable},   {"429", Fault::TooManyRequests},
        {"500", Fault::InternalError},        {"410", Fault::Gone},
        {"301", Fault::MovedPermanently},     {"302", Fault::Found},
        {"elsewhere", Fault::FoundElsewhere}, {"304", Fault::NotModified},
        {"utf8header", Fault::Utf8Header},    {"utf8meta", Fault::Utf8Meta},
        {"undeclared", Fault::Undeclared},
    };
    for (const auto& [text, fault] : more) {
        if (n == QLatin1String(text))
            return fault;
    }
    return Fault::None;
}

// Returns a reference into the options, so a caller can assign through it. LunBekt leaves the
// switch by break and is served by the final return, which also gives every path a value.
qint32& NewestOption(Options& o, Forum forum) {
    switch (forum) {
    case Forum::Vtr:
        return o.vtrNewest;
    case Forum::Kmb:
        return o.kmbNewest;
    case Forum::Bekt:
        return o.bektNewest;
    case Forum::Plimek:
        return o.plimekNewest;
    case Forum::Zavlin:
        return o.zavlinNewest;
    case Forum::LunBekt:
        break;
    }
    return o.lunNewest;
}

namespace {

std::array<RecentDating, ForumCount> recentDating(const Options& o) {
    std::array<RecentDating, ForumCount> recent{};
    const QDateTime now = QDateTime::currentDateTime();
    // Without a set end, the local clock's date and time are relabelled as UTC, not converted:
    // 14:30 local becomes 14:30 UTC whatever the zone.
    const QDateTime end =
        o.recentEnd.isValid() ? o.recentEnd : QDateTime(now.date(), now.time(), Qt::UTC);
    // Only forums with a positive recentFrom get an entry; the others keep the default one. The
    // newest number is read from the options once, at construction, so a later setNewest() does
    // not shift this dating.
    for (int i = 0; i < ForumCount; ++i)
        if (o.recentFrom[std::size_t(i)] > 0)
            recent[std::size_t(i)] = {o.recentFrom[std::size_t(i)], NewestOption(o, Forum(i)), end};
    return recent;
}

} // namespace

// The later initialisers read options_ because the parameter has been moved from by then. This
// relies on options_ being declared ahead of generator_ and kmbSuffix_ in the class, as members
// are initialised in declaration order.
ForumSimulator::ForumSimulator(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      generator_(options_.seed, options_.firstPosted, options_.minutesPerMessage,
                 recentDating(options_)),
      kmbSuffix_('.' + options_.kmbBaseDomain.toLower().toUtf8()) {
    // answer() looks the host up in this set as it stands, so the names are stored in lower case
    // and a host must arrive in lower case and without a port to match.
    vtrHosts_ = {"127.0.0.1", "localhost", ""};
    for (const QString& h : options_.vtrHosts)
        vtrHosts_.insert(h.toLower().toUtf8());
    state(Forum::Vtr).newest = options_.vtrNewest;
    state(Forum::Kmb).newest = options_.kmbNewest;
    state(Forum::Bekt).newest = options_.bektNewest;
    state(Forum::Plimek).newest = options_.plimekNewest;
    state(Forum::Zavlin).newest = options_.zavlinNewest;
    state(Forum::LunBekt).newest = options_.lunNewest;
}

ForumSimulator::~ForumSimulator() {
    close();
}

// Can be called again on a listening simulator: close() first drops the old server and its
// connections. Port 0 lets the system choose, so the port is read back from the server afterwards.
// On failure server_ is null and port_ stays 0, which start() uses as its sign of not listening.
bool ForumSimulator::listen(quint16 port) {
    close();
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting sockets, so the queue is emptied
        // each time. The simulator is the parent of every HttpConnection, and close() finds them
        // through that.
        while (QTcpSocket* socket = server_->nextPendingConnection())
            connectionOpened(new HttpConnection(socket, this));
    });
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    port_ = server_->serverPort();
    return true;
}

void ForumSimulator::close() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    // Closing ones waiting for their deferred deletion go too, so that nothing of
    // this thread is left behind when the simulator changes threads.
    connections_.clear();
    // The set was emptied first so that a connectionClosed() coming out of abort() finds nothing
    // to remove and leaves open_ alone. findChildren() returns a separate list, so deleting
    // children inside the loop does not disturb the walk.
    for (HttpConnection* c : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) {
        c->abort();
        delete c;
    }
    open_ = 0;
    port_ = 0;
}

void ForumSimulator::connectionOpened(HttpConnection* c) {
    connections_.insert(c);
    ++open_;
    QMutexLocker lock(&mutex_);
    ++accepted_;
}

void ForumSimulator::connectionClosed(HttpConnection* c) {
    // remove() is true only the first time, so a connection reported closed twice lowers open_
    // once.
    if (connections_.remove(c))
        --open_;
}

QString ForumSimulator::vtrBaseAddress() const {
    return QStringLiteral("127.0.0.1:%1").arg(port()) + options_.vtrBasePath;
}

QString ForumSimulator::vtrBaseUrl() const {
    return QStringLiteral("http://") + vtrBaseAddress();
}

QString ForumSimulator::kmbHost(const QString& domain) const {
    return domain + QLatin1Char('.') + options_.kmbBaseDomain;
}

// Has no scheme and stops just before the number; number and configuredUrlSuffix() follow, as
// messageUrl() shows. The port is part of it, so it is only meaningful after listen() has
// succeeded.
QString ForumSimulator::configuredUrl(Forum forum) const {
    return QStringLiteral("127.0.0.1:%1/").arg(port()) + ForumKey(forum) + QStringLiteral("/msg/");
}

// answer() takes the suffix from here too when it parses a path, so the addresses handed out and
// the ones recognised stay in step.
QString ForumSimulator::configuredUrlSuffix(Forum forum) {
    return forum == Forum::Plimek || forum == Forum::Zavlin ? QStringLiteral(".shtml")
                                                            : QStringLiteral(".html");
}

QString ForumSimulator::authorPageUrl() const {
    return QStringLiteral("127.0.0.1:%1").arg(port()) + QString::fromLatin1(AuthorPath);
}

QString ForumSimulator::authorPageUrlSuffix() {
    return QStringLiteral(".html");
}

QString ForumSimulator::messageUrl(Forum forum, qint32 n) const {
    return QStringLiteral("http://") + configuredUrl(forum) + QString::number(n) +
           configuredUrlSuffix(forum);
}

qint32 ForumSimulator::newest(Forum forum) const {
    QMutexLocker lock(&mutex_);
    return state(forum).newest;
}

// Numbers above n answer as 404 from now on. A request already past its copy of the state finishes
// with the old value.
void ForumSimulator::setNewest(Forum forum, qint32 n) {
    QMutexLocker lock(&mutex_);
    state(forum).newest = n;
}

void ForumSimulator::setMissing(Forum forum, qint32 n, Missing missing) {
    QMutexLocker lock(&mutex_);
    state(forum).missing.insert(n, missing);
}

// A positive count lasts for that many requests, a negative one until it is replaced or cleared,
// and zero disarms like Fault::None. A second call for the same number replaces the first; counts
// do not add up.
void ForumSimulator::setFault(Forum forum, qint32 n, Fault fault, int times) {
    QMutexLocker lock(&mutex_);
    if (fault == Fault::None || times == 0)
        state(forum).faults.remove(n);
    else
        state(forum).faults.insert(n, {fault, times});
}

void ForumSimulator::setIndexFault(Forum forum, Fault fault, int times) {
    QMutexLocker lock(&mutex_);
    state(forum).indexFault = {times == 0 ? Fault::None : fault, times};
}

void ForumSimulator::setAuthorPageFault(Fault fault, int times) {
    QMutexLocker lock(&mutex_);
    authorFault_ = {times == 0 ? Fault::None : fault, times};
}

// Disarms faults only. Numbers marked by setMissing(), the newest numbers, the Retry-After value
// and the redirect host stay as they were set.
void ForumSimulator::clearFaults() {
    QMutexLocker lock(&mutex_);
    for (ForumState& s : states_) {
        s.faults.clear();
        s.indexFault = {};
    }
    authorFault_ = {};
}

// Once set, this value replaces the built-in choice for both 429 and 503; an empty value means
// that no Retry-After header is sent at all.
void ForumSimulator::setRetryAfter(const QByteArray& value) {
    QMutexLocker lock(&mutex_);
    retryAfter_ = value;
}

void ForumSimulator::setRedirectHost(const QString& host) {
    QMutexLocker lock(&mutex_);
    redirectHost_ = host.toUtf8();
}

QString ForumSimulator::redirectHost() const {
    QMutexLocker lock(&mutex_);
    return QString::fromUtf8(redirectHost_);
}

// Gives path and query without a host, in the form answer() parses back into Target::Message. The
// redirect faults use it to build their Location.
QString ForumSimulator::messagePath(Forum forum, qint32 n) const {
    switch (forum) {
    case Forum::Vtr:
        return options_.vtrBasePath + QStringLiteral("/messages/%1.html").arg(n);
    case Forum::Kmb:
        return QStringLiteral("/default.asp?action=view&id=%1&returnpage=0").arg(n);
    default:
        break;
    }
    return QLatin1Char('/') + ForumKey(forum) + QStringLiteral("/msg/") + QString::number(n) +
           configuredUrlSuffix(forum);
}

int ForumSimulator::requests(Forum forum, qint32 n) const {
    QMutexLocker lock(&mutex_);
    return state(forum).requests.value(n);
}

int ForumSimulator::indexRequests(Forum forum) const {
    QMutexLocker lock(&mutex_);
    return state(forum).indexRequests;
}

int ForumSimulator::authorPageRequests() const {
    QMutexLocker lock(&mutex_);
    return authorRequests_;
}

qint64 ForumSimulator::totalRequests() const {
    QMutexLocker lock(&mutex_);
    return total_;
}

int ForumSimulator::connectionsAccepted() const {
    QMutexLocker lock(&mutex_);
    return accepted_;
}

// The count of open connections is left alone, since it describes the present and is not a tally.
void ForumSimulator::resetCounters() {
    QMutexLocker lock(&mutex_);
    for (ForumState& s : states_) {
        s.requests.clear();
        s.indexRequests = 0;
    }
    authorRequests_ = 0;
    total_ = 0;
    accepted_ = 0;
}

// Hands out one use of an armed fault; the caller must hold the mutex. With times 2 the first call
// leaves 1, the second leaves 0 and disarms, and both return the fault; the third returns None. A
// negative count is not touched, so it does not run out.
Fault ForumSimulator::take(ForumState::Armed& armed) {
    const Fault fault = armed.fault;
    if (fault != Fault::None && armed.times > 0 && --armed.times == 0)
        armed.fault = Fault::None;
    return fault;
}

// Copies what a page depends on, so that the generator can work without the lock and one answer
// sees a single state even if a test calls setNewest() or setMissing() meanwhile.
ForumSimulator::View ForumSimulator::view(Forum forum) const {
    QMutexLocker lock(&mutex_);
    const ForumState& s = state(forum);
    return {s.newest, s.missing};
}

// The order decides. The range check comes first, so marking a number above newest has no effect
// until newest reaches it. An explicit mark then beats the seeded choice, including Missing::No,
// which brings a seeded gap back. The newest message exists unless explicitly marked.
Missing ForumSimulator::missingIn(const View& v, Forum forum, qint32 n) const {
    if (n < 1 || n > v.newest)
        return Missing::NotFound404;
    if (const auto it = v.missing.constFind(n); it != v.missing.constEnd())
        return *it;
    if (n == v.newest)
        return Missing::No;
    return generator_.seededMissing(forum, n, options_.missingShare);
}

Missing ForumSimulator::missing(Forum forum, qint32 n) const {
    return missingIn(view(forum), forum, n);
}

// Tells what the forum holds, leaving armed faults out of account. For a missing number only
// missing and exists are filled in, and importSucceeds is set only for the configured forums, so
// check exists first.
ExpectedMessage ForumSimulator::expected(Forum forum, qint32 n) const {
    ExpectedMessage e;
    e.missing = missing(forum, n);
    e.exists = e.missing == Missing::No;
    if (!e.exists)
        return e;
    e.posting = generator_.posting(forum, n);
    e.record = StoredRecord(e.posting);
    e.kmbFailingStage = KmbFailingStage(e.posting);
    if (IsConfiguredForum(forum))
        e.importSucceeds = ConfiguredImportSucceeds(e.posting);
    e.oddities = e.posting.oddities;
    return e;
}

QList<Summary> ForumSimulator::repliesTo(const View& v, Forum forum, qint32 n) const {
    QList<Summary> replies;
    // The generator only considers replies up to v.newest, and missing ones are dropped here, so a
    // page does not link to a message that this same view answers as absent.
    for (const qint32 c : generator_.repliesTo(forum, n, v.newest)) {
        if (missingIn(v, forum, c) == Missing::No)
            replies.append(generator_.summary(forum, c));
    }
    return replies;
}

namespace {

// A number without a message as the forum shows it: its status and page.
std::pair<int, QByteArray> NotAvailableAnswer(Forum forum, qint32 n, const QByteArray& path) {
    // Vtr, Kmb and Bekt report an absent message with status 200, so a client has to recognise it
    // from the page. The Content-Type is not part of the result: both callers must set KoiType for
    // Bekt themselves.
    switch (forum) {
    case Forum::Vtr:
        return {200, VtrNotAvailablePage()};
    case Forum::Kmb:
        return {200, KmbEmptyMessagePage(n)};
    case Forum::Bekt:
        return {200, BektTemplatePage()};
    case Forum::Plimek:
    case Forum::Zavlin:
    case Forum::LunBekt:
        break;
    }
    return {404, NotFoundCodePage(path)};
}

QByteArray MessagePage(Forum forum, const Posting& p, const QList<Summary>& replies) {
    switch (forum) {
    case Forum::Vtr:
        return VtrMessagePage(p, replies);
    case Forum::Kmb:
        return KmbMessagePage(p, replies);
    case Forum::Bekt:
        return BektMessagePage(p, replies);
    case Forum::Plimek:
        return PlimekMessagePage(p, replies);
    case Forum::Zavlin:
        return ZavlinMessagePage(p, replies);
    case Forum::LunBekt:
        return LunMessagePage(p, replies);
    }
    // Not reached for the six forums; it gives a value for anything outside the enum.
    return {};
}

// The page of a response as text, by the code page its Content-Type names.
QString PageText(const QByteArray& contentType, const QByteArray& body) {
    // Everything that does not name koi8-r counts as windows-1251, including the plain-text index,
    // which names no charset.
    return contentType.contains("koi8-r") ? FromKoi8r(body) : FromCp1251(body);
}

// The page without its <meta> charset declarations; `replacement` stands where the
// first was, or after <head> when there was none.
QString WithMetaCharset(const QString& page, const QString& replacement) {
    static const QRegularExpression meta(QStringLiteral("<meta[^>]*charset[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = page;
    const QRegularExpressionMatch first = meta.match(out);
    // The position is taken before the removal and stays valid after it, because nothing ahead of
    // the first match is cut. In "<head><meta charset=x><title>" the match starts at 6, and 6 is
    // still right after "<head>" once the tag is gone.
    qsizetype at = first.hasMatch() ? first.capturedStart() : -1;
    out.replace(meta, QString());
    if (at < 0) {
        const qsizetype head = out.indexOf(QLatin1String("<head>"), 0, Qt::CaseInsensitive);
        // 6 is the length of "<head>". A text with neither tag is returned without the
        // replacement.
        at = head < 0 ? -1 : head + 6;
    }
    if (at >= 0)
        out.insert(at, replacement);
    return out;
}

// The media type of a Content-Type, without its parameters.
QByteArray MediaType(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed();
}

// The forum.ini forum whose pages lie under the path, if any.
bool ConfiguredForumOf(const QByteArray& path, Forum& forum) {
    for (const Forum f : {Forum::Bekt, Forum::Plimek, Forum::Zavlin, Forum::LunBekt}) {
        // The slashes on both sides make the key match a whole path segment, so a key that begins
        // another key cannot be mistaken for it. When nothing matches, forum is untouched, and
        // answer() relies on that to keep its default of Vtr.
        if (path.startsWith('/' + ForumKey(f).toLatin1() + '/')) {
            forum = f;
            return true;
        }
    }
    return false;
}

} // namespace

ForumSimulator::Response ForumSimulator::answer(const QByteArray& host, const QByteArray& path,
                                                const QByteArray& query,
                                                const QByteArray& authority) {
    enum class Target { Index, Message, Author, Other };
    Forum forum = Forum::Vtr;
    Target target = Target::Other;
    qint32 n = 0;
    QString author;

    // The suffix begins with a dot and the host must be longer than it, so "x.base" belongs to Kmb
    // while "base" and ".base" do not.
    if (host.size() > kmbSuffix_.size() && host.endsWith(kmbSuffix_)) {
        forum = Forum::Kmb;
        if (path == "/" || path.isEmpty()) {
            target = Target::Index;
        } else if (path.toLower() == "/default.asp") {
            // ASP reads its parameters without regard to case or order.
            bool view = false, haveId = false;
            // The last of repeated parameters wins, and a bad one cancels a good one:
            // "action=view&id=12&id=x" ends with haveId false and is a 404. Unlike the path forms,
            // "id=007" is accepted and means 7.
            for (const QByteArray& pair : query.split('&')) {
                const qsizetype eq = pair.indexOf('=');
                const QByteArray key = pair.left(eq).toLower();
                const QByteArray value =
                    eq < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(eq + 1));
                if (key == "action")
                    view = value.toLower() == "view";
                else if (key == "id")
                    n = value.trimmed().toInt(&haveId);
            }
            if (view && haveId)
                target = Target::Message;
        }
    } else if (vtrHosts_.contains(host) && ConfiguredForumOf(path, forum)) {
        const QByteArray messages = '/' + ForumKey(forum).toLatin1() + "/msg/";
        const QByteArray suffix = configuredUrlSuffix(forum).toLatin1();
        // The prefix ends in a slash and the suffix begins with a dot, so the two cannot overlap
        // and the length between them is not negative. Nothing between them leaves an empty text,
        // which ReadPlainNumber() refuses.
        if (path.startsWith(messages) && path.endsWith(suffix) &&
            ReadPlainNumber(
                path.mid(messages.size(), path.size() - messages.size() - suffix.size()), n)) {
            target = Target::Message;
        } else if (forum == Forum::LunBekt && path.startsWith(AuthorPath) &&
                   path.endsWith(".html")) {
            target = Target::Author;
            // The name is percent-encoded KOI8-R, so the escapes must be undone before decoding:
            // "%C1" becomes the byte C1 and then the Cyrillic small a. The 5 is the length of
            // ".html".
            author = FromKoi8r(QByteArray::fromPercentEncoding(
                path.mid(AuthorPath.size(), path.size() - AuthorPath.size() - 5)));
        }
    } else if (vtrHosts_.contains(host)) {
        const QByteArray base = options_.vtrBasePath.toUtf8();
        const QByteArray messages = base + "/messages/";
        if (path == base + "/data.txt")
            target = Target::Index;
        else if (path.startsWith(messages) && path.endsWith(".html") &&
                 ReadPlainNumber(path.mid(messages.size(), path.size() - messages.size() - 5), n))
            target = Target::Message;
    } else {
        // A host that belongs to no forum adds to the total only; no forum's counters or faults
        // are touched.
        QMutexLocker lock(&mutex_);
        ++total_;
        return {Response::Kind::Page, 502, HtmlType, BadGatewayPage(host)};
    }

    Fault fault = Fault::None;
    View v;
    QByteArray redirectHost;
    std::optional<QByteArray> retryAfter;
    {
        // Counting, drawing the fault and copying the state happen under one lock, so a test that
        // changes several requests' settings cannot slip in between. The pages are built after it
        // is released. Target::Other adds to the total only and draws no fault.
        QMutexLocker lock(&mutex_);
        ++total_;
        ForumState& s = state(forum);
        if (target == Target::Index) {
            ++s.indexRequests;
            fault = take(s.indexFault);
        } else if (target == Target::Author) {
            ++authorRequests_;
            fault = take(authorFault_);
        } else if (target == Target::Message) {
            ++s.requests[n];
            if (auto it = s.faults.find(n); it != s.faults.end()) {
                fault = take(*it);
                // take() has just spent the last use, so the entry goes and the table holds only
                // faults still armed.
                if (it->fault == Fault::None)
                    s.faults.erase(it);
            }
        }
        v = {s.newest, s.missing};
        redirectHost = redirectHost_;
        retryAfter = retryAfter_;
    }

    Response r;
    r.contentType = HtmlType;
    switch (target) {
    case Target::Other:
        r.status = 404;
        r.body = NotFoundPage(path);
        break;
    case Target::Index:
        // Only Vtr and Kmb requests are sorted as Index, so the other branch is Kmb's front page.
        // Vtr's index is just the newest number: 500 gives "500" and a line end.
        if (forum == Forum::Vtr) {
            r.contentType = "text/plain";
            r.body = QByteArray::number(v.newest) + "\r\n";
        } else {
            QList<Summary> recent;
            // Missing numbers do not use up a place: with three links, newest 10 and 9 missing,
            // the page lists 10, 8 and 7. Reaching 1 ends the search with fewer links.
            for (qint32 m = v.newest; m >= 1 && recent.size() < options_.frontPageLinks; --m) {
                if (missingIn(v, forum, m) == Missing::No)
                    recent.append(generator_.summary(forum, m));
            }
            r.body = KmbFrontPage(recent, options_.oddFrontPage);
        }
        break;
    case Target::Author:
        if (QString mail; generator_.authorMail(author, mail)) {
            r.contentType = KoiType;
            r.body = LunAuthorPage(author, mail);
        } else {
            r.status = 404;
            r.body = NotFoundPage(path);
        }
        break;
    case Target::Message:
        switch (missingIn(v, forum, n)) {
        case Missing::NotFound404:
            r.status = 404;
            r.body = NotFoundPage(path);
            break;
        case Missing::NotAvailable:
            std::tie(r.status, r.body) = NotAvailableAnswer(forum, n, path);
            if (forum == Forum::Bekt)
                r.contentType = KoiType;
            break;
        case Missing::No: {
            const Posting p = generator_.posting(forum, n);
            r.body = MessagePage(forum, p, repliesTo(v, forum, n));
            // Blanks inside an HTML comment enlarge the response without altering what the page
            // shows.
            if (options_.messagePadding > 0)
                r.body += "<!--" + QByteArray(options_.messagePadding, ' ') + "-->";
            if (IsKoiForum(forum))
                r.contentType = KoiType;
            break;
        }
        }
        break;
    }

    // The fault comes last because some cases need the response just built: Stall and DropMidBody
    // change only its kind, and the charset cases re-encode its body. Cases that assign r whole
    // also discard its status, type and headers.
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Empty:
        r = {Response::Kind::Page, 200, HtmlType, {}};
        break;
    case Fault::Stall:
        r.kind = Response::Kind::Stall;
        break;
    case Fault::DropMidBody:
        r.kind = Response::Kind::Drop;
        break;
    case Fault::Huge:
        // The body stays empty here; only the size to send is passed on, so that no large buffer
        // is built.
        r = {Response::Kind::Huge, 200, HtmlType, {}, options_.hugeBytes};
        break;
    case Fault::NotFound404:
        r = {Response::Kind::Page, 404, HtmlType, NotFoundPage(path)};
        break;
    case Fault::NotAvailable: {
        const auto [status, body] = NotAvailableAnswer(forum, n, path);
        r = {Response::Kind::Page, status, forum == Forum::Bekt ? KoiType : HtmlType, body};
        break;
    }
    case Fault::NoMarkers:
        r = {Response::Kind::Page, 200, HtmlType, NoMarkersPage()};
        break;
    case Fault::BadGateway:
        r = {Response::Kind::Page, 502, HtmlType, BadGatewayPage(host)};
        break;
    case Fault::ProxyReport:
        r = {Response::Kind::Page, 502, HtmlType, ProxyReportPage(host)};
        break;
    case Fault::NotFoundCode:
        r = {Response::Kind::Page, 404, HtmlType, NotFoundCodePage(path)};
        break;
    case Fault::CannotFindServer:
        r = {Response::Kind::Page, 200, HtmlType, CannotFindServerPage()};
        break;
    case Fault::ServerNotFound:
        r = {Response::Kind::Page, 502, HtmlType, ServerNotFoundPage(host)};
        break;
    case Fault::ServiceUnavailable:
    case Fault::TooManyRequests:
    case Fault::InternalError:
    case Fault::Gone: {
        // The page a message n would have; other targets keep their own body.
        if (target == Target::Message && n >= 1) {
            r.body = MessagePage(forum, generator_.posting(forum, n), repliesTo(v, forum, n));
            r.contentType = IsKoiForum(forum) ? KoiType : HtmlType;
        }
        r.kind = Response::Kind::Page;
        r.status = fault == Fault::ServiceUnavailable ? 503
                   : fault == Fault::TooManyRequests  ? 429
                   : fault == Fault::InternalError    ? 500
                                                      : 410;
        // A configured value applies to 429 and 503 alike, and an empty one suppresses the header.
        // With none configured, 429 gets 120 seconds and 503 gets no header.
        if (retryAfter && (fault == Fault::TooManyRequests || fault == Fault::ServiceUnavailable)) {
            if (!retryAfter->isEmpty())
                r.headers.emplaceBack("Retry-After", *retryAfter);
        } else if (fault == Fault::TooManyRequests) {
            r.headers.emplaceBack("Retry-After", "120");
        }
        break;
    }
    case Fault::MovedPermanently:
    case Fault::Found: {
        const qint32 newest = v.newest;
        // Points to the newest message, or to the one before it when the newest itself was asked
        // for, so the redirect does not lead back to the same address. With newest 500, a request
        // for 37 goes to 500 and one for 500 goes to 499.
        const QByteArray to =
            messagePath(forum, target == Target::Message && n == newest ? newest - 1 : newest)
                .toUtf8();
        const QByteArray origin =
            "http://" +
            (authority.isEmpty() ? "127.0.0.1:" + QByteArray::number(port()) : authority);
        // 301 carries an absolute address and 302 one relative to the host, so a client has to
        // cope with both forms. The authority the request came in with is reused, which keeps a
        // Kmb redirect on its own host name.
        const QByteArray location = fault == Fault::MovedPermanently ? origin + to : to;
        r = {Response::Kind::Page, fault == Fault::MovedPermanently ? 301 : 302, HtmlType,
             "<html><body><a href=\"" + location + "\">moved</a></body></html>\n"};
        // Added after the assignment, which replaces the whole response and would wipe the header
        // out.
        r.headers.emplaceBack("Location", location);
        break;
    }
    case Fault::FoundElsewhere: {
        // Keeps path and query and changes only the host, so the other server is asked for the
        // very same page.
        const QByteArray location =
            "http://" + redirectHost + path + (query.isEmpty() ? QByteArray() : '?' + query);
        r = {Response::Kind::Page, 302, HtmlType,
             "<html><body><a href=\"" + location + "\">moved</a></body></html>\n"};
        r.headers.emplaceBack("Location", location);
        break;
    }
    case Fault::NotModified:
        r = {Response::Kind::Page, 304, {}, {}};
        break;
    case Fault::Utf8Header:
    case Fault::Utf8Meta:
    case Fault::Undeclared: {
        // The three cases differ in where the charset is stated: nowhere, in the header alone, or
        // in the page alone. The old contentType must be used for decoding before it is
        // overwritten, as it is the only record of the body's code page.
        const QByteArray media = MediaType(r.contentType);
        if (fault == Fault::Undeclared) {
            // Only the meta tags go; the bytes stay in the forum's own code page.
            const QString page = PageText(r.contentType, r.body);
            const QString bare = WithMetaCharset(page, QString());
            // A page without a charset tag keeps its original bytes and is spared the trip through
            // text and back.
            if (bare != page)
                r.body = r.contentType.contains("koi8-r") ? ToKoi8r(bare) : ToCp1251(bare);
            r.contentType = media;
        } else if (fault == Fault::Utf8Header) {
            r.body = WithMetaCharset(PageText(r.contentType, r.body), QString()).toUtf8();
            r.contentType = media + "; charset=utf-8";
        } else {
            // Where there is neither a charset tag nor a head, as in Vtr's plain index, no
            // declaration is put in and only the type changes.
            r.body = WithMetaCharset(PageText(r.contentType, r.body),
                                     QStringLiteral("<meta charset=\"utf-8\">"))
                         .toUtf8();
            r.contentType = media;
        }
        break;
    }
    }
    return r;
}

// ---------------------------------------------------------------------------------

ForumSimulatorThread::ForumSimulatorThread(Options options)
    : sim_(std::make_unique<ForumSimulator>(std::move(options))) {
    thread_.setObjectName(QStringLiteral("forumsim"));
}

ForumSimulatorThread::~ForumSimulatorThread() {
    stop();
}

// While the thread runs, the port given is ignored and the result only says whether the simulator
// is listening. A failed listen() leaves the thread running, so stop() has to come before another
// attempt.
bool ForumSimulatorThread::start(quint16 port) {
    if (thread_.isRunning())
        return sim_->port() != 0;
    // Qt lets an object be moved only from the thread it currently lives in, so start() must be
    // called from the thread that created the simulator or last stopped it.
    sim_->moveToThread(&thread_);
    thread_.start();
    bool ok = false;
    // listen() must run in the simulator's thread so that the server and its sockets are created
    // there. The blocking call also keeps ok and port, which are captured by reference, alive
    // until it returns. Called from the simulator's own thread it would deadlock.
    QMetaObject::invokeMethod(
        sim_.get(), [&] { ok = sim_->listen(port); }, Qt::BlockingQueuedConnection);
    return ok;
}

void ForumSimulatorThread::stop() {
    if (!thread_.isRunning())
        return;
    // The simulator comes back to this thread, so that it can be started again or
    // destroyed here once its own thread has ended.
    QThread* home = QThread::currentThread();
    // Closing and moving back must both run in the simulator's thread, and before quit(), while
    // its event loop can still take the call. close() comes first so that no server or connection
    // is carried along in the move.
    QMetaObject::invokeMethod(
        sim_.get(),
        [&] {
            sim_->close();
            sim_->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    // The thread must have ended before stop() returns, since the destructor goes on to destroy
    // thread_ and a QThread must not be destroyed while running.
    thread_.wait();
}

} // namespace quellary::forumsim
