#pragma once
// One client connection of the forum simulator: reads requests one after another
// (persistent connections, pipelined requests answered in order) and writes the
// simulator's answers, streaming huge bodies as the socket drains.

#include <QByteArray>
#include <QList>
#include <QObject>

class QTcpSocket;

namespace quellary::forumsim {

class ForumSimulator;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, ForumSimulator* simulator);
    ~HttpConnection() override;
    void abort();

private:
    enum class State { Reading, Streaming, Stalled, Closing };

    void readRequests();
    void serve(const QByteArray& head);
    using HeaderLines = QList<std::pair<QByteArray, QByteArray>>;
    void reply(int status, const QByteArray& contentType, const QByteArray& body,
               qint64 contentLength, bool withBody, const HeaderLines& headers = {});
    void pump();
    void closed();

    QTcpSocket* socket_;
    ForumSimulator* simulator_;
    QByteArray in_;
    qint64 bodyToSkip_ = 0;
    State state_ = State::Reading;
    bool keepAlive_ = true;
    qint64 hugeLeft_ = 0;
    bool done_ = false;
};

} // namespace quellary::forumsim
