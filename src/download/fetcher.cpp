#include "download/fetcher.h"

#include "text/codepage.h"
#include "text/textutil.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <utility>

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

Fetcher::Fetcher(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), deadline_(new QTimer(this)) {
    qRegisterMetaType<FetchResult>();
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this,
            [this] { finish(FetchResult::Outcome::TimedOut, QStringLiteral("time-out")); });
}

Fetcher::~Fetcher() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void Fetcher::useProxyFromEnvironment(QNetworkAccessManager& manager, const QString& host) {
    QByteArray env = qgetenv("http_proxy");
    if (env.isEmpty())
        env = qgetenv("HTTP_PROXY");
    if (env.isEmpty() || noProxyFor(host)) {
        manager.setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return;
    }
    QString address = QString::fromLocal8Bit(env).trimmed();
    if (!address.contains(QLatin1String("://")))
        address.prepend(QStringLiteral("http://"));
    const QUrl proxy(address);
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), proxy.port(80),
                                   proxy.userName(), proxy.password()));
}

void Fetcher::fetch(const QString& address, PageCodePage fallback) {
    fallback_ = fallback;
    if (reply_)
        dropReply(); // the caller has moved on: the old fetch reports nothing
    ++fetchNumber_;
    const QUrl url = addressUrl(address);
    body_.clear();
    useProxyFromEnvironment(*manager_, url.host());
    QNetworkRequest request(url);
    // The deadline is our own timer, over the whole fetch.
    request.setTransferTimeout(0);
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &Fetcher::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &Fetcher::onFinished);
    connect(reply_, &QNetworkReply::metaDataChanged, this,
            [this] { Q_EMIT stateChanged(State::Receiving); });
    connect(reply_, &QNetworkReply::requestSent, this,
            [this] { Q_EMIT stateChanged(State::RequestSent); });
    deadline_->start(timeout_);
}

void Fetcher::cancel() {
    if (!reply_)
        return;
    // The request ends now; its end is reported from the event loop, after the
    // caller has finished what it does on cancelling (a stop sets its flags
    // first), as a request that was waited for ends after the wait.
    dropReply();
    const quint64 fetch = ++fetchNumber_;
    QTimer::singleShot(0, this, [this, fetch] {
        if (fetch != fetchNumber_)
            return; // a new fetch has started meanwhile
        FetchResult result;
        result.outcome = FetchResult::Outcome::Cancelled;
        result.error = QStringLiteral("cancelled");
        Q_EMIT finished(result);
    });
}

void Fetcher::dropReply() {
    QNetworkReply* reply = std::exchange(reply_, nullptr);
    deadline_->stop();
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    body_.clear();
    body_.squeeze();
}

void Fetcher::onReadyRead() {
    if (!reply_)
        return;
    body_ += reply_->readAll();
    if (body_.size() > maxBodySize_)
        finish(FetchResult::Outcome::TooLarge,
               QStringLiteral("the page is larger than %1 bytes").arg(maxBodySize_));
}

void Fetcher::onFinished() {
    if (!reply_)
        return;
    body_ += reply_->readAll();
    const QNetworkReply::NetworkError error = reply_->error();
    // An HTTP error status still brings a page: the page checks judge it.
    const bool transportFailed =
        error != QNetworkReply::NoError &&
        reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull();
    if (body_.size() > maxBodySize_)
        finish(FetchResult::Outcome::TooLarge,
               QStringLiteral("the page is larger than %1 bytes").arg(maxBodySize_));
    else if (transportFailed || error == QNetworkReply::RemoteHostClosedError ||
             error == QNetworkReply::ProtocolFailure)
        finish(FetchResult::Outcome::Failed, reply_->errorString());
    else {
        Q_EMIT stateChanged(State::ResponseReceived);
        finish(FetchResult::Outcome::Ok, QString());
    }
}

void Fetcher::finish(FetchResult::Outcome outcome, const QString& error) {
    FetchResult result;
    result.outcome = outcome;
    result.error = error;
    if (outcome == FetchResult::Outcome::Ok)
        result.text =
            fallback_ == PageCodePage::Koi8r ? KoiToWin(FromCp1251(body_)) : FromCp1251(body_);
    dropReply();
    Q_EMIT finished(result);
}

} // namespace quellary
