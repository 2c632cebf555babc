#include "download/fetcher.h"

#include "text/codepage.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quellary {

namespace {

QUrl addressUrl(const QString& address) {
    const QString a = address.trimmed();
    const bool hasScheme = a.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                           a.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    return QUrl(hasScheme ? a : QStringLiteral("http://") + a, QUrl::TolerantMode);
}

// Whether a "no_proxy" list (host names, ".domain" suffixes, "*") covers `host`.
bool noProxyFor(const QString& host) {
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    for (QString entry : QString::fromLocal8Bit(list).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry == QLatin1String("*"))
            return true;
        entry = entry.section(QLatin1Char(':'), 0, 0); // a port is not compared
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        if (host.compare(entry, Qt::CaseInsensitive) == 0 ||
            host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString UserAgent() {
    return QStringLiteral("Quellary/" QUELLARY_VERSION " (offline forum archive)");
}

std::optional<qint64> RetryAfterSeconds(const QString& value, const QDateTime& now) {
    const QString v = value.trimmed();
    if (v.isEmpty())
        return std::nullopt;
    bool digits = true;
    for (const QChar c : v)
        digits = digits && c >= u'0' && c <= u'9';
    if (digits) {
        bool ok = false;
        const qint64 seconds = v.toLongLong(&ok);
        return ok ? std::optional<qint64>(seconds) : std::optional<qint64>(MaxRetryAfterSeconds);
    }
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123; the obsolete
    // forms are read as far as Qt's RFC 2822 reader takes them).
    QString text = v;
    if (text.endsWith(QLatin1String(" GMT"))) {
        text.chop(4);
        text += QStringLiteral(" +0000");
    }
    const QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return qMax<qint64>(0, now.secsTo(when));
}

void Fetcher::useProxyFromEnvironment(QNetworkAccessManager& manager, const QString& host) {
    QByteArray env = qgetenv("http_proxy");
    if (env.isEmpty())
        env = qgetenv("HTTP_PROXY");
    if (env.isEmpty() || noProxyFor(host)) {
        manager.setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // Set once: setting it again makes a new global factory, which a
        // request then asks afresh.
        static const bool systemProxy = [] {
            QNetworkProxyFactory::setUseSystemConfiguration(true);
            return true;
        }();
        Q_UNUSED(systemProxy);
        return;
    }
    QString address = QString::fromLocal8Bit(env).trimmed();
    if (!address.contains(QLatin1String("://")))
        address.prepend(QStringLiteral("http://"));
    const QUrl proxy(address);
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), proxy.port(80),
                                   proxy.userName(), proxy.password()));
}

// One fetch as the fetcher asks it of its worker.
struct FetchRequest {
    quint64 number = 0;
    quint64 root = 0; // the fetch() that began its chain: `number` for that one
    QString address;
    PageCodePage fallback = PageCodePage::Windows1251;
    std::chrono::milliseconds timeout{};
    qint64 maxBodySize = 0;
    bool reportsStates = false;                    // someone listens to Fetcher::stateChanged
    std::shared_ptr<std::atomic<bool>> followGate; // Fetcher::setFollowGate
};

// The fetcher's work on its own thread: the request, the reply's signals, the
// deadline and the decoding. Each fetch carries the fetcher's number for it;
// what the worker tells of a fetch the fetcher has since dropped is ignored.
class FetchWorker : public QObject {
public:
    explicit FetchWorker(Fetcher* owner) : owner_(owner) {}

    // Made on the worker's thread, so that they belong to it from the start.
    void init() {
        manager_ = new QNetworkAccessManager(this);
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, [this] {
            finish(FetchResult::Outcome::TimedOut, QStringLiteral("время ожидания ответа истекло"));
        });
        held_ = new QTimer(this);
        held_->setSingleShot(true);
        held_->setTimerType(Qt::PreciseTimer);
        connect(held_, &QTimer::timeout, this, [this] { tell(); });
    }
    // Tells the owner the ends held, in order; what one of them sets off
    // may end the fetcher.
    void tell() {
        held_->stop();
        if (ends_.empty())
            return;
        QMetaObject::invokeMethod(
            owner_,
            [owner = QPointer<Fetcher>(owner_), ends = std::exchange(ends_, {})] {
                for (const End& end : ends)
                    if (owner)
                        owner->deliver(end.number, end.result, end.goesOn);
            },
            Qt::QueuedConnection);
    }

    void start(const FetchRequest& request);
    // From the fetcher's thread: `request` goes out when fetch `after` ends
    // with a page or a not-found. It waits here for that end, which the
    // worker finds at once without being woken for it; true when the end
    // has come already and the request is for the caller to send (start()).
    bool startAfter(quint64 after, const FetchRequest& request) {
        const std::lock_guard lock(endMutex_);
        if (after == lastEnded_)
            return lastEndedGoesOn_;
        next_.push_back({after, request});
        return false;
    }
    // From the fetcher's thread: takes back the requests to follow of the chain
    // begun by fetch `root`.
    void dropChain(quint64 root) {
        const std::lock_guard lock(endMutex_);
        std::erase_if(next_, [root](const auto& next) { return next.second.root == root; });
    }
    // Ends the fetch in progress, and takes back what was to follow the
    // fetches before `number`.
    void cancel(quint64 number) {
        if (reply_)
            dropReply();
        dropChainsBefore(number);
    }
    // Before the thread ends: nothing is left running.
    void shutdown() {
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
            delete std::exchange(reply_, nullptr);
        }
        delete std::exchange(manager_, nullptr);
        delete std::exchange(deadline_, nullptr);
        delete std::exchange(held_, nullptr);
    }

private:
    void finish(FetchResult::Outcome outcome, const QString& error, int httpStatus = 0);
    void dropReply();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    // Ends the fetch when the response's status is not 2xx; false when it is, or
    // when no status has come.
    bool finishByStatus();
    // Takes back the requests to follow of the chains begun before fetch `root`.
    void dropChainsBefore(quint64 root) {
        const std::lock_guard lock(endMutex_);
        std::erase_if(next_, [root](const auto& next) { return next.second.root < root; });
    }
    void reportState(Fetcher::State state) {
        if (!reportsStates_)
            return;
        const quint64 number = number_;
        QMetaObject::invokeMethod(
            owner_, [owner = owner_, number, state] { owner->deliverState(number, state); },
            Qt::QueuedConnection);
    }

    Fetcher* owner_;
    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QTimer* deadline_ = nullptr;
    // Ends held for the owner (see finish()): at most this long, this many.
    static constexpr std::chrono::milliseconds HoldEnds{2};
    static constexpr std::size_t MaxHeldEnds = 32;
    QTimer* held_ = nullptr;
    struct End {
        quint64 number;
        FetchResult result;
        bool goesOn; // a next fetch of its chain may follow it
    };
    std::vector<End> ends_;
    QByteArray body_;
    PageCodePage fallback_ = PageCodePage::Windows1251;
    qint64 maxBodySize_ = Fetcher::DefaultMaxBodySize;
    bool reportsStates_ = false;
    std::shared_ptr<std::atomic<bool>> followGate_;
    quint64 number_ = 0;
    quint64 root_ = 0; // of the fetch in progress
    // Shared with the fetcher's thread: the last fetch that ended, whether a
    // next one may follow it, and the requests to follow fetches, each with
    // the fetch it follows, in the order asked.
    std::mutex endMutex_;
    quint64 lastEnded_ = 0;
    bool lastEndedGoesOn_ = false;
    std::deque<std::pair<quint64, FetchRequest>> next_;
    QByteArray proxyKey_; // the host and environment the manager's proxy was chosen for
};

void FetchWorker::start(const FetchRequest& r) {
    if (reply_)
        dropReply(); // the caller has moved on: the old fetch reports nothing
    if (r.number == r.root)
        dropChainsBefore(r.root); // what was to follow the old fetch goes with it
    number_ = r.number;
    root_ = r.root;
    fallback_ = r.fallback;
    maxBodySize_ = r.maxBodySize;
    reportsStates_ = r.reportsStates;
    followGate_ = r.followGate;
    const QUrl url = addressUrl(r.address);
    body_.clear();
    // The proxy is chosen again only for another host or another environment.
    const QByteArray proxyKey = url.host().toUtf8() + '\n' + qgetenv("http_proxy") + '\n' +
                                qgetenv("HTTP_PROXY") + '\n' + qgetenv("no_proxy") + '\n' +
                                qgetenv("NO_PROXY");
    if (proxyKey != proxyKey_) {
        Fetcher::useProxyFromEnvironment(*manager_, url.host());
        proxyKey_ = proxyKey;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    // The deadline is our own timer, over the whole fetch.
    request.setTransferTimeout(0);
    // A message lives at its own address: a redirect is an answer, not a way on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &FetchWorker::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &FetchWorker::onFinished);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &FetchWorker::onMetaData);
    connect(reply_, &QNetworkReply::requestSent, this,
            [this] { reportState(Fetcher::State::RequestSent); });
    deadline_->start(r.timeout);
}

void FetchWorker::dropReply() {
    QNetworkReply* reply = std::exchange(reply_, nullptr);
    deadline_->stop();
    reply->disconnect(this);
    // Aborted from the event loop: aborting inside the reply's own signal makes
    // Qt report the error twice.
    if (!reply->isFinished())
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    reply->deleteLater();
    body_.clear();
    body_.squeeze();
}

void FetchWorker::onMetaData() {
    // The body of any other status than 2xx is not wanted: the fetch ends with
    // the headers.
    if (!reply_)
        return;
    reportState(Fetcher::State::Receiving);
    finishByStatus();
}

void FetchWorker::onReadyRead() {
    if (!reply_ || finishByStatus())
        return;
    body_ += reply_->readAll();
    if (body_.size() > maxBodySize_)
        finish(FetchResult::Outcome::TooLarge,
               QStringLiteral("страница больше %1 байт").arg(maxBodySize_));
}

namespace {

// A server's text (a reason phrase, an address) as it may go into the log: one
// line, no control characters, not longer than `limit`.
QString LogSafe(const QString& text, qsizetype limit) {
    QString out;
    for (const QChar c : text)
        out += c.isPrint() ? c : QLatin1Char(' ');
    out = out.simplified();
    if (out.size() > limit)
        out = out.left(limit) + QStringLiteral("...");
    return out;
}

} // namespace

bool FetchWorker::finishByStatus() {
    const QVariant attribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!attribute.isValid())
        return false;
    const int status = attribute.toInt();
    if (status >= 200 && status < 300)
        return false;
    reportState(Fetcher::State::ResponseReceived);
    if (status >= 300 && status < 400) {
        const QByteArray location = reply_->rawHeader("Location").trimmed();
        const QUrl target = reply_->url().resolved(QUrl::fromEncoded(location));
        QString error = QStringLiteral("перенаправление без адреса (HTTP %1)").arg(status);
        if (!location.isEmpty() && target.isValid())
            error = QStringLiteral("перенаправление на ") +
                    LogSafe(QString::fromLatin1(target.toEncoded()), 500);
        finish(FetchResult::Outcome::Redirected, error, status);
        return true;
    }
    const QString reason =
        LogSafe(QString::fromLatin1(
                    reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()),
                100);
    QString error = QStringLiteral("HTTP ") + QString::number(status);
    if (!reason.isEmpty())
        error += QLatin1Char(' ') + reason;
    finish(status == 404 || status == 410 ? FetchResult::Outcome::NotFound
                                          : FetchResult::Outcome::HttpError,
           error, status);
    return true;
}

void FetchWorker::onFinished() {
    if (!reply_ || finishByStatus())
        return;
    body_ += reply_->readAll();
    const QNetworkReply::NetworkError error = reply_->error();
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (body_.size() > maxBodySize_)
        finish(FetchResult::Outcome::TooLarge,
               QStringLiteral("страница больше %1 байт").arg(maxBodySize_));
    else if (error != QNetworkReply::NoError || !status.isValid())
        // No response, or a 2xx one that broke off: no whole page.
        finish(FetchResult::Outcome::Failed, reply_->errorString(),
               status.isValid() ? status.toInt() : 0);
    else {
        reportState(Fetcher::State::ResponseReceived);
        finish(FetchResult::Outcome::Ok, QString(), status.toInt());
    }
}

void FetchWorker::finish(FetchResult::Outcome outcome, const QString& error, int httpStatus) {
    FetchResult result;
    result.outcome = outcome;
    result.error = error;
    result.httpStatus = httpStatus;
    if (reply_)
        result.retryAfter =
            LogSafe(QString::fromLatin1(reply_->rawHeader("Retry-After")), 100).trimmed();
    if (outcome == FetchResult::Outcome::Ok)
        result.text =
            DecodePage(body_, reply_->rawHeader("Content-Type"), fallback_, &result.charset);
    const quint64 number = number_;
    const qint64 bodyBytes = body_.size();
    dropReply();
    // A failure closes the gate of every fetcher that shares it; a closed
    // gate lets no next fetch follow, nor does a big page: the owner decides
    // afresh whether to ask for more of them.
    if (!result.nextFollows() && followGate_)
        followGate_->store(true);
    const bool goesOn = result.nextFollows() && bodyBytes <= Fetcher::MaxFollowedBody &&
                        !(followGate_ && followGate_->load());
    std::optional<FetchRequest> next;
    {
        const std::lock_guard lock(endMutex_);
        lastEnded_ = number;
        lastEndedGoesOn_ = goesOn;
        if (goesOn) {
            const auto it = std::find_if(next_.begin(), next_.end(),
                                         [number](const auto& n) { return n.first == number; });
            if (it != next_.end()) {
                next = it->second;
                next_.erase(it);
            }
        }
    }
    if (!goesOn)
        dropChain(root_); // nothing more of this chain is asked for
    // The next request goes out before this end is told: it does not wait
    // for the thread that takes the end up.
    if (next)
        start(*next);
    ends_.push_back({number, std::move(result), goesOn});
    // An end with the next fetch already on its way is not waited for: held
    // a moment, it goes to the owner with the ends that follow it, and the
    // owner's thread is woken the fewer times.
    if (next && ends_.size() < MaxHeldEnds) {
        if (!held_->isActive())
            held_->start(HoldEnds);
        return;
    }
    tell();
}

Fetcher::Fetcher(QObject* parent)
    : QObject(parent), thread_(new QThread), worker_(new FetchWorker(this)) {
    qRegisterMetaType<FetchResult>();
    thread_->setObjectName(QStringLiteral("Fetcher"));
    worker_->moveToThread(thread_);
    thread_->start();
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->init(); }, Qt::QueuedConnection);
}

Fetcher::~Fetcher() {
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete worker_;
    delete thread_;
}

void Fetcher::fetch(const QString& address, PageCodePage fallback) {
    // A fetch in progress is dropped by the worker before it starts this one.
    rootNumber_ = fetchNumber_ = ++numbers_;
    chain_.clear();
    busy_ = true;
    send(request(fetchNumber_, rootNumber_, address, fallback));
}

FetchRequest Fetcher::request(quint64 number, quint64 root, const QString& address,
                              PageCodePage fallback) const {
    // The states cost the worker a message each: sent only when they are heard.
    return {number,
            root,
            address,
            fallback,
            timeout_,
            maxBodySize_,
            isSignalConnected(QMetaMethod::fromSignal(&Fetcher::stateChanged)),
            followGate_};
}

void Fetcher::send(const FetchRequest& request) {
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, request] { worker->start(request); }, Qt::QueuedConnection);
}

void Fetcher::fetchNext(const QString& address, PageCodePage fallback) {
    if (!busy_)
        return;
    const quint64 after = chain_.empty() ? fetchNumber_ : chain_.back();
    const quint64 number = ++numbers_;
    chain_.push_back(number);
    // Left for the worker to find when the fetch before ends; sent only when
    // that one has ended already.
    const FetchRequest next = request(number, rootNumber_, address, fallback);
    if (worker_->startAfter(after, next))
        send(next);
}

void Fetcher::dropFollowing() {
    if (chain_.empty())
        return;
    chain_.clear();
    worker_->dropChain(rootNumber_);
}

void Fetcher::cancel() {
    if (!busy_)
        return;
    // The request ends now; its end is reported from the event loop, after the
    // caller has finished what it does on cancelling (a stop sets its flags
    // first), as a request that was waited for ends after the wait.
    busy_ = false;
    dropFollowing(); // at once: none of them goes out after this
    const quint64 fetch = fetchNumber_ = ++numbers_;
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, fetch] { worker->cancel(fetch); }, Qt::QueuedConnection);
    QTimer::singleShot(0, this, [this, fetch] {
        if (fetch != fetchNumber_)
            return; // a new fetch has started meanwhile
        FetchResult result;
        result.outcome = FetchResult::Outcome::Cancelled;
        result.error = QStringLiteral("запрос отменён");
        Q_EMIT finished(result);
    });
}

void Fetcher::deliverState(quint64 number, State state) {
    if (number == fetchNumber_ && busy_)
        Q_EMIT stateChanged(state);
}

void Fetcher::deliver(quint64 number, const FetchResult& result, bool goesOn) {
    if (number != fetchNumber_ || !busy_)
        return;
    // The next one went out as this one ended, as the worker decided it.
    if (goesOn && !chain_.empty()) {
        fetchNumber_ = chain_.front();
        chain_.pop_front();
    } else {
        busy_ = false;
        chain_.clear();
    }
    Q_EMIT finished(result);
}

} // namespace quellary
