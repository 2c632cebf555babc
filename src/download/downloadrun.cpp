#include "download/downloadrun.h"

#include "archive/archive.h"
#include "config/clock.h"
#include "config/forumini.h"
#include "config/log.h"
#include "download/forumregistry.h"
#include "download/importfields.h"
#include "text/number.h"

#include <QLocale>
#include <QTimer>
#include <algorithm>

namespace quellary {

namespace {
const QString RangeErrorText =
    QStringLiteral("Ошибка в номере первого или последнего сообщения. Исправьте...");
constexpr double HighestTypedNumber = 100000;

// The outcomes whose numbers the ledger offers to try again.
const QStringList LedgerRetryKeys = {
    OutcomeKey(MessageOutcome::NotLoaded), OutcomeKey(MessageOutcome::FetchFailed),
    OutcomeKey(MessageOutcome::ArchiveFailed), OutcomeKey(MessageOutcome::NotFound)};

// When a ledger line is written.
QString ledgerTime() {
    return NowText(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// The wait after `failures` failures in a row: 1, 2, 4 ... seconds.
qint64 backoffSeconds(int failures) {
    if (failures <= 0)
        return 0;
    // The shift doubles the wait with each failure, so 1 failure gives 1 second and 3 give 4, up
    // to MaxBackoffSeconds. Capping the shift at 20 keeps it within 64 bits however long the forum
    // stays silent.
    return qMin<qint64>(qint64(1) << qMin(failures - 1, 20), DownloadRun::MaxBackoffSeconds);
}
} // namespace

QString DurationText(qint64 seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 с").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 мин %2 с")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 ч %2 мин")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString RunRateText(const RunRate& rate) {
    if (!rate.known())
        return {};
    QString text = QStringLiteral("%1 сообщ./с")
                       .arg(QLocale(QLocale::Russian).toString(rate.perSecond, 'f', 1));
    if (rate.secondsLeft >= 0)
        text += QStringLiteral(", осталось ") + DurationText(rate.secondsLeft);
    return text;
}

QString ForumSilentText(int failures) {
    return QStringLiteral("Форум не отвечает: %1 неудач подряд. Загрузка прекращена").arg(failures);
}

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
    // A timer of no interval, not a posted call: the return to the event loop
    // between two numbers costs no wake-up.
    nextTimer_ = new QTimer(this);
    nextTimer_->setSingleShot(true);
    nextTimer_->setInterval(0);
    connect(nextTimer_, &QTimer::timeout, this, &DownloadRun::nextMessages);
    connect(&fetcher_, &Fetcher::finished, this, [this](const FetchResult& result) {
        // The handler may start the next fetch: take it out first.
        auto handler = std::exchange(onFetched_, nullptr);
        if (handler)
            handler(result);
    });
}

DownloadRun::~DownloadRun() {
    onFetched_ = nullptr;
    writer_.reset();
}

// Gives the archive's last number, not the first one to load: callers that want the next number
// add 1. An empty archive gives the rules' emptyArchiveNumber.
qint32 DownloadRun::GetFirst() {
    return archive_->lastNumber(driver_->rules().emptyArchiveNumber);
}

bool DownloadRun::msgExist(qint32 n) {
    // While the writer stores, the run's own numbers are answered from what
    // it knows: those held at its start and those it has handed the writer.
    if (writer_ && inRun(n))
        return heldAtStart(n) || pending_.contains(n);
    return archive_->exists(n);
}

bool DownloadRun::inRun(qint32 n) const {
    return (n >= first_ && n <= last_) || std::binary_search(listed_.begin(), listed_.end(), n);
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
    // Remembered because messageEnded() passes the subject on with messageDone when the message
    // was stored.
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
    // The record and its line of the ledger reach the archive together.
    if (working_ && record.number == current_ && writer_) {
        recordStep_ = writer_->addRecord(record, ledgerNote(MessageOutcome::Imported));
        recordBytes_ = (record.subject.size() + record.text.size()) * qsizetype(sizeof(QChar));
        pending_.insert(record.number);
        attemptNoted_ = true;
        storedNoted_ = true;
        return;
    }
    if (working_ && record.number == current_ && archive_->hasLedger()) {
        archive_->addRecord(record, ledgerNote(MessageOutcome::Imported));
        attemptNoted_ = true;
        storedNoted_ = true;
        return;
    }
    archive_->addRecord(record);
}

LedgerNote DownloadRun::ledgerNote(MessageOutcome outcome) const {
    // A try that Stop cancelled is noted, but counts as no attempt.
    return {OutcomeKey(outcome), httpStatus_, ledgerTime(), !attemptNoted_ && !cancelled_};
}

void DownloadRun::note(MessageOutcome outcome) {
    if (outcome == MessageOutcome::AlreadyThere || !archive_->hasLedger())
        return;
    if (outcome == MessageOutcome::Imported && storedNoted_)
        return;
    try {
        noteInLedger(current_, ledgerNote(outcome));
        attemptNoted_ = attemptNoted_ || !cancelled_;
    } catch (const ArchiveError& e) {
        Log(e.message());
    }
}

void DownloadRun::noteInLedger(qint32 n, const LedgerNote& note) {
    if (writer_)
        writer_->noteAttempt(n, note);
    else if (archive_->hasLedger())
        archive_->noteAttempt(n, note);
}

DownloadRun::Retries DownloadRun::retries() const {
    Retries r;
    for (const LedgerEntry& e : archive_->ledgerMissing(LedgerRetryKeys)) {
        const std::optional<MessageOutcome> outcome = OutcomeFromKey(e.outcome);
        if (!outcome)
            continue;
        // Tested before the attempts, so a number that was not found never moves to givenUp,
        // however often it was tried.
        if (*outcome == MessageOutcome::NotFound)
            r.notFound.push_back(e.number);
        else if (e.attempts >= MaxAttempts)
            r.givenUp.push_back(e.number);
        else
            r.failed.push_back(e.number);
    }
    return r;
}

// Numbers that were not found are left out; those past MaxAttempts are counted. An archive that
// cannot be read gives 0.
qint32 DownloadRun::failedCount() const {
    try {
        const Retries r = retries();
        return qint32(r.failed.size() + r.givenUp.size());
    } catch (const ArchiveError&) {
        return 0;
    }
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
    // Working is on only for the request and goes off before done() is called; run() turns it on
    // again if a run follows.
    setWorking(true);
    Bar(QStringLiteral("Получаю номер последнего сообщения ..."));
    const bool busy = driver_->rules().busyWhileAskingLast;
    if (busy)
        view_.setBusyPointer(true);
    onFetched_ = [this, busy, done = std::move(done)](const FetchResult& result) {
        // A failed or cancelled request gives 0, which the code below and startAutomatic() take as
        // no answer.
        const qint32 n = result.ok() ? driver_->lastNumberFromPage(result.text) : 0;
        if (busy)
            view_.setBusyPointer(false);
        setWorking(false);
        // Kept when the archive cannot be read, so that a number from the forum is then refused
        // only when it is below 1.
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
        // Called last, since it may start a run that sets the bar, the hint and the working state
        // anew.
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

// True means the start is over: refuse() has shown the reason and emitted finished, so the caller
// just returns.
bool DownloadRun::refuseWithoutAddress() {
    const QString reason = cannotStartReason();
    if (reason.isEmpty())
        return false;
    Bar(reason);
    refuse(reason);
    return true;
}

// Takes the archive lock and clears what the last run left in refusedBusy_ and forumSilent_. False
// comes only when another holder has the lock, and the refusal has been made by then; a caller
// that gets true must see to it that endStart() is reached.
bool DownloadRun::lockForStart() {
    refusedBusy_ = false;
    forumSilent_ = false;
    QString error;
    switch (lock_.acquire(archive_->path(), &error)) {
    case DownloadLock::Result::Locked:
        return true;
    case DownloadLock::Result::Busy:
        refusedBusy_ = true;
        Bar(ArchiveBusyText);
        refuse(ArchiveBusyText);
        return false;
    case DownloadLock::Result::Failed:
        // A folder where no lock file can be made cannot take the archive's
        // journal either: the archive is read-only there, and its own
        // refusal comes with the first write.
        WriteLog(QStringLiteral("Нет файла блокировки %1: %2")
                     .arg(DownloadLock::lockPath(archive_->path()), error));
        return true;
    }
    return true;
}

void DownloadRun::endStart() {
    driver_->endRun();
    finishWriter();
    currentAhead_ = nullptr;
    dropAhead();
    if (syncTimer_)
        syncTimer_->stop();
    view_.setRate({});
    try {
        archive_->setRunCommits(false);
    } catch (const ArchiveError& e) {
        WriteLog(e.message());
    }
    lock_.release();
    heldLog_.reset();
    Q_EMIT finished();
}

void DownloadRun::startManual(const QString& firstText, const QString& lastText) {
    if (refuseWithoutAddress() || !lockForStart())
        return;
    const double a = ReadNumber(firstText);
    const double b = ReadNumber(lastText);
    // A zero in either field is refused along with too large a number. The limit is tested before
    // the conversion to 32 bits, which a larger double might not fit.
    if (a == 0 || b == 0 || a > HighestTypedNumber || b > HighestTypedNumber) {
        refuse(RangeErrorText);
        return;
    }
    // Below -100000 nothing is refused either; the numbers still fit 32 bits.
    const qint32 first = qint32(qMax(RoundHalfEven(a), double(INT32_MIN)));
    const qint32 last = qint32(qMax(RoundHalfEven(b), double(INT32_MIN)));
    const RunRules& rules = driver_->rules();
    // A range such as 7 to 7 passes only where the rules allow a single number; startRange()
    // accepts it for any forum.
    if (last < first || (last == first && !rules.singleNumberRange)) {
        refuse(rules.firstAboveLastText);
        return;
    }
    run({}, first, last);
}

// Loads what lies beyond the archive's last number, after the earlier numbers that failed.
// Depending on the rules the end of the range is a fixed count or is asked of the forum, and in
// the second case the lock stays held during the request.
void DownloadRun::startAutomatic() {
    if (refuseWithoutAddress() || !lockForStart())
        return;
    qint32 first = 0;
    std::vector<qint32> failed;
    try {
        first = GetFirst() + 1;
        // The earlier numbers that failed to load come first.
        const Retries r = retries();
        // Numbers from first upward belong to the new range; listing them as well would walk them
        // twice.
        for (qint32 n : r.failed)
            if (n < first)
                failed.push_back(n);
        if (!r.givenUp.empty())
            Log(QStringLiteral("Не пробую снова %1 номеров: не загрузились %2 раз")
                    .arg(r.givenUp.size())
                    .arg(MaxAttempts));
    } catch (const ArchiveError& e) {
        refuse(e.message());
        return;
    }
    const RunRules& rules = driver_->rules();
    if (!rules.asksForumForNewest) {
        // The next numbers after the archive's last; the window shows the end.
        const qint32 last = qint32(qMin<qint64>(qint64(first) + rules.automaticCount, INT32_MAX));
        view_.showAutomaticLast(last);
        run(std::move(failed), first, last);
        return;
    }
    GetLast([this, first, failed = std::move(failed)](qint32 last) mutable {
        qint32 newest = 0;
        try {
            // Read again, since the answer comes later through the event loop; this number, not
            // the one in first, decides whether there is anything new.
            newest = GetFirst();
        } catch (const ArchiveError& e) {
            refuse(e.message());
            return;
        }
        if (last == newest && !failed.empty() && !stopRequested_) {
            // Nothing new, but earlier numbers to try again.
            run(std::move(failed), first, first - 1);
            return;
        }
        if (last == newest) {
            refuse(NoNewMessagesHint);
            return;
        }
        // The last-number request has said why already.
        if (last == 0 || last < first) {
            endStart();
            return;
        }
        run(std::move(failed), first, last);
    });
}

void DownloadRun::startRange(qint32 first, qint32 last) {
    if (refuseWithoutAddress())
        return;
    if (last < first) {
        refuse(driver_->rules().firstAboveLastText);
        return;
    }
    // The order of the range is checked before the lock is taken, so a wrong range is refused
    // without touching the lock file.
    if (lockForStart())
        run({}, first, last);
}

void DownloadRun::startList(std::vector<qint32> numbers) {
    if (refuseWithoutAddress())
        return;
    std::sort(numbers.begin(), numbers.end());
    // unique() removes only neighbours, so it relies on the sort above; each number is then walked
    // once.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.empty()) {
        refuse(NoFailedHint);
        return;
    }
    // The range 1 to 0 is empty: the run consists of the list alone.
    if (lockForStart())
        run(std::move(numbers), 1, 0);
}

void DownloadRun::startRetryFailed(bool withNotFound) {
    if (refuseWithoutAddress() || !lockForStart())
        return;
    std::vector<qint32> numbers;
    try {
        const Retries r = retries();
        numbers = r.failed;
        // A retry asked for by hand takes the numbers past MaxAttempts too; only startAutomatic()
        // passes them over.
        numbers.insert(numbers.end(), r.givenUp.begin(), r.givenUp.end());
        if (withNotFound)
            numbers.insert(numbers.end(), r.notFound.begin(), r.notFound.end());
    } catch (const ArchiveError& e) {
        refuse(e.message());
        return;
    }
    std::sort(numbers.begin(), numbers.end());
    if (numbers.empty()) {
        refuse(NoFailedHint);
        return;
    }
    run(std::move(numbers), 1, 0);
}

void DownloadRun::refuse(const QString& hint) {
    view_.setHint(hint);
    endStart();
}

// Ends nothing itself: it raises the flag and cancels what is in flight. The run then ends when
// the cancelled answer reaches onPage() or when nextMessage() sees the flag, so endStopped() has
// one place in the flow and a message being stored is finished first.
void DownloadRun::requestStop() {
    stopRequested_ = true;
    fetcher_.cancel();
    dropAhead();
    view_.setHint(WaitForCurrentFileHint);
    if (waiting()) {
        // The wait ends now, as a fetch in progress would.
        waitTimer_->stop();
        view_.setWaiting(0, waitReason_);
        // Taken out before the call, so that the continuation runs once and cannot be found again
        // by a later tick or a second Stop.
        auto stopped = std::exchange(onWaitStopped_, nullptr);
        afterWait_ = nullptr;
        // Run from the event loop, after requestStop() has returned to the view that may have
        // called it.
        QTimer::singleShot(0, this, [this, stopped = std::move(stopped)] {
            if (stopped)
                stopped();
        });
    }
}

// --- The walk.

void DownloadRun::run(std::vector<qint32> listed, qint32 first, qint32 last) {
    if (const auto timeout = driver_->requestTimeout())
        fetcher_.setTimeout(*timeout);
    const qint64 interval = qMax<qint64>(0, qint64(last) - first + 1);
    QString range = interval > 0
                        ? QStringLiteral("Получаю сообщения с %1 по %2....").arg(first).arg(last)
                        : QString();
    if (!listed.empty())
        range += (range.isEmpty() ? QString() : QStringLiteral(" ")) +
                 QStringLiteral("Повторяю неудачные ранее: %1....").arg(listed.size());
    if (!heldLog_)
        heldLog_ = std::make_unique<HeldLog>();
    view_.setHint(range);
    WriteLog(range);
    setWorking(true);
    view_.clearRows();
    view_.clearLog();
    rowAdded_ = false;
    listed_ = std::move(listed);
    first_ = first;
    last_ = last;
    size_ = qint64(listed_.size()) + interval;
    counters_ = {};
    counters_.total = qint32(qMin<qint64>(size_, INT32_MAX));
    try {
        readHeld();
    } catch (const ArchiveError& e) {
        setWorking(false);
        refuse(e.message());
        return;
    }
    position_ = 0;
    failuresInRow_ = 0;
    driver_->beginRun();
    delayMs_ = GetForumDelay(driver_->sourceKey());
    connections_ = GetForumConnections(driver_->sourceKey());
    currentAhead_ = nullptr;
    aheadFrom_ = 0;
    pageBytes_ = 0;
    while (int(ahead_.size()) < connections_) {
        auto slot = std::make_unique<Ahead>();
        slot->fetcher = std::make_unique<Fetcher>();
        Ahead* raw = slot.get();
        connect(slot->fetcher.get(), &Fetcher::finished, this,
                [this, raw](const FetchResult& result) { onAheadFetched(raw, result); });
        ahead_.push_back(std::move(slot));
    }
    // The pages asked for ahead are fetched as the run's own fetcher would.
    followGate_->store(false);
    for (auto& slot : ahead_) {
        slot->fetcher->setTimeout(fetcher_.timeout());
        slot->fetcher->setMaxBodySize(fetcher_.maxBodySize());
        slot->fetcher->setFollowGate(followGate_);
    }
    // The run's commits are synced once a second, and in full at its end.
    try {
        archive_->setRunCommits(true);
    } catch (const ArchiveError& e) {
        WriteLog(e.message());
    }
    if (!syncTimer_) {
        syncTimer_ = new QTimer(this);
        connect(syncTimer_, &QTimer::timeout, this, [this] {
            tellRate();
            if (writer_)
                return; // the writer syncs its own commits
            try {
                archive_->syncCommits();
            } catch (const ArchiveError& e) {
                WriteLog(e.message());
            }
        });
    }
    startWriter();
    syncTimer_->start(int(Archive::SyncIntervalMs));
    runClock_.start();
    rateSamples_.assign(1, {0, 0});
    view_.setRate({0, size_});
    nextMessage();
}

void DownloadRun::tellRate() {
    const qint64 now = runClock_.elapsed();
    rateSamples_.emplace_back(now, position_);
    if (int(rateSamples_.size()) > RateSeconds + 1)
        rateSamples_.erase(rateSamples_.begin());
    const auto& [thenMs, thenDone] = rateSamples_.front();
    RunRate rate{position_, size_};
    if (now > thenMs && position_ > thenDone) {
        rate.perSecond = double(position_ - thenDone) * 1000 / double(now - thenMs);
        rate.secondsLeft = qint64(double(size_ - position_) / rate.perSecond + 0.5);
    }
    view_.setRate(rate);
}

void DownloadRun::readHeld() {
    held_.clear();
    if (last_ >= first_)
        held_ = archive_->numbersBetween(first_, last_);
    const Archive::ReadScope scope(*archive_);
    for (qint32 n : listed_)
        if (archive_->exists(n))
            held_.push_back(n);
    std::sort(held_.begin(), held_.end());
}

bool DownloadRun::heldAtStart(qint32 n) const {
    return std::binary_search(held_.begin(), held_.end(), n);
}

qint32 DownloadRun::numberAt(qint64 position) const {
    const qint64 listed = qint64(listed_.size());
    // With 7 and 9 listed and a range from 501, positions 0 and 1 give 7 and 9, position 2 gives
    // 501 and position 3 gives 502. The position must be below size_.
    return position < listed ? listed_[std::size_t(position)]
                             : qint32(first_ + (position - listed));
}

const DownloadRun::AheadPage* DownloadRun::askedAhead(qint64 position) const {
    for (const auto& slot : ahead_)
        for (const AheadPage& page : slot->pages)
            if (page.position == position)
                return &page;
    return nullptr;
}

bool DownloadRun::pageReady(qint64 position) const {
    const AheadPage* page = position < size_ ? askedAhead(position) : nullptr;
    return page && page->done;
}

void DownloadRun::nextMessages() {
    // Grouped only while nothing else can happen between two numbers: the
    // group's loop does not return to the event loop, and ends before a wait,
    // a page still coming or the run's end.
    if (writer_ || stopRequested_ || !pageReady(position_) || !pageReady(position_ + 1) ||
        !archive_->beginCommitGroup()) {
        nextMessage();
        return;
    }
    grouping_ = true;
    int left = MaxGroup;
    do {
        chainNext_ = false;
        nextMessage();
    } while (chainNext_ && --left > 0 && pageReady(position_));
    grouping_ = false;
    QString failure;
    try {
        archive_->endCommitGroup();
    } catch (const ArchiveError& e) {
        failure = e.message();
        Log(failure);
    }
    for (Reported& r : std::exchange(unreported_, {})) {
        // Nothing of the group is there: none of it was stored.
        if (!failure.isEmpty())
            storeFailed(r, failure);
        Q_EMIT messageDone(r.n, r.outcome, r.subject, r.reason);
    }
    if (!failure.isEmpty())
        showCounters();
    if (std::exchange(chainNext_, false))
        nextTimer_->start();
}

void DownloadRun::storeFailed(Reported& r, const QString& why) {
    if (r.outcome != MessageOutcome::Imported && r.outcome != MessageOutcome::ImportedWithoutDate)
        return;
    if (r.outcome == MessageOutcome::ImportedWithoutDate &&
        driver_->rules().dateMissingIsImportError)
        --counters_.skipped;
    else
        --counters_.loaded;
    ++counters_.failed;
    pending_.erase(r.n);
    view_.rowNotStored(r.n);
    r = {r.n, MessageOutcome::ArchiveFailed, {}, why, r.step, 0, r.bytes};
    Bar(QStringLiteral("Ошибка записи сообщения в базу ***>") + why);
    // Its ledger line went with it: the number is noted again as failed,
    // so that the next automatic run tries it once more.
    const LedgerNote note{OutcomeKey(MessageOutcome::ArchiveFailed), 200, ledgerTime(), true};
    try {
        noteInLedger(r.n, note);
    } catch (const ArchiveError& e) {
        Log(e.message());
    }
}

void DownloadRun::startWriter() {
    writer_.reset();
    awaitingWriter_ = false;
    pending_.clear();
    committed_.clear();
    committedUpTo_ = 0;
    if (archive_->isReadOnly() || !archive_->hasLedger())
        return;
    writer_ = RunWriter::start(archive_->path(), [this](const RunWriter::Committed& done) {
        bool first = false;
        {
            std::lock_guard lock(committedMutex_);
            first = committed_.empty();
            committed_.push_back(done);
        }
        if (first)
            QMetaObject::invokeMethod(this, &DownloadRun::onWriterCommitted, Qt::QueuedConnection);
    });
}

void DownloadRun::onWriterCommitted() {
    std::vector<RunWriter::Committed> commits;
    {
        std::lock_guard lock(committedMutex_);
        commits.swap(committed_);
    }
    bool failed = false;
    for (const RunWriter::Committed& done : commits) {
        // A number's record is undone when its own step failed or the
        // group that held it did not commit.
        for (Reported& r : unreported_) {
            if (r.recordStep <= committedUpTo_ || r.recordStep > done.upTo)
                continue;
            if (!done.groupFailure.isEmpty() && r.recordStep >= done.groupFrom) {
                storeFailed(r, done.groupFailure);
                failed = true;
                continue;
            }
            for (const auto& [step, why] : done.failedSteps)
                if (step == r.recordStep) {
                    storeFailed(r, why);
                    failed = true;
                }
        }
        for (const QString& problem : done.problems)
            WriteLog(problem);
        if (!done.groupFailure.isEmpty())
            Log(done.groupFailure);
        committedUpTo_ = done.upTo;
    }
    reportCommitted();
    if (failed)
        showCounters();
    if (awaitingWriter_ && !writerBehind()) {
        awaitingWriter_ = false;
        nextTimer_->start();
    }
}

void DownloadRun::reportCommitted() {
    std::size_t told = 0;
    while (told < unreported_.size() && unreported_[told].step <= committedUpTo_) {
        const Reported& r = unreported_[told++];
        Q_EMIT messageDone(r.n, r.outcome, r.subject, r.reason);
    }
    unreported_.erase(unreported_.begin(), unreported_.begin() + std::ptrdiff_t(told));
}

bool DownloadRun::writerBehind() const {
    if (unreported_.size() >= MaxUnreported)
        return true;
    qsizetype bytes = 0;
    for (const Reported& r : unreported_)
        bytes += r.bytes;
    return bytes >= MaxUnreportedBytes;
}

void DownloadRun::finishWriter() {
    if (!writer_)
        return;
    awaitingWriter_ = false; // the run is over: nothing more to wait for
    // Out of writer_ first: what its last commits leave to note goes to the
    // run's own connection.
    const std::unique_ptr<RunWriter> writer = std::move(writer_);
    // The last numbers are told once their commit is made, before the
    // writer's last index batch and full sync.
    writer->drain();
    onWriterCommitted();
    writer->finish();
    onWriterCommitted();
    pending_.clear();
}

void DownloadRun::nextMessage() {
    if (stopRequested_) {
        endStopped();
        return;
    }
    if (position_ >= size_) {
        endCompleted();
        return;
    }
    const qint32 n = numberAt(position_);
    current_ = n;
    httpStatus_ = 0;
    attemptNoted_ = false;
    busyRetries_ = 0;
    storedNoted_ = false;
    requested_ = false;
    cancelled_ = false;
    const qint64 done = position_;
    const RunRules& rules = driver_->rules();
    view_.setProgress(int(done * 100 / size_));
    view_.addRow(FiveDigits(done + 1),
                 rules.kodDigits > 0
                     ? QStringLiteral("%1").arg(n, rules.kodDigits, 10, QLatin1Char('0'))
                     : QString::number(n));
    rowAdded_ = true;

    subject_.clear();
    if (heldAtStart(n)) {
        Printstatus(QStringLiteral("Пропущен : уже есть"));
        Log(QStringLiteral("Пропустил ") + QString::number(n));
        view_.setRowIcon(RowIcon::Skipped);
        Bar(rules.skippedBar + QString::number(n));
        ++counters_.skipped;
        messageEnded(MessageOutcome::AlreadyThere);
        return;
    }
    fetchCurrent();
}

void DownloadRun::fetchCurrent() {
    const qint32 n = current_;
    requested_ = true;
    view_.setRowStatus(QStringLiteral("Импортирую....."));
    Bar(QStringLiteral("Загружаю ") + QString::number(n));
    view_.setBusyPointer(true);
    view_.setRowIcon(RowIcon::Fetching);
    Log(QStringLiteral("Открываю ") + QString::number(n));
    for (auto& slot : ahead_) {
        const auto page = slot->find(position_);
        if (page == slot->pages.end())
            continue;
        if (!page->done) {
            currentAhead_ = slot.get(); // its end is this number's
            fetchAhead();
            return;
        }
        const FetchResult result = std::move(page->result);
        slot->pages.erase(page);
        onPage(result);
        return;
    }
    onFetched_ = [this](const FetchResult& result) {
        notePageBytes(result);
        onPage(result);
    };
    fetcher_.fetch(driver_->messageAddress(n), driver_->codePage());
    fetchAhead();
}

std::deque<DownloadRun::AheadPage>::iterator DownloadRun::Ahead::find(qint64 position) {
    return std::find_if(pages.begin(), pages.end(),
                        [position](const AheadPage& page) { return page.position == position; });
}

std::deque<DownloadRun::AheadPage>::iterator DownloadRun::Ahead::inFlight() {
    return std::find_if(pages.begin(), pages.end(),
                        [](const AheadPage& page) { return !page.done; });
}

// Pages are fetched ahead only while nothing asks for restraint: no DELAY, no failure in a row, no
// busy answer and no wait. Forums that show transfer states are excluded, so with
// configuredRules() pages are asked for one by one.
bool DownloadRun::mayLookAhead() const {
    return working_ && !stopRequested_ && delayMs_ == 0 && failuresInRow_ == 0 &&
           busyRetries_ == 0 && !waiting() && !driver_->rules().showsTransferStates;
}

void DownloadRun::fetchAhead() {
    if (!mayLookAhead())
        return;
    int inFlight = fetcher_.busy() ? 1 : 0;
    qint64 bytes = 0;
    for (auto& slot : ahead_) {
        // Pages of numbers the run has passed without them (an archive error).
        while (slot.get() != currentAhead_ && !slot->pages.empty() &&
               slot->pages.front().position < position_) {
            if (!slot->pages.front().done) {
                slot->fetcher->cancel();
                slot->pages.clear();
                break;
            }
            slot->pages.pop_front();
        }
        for (const AheadPage& page : slot->pages) {
            // Nothing more is asked for while a failed page waits to be taken up.
            if (page.done && !page.result.nextFollows())
                return;
            if (page.done)
                bytes += page.result.text.size() * qint64(sizeof(QChar));
        }
        if (slot->fetcher->busy())
            ++inFlight;
    }
    // A failure ahead has stopped the requests that were to follow: nothing
    // more is asked for until the pages in flight have come.
    if (followGate_->load()) {
        if (inFlight > 0)
            return;
        followGate_->store(false);
    }
    // Big pages are asked for fewer at a time, one a connection at the
    // least: what comes ahead stays near MaxAheadBytes.
    const qint64 depth =
        pageBytes_ > 0 ? std::clamp<qint64>(MaxAheadBytes / pageBytes_, connections_, ChainPages)
                       : connections_;
    qint64 p = qMax(aheadFrom_, position_ + 1);
    for (; p < size_ && p <= position_ + depth && bytes < MaxAheadBytes; ++p) {
        // Skipped when its turn comes, or asked for already (on another
        // connection, when those after it on one were taken back).
        if (heldAtStart(numberAt(p)) || askedAhead(p))
            continue;
        // An idle connection takes it while fewer than "CONNECTIONS" are in
        // flight; else the one with the fewest pages to come asks for it as
        // the ones before end.
        Ahead* slot = nullptr;
        for (auto& candidate : ahead_)
            if (!candidate->fetcher->busy() && inFlight < connections_) {
                slot = candidate.get();
                break;
            }
        if (!slot)
            for (auto& candidate : ahead_)
                if (candidate->fetcher->busy() &&
                    (!slot || candidate->fetcher->pending() < slot->fetcher->pending()))
                    slot = candidate.get();
        if (!slot)
            break;
        slot->pages.push_back(AheadPage{p, false, {}});
        const QString address = driver_->messageAddress(numberAt(p));
        if (slot->fetcher->busy()) {
            slot->fetcher->fetchNext(address, driver_->codePage());
        } else {
            slot->fetcher->fetch(address, driver_->codePage());
            ++inFlight;
        }
    }
    aheadFrom_ = p;
}

void DownloadRun::dropAhead() {
    for (auto& slot : ahead_) {
        // The page the current number waits for stays: its end, cancelled, is
        // that number's.
        std::erase_if(slot->pages, [&](const AheadPage& page) {
            return slot.get() != currentAhead_ || page.position != position_;
        });
        slot->fetcher->cancel();
    }
    aheadFrom_ = 0;
}

void DownloadRun::dropFollowing(Ahead& slot) {
    slot.fetcher->dropFollowing();
    const auto inFlight = slot.inFlight();
    if (inFlight == slot.pages.end() || inFlight + 1 == slot.pages.end())
        return;
    aheadFrom_ = qMin(aheadFrom_, (inFlight + 1)->position);
    slot.pages.erase(inFlight + 1, slot.pages.end());
}

void DownloadRun::onAheadFetched(Ahead* slot, const FetchResult& result) {
    notePageBytes(result);
    const auto page = slot->inFlight();
    if (page == slot->pages.end())
        return; // dropped
    // A fetcher that has stopped tells none of the pages asked to follow
    // this one (a failure here, or one on another connection has closed the
    // gate); after a failure those to follow the pages in flight on the other
    // connections are taken back as well: nothing more goes to the forum.
    if (!slot->fetcher->busy())
        dropFollowing(*slot);
    if (!result.nextFollows())
        for (auto& other : ahead_)
            dropFollowing(*other);
    if (slot == currentAhead_ && page->position == position_) {
        currentAhead_ = nullptr;
        slot->pages.erase(page);
        onPage(result);
        return;
    }
    page->done = true;
    page->result = result;
    fetchAhead();
}

void DownloadRun::notePageBytes(const FetchResult& result) {
    // The largest page of late: it fades by an eighth with each page.
    pageBytes_ = qMax(result.text.size() * qint64(sizeof(QChar)), pageBytes_ - pageBytes_ / 8);
}

// Takes the answer for current_, from whichever fetcher it came, and leads it to one ending. The
// status and the cancelled flag are stored first, because ledgerNote() and messageEnded() read
// them later.
void DownloadRun::onPage(const FetchResult& result) {
    const RunRules& rules = driver_->rules();
    httpStatus_ = result.httpStatus;
    cancelled_ = result.outcome == FetchResult::Outcome::Cancelled;
    // The next pages come while this one is judged and stored.
    if (result.ok() || result.outcome == FetchResult::Outcome::NotFound)
        fetchAhead();
    // Under this rule a page that arrives after Stop is not stored and its number gets no ledger
    // line. Otherwise the message is ended as usual and the run stops in nextMessage().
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
        // These two statuses ask the client to come back later, so the number is tried again
        // instead of being ended; after a Stop it falls through and ends as not loaded.
        if ((result.httpStatus == 429 || result.httpStatus == 503) && !stopRequested_) {
            serverBusy(result);
            return;
        }
        [[fallthrough]];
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
    const qint32 n = current_;
    const QString& page = result.text;
    Log(QStringLiteral("Загрузил %1 байт из сообщения %2").arg(page.size()).arg(n));
    if (rules.logsWholePage)
        WriteLog(PageForLog(page));
    view_.setBusyPointer(false);
    // A success status is not enough: a forum may send its error text as an ordinary page, which
    // only the driver can tell from a message.
    switch (driver_->pageCheck(page)) {
    case PageVerdict::NothingLoaded:
        notLoaded({});
        return;
    case PageVerdict::Message:
        // The step captures by reference, which holds because importStep() calls it before
        // returning.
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
    const qint32 n = current_;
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
        // Marked as done, so the run does not fetch a further page for an import that has thrown.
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
        // The fetcher is free again by now, as the message page has come in. onFetched_ has to be
        // set before this call, since it was emptied when the last answer was delivered.
        fetcher_.fetch(step.nextPage, driver_->codePage());
        return;
    }
    onImported(step.result);
}

void DownloadRun::onImported(const ImportResult& result) {
    const qint32 n = current_;
    const RunRules& rules = driver_->rules();
    const QString number = QString::number(n);
    switch (result.kind) {
    case ImportResult::Kind::Stored:
    case ImportResult::Kind::StoredWithoutDate: {
        const bool withDate = result.kind == ImportResult::Kind::Stored;
        const MessageOutcome outcome =
            withDate ? MessageOutcome::Imported : MessageOutcome::ImportedWithoutDate;
        // The record is in the archive in either branch; the rule decides only whether it counts
        // as loaded or as skipped.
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

void DownloadRun::messageEnded(MessageOutcome outcome, const QString& reason) {
    const bool stored =
        outcome == MessageOutcome::Imported || outcome == MessageOutcome::ImportedWithoutDate;
    note(outcome);
    // Failures in a row: the forum does not answer (a stop is none).
    if ((outcome == MessageOutcome::NotLoaded || outcome == MessageOutcome::FetchFailed) &&
        requested_ && !cancelled_)
        ++failuresInRow_;
    else if (outcome != MessageOutcome::AlreadyThere && outcome != MessageOutcome::ArchiveFailed)
        failuresInRow_ = 0;
    showCounters();
    if (writer_) {
        unreported_.push_back({current_, outcome, stored ? subject_ : QString(), reason,
                               writer_->lastStep(), storedNoted_ ? recordStep_ : 0,
                               storedNoted_ ? recordBytes_ : 0});
        reportCommitted();
    } else if (grouping_)
        unreported_.push_back({current_, outcome, stored ? subject_ : QString(), reason});
    else
        Q_EMIT messageDone(current_, outcome, stored ? subject_ : QString(), reason);
    afterMessage();
}

void DownloadRun::afterMessage() {
    ++position_;
    if (!stopRequested_ && maxFailuresInRow_ > 0 && failuresInRow_ >= maxFailuresInRow_) {
        QTimer::singleShot(0, this, &DownloadRun::endForumSilent);
        return;
    }
    // Before the next request: DELAY, and after failures the back-off.
    qint64 pauseMs = 0;
    if (requested_ && !stopRequested_ && position_ < size_) {
        pauseMs = qMax<qint64>(delayMs_, backoffSeconds(failuresInRow_) * 1000);
        if (failuresInRow_ > 0)
            Bar(QStringLiteral("Жду %1 с: неудач подряд - %2")
                    .arg(backoffSeconds(failuresInRow_))
                    .arg(failuresInRow_));
    }
    if (pauseMs > 0) {
        dropAhead();
        wait(
            pauseMs, WaitReason::BackOff, [this] { nextMessage(); }, [this] { nextMessage(); },
            failuresInRow_ > 0);
        return;
    }
    if (grouping_) {
        chainNext_ = true;
        return;
    }
    if (writer_ && writerBehind()) {
        // The writer is behind: the next number waits for its commit, so
        // that what is judged stays close to what is told.
        awaitingWriter_ = true;
        writer_->hurry();
        return;
    }
    // Back to the event loop before the next number: Stop and the close box work.
    nextTimer_->start();
}

void DownloadRun::serverBusy(const FetchResult& result) {
    view_.setBusyPointer(false);
    Log(result.error);
    // A number is asked again a few times only; then the run goes on with the
    // next, and the ledger keeps this one for a later run.
    if ((maxFailuresInRow_ > 0 && failuresInRow_ + 1 >= maxFailuresInRow_) ||
        busyRetries_ >= MaxBusyRetries) {
        notLoaded(result.error);
        return;
    }
    ++busyRetries_;
    ++failuresInRow_;
    dropAhead(); // nothing more is asked of a busy forum before the wait
    // Noted before the wait: a run killed meanwhile leaves the number to try again.
    try {
        if (archive_->hasLedger()) {
            noteInLedger(current_, ledgerNote(MessageOutcome::NotLoaded));
            attemptNoted_ = true;
        }
    } catch (const ArchiveError& e) {
        Log(e.message());
    }
    const std::optional<qint64> asked = RetryAfterSeconds(result.retryAfter, Now());
    const qint64 seconds =
        asked ? qMin(*asked, MaxRetryAfterSeconds) : backoffSeconds(failuresInRow_);
    const QString text =
        asked
            ? QStringLiteral("Форум просит подождать (%1): жду %2 с").arg(result.error).arg(seconds)
            : QStringLiteral("Форум занят (%1): жду %2 с").arg(result.error).arg(seconds);
    Log(text);
    Bar(text);
    view_.setRowStatus(QStringLiteral("Жду %1 с").arg(seconds));
    const QString why = result.error;
    wait(
        seconds * 1000, WaitReason::BusyAnswer, [this] { fetchCurrent(); },
        [this, why] { notLoaded(why); }, true);
}

// Waits without blocking and then calls one of two continuations: then when the time is up,
// ifStopped when requestStop() cuts it short. There is one timer and one pair of continuations, so
// only one wait can be under way.
void DownloadRun::wait(qint64 ms, WaitReason reason, std::function<void()> then,
                       std::function<void()> ifStopped, bool countdown) {
    waitReason_ = reason;
    if (!waitTimer_) {
        waitTimer_ = new QTimer(this);
        connect(waitTimer_, &QTimer::timeout, this, &DownloadRun::onWaitTick);
    }
    afterWait_ = std::move(then);
    onWaitStopped_ = std::move(ifStopped);
    waitCountdown_ = countdown && ms >= 1000;
    // A second shortened below 10 ms (tests) is not counted down.
    if (waitCountdown_ && 1000 * waitScale_ >= 10) {
        // Rounded up to whole seconds, one tick each: 1500 ms is counted down as 2.
        waitLeft_ = (ms + 999) / 1000;
        waitTimer_->setSingleShot(false);
        waitTimer_->start(int(1000 * waitScale_));
    } else {
        // A single tick for the whole time: onWaitTick() brings this to 0 and ends the wait at
        // once.
        waitLeft_ = 1;
        waitTimer_->setSingleShot(true);
        waitTimer_->start(int(qMin<double>(qMax(0.0, double(ms) * waitScale_), INT32_MAX)));
    }
    // Told after the timer runs, so that a Stop from the view ends the wait.
    if (waitCountdown_)
        view_.setWaiting(int((ms + 999) / 1000), waitReason_);
}

void DownloadRun::onWaitTick() {
    if (--waitLeft_ > 0) {
        view_.setWaiting(int(waitLeft_), waitReason_);
        return;
    }
    // Stopped before the continuation runs, so that waiting() is false for it.
    waitTimer_->stop();
    if (waitCountdown_)
        view_.setWaiting(0, waitReason_);
    onWaitStopped_ = nullptr;
    // Taken out first, because the continuation may lead to another wait() that stores its own.
    if (auto then = std::exchange(afterWait_, nullptr))
        then();
}

bool DownloadRun::waiting() const {
    return waitTimer_ != nullptr && waitTimer_->isActive();
}

void DownloadRun::endForumSilent() {
    finishWriter();
    forumSilent_ = true;
    const QString text = ForumSilentText(failuresInRow_);
    view_.setBusyPointer(false);
    setWorking(false);
    view_.setProgress(0);
    Log(text);
    Bar(text);
    view_.setHint(text);
    view_.runEnded(false);
    endStart();
}

void DownloadRun::endStopped() {
    finishWriter();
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
    endStart();
}

void DownloadRun::endCompleted() {
    finishWriter();
    setWorking(false);
    view_.setProgress(0);
    view_.setHint(DownloadHint);
    view_.runEnded(false);
    endStart();
}

} // namespace quellary
