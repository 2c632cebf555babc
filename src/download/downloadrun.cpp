#include "download/downloadrun.h"

#include "archive/archive.h"
#include "config/log.h"
#include "download/forumregistry.h"
#include "download/importfields.h"
#include "text/number.h"

#include <QTimer>

namespace quellary {

namespace {
const QString RangeErrorText =
    QStringLiteral("Ошибка в номере первого или последнего сообщения. Исправьте...");
constexpr double HighestTypedNumber = 100000;
} // namespace

DownloadRun::DownloadRun(std::shared_ptr<Archive> archive, std::unique_ptr<ForumDriver> driver,
                         DownloadView& view, QObject* parent)
    : QObject(parent), archive_(std::move(archive)), driver_(std::move(driver)), view_(view) {
    connect(&fetcher_, &Fetcher::stateChanged, this, [this](Fetcher::State state) {
        if (!driver_->rules().showsTransferStates)
            return;
        switch (state) {
        case Fetcher::State::RequestSent:
            Bar(QStringLiteral("Запрос отправлен ..."));
            break;
        case Fetcher::State::Receiving:
            Bar(QStringLiteral("Получение ответа ..."));
            break;
        case Fetcher::State::ResponseReceived:
            Bar(QStringLiteral("Ответ получен ..."));
            break;
        }
    });
    connect(&fetcher_, &Fetcher::finished, this, [this](const FetchResult& result) {
        // The handler may start the next fetch: take it out first.
        auto handler = std::exchange(onFetched_, nullptr);
        if (handler)
            handler(result);
    });
}

DownloadRun::~DownloadRun() {
    onFetched_ = nullptr;
}

qint32 DownloadRun::GetFirst() {
    return archive_->lastNumber(driver_->rules().emptyArchiveNumber);
}

bool DownloadRun::msgExist(qint32 n) {
    return archive_->exists(n);
}

// --- What the run shows and logs.

void DownloadRun::Log(const QString& text) {
    view_.Log(text);
    WriteLog(text);
}

void DownloadRun::Bar(const QString& text) {
    view_.Bar(text);
    WriteLog(text);
}

void DownloadRun::Printstatus(const QString& status) {
    view_.markRow(status);
}

void DownloadRun::setRowStatus(const QString& text) {
    view_.setRowStatus(text);
}

void DownloadRun::setRowFields(const QString& kod, const QString& author, const QString& subject,
                               const QString& date) {
    subject_ = subject;
    view_.setRowFields(kod, author, subject, date);
}

void DownloadRun::setRowColumn(const QString& column, const QString& text) {
    if (column == u"Тема")
        subject_ = text;
    view_.setRowColumn(column, text);
}

void DownloadRun::eventLog(const QString& text) {
    WriteLog(text);
}

void DownloadRun::addRecord(const MessageRecord& record) {
    archive_->addRecord(record);
}

void DownloadRun::setWorking(bool working) {
    working_ = working;
    view_.setWorking(working);
}

void DownloadRun::showCounters() {
    view_.setCounters(
        QStringLiteral("Загружено %1, не найдено %2, пропущено %3. Всего к загрузке - %4")
            .arg(counters_.loaded)
            .arg(counters_.notFound)
            .arg(counters_.skipped)
            .arg(counters_.total));
}

// --- The forum's newest number.

void DownloadRun::GetLast(std::function<void(qint32)> done) {
    setWorking(true);
    Bar(QStringLiteral("Получаю номер последнего сообщения ..."));
    const bool busy = driver_->rules().busyWhileAskingLast;
    if (busy)
        view_.setBusyPointer(true);
    onFetched_ = [this, busy, done = std::move(done)](const FetchResult& result) {
        const qint32 n = result.ok() ? driver_->lastNumberFromPage(result.text) : 0;
        if (busy)
            view_.setBusyPointer(false);
        setWorking(false);
        qint32 first = 1;
        try {
            first = GetFirst();
        } catch (const ArchiveError& e) {
            view_.setHint(e.message());
        }
        if (n < first) {
            Bar(QStringLiteral("На форуме неверный номер последнего сообщения"));
            view_.setHint(QStringLiteral("Либо на форуме произошел сбой, либо ошибка в mdb файле "
                                         "(удалите лишние сообщения вручную)"));
        } else {
            Bar(QStringLiteral("Последнее сообщение - ") + QString::number(n));
        }
        if (n != 0) {
            Bar(QStringLiteral("Последнее сообщение - ") + QString::number(n));
        } else {
            Bar(QStringLiteral("Остановлено. Проверьте соединение."));
            view_.setHint(QStringLiteral(
                "Невозможно загрузить номер последнего сообщения. Проверьте соединение..."));
        }
        done(n);
    };
    fetcher_.fetch(driver_->lastNumberAddress(), driver_->codePage());
}

// --- Starting a run.

QString DownloadRun::cannotStartReason() const {
    const QString key = driver_->missingAddressKey();
    if (key.isEmpty())
        return {};
    const ForumInfo* forum = FindForum(driver_->sourceKey());
    return forum ? MissingAddressText(*forum, key) : key;
}

bool DownloadRun::refuseWithoutAddress() {
    const QString reason = cannotStartReason();
    if (reason.isEmpty())
        return false;
    Bar(reason);
    refuse(reason);
    return true;
}

void DownloadRun::startManual(const QString& firstText, const QString& lastText) {
    if (refuseWithoutAddress())
        return;
    const double a = ReadNumber(firstText);
    const double b = ReadNumber(lastText);
    if (a == 0 || b == 0 || a > HighestTypedNumber || b > HighestTypedNumber) {
        refuse(RangeErrorText);
        return;
    }
    // Below -100000 nothing is refused either; the numbers still fit 32 bits.
    const qint32 first = qint32(qMax(RoundHalfEven(a), double(INT32_MIN)));
    const qint32 last = qint32(qMax(RoundHalfEven(b), double(INT32_MIN)));
    const RunRules& rules = driver_->rules();
    if (last < first || (last == first && !rules.singleNumberRange)) {
        refuse(rules.firstAboveLastText);
        return;
    }
    run(first, last);
}

void DownloadRun::startAutomatic() {
    if (refuseWithoutAddress())
        return;
    qint32 first = 0;
    try {
        first = GetFirst() + 1;
    } catch (const ArchiveError& e) {
        refuse(e.message());
        return;
    }
    const RunRules& rules = driver_->rules();
    if (!rules.asksForumForNewest) {
        // The next numbers after the archive's last; the window shows the end.
        const qint32 last = qint32(qMin<qint64>(qint64(first) + rules.automaticCount, INT32_MAX));
        view_.showAutomaticLast(last);
        run(first, last);
        return;
    }
    GetLast([this, first](qint32 last) {
        qint32 newest = 0;
        try {
            newest = GetFirst();
        } catch (const ArchiveError& e) {
            refuse(e.message());
            return;
        }
        if (last == newest) {
            refuse(NoNewMessagesHint);
            return;
        }
        // The last-number request has said why already.
        if (last == 0 || last < first) {
            Q_EMIT finished();
            return;
        }
        run(first, last);
    });
}

void DownloadRun::startRange(qint32 first, qint32 last) {
    if (refuseWithoutAddress())
        return;
    if (last < first) {
        refuse(driver_->rules().firstAboveLastText);
        return;
    }
    run(first, last);
}

void DownloadRun::refuse(const QString& hint) {
    view_.setHint(hint);
    Q_EMIT finished();
}

void DownloadRun::requestStop() {
    stopRequested_ = true;
    fetcher_.cancel();
    view_.setHint(WaitForCurrentFileHint);
}

// --- The walk.

void DownloadRun::run(qint32 first, qint32 last) {
    if (const auto timeout = driver_->requestTimeout())
        fetcher_.setTimeout(*timeout);
    const QString range = QStringLiteral("Получаю сообщения с %1 по %2....").arg(first).arg(last);
    view_.setHint(range);
    WriteLog(range);
    setWorking(true);
    view_.clearRows();
    view_.clearLog();
    rowAdded_ = false;
    first_ = first;
    last_ = last;
    counters_ = {};
    counters_.total = qint32(qMin<qint64>(qint64(last) - first + 1, INT32_MAX));
    current_ = first;
    nextMessage();
}

void DownloadRun::nextMessage() {
    if (stopRequested_) {
        endStopped();
        return;
    }
    if (current_ > last_) {
        endCompleted();
        return;
    }
    const qint32 n = qint32(current_);
    const qint64 done = current_ - first_;
    const RunRules& rules = driver_->rules();
    view_.setProgress(int(done * 100 / (qint64(last_) - first_ + 1)));
    view_.addRow(FiveDigits(done + 1),
                 rules.kodDigits > 0
                     ? QStringLiteral("%1").arg(n, rules.kodDigits, 10, QLatin1Char('0'))
                     : QString::number(n));
    rowAdded_ = true;

    subject_.clear();
    bool exists = false;
    try {
        exists = msgExist(n);
    } catch (const ArchiveError& e) {
        archiveFailed(e.message());
        return;
    }
    if (exists) {
        Printstatus(QStringLiteral("Пропущен : уже есть"));
        Log(QStringLiteral("Пропустил ") + QString::number(n));
        view_.setRowIcon(RowIcon::Skipped);
        Bar(rules.skippedBar + QString::number(n));
        ++counters_.skipped;
        messageEnded(MessageOutcome::AlreadyThere);
        return;
    }
    view_.setRowStatus(QStringLiteral("Импортирую....."));
    Bar(QStringLiteral("Загружаю ") + QString::number(n));
    view_.setBusyPointer(true);
    view_.setRowIcon(RowIcon::Fetching);
    Log(QStringLiteral("Открываю ") + QString::number(n));
    onFetched_ = [this](const FetchResult& result) { onPage(result); };
    fetcher_.fetch(driver_->messageAddress(n), driver_->codePage());
}

void DownloadRun::onPage(const FetchResult& result) {
    const RunRules& rules = driver_->rules();
    if (rules.stopCheckedAfterFetch && stopRequested_) {
        endStopped();
        return;
    }
    // Only a page that came whole with a success status is judged; what an
    // error status, a redirect or a failed request leaves is never a message.
    switch (result.outcome) {
    case FetchResult::Outcome::Ok:
        break;
    case FetchResult::Outcome::NotFound:
        view_.setBusyPointer(false);
        noSuchMessage(result.error);
        return;
    case FetchResult::Outcome::HttpError:
    case FetchResult::Outcome::Redirected:
        view_.setBusyPointer(false);
        notLoaded(result.error);
        return;
    case FetchResult::Outcome::Failed:
    case FetchResult::Outcome::TimedOut:
    case FetchResult::Outcome::Cancelled:
    case FetchResult::Outcome::TooLarge:
        if (rules.failedFetchIsNotLoaded) {
            view_.setBusyPointer(false);
            notLoaded(result.error);
        } else {
            fetchFailed(result.error);
        }
        return;
    }
    const qint32 n = qint32(current_);
    const QString& page = result.text;
    Log(QStringLiteral("Загрузил %1 байт из сообщения %2").arg(page.size()).arg(n));
    if (rules.logsWholePage)
        WriteLog(PageForLog(page));
    view_.setBusyPointer(false);
    switch (driver_->pageCheck(page)) {
    case PageVerdict::NothingLoaded:
        notLoaded({});
        return;
    case PageVerdict::Message:
        importStep([&] { return driver_->import(page, n, *this); });
        return;
    case PageVerdict::NoSuchMessage:
        noSuchMessage({});
        return;
    }
}

void DownloadRun::notLoaded(const QString& why) {
    const RunRules& rules = driver_->rules();
    if (!why.isEmpty())
        Log(why);
    Log(QStringLiteral("Ошибка соединения"));
    Printstatus(QStringLiteral("Not Loaded"));
    if (!rules.notLoadedStatus.isEmpty())
        view_.setRowStatus(rules.notLoadedStatus);
    Bar(QStringLiteral("Проверьте соединение"));
    view_.setRowIcon(RowIcon::Failed);
    messageEnded(MessageOutcome::NotLoaded, why);
}

void DownloadRun::noSuchMessage(const QString& why) {
    const RunRules& rules = driver_->rules();
    const qint32 n = qint32(current_);
    if (!why.isEmpty())
        Log(why);
    ++counters_.notFound;
    Printstatus(QStringLiteral("Not Found (404)"));
    Bar(QStringLiteral("Не нашел ") + QString::number(n));
    if (!rules.notFoundStatus.isEmpty())
        view_.setRowStatus(rules.notFoundStatus);
    view_.setRowIcon(RowIcon::NotFound);
    messageEnded(MessageOutcome::NotFound);
}

void DownloadRun::importStep(const std::function<ForumDriver::ImportStep()>& step) {
    // A sink call that throws (the archive) ends this message as failed, and
    // the run goes on with the next.
    ForumDriver::ImportStep result;
    try {
        result = step();
    } catch (const ArchiveError& e) {
        result = {true, ImportResult::failed(e.message()), {}};
    } catch (const std::exception& e) {
        result = {true, ImportResult::failed(QString::fromUtf8(e.what())), {}};
    }
    onImportStep(result);
}

void DownloadRun::onImportStep(const ForumDriver::ImportStep& step) {
    if (!step.done) {
        // The import needs another page (an author's page): one that cannot be
        // had gives it the empty text.
        onFetched_ = [this](const FetchResult& result) {
            if (!result.ok() && !result.error.isEmpty())
                Log(result.error);
            const QString page = result.ok() ? result.text : QString();
            importStep([&] { return driver_->continueImport(page, *this); });
        };
        fetcher_.fetch(step.nextPage, driver_->codePage());
        return;
    }
    onImported(step.result);
}

void DownloadRun::onImported(const ImportResult& result) {
    const qint32 n = qint32(current_);
    const RunRules& rules = driver_->rules();
    const QString number = QString::number(n);
    switch (result.kind) {
    case ImportResult::Kind::Stored:
    case ImportResult::Kind::StoredWithoutDate: {
        const bool withDate = result.kind == ImportResult::Kind::Stored;
        const MessageOutcome outcome =
            withDate ? MessageOutcome::Imported : MessageOutcome::ImportedWithoutDate;
        if (!withDate && rules.dateMissingIsImportError) {
            // Stored with the zero date, and shown as an import that failed.
            ++counters_.skipped;
            Bar(QStringLiteral("Ошибка импорта ") + number);
            view_.setRowStatus(QStringLiteral("Пропущен"));
            view_.setRowIcon(RowIcon::NotFound);
        } else {
            ++counters_.loaded;
            Bar(QStringLiteral("Загрузил ") + number);
            if (rules.dateMissingIsImportError)
                view_.setRowStatus(QStringLiteral("Ок"));
            view_.setRowIcon(RowIcon::Imported);
        }
        messageEnded(outcome);
        return;
    }
    case ImportResult::Kind::AlreadyThere:
        ++counters_.skipped;
        view_.setRowIcon(RowIcon::Skipped);
        subject_.clear();
        messageEnded(MessageOutcome::AlreadyThere);
        return;
    case ImportResult::Kind::NotAMessage:
        // The importer's status says at which stage the page failed.
        ++counters_.skipped;
        Bar(QStringLiteral("Ошибка импорта ") + number);
        view_.setRowIcon(RowIcon::NotFound);
        subject_.clear();
        messageEnded(MessageOutcome::NotImported);
        return;
    case ImportResult::Kind::Failed:
        subject_.clear();
        ++counters_.failed;
        Bar(QStringLiteral("Ошибка записи сообщения в базу ***>") + result.reason);
        if (rules.dateMissingIsImportError)
            view_.setRowStatus(QStringLiteral("Пропущен"));
        view_.setRowIcon(RowIcon::Failed);
        messageEnded(MessageOutcome::ArchiveFailed, result.reason);
        return;
    }
}

void DownloadRun::fetchFailed(const QString& why) {
    view_.setBusyPointer(false);
    showCounters();
    if (!why.isEmpty())
        Log(why);
    Log(QStringLiteral("TimeOut"));
    Printstatus(QStringLiteral("TimeOut"));
    const QString noConnection = QStringLiteral("Нет соединения с сайтом");
    Bar(noConnection);
    if (driver_->rules().noConnectionLoggedTwice)
        WriteLog(noConnection);
    view_.setRowIcon(RowIcon::Failed);
    ++counters_.failed;
    messageEnded(MessageOutcome::FetchFailed, why);
}

void DownloadRun::archiveFailed(const QString& why) {
    view_.setBusyPointer(false);
    Printstatus(QStringLiteral("Ошибка базы"));
    Bar(QStringLiteral("Ошибка базы ***>") + why);
    view_.setRowIcon(RowIcon::Failed);
    ++counters_.failed;
    messageEnded(MessageOutcome::ArchiveFailed, why);
}

void DownloadRun::messageEnded(MessageOutcome outcome, const QString& reason) {
    const bool stored =
        outcome == MessageOutcome::Imported || outcome == MessageOutcome::ImportedWithoutDate;
    showCounters();
    Q_EMIT messageDone(qint32(current_), outcome, stored ? subject_ : QString(), reason);
    afterMessage();
}

void DownloadRun::afterMessage() {
    ++current_;
    // Back to the event loop before the next number: Stop and the close box work.
    QTimer::singleShot(0, this, &DownloadRun::nextMessage);
}

void DownloadRun::endStopped() {
    view_.setBusyPointer(false);
    setWorking(false);
    view_.setProgress(0);
    Log(QStringLiteral("Скачивание остановлено"));
    Bar(QStringLiteral("Остановлено пользователем"));
    const QString& stopped = driver_->rules().stoppedStatus;
    if (!stopped.isEmpty() && rowAdded_) {
        view_.setRowStatus(stopped);
        view_.setRowIcon(RowIcon::Failed);
    }
    stopRequested_ = false;
    view_.setHint(DownloadHint);
    view_.runEnded(true);
    Q_EMIT finished();
}

void DownloadRun::endCompleted() {
    setWorking(false);
    view_.setProgress(0);
    view_.setHint(DownloadHint);
    view_.runEnded(false);
    Q_EMIT finished();
}

} // namespace quellary
