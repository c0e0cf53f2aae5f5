#pragma once

#include "catalog/Census.h"
#include "RunJournal.h"
#include "catalog/ReferenceSetting.h"
#include "MergeReport.h"
#include "catalog/Reach.h"
#include "db/Database.h"
#include "platform/Errors.h"
#include "platform/Progress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rfd {

class Grouping;

struct MergeOptions {
    bool dryRun = false; // do all the work, report it, then roll it back
    // Group by normalised keys (normalize/SupplierKey.h) instead of the exact columns.
    bool normalize = false;
    // Groups chosen elsewhere (a review sheet, SheetGroups.h), each with the survivor it names;
    // set, it takes the place of both groupings above.
    std::shared_ptr<const Grouping> grouping;
    // Once the records that go are deleted, a survivor's columns that hold nothing (NULL or blank
    // text; all but CODIGO) take the value of the newest record of its group that holds one.
    bool fillEmpty = false;
    // Called with the whole list once it has been read, before anything is written.
    std::function<void(const std::vector<std::string>&)> listed;
    // Called before each step with a short Portuguese description of it.
    std::function<void(const std::string&)> progress;
    // Called at each step and at each batch of a step done in several, with how far the run has
    // got: the step, its table of the tables, its batch of the batches, the time since it began.
    std::function<void(const platform::Progress&)> progressReport;
    // Called with each statement's text and the server's plan for it, once it is prepared.
    std::function<void(const std::string& sql, const std::string& plan)> planned;
    // Called, before each table is written, with the way chosen to reach it and the figures it
    // was chosen on.
    std::function<void(const ReachChoice&)> chosen;
    // Every table whose column an index leads goes this way, whatever its figures say; for
    // measuring each way on the same rows, and proving that both leave the same rows.
    Way way = Way::Cheaper;
    // Columns to repoint beside the known ones and the foreign keys (PLOVIK.INI [REFERENCIAS]).
    std::vector<ReferenceSetting> references;
    // Called before anything is written when columns that the run leaves alone hold the code or
    // the name of a record that goes; the run goes on only if it returns true. Unset, such
    // columns stop the run. A dry run reports them and does not ask.
    std::function<bool(const std::vector<LooseColumn>&)> looseReferences;
    // Where a run that writes keeps what it changes, so that it can be undone; none when unset.
    // Not used by a dry run.
    RunJournal* journal = nullptr;
};

// Another user changed, while the run worked, rows the run reads or writes. The run has been
// rolled back and can simply be started again; the text says so, then gives the server's own.
class ConcurrentChange : public DbError {
public:
    ConcurrentChange(const std::string& what, std::vector<std::intptr_t> codes = {});
};

// Repointing would give two rows the same value of a unique key; nothing was written.
class UniqueCollision : public RunRefused {
public:
    explicit UniqueCollision(std::vector<Collision> collisions);
    const std::vector<Collision>& collisions() const { return collisions_; }

private:
    std::vector<Collision> collisions_;
};

// Merges every group of FORNECEDOR records into the group's survivor, in one snapshot
// transaction: either all of it is committed or, on any error, a conflict with another user or a
// cancel, none of it; only a commit that lost its connection leaves it unknown
// (CommitOutcomeUnknown), the journal then "pendente". The records group by CNPJ_CNPF, NOME and
// IE_RG as stored, or by their normalised keys (MergeOptions::normalize), the survivor being the
// lowest CODIGO; or as a review sheet says (MergeOptions::grouping), into the record it keeps.
class MergeRun {
public:
    explicit MergeRun(Attachment& conexao) : conexao_(conexao), stop_(cancelled_) {}
    // A run that also stops once `stop` is set; whoever sets it cancels what runs on the
    // attachment too.
    MergeRun(Attachment& conexao, const std::atomic<bool>& stop) : conexao_(conexao), stop_(stop) {}

    MergeReport run(const MergeOptions& options = {});

    // From any thread: stops the run at its next statement (or inside the one running) and
    // rolls it back. A cancelled MergeRun stays cancelled; a new run takes a new object.
    void cancel() noexcept;

private:
    void checkCancelled() const;

    bool stopAsked() const noexcept { return cancelled_ || stop_; }

    Attachment& conexao_;
    std::atomic<bool> cancelled_{false};
    const std::atomic<bool>& stop_;
};

} // namespace rfd
