#pragma once
// A download run: the range of message numbers chosen automatically or typed,
// then each number in turn skipped (already in the archive), or fetched,
// judged and imported, with every step shown through a DownloadView. The run
// is driven by the event loop: each fetch is asynchronous and each message is
// followed by a return to the loop, so the window that shows the run answers
// its Stop button and close box throughout.

#include "archive/archive.h"
#include "download/downloadlock.h"
#include "download/fetcher.h"
#include "download/forumdriver.h"
#include "download/outcomes.h"
#include "download/runwriter.h"

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class QTimer;

namespace quellary {

class HeldLog;

// Icons of a row of the run's list.
namespace RowIcon {
inline constexpr int Added = 14;
inline constexpr int Fetching = 5;
inline constexpr int Imported = 1;
inline constexpr int Skipped = 13;
inline constexpr int NotFound = 16;
inline constexpr int Failed = 9;
inline constexpr int Marked = 15;
} // namespace RowIcon

// Why a run waits before its next request: the forum answered the current
// number as busy (it is asked again after the wait), or the run backs off
// after failures in a row (the number before has ended).
enum class WaitReason { BusyAnswer, BackOff };

// How fast a run goes: the numbers it has ended per second over the last
// few seconds (waits included), and the time the rest of its range would
// take at that pace; unknown (-1) until a second has passed with a number
// ended in it.
struct RunRate {
    qint64 done = 0, total = 0; // numbers ended, and of the whole run
    double perSecond = -1;
    qint64 secondsLeft = -1;
    bool known() const { return perSecond > 0; }
};
// "12,3 сообщ./с, осталось 4 мин 05 с"; empty while unknown.
QString RunRateText(const RunRate& rate);
// "42 с", "4 мин 05 с", "1 ч 02 мин".
QString DurationText(qint64 seconds);

// What shows a run: the download window, or the command line.
class DownloadView {
public:
    virtual ~DownloadView() = default;
    // The log box (a new line with the time) and the status bar's two panels.
    virtual void Log(const QString& text) = 0;
    virtual void Bar(const QString& text) = 0;
    virtual void setCounters(const QString& text) = 0;
    virtual void clearLog() = 0;
    virtual void setHint(const QString& text) = 0;
    virtual void setProgress(int percent) = 0;
    virtual void setBusyPointer(bool busy) = 0;
    // Working (a run or a request for the newest number): the commands that
    // start one are off and Stop is on; or back to idle.
    virtual void setWorking(bool working) = 0;
    // The list: emptied at a run's start, one row per number, newest on top.
    virtual void clearRows() = 0;
    // A new row ("00001", ...) for message `kod`, icon Added; it becomes the
    // current row.
    virtual void addRow(const QString& position, const QString& kod) = 0;
    virtual void setRowIcon(int icon) = 0;
    virtual void setRowStatus(const QString& text) = 0;
    virtual void setRowFields(const QString& kod, const QString& author, const QString& subject,
                              const QString& date) = 0;
    // One column of the current row: "Код", "Автор", "Тема" or "Дата".
    virtual void setRowColumn(const QString& column, const QString& text) = 0;
    // The status column in red with the icon Marked (Printstatus).
    virtual void markRow(const QString& status) = 0;
    // The row of message `n`, shown stored, whose commit failed after all:
    // it shows the failure instead.
    virtual void rowNotStored(qint32 /*n*/) {}
    // The run has ended, after its last number or stopped.
    virtual void runEnded(bool stopped) = 0;
    // The end of an automatic range that is not asked of the forum.
    virtual void showAutomaticLast(qint32) {}
    // The run waits before its next request, for `reason`: the seconds left,
    // told once a second, then 0 when the wait is over or stopped.
    virtual void setWaiting(int /*seconds*/, WaitReason /*reason*/) {}
    // Once a second while the run works, and unknown when it starts and ends.
    virtual void setRate(const RunRate& /*rate*/) {}
};

// The texts of the window's hint box.
inline const QString DownloadHint = QStringLiteral(
    "Hint : для определения последнего сообщения в базе или последнего сообщения на форуме "
    "нажмите на кнопки \"?\"");
inline const QString NoNewMessagesHint = QStringLiteral("На форуме нет новых сообщений");
inline const QString NoFailedHint = QStringLiteral("Неудачных номеров нет");
inline const QString WaitForCurrentFileHint =
    QStringLiteral("Дождитесь завершения скачивания текущего файла....");
// How a run that met too many failures in a row ends.
QString ForumSilentText(int failures);

class DownloadRun : public QObject, private DownloadSink {
    Q_OBJECT
public:
    // The run keeps the archive it writes into for its whole life; the view
    // must outlive the run.
    DownloadRun(std::shared_ptr<Archive> archive, std::unique_ptr<ForumDriver> driver,
                DownloadView& view, QObject* parent = nullptr);
    ~DownloadRun() override;

    const ForumDriver& driver() const { return *driver_; }
    // The forum the next request or run goes to; not while one is working.
    void setDriver(std::unique_ptr<ForumDriver> driver) { driver_ = std::move(driver); }
    Fetcher& fetcher() { return fetcher_; }

    // "Код" of the archive's last record, 1 for an empty archive (GetFirst).
    qint32 GetFirst();
    // Whether the archive holds `n` (msgExist).
    bool msgExist(qint32 n) override;

    // Asks the forum for its newest number (GetLastVTR / GetLastKMB) and calls
    // `done` with it, 0 when it could not be had.
    void GetLast(std::function<void(qint32)> done);

    // Starts a run over the numbers typed (manual) or from the archive's last
    // number + 1 to the forum's newest (automatic).
    void startManual(const QString& firstText, const QString& lastText);
    void startAutomatic();
    // Starts a run over [first, last] without the range checks (the command line).
    void startRange(qint32 first, qint32 last);
    // Starts a run over the numbers given, in ascending order, without duplicates.
    void startList(std::vector<qint32> numbers);

    // What the archive's ledger holds to try again: the numbers that failed
    // to load and are not in the archive, those tried MaxAttempts times
    // already (given up: the automatic range leaves them out), and those the
    // forum did not have (tried again only when asked).
    static constexpr int MaxAttempts = 5;
    struct Retries {
        std::vector<qint32> failed, givenUp, notFound;
    };
    Retries retries() const;
    // "повторить неудачные (N)": N is failedCount(); startRetryFailed runs
    // over the failed and the given-up numbers (and the not-found ones when
    // asked), nothing else. A run with nothing to try ends at once with the
    // hint NoFailedHint.
    qint32 failedCount() const;
    void startRetryFailed(bool withNotFound = false);

    // Why the last start came back without a run: another run holds the
    // archive (ArchiveBusyText); the forum stopped answering.
    bool refusedBusy() const { return refusedBusy_; }
    bool forumSilent() const { return forumSilent_; }

    // Waits before a request: "DELAY" between two requests (read from the
    // forum's section when a run starts), the forum's "Retry-After" for 429
    // and 503 (at most MaxRetryAfterSeconds; without one, as a failure),
    // and after failures in a row 1, 2, 4 ... up to MaxBackoffSeconds; after
    // MaxFailuresInRow the run ends. The wait is a timer: Stop and the close
    // box work during it. `scale` shortens every wait (tests).
    static constexpr int MaxBackoffSeconds = 300;
    static constexpr int MaxFailuresInRow = 10;
    // A busy answer (429, 503) for one number is waited out this many times;
    // the next one leaves the number not loaded and the run goes on.
    static constexpr int MaxBusyRetries = 3;
    // How many numbers ahead of the current one a run asks for at most.
    static constexpr int ChainPages = 32;
    // The numbers judged and not yet told (their commit is not done) stay
    // this few, and their records this small: the next one waits. Room for a
    // few hundred lets the run go on through the writer's slower commits (a
    // checkpoint, the sync of a second: 10 to 20 ms) while the pages come.
    static constexpr std::size_t MaxUnreported = 256;
    static constexpr qsizetype MaxUnreportedBytes = qsizetype(8) << 20;
    void setWaitScale(double scale) { waitScale_ = scale; }
    // The failures in a row that end a run (0: none does).
    void setMaxFailuresInRow(int failures) { maxFailuresInRow_ = failures; }
    bool waiting() const;

    // Why no run of the forum may start: a forum.ini address key that is
    // missing or empty (the text names the forum and the key); empty when
    // nothing stands in the way. Every start refuses with it before any request.
    QString cannotStartReason() const;

    // Stop: the fetch in progress is cancelled and the run stops before its
    // next number. A request no run tests stays pending until a run starts.
    void requestStop();
    bool stopRequested() const { return stopRequested_; }
    bool working() const { return working_; }

    // The window's three counters, the numbers that failed (counted by no
    // window counter), and the size of the range.
    struct Counters {
        qint32 loaded = 0, notFound = 0, skipped = 0, failed = 0, total = 0;
    };
    const Counters& counters() const { return counters_; }

Q_SIGNALS:
    // How each number ended; `subject` is the one stored (empty when nothing
    // was), `reason` what went wrong (the fetch's or the archive's error text).
    void messageDone(qint32 n, quellary::MessageOutcome outcome, const QString& subject,
                     const QString& reason);
    // A start has come back to idle: the run ended, or it was refused or
    // found nothing to do (the hint says which).
    void finished();

private:
    // ImportSink, for the importer: the row and the archive.
    void Bar(const QString& text) override;
    void setRowStatus(const QString& text) override;
    void setRowFields(const QString& kod, const QString& author, const QString& subject,
                      const QString& date) override;
    void eventLog(const QString& text) override;
    void addRecord(const MessageRecord& record) override;
    void Log(const QString& text) override;
    void setRowColumn(const QString& column, const QString& text) override;

    void refuse(const QString& hint);
    void Printstatus(const QString& status);
    void setWorking(bool working);
    void run(std::vector<qint32> listed, qint32 first, qint32 last);
    // Takes the archive's download lock for a start; false (refused) when
    // another run holds it.
    bool lockForStart();
    void endStart();
    qint32 numberAt(qint64 position) const;
    // Whether the archive held `n` when the run started: the numbers it
    // skips are chosen from one read of them, not a look-up per number (a
    // record stored meanwhile by another program is found by the import).
    bool heldAtStart(qint32 n) const;
    // Whether `n` is one of the run's numbers.
    bool inRun(qint32 n) const;
    void readHeld();
    // From the event loop: the next number, or, when the pages of the next
    // few have come already, as many of them as are here in a row (at most
    // MaxGroup), judged and stored in one commit; each is reported (the
    // signal messageDone) only after that commit.
    static constexpr int MaxGroup = 16;
    void nextMessages();
    bool pageReady(qint64 position) const;
    void nextMessage();
    void fetchCurrent();
    // Pages of the numbers after the current one, asked for while it is
    // judged and stored: up to "CONNECTIONS" requests in flight in all, each
    // on a connection of its own, never with DELAY, after a failure or a busy
    // answer, nor while a failed page waits to be taken up. On each
    // connection the requests follow each other on its fetcher's thread
    // (Fetcher::fetchNext), up to ChainPages numbers ahead of the current one,
    // so that a pause of this thread (a repaint, a commit waited for) does
    // not hold the next request back. Results are taken up in number order.
    // The text of the pages that have come ahead, not yet taken up, stays
    // below this, and as many pages of the size seen of late are asked for
    // ahead as it holds (none is known before the run's first page).
    static constexpr qint64 MaxAheadBytes = 8 * 1024 * 1024;
    struct AheadPage {
        qint64 position = 0;
        bool done = false;
        FetchResult result;
    };
    struct Ahead {
        std::unique_ptr<Fetcher> fetcher;
        // Asked of the fetcher, in order: those come first, then the one in
        // flight, then those to follow it. Empty: the slot is free.
        std::deque<AheadPage> pages;
        std::deque<AheadPage>::iterator find(qint64 position);
        // The first page not come yet: the one in flight.
        std::deque<AheadPage>::iterator inFlight();
    };
    bool mayLookAhead() const;
    // Each page as it comes, once: the size the look-ahead is measured by.
    void notePageBytes(const FetchResult& result);
    const AheadPage* askedAhead(qint64 position) const;
    void fetchAhead();
    // Takes back the pages asked for to follow the one in flight on `slot`.
    void dropFollowing(Ahead& slot);
    // Drops the pages asked for ahead; the one the current number waits for
    // is cancelled and reported as its own.
    void dropAhead();
    void onAheadFetched(Ahead* slot, const FetchResult& result);
    void serverBusy(const FetchResult& result);
    // Waits `ms` on a timer, counting down the seconds when `countdown`;
    // then calls `then`, or `ifStopped` when Stop ends the wait.
    void wait(qint64 ms, WaitReason reason, std::function<void()> then,
              std::function<void()> ifStopped, bool countdown);
    void onWaitTick();
    void endForumSilent();
    void note(MessageOutcome outcome);
    LedgerNote ledgerNote(MessageOutcome outcome) const;
    // Writes a ledger line for `n` through the writer while it stores, else
    // on the run's own connection (nothing without a ledger).
    void noteInLedger(qint32 n, const LedgerNote& note);
    void onPage(const FetchResult& result);
    void importStep(const std::function<ForumDriver::ImportStep()>& step);
    void onImportStep(const ForumDriver::ImportStep& step);
    void onImported(const ImportResult& result);
    // The ends of a number other than an import.
    void notLoaded(const QString& why);
    void noSuchMessage(const QString& why);
    void fetchFailed(const QString& why);
    void messageEnded(MessageOutcome outcome, const QString& reason = {});
    bool refuseWithoutAddress();
    void afterMessage();
    void showCounters();
    void endStopped();
    void endCompleted();

    std::shared_ptr<Archive> archive_;
    std::unique_ptr<ForumDriver> driver_;
    DownloadView& view_;
    Fetcher fetcher_;
    std::function<void(const FetchResult&)> onFetched_;

    bool stopRequested_ = false;
    bool working_ = false;
    bool refusedBusy_ = false;
    bool forumSilent_ = false;
    DownloadLock lock_;
    // The numbers of the run: the listed ones, then first_..last_.
    std::vector<qint32> listed_;
    std::vector<qint32> held_; // ascending
    qint32 first_ = 0, last_ = 0;
    qint64 size_ = 0;           // of the whole run
    qint64 position_ = 0;       // 64 bits: the walk ends past a last of INT32_MAX
    qint32 current_ = 0;        // the number at position_
    int httpStatus_ = 0;        // of the current number's last response
    bool attemptNoted_ = false; // this run has counted its try of current_ in the ledger
    bool requested_ = false;    // the current number was asked of the forum
    bool cancelled_ = false;    // its fetch was cancelled (Stop)
    int failuresInRow_ = 0;
    int busyRetries_ = 0; // of the current number, after a busy answer
    int maxFailuresInRow_ = MaxFailuresInRow;
    int delayMs_ = 0;
    double waitScale_ = 1.0;
    QTimer* waitTimer_ = nullptr;
    std::vector<std::unique_ptr<Ahead>> ahead_;
    // Shared by the connections: closed by a failure, it stops the requests
    // that were to follow on every connection (Fetcher::setFollowGate).
    std::shared_ptr<std::atomic<bool>> followGate_ = std::make_shared<std::atomic<bool>>(false);
    Ahead* currentAhead_ = nullptr; // the current number's page comes there
    qint64 pageBytes_ = 0;          // the size of the pages of late (notePageBytes)
    qint64 aheadFrom_ = 0;          // positions below are not looked at again
    int connections_ = 1;
    QTimer* syncTimer_ = nullptr; // syncs the run's commits once a second
    QTimer* nextTimer_ = nullptr; // the next number, from the event loop
    // The rate, told on the same tick from the numbers ended at the last few.
    static constexpr int RateSeconds = 10;
    void tellRate();
    QElapsedTimer runClock_;
    std::vector<std::pair<qint64, qint64>> rateSamples_; // (ms since start, numbers ended)
    // The run's log lines go to forum.log together at each return to the
    // event loop.
    std::unique_ptr<HeldLog> heldLog_;
    qint64 waitLeft_ = 0;
    bool waitCountdown_ = false;
    WaitReason waitReason_ = WaitReason::BackOff;
    std::function<void()> afterWait_, onWaitStopped_;
    bool grouping_ = false;  // in nextMessages' loop: the archive's commit group is open
    bool chainNext_ = false; // the number just ended wants the next one at once
    struct Reported {
        qint32 n;
        MessageOutcome outcome;
        QString subject, reason;
        quint64 step = 0;       // the writer's last step when it ended
        quint64 recordStep = 0; // the writer's step that stores its record
        qsizetype bytes = 0;    // of its record's text, while the writer has it
    };
    std::vector<Reported> unreported_; // ended in the group, told after its commit
    // A stored number whose commit failed is reported as an archive failure.
    void storeFailed(Reported& r, const QString& why);
    // The run's storing on the writer's thread (nothing: on the run's own
    // connection, in commit groups). Numbers are told once the writer's
    // commit holding their last step is done.
    void startWriter();
    void onWriterCommitted();
    void reportCommitted();
    // Ends the writer after its last commit and tells what it held.
    void finishWriter();
    std::mutex committedMutex_;
    std::vector<RunWriter::Committed> committed_; // told by the writer, not yet taken
    quint64 committedUpTo_ = 0;
    std::unordered_set<qint32> pending_; // queued records, for msgExist
    std::unique_ptr<RunWriter> writer_;
    bool writerBehind() const;
    bool awaitingWriter_ = false;
    bool storedNoted_ = false;  // the record went in with its ledger line
    quint64 recordStep_ = 0;    // its step, when the writer has it
    qsizetype recordBytes_ = 0; // the size of its text
    QString subject_;           // of the message being imported, for messageDone
    bool rowAdded_ = false;     // the run has a current row
    Counters counters_;
};

} // namespace quellary
