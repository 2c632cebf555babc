#pragma once
// The storing of a download run on a thread of its own: the run's records and
// ledger notes go, in the order given, to a connection of the writer's own to
// the same archive; whatever has come while the last commit was made is
// written in the next one, and each commit is told (from the writer's thread)
// with the last step it holds. The writer syncs its commits once a second
// and in full when it finishes.

#include "archive/archive.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quellary {

class RunWriter {
public:
    struct Committed {
        quint64 upTo = 0; // every step up to this one is done
        // The steps that failed (undone alone), with the archive's error text.
        std::vector<std::pair<quint64, QString>> failedSteps;
        // The commit itself failed: none of its steps from `groupFrom` on is kept.
        QString groupFailure;
        quint64 groupFrom = 0;
        // What went wrong besides the steps (a sync), for the run's log.
        std::vector<QString> problems;
    };
    using CommitHandler = std::function<void(const Committed&)>;

    // Opens the archive at `path` for the writer; nothing when it cannot be
    // written there (the run then stores on its own connection).
    static std::unique_ptr<RunWriter> start(const QString& path, CommitHandler onCommitted);
    ~RunWriter();
    RunWriter(const RunWriter&) = delete;
    RunWriter& operator=(const RunWriter&) = delete;

    // Queues a step; returns its sequence number (1, 2, ...).
    quint64 addRecord(const MessageRecord& record, const LedgerNote& note);
    quint64 noteAttempt(qint32 n, const LedgerNote& note);
    quint64 lastStep() const { return lastSeq_; }
    // Has the steps queued written now rather than at the next look.
    void hurry();
    // Waits until every step queued so far is written and told.
    void drain();

    // Writes what is queued, syncs in full and ends the thread; the handler
    // is told the last commits before this returns.
    void finish();

private:
    struct Step {
        quint64 seq = 0;
        qint32 n = 0;
        std::optional<MessageRecord> record;
        LedgerNote note;
    };
    RunWriter(std::unique_ptr<Archive> archive, CommitHandler onCommitted);
    quint64 push(Step step);
    void loop();
    void write(std::vector<Step>& steps);
    // Tells the run a problem besides the steps.
    void tell(const QString& problem);

    std::unique_ptr<Archive> archive_;
    CommitHandler onCommitted_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Step> queue_;
    bool stopping_ = false;
    bool idle_ = false;  // waiting to be woken for steps
    bool hurry_ = false; // the queue is wanted written at once
    std::condition_variable told_;
    quint64 toldUpTo_ = 0; // the last step told, under mutex_
    // Another connection may hold the archive for a while (a large deletion
    // in the main window): a group is begun again this many times, each
    // after the archive's busy time-out, before its steps commit one by one.
    static constexpr int BeginTries = 3;
    static constexpr std::chrono::milliseconds PollMs{2};
    quint64 lastSeq_ = 0; // the main thread's alone
    std::thread thread_;
};

} // namespace quellary
