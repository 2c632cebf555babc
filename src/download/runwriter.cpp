/*
 * Moves the storing of a download run onto a background thread. Calls from the run's thread number
 * a step and append it to a queue under the mutex; the loop swaps the whole queue out, writes it
 * as one commit group where it can, reports to the handler and then advances the mark that drain
 * waits for. While the thread runs it alone uses the archive connection, so the mutex guards just
 * the queue, the flags and the mark.
 */
#include "download/runwriter.h"

#include <chrono>

namespace quellary {

std::unique_ptr<RunWriter> RunWriter::start(const QString& path, CommitHandler onCommitted) {
    std::unique_ptr<Archive> archive;
    try {
        archive = Archive::open(path);
        if (archive->isReadOnly() || !archive->hasLedger())
            return nullptr;
        archive->setRunCommits(true);
    } catch (const ArchiveError&) {
        return nullptr;
    }
    return std::unique_ptr<RunWriter>(new RunWriter(std::move(archive), std::move(onCommitted)));
}

RunWriter::RunWriter(std::unique_ptr<Archive> archive, CommitHandler onCommitted)
    : archive_(std::move(archive)), onCommitted_(std::move(onCommitted)) {
    // Started in the body, after every member is initialised, since the loop uses them at once.
    thread_ = std::thread([this] { loop(); });
}

RunWriter::~RunWriter() {
    finish();
}

quint64 RunWriter::push(Step step) {
    // Numbered outside the lock because only the run's thread touches lastSeq_. The first step
    // gets 1, so a told mark of 0 means nothing is done yet.
    step.seq = ++lastSeq_;
    bool idle = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(step));
        idle = idle_;
    }
    // A writer at work takes up the queue after its commit, unwoken.
    if (idle)
        wake_.notify_one();
    return lastSeq_;
}

quint64 RunWriter::addRecord(const MessageRecord& record, const LedgerNote& note) {
    return push({0, record.number, record, note});
}

quint64 RunWriter::noteAttempt(qint32 n, const LedgerNote& note) {
    return push({0, n, std::nullopt, note});
}

void RunWriter::hurry() {
    {
        std::lock_guard lock(mutex_);
        hurry_ = true;
    }
    wake_.notify_one();
}

void RunWriter::finish() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RunWriter::loop() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(Archive::SyncIntervalMs);
    auto lastSync = Clock::now();
    bool busy = false; // the last look found steps
    for (;;) {
        std::vector<Step> steps;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            if (busy) {
                // While steps keep coming, the writer looks for them every
                // PollMs instead of being woken for each: a wake-up costs the
                // run's thread more than a step.
                wake_.wait_until(lock, std::min(lastSync + interval, Clock::now() + PollMs),
                                 [this] { return stopping_ || hurry_; });
            } else {
                idle_ = true;
                wake_.wait_until(lock, lastSync + interval,
                                 [this] { return stopping_ || !queue_.empty(); });
                idle_ = false;
            }
            hurry_ = false;
            // Takes the whole queue in one move, so a push waits for the swap at most and not for
            // a commit.
            steps.swap(queue_);
            stopping = stopping_;
        }
        busy = !steps.empty();
        if (!steps.empty())
            write(steps);
        // The commit after a second syncs in full by itself; a quiet second
        // syncs here, with the rows waiting for the index.
        if (Clock::now() - lastSync >= interval) {
            try {
                archive_->syncCommits();
            } catch (const ArchiveError& e) {
                tell(e.message());
            }
            lastSync = Clock::now();
        }
        // A stop seen together with steps goes round once more: the next wait returns at once and
        // the empty queue ends the loop, so no step queued before finish stays unwritten.
        if (stopping && steps.empty())
            break;
    }
    try {
        archive_->setRunCommits(false);
    } catch (const ArchiveError& e) {
        tell(e.message());
    }
}

void RunWriter::tell(const QString& problem) {
    Committed done;
    {
        std::lock_guard lock(mutex_);
        // Repeats the mark already told, so the problem does not pass for progress.
        done.upTo = toldUpTo_;
    }
    done.problems.push_back(problem);
    onCommitted_(done);
}

void RunWriter::write(std::vector<Step>& steps) {
    Committed done;
    done.upTo = steps.back().seq;
    bool grouped = archive_->beginCommitGroup();
    for (int tries = 1; !grouped && tries < BeginTries && !archive_->isReadOnly(); ++tries)
        grouped = archive_->beginCommitGroup();
    for (const Step& step : steps) {
        try {
            if (step.record)
                archive_->addRecord(*step.record, step.note);
            else
                archive_->noteAttempt(step.n, step.note);
        } catch (const ArchiveError& e) {
            // If only 6 of the steps 5, 6 and 7 throws, upTo is still 7 and failedSteps holds 6
            // alone.
            done.failedSteps.emplace_back(step.seq, e.message());
        }
    }
    if (grouped) {
        try {
            archive_->endCommitGroup();
        } catch (const ArchiveError& e) {
            done.groupFailure = e.message();
            done.groupFrom = steps.front().seq;
        }
    }
    // Called without the lock, so a slow handler does not block push. The mark moves only
    // afterwards, so drain returns once the handler is through; a handler calling drain or finish
    // would wait for its own thread.
    onCommitted_(done);
    {
        std::lock_guard lock(mutex_);
        toldUpTo_ = done.upTo;
    }
    told_.notify_all();
}

void RunWriter::drain() {
    hurry();
    std::unique_lock lock(mutex_);
    told_.wait(lock, [this] { return toldUpTo_ >= lastSeq_ || !thread_.joinable(); });
}

} // namespace quellary
