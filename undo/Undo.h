#pragma once

#include "journal/JournalError.h"

#include "db/Database.h"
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

// A row the undo left alone: changed or deleted since the run.
struct RowLeftAlone {
    std::string table;
    std::string key; // "COLUNA = valor, ..."
};

// A row the undo set back that does not read back as the journal has it: an update trigger of
// its table changed it again as it was set (a timestamp).
struct RowDiffering {
    std::string table;
    std::string key;                  // "COLUNA = valor, ..."
    std::vector<std::string> columns; // those that differ from the journal
};

struct UndoReport {
    std::uint64_t records = 0; // FORNECEDOR records inserted again
    std::uint64_t rows = 0;    // rows set back
    std::vector<RowLeftAlone> leftAlone;
    std::vector<RowDiffering> differing;
    // "TABELA: GATILHO" for each trigger the undo fires: what they write in other tables stays.
    std::vector<std::string> triggers;
    bool committed = false;    // false for a dry run
};

struct UndoOptions {
    bool dryRun = false; // do it all, report it, roll it back
    // Called before each step with a short Portuguese description of it.
    std::function<void(const std::string&)> progress;
    // Called at each step and at each block of rows of a step done in several, with how far the
    // undo has got (platform/Progress.h).
    std::function<void(const platform::Progress&)> progressReport;
    // Asked before each step and when a statement fails: true stops the undo, which is rolled
    // back. Whoever sets it also cancels what runs on the attachment, so that a long statement
    // stops too.
    std::function<bool()> cancelled;
};

// The undo was cancelled before its commit and rolled back; nothing was written.
class UndoCancelled : public JournalError {
public:
    UndoCancelled() : JournalError("Operação cancelada.") {}
};

// Takes back the run the journal at `journalPath` recorded, in one snapshot transaction that
// does not wait for locks: every removed FORNECEDOR record inserted again under its CODIGO, then
// every journaled row that still holds what the run wrote set back to what it held. Refuses with
// a JournalError, writing nothing, a journal of another database, one never committed or already
// undone, one that fails its checks, and one whose removed records exist again. Once committed
// the journal is marked "desfeito".
UndoReport undo(Attachment& att, const std::string& journalPath, const UndoOptions& options = {});

// What an undo did, or on a dry run would do, as the user is told it, ending in the line that says
// which: lines ending in "\n", for the command line and the window alike.
std::string reportText(const UndoReport& report, bool dryRun);

// The undo was committed but its journal could not be marked: the database is as before the run.
class UndoNotMarked : public JournalError {
public:
    UndoNotMarked(const std::string& what, UndoReport report) : JournalError(what), report_(std::move(report)) {}
    const UndoReport& report() const { return report_; }

private:
    UndoReport report_;
};

} // namespace rfd::journal
