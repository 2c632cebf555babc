/*
 * Serves one client connection of the simulator: it collects bytes, cuts them into HTTP request
 * heads, asks the simulator for an answer and writes it in the manner that answer's kind demands.
 * Socket signals drive everything: arriving bytes lead from readRequests() through serve() to
 * reply(), and drained output leads to pump() while a huge body is being sent. The connection's
 * state decides who may act: requests are parsed only while reading, stay buffered during
 * streaming, and are thrown away once the connection is stalled or closing. Whether the connection
 * persists must be settled before reply(), which writes it into the headers.
 */
#include "forumsim/httpconnection.h"

#include "forumsim/forumsimulator.h"

#include <QTcpSocket>
#include <algorithm>

namespace quellary::forumsim {

namespace {

// Bounds the buffer only while the end of a head has not been found; a head that is complete is
// served.
constexpr qsizetype MaxHead = 64 * 1024;
constexpr int StreamChunk = 64 * 1024;
// How much a huge body may wait in the socket's buffer before more is made.
constexpr qint64 StreamBacklog = 512 * 1024;

QByteArray Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// Built on first use and then shared. pump() needs it non-empty, since a block of zero bytes would
// never reduce what is left to send.
const QByteArray& StreamBlock() {
    static const QByteArray block = FillerBlock(StreamChunk);
    return block;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, ForumSimulator* simulator)
    : QObject(simulator), socket_(socket), simulator_(simulator) {
    // The socket now dies with this object, which is itself a child of the simulator.
    socket_->setParent(this);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (state_ == State::Streaming)
            pump();
    });
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::closed);
}

HttpConnection::~HttpConnection() = default;

// Signals are cut before the socket is aborted, so closed() does not run: the simulator gets no
// connectionClosed() call and no deleteLater() is queued. Disposing of the object is left to the
// caller or the parent.
void HttpConnection::abort() {
    done_ = true;
    socket_->disconnect(this);
    socket_->abort();
}

void HttpConnection::closed() {
    if (done_)
        return;
    done_ = true;
    simulator_->connectionClosed(this);
    // Deletion is deferred because this runs inside a signal of the socket, possibly while serve()
    // is still on the stack; the loop in readRequests() then stops on done_.
    deleteLater();
}

void HttpConnection::readRequests() {
    // Input is still drained here, but nothing after a stalled or final answer is parsed.
    if (state_ == State::Stalled || state_ == State::Closing) {
        socket_->readAll();
        return;
    }
    in_ += socket_->readAll();
    while (state_ == State::Reading && !done_) {
        // The body of the previous request is dropped first, over several calls if it arrives in
        // pieces, so that its bytes are not taken for a request line.
        if (bodyToSkip_ > 0) {
            const qint64 n = std::min<qint64>(bodyToSkip_, in_.size());
            in_.remove(0, n);
            bodyToSkip_ -= n;
            if (bodyToSkip_ > 0)
                return;
        }
        // Empty lines before a request line are allowed.
        qsizetype start = 0;
        while (start < in_.size() && (in_[start] == '\r' || in_[start] == '\n'))
            ++start;
        if (start > 0)
            in_.remove(0, start);
        qsizetype end = in_.indexOf("\r\n\r\n");
        qsizetype length = 4;
        const qsizetype bare = in_.indexOf("\n\n");
        // Whichever blank line comes first ends the head, so bare line feeds work too: "GET /
        // HTTP/1.1\n\n" gives end 14 and length 2.
        if (bare >= 0 && (end < 0 || bare < end)) {
            end = bare;
            length = 2;
        }
        if (end < 0) {
            if (in_.size() > MaxHead) {
                keepAlive_ = false;
                reply(431, "text/plain", "Request head too large\r\n", 24, true);
                state_ = State::Closing;
                socket_->disconnectFromHost();
            }
            return;
        }
        const QByteArray head = in_.left(end);
        in_.remove(0, end + length);
        serve(head);
    }
}

void HttpConnection::serve(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // simplified() folds runs of blanks, so extra spaces between the three words do no harm.
    const QList<QByteArray> words = lines.first().simplified().split(' ');
    if (words.size() != 3) {
        keepAlive_ = false;
        reply(400, "text/plain", "Bad request line\r\n", 18, true);
        state_ = State::Closing;
        socket_->disconnectFromHost();
        return;
    }
    const QByteArray& method = words[0];
    const QByteArray& target = words[1];
    const QByteArray& version = words[2];

    QByteArray host, connection;
    bodyToSkip_ = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        // Repeated connection headers are joined with commas; a Content-Length that is negative or
        // not a number counts as 0.
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "host")
            host = value;
        else if (name == "connection" || name == "proxy-connection")
            connection += value.toLower() + ',';
        else if (name == "content-length")
            bodyToSkip_ = std::max<qint64>(0, value.toLongLong());
    }
    // HTTP/1.1 persists unless told to close; any other version closes unless it asks for
    // keep-alive.
    keepAlive_ =
        version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    const bool get = method == "GET";
    if (!get && method != "HEAD") {
        // What follows a CONNECT would be tunnel data, not another request. Other refused methods
        // may keep the connection, their body being skipped by bodyToSkip_.
        if (method == "CONNECT")
            keepAlive_ = false;
        reply(405, "text/plain", "Only GET and HEAD\r\n", 19, true);
        if (!keepAlive_) {
            state_ = State::Closing;
            socket_->disconnectFromHost();
        }
        return;
    }

    // An absolute address (a request to a proxy) names the host itself.
    QByteArray pathAndQuery = target;
    if (target.size() >= 7 && target.left(7).toLower() == "http://") {
        const QByteArray rest = target.mid(7);
        const qsizetype slash = rest.indexOf('/');
        host = slash < 0 ? rest : rest.left(slash);
        pathAndQuery = slash < 0 ? QByteArray("/") : rest.mid(slash);
    } else if (!target.startsWith('/')) {
        keepAlive_ = false;
        reply(400, "text/plain", "Bad request target\r\n", 20, true);
        state_ = State::Closing;
        socket_->disconnectFromHost();
        return;
    }
    if (const qsizetype at = host.lastIndexOf('@'); at >= 0)
        host = host.mid(at + 1);
    const QByteArray authority = host;
    if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0)
        host.truncate(colon);
    host = host.toLower();
    if (const qsizetype hash = pathAndQuery.indexOf('#'); hash >= 0)
        pathAndQuery.truncate(hash);
    const qsizetype question = pathAndQuery.indexOf('?');
    const QByteArray path = question < 0 ? pathAndQuery : pathAndQuery.left(question);
    const QByteArray query = question < 0 ? QByteArray() : pathAndQuery.mid(question + 1);

    const ForumSimulator::Response r = simulator_->answer(host, path, query, authority);
    switch (r.kind) {
    case ForumSimulator::Response::Kind::Page:
        reply(r.status, r.contentType, r.body, r.body.size(), get, r.headers);
        break;
    case ForumSimulator::Response::Kind::Stall:
        state_ = State::Stalled;
        in_.clear();
        return;
    case ForumSimulator::Response::Kind::Drop:
        keepAlive_ = false;
        // The full size is announced but half is sent: of 1001 bytes, 500 go out before the close.
        reply(r.status, r.contentType, r.body.left(r.body.size() / 2), r.body.size(), true,
              r.headers);
        state_ = State::Closing;
        socket_->disconnectFromHost();
        return;
    case ForumSimulator::Response::Kind::Huge:
        // Headers go first with the full length; a HEAD request gets nothing more, while a GET
        // hands the body to pump().
        reply(r.status, r.contentType, {}, r.hugeBytes, false, r.headers);
        if (get) {
            hugeLeft_ = r.hugeBytes;
            state_ = State::Streaming;
            pump();
            return;
        }
        break;
    }
    if (!keepAlive_) {
        state_ = State::Closing;
        socket_->disconnectFromHost();
    }
}

// contentLength is separate from the body so that HEAD can announce a page it does not send, and a
// dropped or streamed page can promise more than is written here.
void HttpConnection::reply(int status, const QByteArray& contentType, const QByteArray& body,
                           qint64 contentLength, bool withBody, const HeaderLines& headers) {
    QByteArray out;
    out.reserve(192 + (withBody ? body.size() : 0));
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) +
           "\r\nServer: forumsim\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    out += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    socket_->write(out);
}

// Writes the next pieces of a huge body while the socket's buffer is short; called
// again whenever the socket has written something. A client that goes away ends the
// connection, and with it the stream.
void HttpConnection::pump() {
    const QByteArray& block = StreamBlock();
    // Starting from an empty buffer, this queues 8 blocks of 64 KiB, then waits for bytesWritten
    // to call again. Memory use thus stays small however large the body is.
    while (hugeLeft_ > 0 && socket_->bytesToWrite() < StreamBacklog) {
        const qint64 n = std::min<qint64>(hugeLeft_, block.size());
        socket_->write(block.constData(), n);
        hugeLeft_ -= n;
    }
    if (hugeLeft_ > 0)
        return;
    if (!keepAlive_) {
        state_ = State::Closing;
        socket_->disconnectFromHost();
        return;
    }
    state_ = State::Reading;
    // Requests that arrived during streaming sit in in_ and may bring no further readyRead, so
    // parsing is restarted here. Queuing it avoids re-entering readRequests() when pump() was
    // called from serve().
    QMetaObject::invokeMethod(
        this, [this] { readRequests(); }, Qt::QueuedConnection);
}

} // namespace quellary::forumsim
