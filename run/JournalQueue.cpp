/*
 * Runs a bounded producer-consumer queue in front of another journal: changedRows appends parts
 * under mutex_, work() takes them from the front on its own thread, and one condition variable
 * signals both ways. The remaining calls drain the queue first, so the wrapped journal is used by
 * one thread at a time. A stored failure is not cleared, so later calls rethrow it too.
 */
#include "JournalQueue.h"

#include <utility>

namespace rfd {

namespace {

// Parts of 5,000 rows waiting to be written: enough to ride over a slow write, few enough that
// memory stays small.
constexpr std::size_t kWaitingParts = 2;

} // namespace

// worker_ is declared last in the class, so the mutex, queue and flags exist before the thread
// uses them.
JournalQueue::JournalQueue(RunJournal& journal) : journal_(journal), worker_([this] { work(); }) {}

JournalQueue::~JournalQueue()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        parts_.clear();
    }
    changed_.notify_all();
    worker_.join();
}

void JournalQueue::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !parts_.empty(); });
        if (stopping_)
            return;
        ChangedRows part = std::move(parts_.front());
        parts_.pop_front();
        writing_ = true;
        // Unlocked during the write so that changedRows can queue meanwhile; writing_ keeps
        // drain() waiting although parts_ may already be empty.
        lock.unlock();
        std::exception_ptr failed;
        try {
            journal_.changedRows(part);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        if (failed) {
            failure_ = failed;
            // Later parts must not be written after a missing one.
            parts_.clear();
        }
        changed_.notify_all();
    }
}

void JournalQueue::drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return parts_.empty() && !writing_; });
    if (failure_)
        std::rethrow_exception(failure_);
}

void JournalQueue::begin(const DatabaseIdentity& database, const std::vector<std::string>& list)
{
    drain();
    journal_.begin(database, list);
}

void JournalQueue::removedRecords(const std::vector<std::string>& columns, const std::vector<std::vector<Value>>& rows)
{
    drain();
    journal_.removedRecords(columns, rows);
}

void JournalQueue::changedRows(const ChangedRows& rows) { changedRows(ChangedRows(rows)); }

void JournalQueue::changedRows(ChangedRows&& rows)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Two parts may wait while a third is written; a fourth blocks here until the worker takes
        // one or fails.
        changed_.wait(lock, [&] { return failure_ || parts_.size() < kWaitingParts; });
        if (failure_)
            std::rethrow_exception(failure_);
        parts_.push_back(std::move(rows));
    }
    changed_.notify_all();
}

void JournalQueue::pending(const MergeReport& report)
{
    drain();
    journal_.pending(report);
}

void JournalQueue::committed()
{
    drain();
    journal_.committed();
}

} // namespace rfd
