#pragma once

#include "UndoReport.h"
#include "journal/JournalError.h"

#include "db/Database.h"
#include "platform/Errors.h"
#include "platform/Progress.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rfd::journal {

// Settles a journal left "pendente" (the program stopped between the run's last write and the
// news of its commit) by looking at the database: none of the removed records there, the run
// was committed ("gravado"); all of them there and every journaled row still as it was, it never
// was ("não gravado"). A journal found "não gravado" is looked at again each time: its records
// gone, it is "gravado". Anything else is a JournalError and changes nothing. Takes the journal's
// lock first (holdJournal), so that no run can still commit it. Gives the journal's state,
// settled or as it was.
std::string settle(Attachment& att, const std::string& journalPath);

struct UndoOptions {
    bool dryRun = false; // do it all, report it, roll it back
    // Called before each step with a short Portuguese description of it.
    std::function<void(const std::string&)> progress;
    // Called at each step and at each block of rows of a step done in several, with how far the
    // undo has got (platform/Progress.h).
    std::function<void(const platform::Progress&)> progressReport;
    // Called with each statement's text and the server's plan for it, once it is prepared.
    std::function<void(const std::string& sql, const std::string& plan)> planned;
    // Asked before each step and when a statement fails: true stops the undo, which is rolled
    // back (a Cancelled). Whoever sets it also cancels what runs on the attachment, so that a
    // long statement stops too.
    std::function<bool()> cancelled;
};

// Takes back the run the journal at `journalPath` recorded, in one snapshot transaction that
// does not wait for locks: every removed FORNECEDOR record inserted again under its CODIGO, then
// every journaled row that still holds what the run wrote set back to what it held. Refuses with
// a JournalError, writing nothing, a journal of another database, one never committed or already
// undone, one that fails its checks, and one whose removed records exist again. Once committed
// the journal is marked "desfeito".
UndoReport undo(Attachment& att, const std::string& journalPath, const UndoOptions& options = {});

// The undo was committed but its journal could not be marked: the database is as before the run.
class UndoNotMarked : public JournalError {
public:
    UndoNotMarked(const std::string& what, UndoReport report) : JournalError(what), report_(std::move(report)) {}
    const UndoReport& report() const { return report_; }

private:
    UndoReport report_;
};

} // namespace rfd::journal
