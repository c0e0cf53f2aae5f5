#pragma once

#include "Connection.h"

#include "platform/Progress.h"
#include "run/MergeReport.h"
#include "sheet/Sheet.h"
#include "undo/UndoReport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the program does, one operation at a time, for the command line and the windows alike:
// each takes its request and a connection, reads the settings it needs, keeps its journal, owns
// its cancellation, tells how far it has got, and gives back what became of it. The front ends
// present what these return; the texts they show are in report/.
namespace rfd::service {

// How a merge or an undo ended.
enum class Ending {
    Committed, // written; `journal` names the run's journal
    Simulated, // a dry run: done, reported, rolled back
    Refused,   // stopped before or during its writes and rolled back: nothing was written (`why`)
    Cancelled, // asked to stop, and rolled back: nothing was written
    Unknown,   // the connection was lost during the commit: the server may or may not hold it
};

// One cancellation for an operation: a flag the work looks at between its steps, and the
// server's cancel of the statement under way, together.
class Operation {
public:
    Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    virtual ~Operation() = default;

    // From any thread: the work stops at its next statement, or inside the one running, and is
    // rolled back. An operation cancelled stays cancelled; a request asked before the work
    // starts stops it before it touches the database.
    void cancel() noexcept;
    bool cancelled() const noexcept { return cancelled_; }

protected:
    // Marks the work under way on `connection`, for the server's cancel; ends with the scope.
    class Running {
    public:
        Running(Operation& operation, Connection& connection) noexcept;
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        Operation& operation_;
    };

    // A Cancelled when the work has been asked to stop.
    void checkCancelled() const;
    const std::atomic<bool>& cancelledFlag() const noexcept { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<Connection*> running_{nullptr};
};

// What a long operation tells as it goes. Every listener may be unset; all are called on the
// thread that runs the operation.
struct Events {
    // At each step and each batch, with how far the work has got; the commit is the phase
    // Phase::Committing.
    std::function<void(const platform::Progress&)> progress;
    // Each step's name as it begins (--timings).
    std::function<void(const std::string&)> step;
    // Each statement's text and the server's plan for it, as it is prepared (--plans).
    std::function<void(const std::string& sql, const std::string& plan)> planned;
};

// What a merge tells beyond its progress.
struct MergeEvents : Events {
    // The whole list, once it has been read, before anything is written.
    std::function<void(const std::vector<std::string>&)> listed;
    // Before each table is written: the way chosen to reach it and the figures it was chosen on,
    // as text (--plans).
    std::function<void(const std::string&)> chosen;
    // Before anything is written, when columns that the run leaves alone hold the code or the
    // name of a record that goes: the run goes on only if it returns true. Unset, such columns
    // stop the run; a dry run reports them and does not ask.
    std::function<bool(const std::vector<LooseColumn>&)> looseReferences;
};

struct MergeRequest {
    // Where [REFERENCIAS] and [DIARIO] are read: the PLOVIK.INI beside the program, or the one
    // the command line names, also when the database is named otherwise.
    std::string iniPath;
    // The program's folder: the journals never go in its LOG folder.
    std::string programDir;
    bool dryRun = false;
    bool normalize = false; // group by normalised keys instead of the exact columns
    bool fillEmpty = false;
    // The groups to merge, each into the record it keeps: a review sheet's file, or a review as
    // the window holds it. At most one; neither: the groups are the run's own.
    std::optional<std::string> sheetFile;
    std::optional<sheet::Plan> sheetPlan;
    // The journal goes in this file, which must not exist yet; unset, a new file in the
    // journals' folder. A dry run keeps none.
    std::optional<std::string> journalFile;
};

struct MergeOutcome {
    Ending ending = Ending::Refused;
    // Committed and Simulated: the whole report. Otherwise what the run had read when it
    // stopped (its list, once it was read).
    MergeReport report;
    std::string journal;              // the run's journal; empty for a dry run or when none was made
    std::string why;                  // Refused, Cancelled, Unknown: the reason, as the error says it
    std::vector<Collision> collisions; // Refused by a repeated unique key: the rows it would repeat
    // Where those rows were written, beside the journals; or why they could not be.
    std::string collisionsFile;
    std::string collisionsFileError;
};

// The merge of duplicate suppliers: exact, by normalised keys or as a sheet says.
class Merge : public Operation {
public:
    explicit Merge(MergeRequest request);
    ~Merge() override;

    // What the run needs before it touches the database, in this order: the sheet's file, the
    // [REFERENCIAS] settings, the journals' folder and, for a run that writes, its journal. A
    // refusal (Ending::Refused, the reason in `why`) ends the merge here; otherwise nothing.
    // Called by run() when the caller has not.
    std::optional<MergeOutcome> prepare();

    // The run, in one snapshot transaction on `connection`. Once: a merge is not run twice.
    MergeOutcome run(Connection& connection, const MergeEvents& events = {});

    // The journal prepare() made; empty before, and for a dry run.
    const std::string& journal() const;

private:
    struct Prepared;
    MergeRequest request_;
    std::unique_ptr<Prepared> prepared_;
};

struct UndoRequest {
    std::string journal; // its path
    bool dryRun = false;
};

struct UndoOutcome {
    Ending ending = Ending::Refused;
    journal::UndoReport report; // Committed and Simulated
    std::string warning; // Committed: the journal could not be marked "desfeito"
    std::string why;     // Refused, Cancelled, Unknown
};

// The undo of the run a journal recorded; with dryRun, all of it rolled back: also the way a
// journal left "pendente" is settled against the database.
class Undo : public Operation {
public:
    explicit Undo(UndoRequest request) : request_(std::move(request)) {}

    UndoOutcome run(Connection& connection, const Events& events = {});

private:
    UndoRequest request_;
};

// Reads that change nothing: the preview of near duplicates, the review of the groups a run
// would merge, the sheet's checks, the journals of the attached database. Each is one read-only
// snapshot; a failure or a cancel is an exception (a Cancelled once cancel() was called) whose
// text is ready to be shown.
class Reading : public Operation {
public:
    explicit Reading(Connection& connection) : connection_(connection) {}

    // The groups by normalised keys beyond the exact ones, and the invalid tax numbers.
    NearReport nearDuplicates();

    // The review of the groups the run would merge (with `normalised`, by normalised keys), with
    // the suggestions by tax number.
    std::vector<sheet::ReviewGroup> review(bool normalised, const Events& events = {});

    // The same, written as a review sheet to `path`.
    void writeSheet(const std::string& path, bool normalised, const Events& events = {});

    // The checks a run of `plan` makes against the database before it writes: a Refusal naming
    // every fault, as the run would.
    void checkSheet(const sheet::Plan& plan);

    // A journal as a list shows it, read from its run row alone: looking changes nothing.
    struct JournalRow {
        std::string path;
        std::string started; // local time, ISO 8601
        std::string state;   // as the file says it, or "em uso"
        std::uint64_t groups = 0;
        std::uint64_t removed = 0;
        std::string server;     // the run's, "Firebird 3.0.11"; empty for a journal written before servers were kept
        std::string unreadable; // why the file could not be read; then only `path` is known
    };
    // The journals in `folder` of the attached database and `elsewhere` (kept in other folders),
    // newest first; `folderError` tells why the folder could not be listed, if it could not.
    std::vector<JournalRow> journals(const std::string& folder, const std::vector<std::string>& elsewhere,
                                     std::string& folderError);

private:
    Connection& connection_;
};

// Writes the rows that unique keys would no longer allow to a text file (UTF-8, owner-only) in
// `folder`, beside the journals; gives its path. A Refusal when it cannot.
std::string writeCollisionsFile(const std::string& folder, const std::vector<Collision>& collisions);

// The folder where the runs leave their journals: [DIARIO] PASTA of the PLOVIK.INI at `iniPath`,
// else the user's data folder. A Refusal when it cannot be used.
std::string journalFolder(const std::string& iniPath, const std::string& programDir);

} // namespace rfd::service
