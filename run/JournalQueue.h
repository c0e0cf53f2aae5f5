#pragma once

#include "RunJournal.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace rfd {

// Hands the rows a run changes to its journal on a thread of their own, so that the journal
// writes one part while the run fetches the next from the server. The parts keep their order;
// every other call waits until the parts before it are written, and the first failure of a
// write comes back from the next call, at the latest from pending(), before the commit. At most
// a few parts wait, so memory stays bounded by a part, not by the tables.
class JournalQueue : public RunJournal {
public:
    explicit JournalQueue(RunJournal& journal);
    JournalQueue(const JournalQueue&) = delete;
    JournalQueue& operator=(const JournalQueue&) = delete;
    // Stops at the part being written, leaving the rest unwritten: the run failed.
    ~JournalQueue() override;

    void begin(const DatabaseIdentity& database, const std::vector<std::string>& list) override;
    void removedRecords(const std::vector<std::string>& columns, const std::vector<std::vector<Value>>& rows) override;
    void changedRows(const ChangedRows& rows) override;
    void changedRows(ChangedRows&& rows) override;
    void pending(const MergeReport& report) override;
    void committed() override;

private:
    void work();
    // Waits until every part handed over is written; throws the first failure.
    void drain();

    RunJournal& journal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ChangedRows> parts_;
    bool writing_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};

} // namespace rfd
