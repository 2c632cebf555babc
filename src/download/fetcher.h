#pragma once
// One HTTP GET at a time: a 2xx response's body as text, decoded by the charset
// the page declares or else by the forum's own code page; any other status is an
// outcome of its own and its body is not kept. Redirects are reported, never
// followed, so requests go only to the address given (or the proxy). The request
// is set up, received and decoded on a thread of the fetcher's own, so the
// window that started it stays responsive, can cancel it, and spends no time
// on it; the result comes as a signal from the event loop of the thread the
// fetcher belongs to.

#include "text/codepage.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QDateTime;

class QNetworkAccessManager;
class QThread;

namespace quellary {

class FetchWorker;
struct FetchRequest;

struct FetchResult {
    enum class Outcome {
        Ok,         // a 2xx response: the body is in `text` (an empty body gives the empty text)
        Failed,     // the host could not be resolved or reached, or the connection broke
        TimedOut,   // the whole fetch took longer than the time-out
        Cancelled,  // cancel() was called
        TooLarge,   // the body grew past the size limit
        NotFound,   // HTTP 404 or 410: there is no such message (the body is not kept)
        HttpError,  // any other status outside 2xx and 3xx (the body is not kept)
        Redirected, // a 3xx response: never followed (the body is not kept)
    };
    Outcome outcome = Outcome::Failed;
    QString text; // only for Ok
    QString error; // for the log: "HTTP 503 Service Unavailable", "перенаправление на
                   // <адрес>", Qt's error text, ...
    int httpStatus = 0; // the status when a response came, else 0
    QString charset;    // the charset the page declared (header, else <meta>), lower case; empty
                        // when none
    QString retryAfter; // the response's "Retry-After" header as sent, empty when none
    bool ok() const { return outcome == Outcome::Ok; }
    // Whether this end lets a fetch asked to follow it go out (Fetcher::fetchNext):
    // a page or a not-found. The fetcher also holds one back after a page of over
    // Fetcher::MaxFollowedBody bytes, and while its follow gate is closed.
    bool nextFollows() const { return outcome == Outcome::Ok || outcome == Outcome::NotFound; }
};

// The User-Agent of every request: the program and its version.
QString UserAgent();

// How long a "Retry-After" asks to wait, in seconds from `now`: whole seconds,
// or an HTTP date (0 when it has passed). Nothing for an empty or unreadable
// value. A number too large for 64 bits reads as MaxRetryAfterSeconds.
inline constexpr qint64 MaxRetryAfterSeconds = 600;
std::optional<qint64> RetryAfterSeconds(const QString& value, const QDateTime& now);

class Fetcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{60000};
    static constexpr qint64 DefaultMaxBodySize = 16 * 1024 * 1024;

    explicit Fetcher(QObject* parent = nullptr);
    ~Fetcher() override;

    // The deadline of the whole fetch, from the request to the last byte.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    void setMaxBodySize(qint64 bytes) { maxBodySize_ = bytes; }
    qint64 maxBodySize() const { return maxBodySize_; }

    // Starts a GET of `address`: a host and path without a scheme (http:// is
    // meant), or a full http:// address. A fetch in progress is dropped
    // without a report.
    // `fallback` decodes a page that declares no charset.
    void fetch(const QString& address, PageCodePage fallback = PageCodePage::Windows1251);
    // Ends the fetch in progress; it is reported as Cancelled from the event
    // loop. Nothing happens when none runs.
    void cancel();
    bool busy() const { return busy_; }
    // Asks for `address` to be fetched after the fetch in progress and those
    // asked for so before it, each as soon as the one before it ends with a
    // page of at most MaxFollowedBody bytes or a not-found (Ok, NotFound), on
    // the fetcher's own thread, before that end is taken up: `finished` tells
    // each in turn, with the next one already in progress (busy() is true
    // while it is told). After any other end, a cancel() or another fetch(),
    // none of the rest is asked for. Nothing happens when no fetch runs.
    static constexpr qint64 MaxFollowedBody = qint64(1) << 20;
    void fetchNext(const QString& address, PageCodePage fallback = PageCodePage::Windows1251);
    // Fetchers given one gate let no more asked-for fetches follow (fetchNext)
    // once one of them ends with anything but a page or a not-found, until
    // the gate is opened again (set to false): a forum that failed a request
    // is asked only what is in flight already.
    void setFollowGate(std::shared_ptr<std::atomic<bool>> closed) {
        followGate_ = std::move(closed);
    }
    // Takes back the fetches asked for to follow the one in progress, which
    // goes on; one of them that has gone out already is not told.
    void dropFollowing();
    // The fetches still to be told: the one in progress and those to follow it.
    qsizetype pending() const { return busy_ ? 1 + qsizetype(chain_.size()) : 0; }

    // The proxy for an http:// address: "http_proxy" or "HTTP_PROXY" from the
    // environment unless "no_proxy" / "NO_PROXY" names the host, else the
    // system's setting.
    static void useProxyFromEnvironment(QNetworkAccessManager& manager, const QString& host);

    // Where a fetch is, as far as the transfer can tell: the request sent, the
    // response's headers come, the response received.
    enum class State { RequestSent = 6, Receiving = 7, ResponseReceived = 8 };

Q_SIGNALS:
    void finished(const quellary::FetchResult& result);
    void stateChanged(quellary::Fetcher::State state);

private:
    friend class FetchWorker;
    // Fetch `number`, of the chain that fetch `root` began, as the worker takes it.
    FetchRequest request(quint64 number, quint64 root, const QString& address,
                         PageCodePage fallback) const;
    // Has the worker start `request`.
    void send(const FetchRequest& request);
    // From the worker: what fetch `number` came to (`goesOn`: the next one of
    // its chain may follow it), or where it is.
    void deliver(quint64 number, const FetchResult& result, bool goesOn);
    void deliverState(quint64 number, State state);

    QThread* thread_;
    FetchWorker* worker_; // lives on thread_
    std::chrono::milliseconds timeout_ = DefaultTimeout;
    qint64 maxBodySize_ = DefaultMaxBodySize;
    // Every fetch asked for has a number of its own: what the worker tells of
    // any but the one awaited is ignored.
    quint64 numbers_ = 0;
    quint64 fetchNumber_ = 0;   // the fetch awaited
    quint64 rootNumber_ = 0;    // the fetch() that began its chain
    std::deque<quint64> chain_; // those asked for after it, in order
    std::shared_ptr<std::atomic<bool>> followGate_;
    bool busy_ = false;
};

} // namespace quellary

Q_DECLARE_METATYPE(quellary::FetchResult)
