#include "download/builtin/builtindrivers.h"

#include "download/builtin/endpoints.h"
#include "download/builtin/kmbimport.h"
#include "download/builtin/pagecheck.h"
#include "download/builtin/vtrimport.h"

namespace quellary {

namespace {

class VtrDriver : public ForumDriver {
public:
    QString sourceKey() const override { return QStringLiteral("vtr"); }
    QString messageAddress(qint32 n) const override {
        return VtrMessageAddress(VtrBaseAddress(), n);
    }
    QString lastNumberAddress() const override { return VtrDataAddress(VtrBaseAddress()); }
    qint32 lastNumberFromPage(const QString& page) const override {
        return LastNumberFromDataTxt(page);
    }
    int pageCheck(const QString& page) const override { return trueMsgVTR(page); }
    void import(const QString& page, qint32 n, ImportSink& sink) const override {
        ImportVTR(page, n, sink);
    }
    QString firstAboveLastText() const override {
        return QStringLiteral("Ошибка : номер первого сообщения равен или больше последнего...");
    }
};

class KmbDriver : public ForumDriver {
public:
    explicit KmbDriver(const QString& kmbDomain) : host_(KmbHost(kmbDomain)) {}
    QString sourceKey() const override { return QStringLiteral("kmb-an"); }
    QString messageAddress(qint32 n) const override { return KmbMessageAddress(host_, n); }
    QString lastNumberAddress() const override { return host_; }
    qint32 lastNumberFromPage(const QString& page) const override {
        return LastNumberFromFrontPage(page);
    }
    int pageCheck(const QString& page) const override { return trueMsg(page); }
    void import(const QString& page, qint32 n, ImportSink& sink) const override {
        ImportKMB(page, n, sink);
    }
    bool logsWholePage() const override { return true; }
    bool busyWhileAskingLast() const override { return true; }
    QString firstAboveLastText() const override {
        return QStringLiteral("Ошибка : номер первого сообщения больше последнего...");
    }

private:
    QString host_;
};

} // namespace

std::unique_ptr<ForumDriver> MakeVtrDriver() {
    return std::make_unique<VtrDriver>();
}

std::unique_ptr<ForumDriver> MakeKmbDriver(const QString& kmbDomain) {
    return std::make_unique<KmbDriver>(kmbDomain);
}

} // namespace quellary
