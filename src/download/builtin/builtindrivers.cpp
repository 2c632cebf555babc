#include "download/builtin/builtindrivers.h"

#include "download/builtin/endpoints.h"
#include "download/builtin/kmbimport.h"
#include "download/builtin/pagecheck.h"
#include "download/builtin/vtrimport.h"
#include "download/fetcher.h"
#include "download/forumregistry.h"

namespace quellary {

namespace {

// Fields not set here keep the defaults of RunRules. The text speaks of a first number equal to or
// above the last, while the other forum's names only a greater one.
RunRules vtrRules() {
    RunRules r;
    r.firstAboveLastText =
        QStringLiteral("Ошибка : номер первого сообщения равен или больше последнего...");
    return r;
}

RunRules kmbRules() {
    RunRules r;
    r.firstAboveLastText = QStringLiteral("Ошибка : номер первого сообщения больше последнего...");
    r.logsWholePage = true;
    r.busyWhileAskingLast = true;
    return r;
}

class VtrDriver : public ForumDriver {
    static const ForumInfo& forum() { return ForumById(ForumId::Vtr); }

public:
    QString sourceKey() const override { return forum().key.toString(); }
    PageCodePage codePage() const override { return forum().codePage; }
    const RunRules& rules() const override {
        static const RunRules rules = vtrRules();
        return rules;
    }
    QString messageAddress(qint32 n) const override {
        return VtrMessageAddress(runBase_.isEmpty() ? VtrBaseAddress() : runBase_, n);
    }
    void beginRun() override { runBase_ = VtrBaseAddress(); }
    void endRun() override { runBase_.clear(); }
    QString lastNumberAddress() const override { return VtrDataAddress(VtrBaseAddress()); }
    qint32 lastNumberFromPage(const QString& page) const override {
        return LastNumberFromDataTxt(page);
    }
    PageVerdict pageCheck(const QString& page) const override { return trueMsgVTR(page); }
    ImportStep import(const QString& page, qint32 n, DownloadSink& sink) override {
        return {true, ImportVTR(page, n, sink), {}};
    }

private:
    QString runBase_; // "URL", read at the run's start
};

class KmbDriver : public ForumDriver {
    static const ForumInfo& forum() { return ForumById(ForumId::KmbAn); }

public:
    // The host is put together once: a domain "abc" gives "abc." followed by KmbBaseDomain, and
    // every later address of this driver uses it.
    explicit KmbDriver(const QString& kmbDomain) : host_(KmbHost(kmbDomain)) {}
    QString sourceKey() const override { return forum().key.toString(); }
    PageCodePage codePage() const override { return forum().codePage; }
    const RunRules& rules() const override {
        static const RunRules rules = kmbRules();
        return rules;
    }
    // The analysts' forum's run sets the time-out anew when it starts.
    std::optional<std::chrono::milliseconds> requestTimeout() const override {
        return Fetcher::DefaultTimeout;
    }
    QString messageAddress(qint32 n) const override { return KmbMessageAddress(host_, n); }
    // The bare host is the front page, whose message links lastNumberFromPage() searches.
    QString lastNumberAddress() const override { return host_; }
    qint32 lastNumberFromPage(const QString& page) const override {
        return LastNumberFromFrontPage(page);
    }
    PageVerdict pageCheck(const QString& page) const override { return trueMsg(page); }
    ImportStep import(const QString& page, qint32 n, DownloadSink& sink) override {
        return {true, ImportKMB(page, n, sink), {}};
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
