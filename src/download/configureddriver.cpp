/*
 * Supplies what a download run needs to know of a forum whose addresses and time-out stand in the
 * ini file: the rules of the run, the address of a number, the verdict on a page and its import.
 * The import can take two steps: import_ carries the half-finished message from import() to
 * continueImport() when an author's page is needed, so one driver serves one message at a time.
 */
#include "download/configureddriver.h"

#include "config/inifile.h"
#include "download/configured/importmsg.h"
#include "download/configuredpagecheck.h"
#include "download/fetcher.h"
#include "text/number.h"

namespace quellary {

namespace {

RunRules configuredRules() {
    RunRules r;
    r.emptyArchiveNumber = 0;
    r.asksForumForNewest = false;
    // Counted on from the first new number: an archive ending at 500 gives the range 501 to 601.
    r.automaticCount = 100;
    r.singleNumberRange = false;
    r.firstAboveLastText =
        QStringLiteral("Ошибка : номер первого должен быть меньше последнего...");
    // The number shown in a row is padded with zeros to this width: 123 is shown as 000123.
    r.kodDigits = 6;
    r.skippedBar = QStringLiteral("Пропустил ");
    r.failedFetchIsNotLoaded = true;
    r.stopCheckedAfterFetch = true;
    r.logsWholePage = true;
    r.noConnectionLoggedTwice = false;
    r.notLoadedStatus = QStringLiteral(" Нет коннекта");
    r.notFoundStatus = QStringLiteral(" Не найден");
    r.stoppedStatus = QStringLiteral("Остановлено...");
    r.dateMissingIsImportError = true;
    // Showing the transfer states also keeps DownloadRun from fetching pages ahead, see
    // mayLookAhead().
    r.showsTransferStates = true;
    return r;
}

class ConfiguredDriver : public ForumDriver {
public:
    explicit ConfiguredDriver(const ForumInfo& forum) : forum_(forum), key_(forum.key.toString()) {}

    QString sourceKey() const override { return key_; }
    const RunRules& rules() const override {
        static const RunRules rules = configuredRules();
        return rules;
    }
    QString messageAddress(qint32 n) const override {
        return ReadForumIni(key_, QStringLiteral("URL")) + QString::number(n) +
               ReadForumIni(key_, QStringLiteral("URLSFX"));
    }
    std::optional<std::chrono::milliseconds> requestTimeout() const override {
        return ConfiguredTimeout(key_);
    }
    PageCodePage codePage() const override { return forum_.codePage; }
    QString missingAddressKey() const override { return MissingAddressKey(forum_); }
    PageVerdict pageCheck(const QString& page) const override { return trueMsg(forum_, page); }

    ImportStep import(const QString& page, qint32 n, DownloadSink& sink) override {
        import_ = BeginImportMsg(forum_, page, n, sink);
        // Not done yet: the run fetches this address and passes the page, or an empty text, to
        // continueImport().
        if (forum_.emailOnAuthorPage)
            return {false, {}, import_.authorPageAddress};
        return {true, FinishImportMsg(import_, QString(), sink), {}};
    }
    ImportStep continueImport(const QString& page, DownloadSink& sink) override {
        return {true, FinishImportMsg(import_, page, sink), {}};
    }

private:
    // Held by reference, so the ForumInfo must outlive the driver.
    const ForumInfo& forum_;
    QString key_;
    ConfiguredImport import_;
};

} // namespace

std::unique_ptr<ForumDriver> MakeConfiguredDriver(const QString& sourceKey) {
    const ForumInfo* forum = FindForum(sourceKey);
    if (!forum || forum->kind != ForumKind::Configured)
        return nullptr;
    return MakeConfiguredDriver(*forum);
}

std::unique_ptr<ForumDriver> MakeConfiguredDriver(const ForumInfo& forum) {
    return std::make_unique<ConfiguredDriver>(forum);
}

std::chrono::milliseconds ConfiguredTimeout(const QString& sourceKey) {
    const QString text = ReadForumIni(sourceKey, QStringLiteral("TIMEOUT"));
    if (!IsWholeNumberText(text))
        return Fetcher::DefaultTimeout;
    const std::int64_t seconds = ReadWholeNumber(text);
    // A time-out above one day, 86400 seconds, gets the default as well.
    if (seconds < 1 || seconds > 24 * 3600)
        return Fetcher::DefaultTimeout;
    return std::chrono::seconds(seconds);
}

} // namespace quellary
