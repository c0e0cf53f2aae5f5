/*
 * Runs the front ends' merge, undo and reading work on a Connection, turning requests and event
 * callbacks into the options of the layers below. Each piece of work holds a Running while it uses
 * the connection, which lets cancel() stop the statement in progress; the cancelled flag covers
 * the time between statements. Merge and Undo catch failures of their work and give them as an
 * outcome with an ending and a reason, while Reading mostly lets them out as exceptions. A merge
 * is prepared first, sheet, settings and journal included, and then runs once.
 */
#include "Operations.h"

#include "catalog/Catalog.h"
#include "config/Config.h"
#include "db/Database.h"
#include "export/ListExport.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "report/Instructions.h"
#include "report/ReportText.h"
#include "run/MergeRun.h"
#include "run/NearPreview.h"
#include "run/SheetGroups.h"
#include "undo/Undo.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace rfd::service {

// Sets the flag before looking for a connection, while Running publishes the connection before
// looking at the flag. Whichever side comes second therefore sees the other, and a cancel is not
// lost between the two.
void Operation::cancel() noexcept
{
    cancelled_ = true;
    if (Connection* running = running_.load())
        running->attachment().cancelOperation();
}

Operation::Running::Running(Operation& operation, Connection& connection) noexcept : operation_(operation)
{
    operation_.running_ = &connection;
    // A cancel that came before the work marked itself had no statement to stop.
    if (operation_.cancelled_)
        connection.attachment().cancelOperation();
}

// Clears the pointer so that a later cancel does not reach a connection this work no longer uses;
// the flag stays set.
Operation::Running::~Running() { operation_.running_ = nullptr; }

void Operation::checkCancelled() const
{
    if (cancelled_)
        throw Cancelled();
}

namespace {

std::shared_ptr<const Grouping> groupingOf(bool normalised)
{
    if (normalised)
        return std::make_shared<NormalisedGrouping>();
    return std::make_shared<ExactGrouping>();
}

} // namespace

// What a merge made ready before it touched the database.
struct Merge::Prepared {
    // run() adds the caller's callbacks to a copy, so these options never hold them.
    MergeOptions options;
    // Owned here; options.journal is a plain pointer to it.
    std::unique_ptr<journal::JournalFile> journal; // none for a dry run
    std::string journalPath;
    std::string folder; // of the journals, and of the rows a unique key would repeat
    bool ran = false;
};

Merge::Merge(MergeRequest request) : request_(std::move(request)) {}
Merge::~Merge() = default;

const std::string& Merge::journal() const
{
    // Static, so that the reference returned stays valid when nothing has been prepared.
    static const std::string none;
    return prepared_ ? prepared_->journalPath : none;
}

// Gives nothing on success and an outcome with the reason on failure. Calling it again after a
// success does nothing, so a caller may prepare early and run() can still call it.
std::optional<MergeOutcome> Merge::prepare()
{
    if (prepared_)
        return std::nullopt;
    // Filled locally and moved into prepared_ at the end: a failure drops the half-made state, and
    // the next call starts afresh.
    auto p = std::make_unique<Prepared>();
    MergeOptions& o = p->options;
    o.dryRun = request_.dryRun;
    o.normalize = request_.normalize;
    o.fillEmpty = request_.fillEmpty;
    try {
        // The sheet is read first: one that cannot be used stops the run before a journal is made.
        if (request_.sheetFile)
            o.grouping = std::make_shared<SheetGrouping>(sheet::plan(sheet::decode(sheet::readFile(*request_.sheetFile))));
        else if (request_.sheetPlan)
            o.grouping = std::make_shared<SheetGrouping>(*request_.sheetPlan);
        // A sheet file wins over a plan already in memory; with neither, the grouping stays as
        // MergeOptions has it.
        o.references = readReferenceSettings(request_.iniPath);
        // Made before the run touches the database: a folder that takes no journal stops it.
        p->folder = request_.journalFile
                        ? QFileInfo(QString::fromStdString(*request_.journalFile)).absolutePath().toStdString()
                        : journalFolder(request_.iniPath, request_.programDir);
        // A dry run makes no journal and leaves its path empty, but the folder is still set, since
        // a unique collision writes its file there.
        if (!request_.dryRun) {
            p->journal = request_.journalFile ? journal::JournalFile::createFile(*request_.journalFile)
                                              : journal::JournalFile::create(p->folder);
            o.journal = p->journal.get();
            p->journalPath = p->journal->path();
        }
    } catch (const std::exception& e) {
        MergeOutcome refused;
        refused.why = e.what();
        return refused;
    }
    prepared_ = std::move(p);
    return std::nullopt;
}

// Failures of preparing or of the work come back in the outcome; a second run on the same object
// throws instead.
MergeOutcome Merge::run(Connection& connection, const MergeEvents& events)
{
    if (std::optional<MergeOutcome> refused = prepare())
        return *refused;
    Prepared& p = *prepared_;
    if (p.ran)
        throw std::logic_error("Merge::run: a merge runs once");
    MergeOptions options = p.options;
    options.listed = events.listed;
    options.progress = events.step;
    options.progressReport = events.progress;
    options.planned = events.planned;
    // Captures events by reference, so this copy of the options must not outlive the call.
    if (events.chosen)
        options.chosen = [&events](const ReachChoice& way) { events.chosen(way.text()); };
    options.looseReferences = events.looseReferences;

    MergeOutcome outcome;
    outcome.journal = p.journalPath;
    try {
        // Declared before the MergeRun, so it is destroyed after it, and the connection can still
        // be cancelled while the run unwinds. Both are gone before a handler below starts.
        const Running running(*this, connection);
        checkCancelled();
        MergeRun merge(connection.attachment(), cancelledFlag());
        outcome.report = merge.run(options);
        outcome.ending = outcome.report.committed ? Ending::Committed : Ending::Simulated;
    } catch (const Cancelled& e) {
        outcome.ending = Ending::Cancelled;
        outcome.why = e.what();
    } catch (const CommitOutcomeUnknown& e) {
        // Kept apart from a plain failure, because the caller cannot take the database as
        // unchanged.
        outcome.ending = Ending::Unknown;
        outcome.why = e.what();
    } catch (const UniqueCollision& e) {
        outcome.why = e.what();
        outcome.collisions = e.collisions();
        // A failure to write this file has its own field, so that it does not replace the
        // collision as the reason.
        try {
            outcome.collisionsFile = writeCollisionsFile(p.folder, e.collisions());
        } catch (const std::exception& f) {
            outcome.collisionsFileError = f.what();
        }
    } catch (const std::exception& e) {
        outcome.why = e.what();
    }
    // The run is over: a journal it never filled goes now, one it filled stays as its file says.
    p.journal.reset();
    // The reset above would leave this pointer dangling.
    p.options.journal = nullptr;
    // Set after a failure or a cancel too: trying again takes a new Merge. The journal's path is
    // kept for journal().
    p.ran = true;
    return outcome;
}

UndoOutcome Undo::run(Connection& connection, const Events& events)
{
    journal::UndoOptions options;
    options.dryRun = request_.dryRun;
    options.progress = events.step;
    options.progressReport = events.progress;
    options.planned = events.planned;
    options.cancelled = [this] { return cancelled(); };
    UndoOutcome outcome;
    try {
        const Running running(*this, connection);
        checkCancelled();
        outcome.report = journal::undo(connection.attachment(), request_.journal, options);
        outcome.ending = outcome.report.committed ? Ending::Committed : Ending::Simulated;
    } catch (const Cancelled& e) {
        outcome.ending = Ending::Cancelled;
        outcome.why = e.what();
    } catch (const journal::UndoNotMarked& e) {
        // The undo was committed but its journal could not be marked, so this counts as a success
        // with a warning. The report comes from the exception, since undo() did not return one.
        outcome.ending = Ending::Committed;
        outcome.report = e.report();
        outcome.warning = e.what();
    } catch (const CommitOutcomeUnknown& e) {
        outcome.ending = Ending::Unknown;
        outcome.why = e.what();
    } catch (const std::exception& e) {
        outcome.why = e.what();
    }
    return outcome;
}

namespace {

// Runs `read` as work of `operation` on `connection`: a statement the cancel stopped, or a cancel
// between statements, ends it as a Cancelled.
template <typename Read>
auto cancellable(Operation& operation, Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const DbError&) {
        // A stopped statement fails like any other database error, so the flag tells the two
        // apart. Without a cancel, the original exception goes on unchanged.
        if (operation.cancelled())
            throw Cancelled();
        throw;
    } catch (const Refusal&) {
        if (operation.cancelled()) // the sheet's records refused meanwhile: still the cancel
            throw Cancelled();
        throw;
    }
}

} // namespace

NearReport Reading::nearDuplicates()
{
    const Running running(*this, connection_);
    checkCancelled();
    // The flag is not checked after this read: a cancel that comes once the last statement is done
    // still gets the report.
    return cancellable(*this, [&] { return previewNear(connection_.attachment()); });
}

std::vector<sheet::ReviewGroup> Reading::review(bool normalised, const Events& events)
{
    const Running running(*this, connection_);
    checkCancelled();
    std::vector<sheet::ReviewGroup> groups =
        cancellable(*this, [&] { return reviewGroups(connection_.attachment(), *groupingOf(normalised), events.planned); });
    // A cancel that arrived after the last statement had nothing to stop, so it is caught here and
    // the groups are dropped.
    checkCancelled();
    return groups;
}

void Reading::writeSheet(const std::string& path, bool normalised, const Events& events)
{
    const Running running(*this, connection_);
    checkCancelled();
    const std::string bytes =
        cancellable(*this, [&] { return reviewSheet(connection_.attachment(), *groupingOf(normalised), events.planned); });
    // The sheet is complete in memory before the path is touched, so a cancelled or failed read
    // writes nothing there. Past this check, the save is no longer cancellable.
    checkCancelled();
    saveFile(path, bytes);
}

void Reading::checkSheet(const sheet::Plan& plan)
{
    const Running running(*this, connection_);
    checkCancelled();
    // Qualified because the member of the same name hides the free function.
    cancellable(*this, [&] { rfd::checkSheet(connection_.attachment(), plan); });
    checkCancelled();
}

// Lists the folder's journals for this database together with those named in elsewhere. A failure
// to identify the database or to list the folder goes to folderError, and the other paths are
// still read.
std::vector<Reading::JournalRow> Reading::journals(const std::string& folder, const std::vector<std::string>& elsewhere,
                                                   std::string& folderError)
{
    std::vector<journal::JournalEntry> entries;
    folderError.clear();
    try {
        const Running running(*this, connection_);
        DatabaseIdentity identity;
        {
            // The inner block ends the transaction's life before the folder is read, which needs
            // just the identity.
            Transaction tra(connection_.attachment(), TransactionOptions::latestReadOnly());
            identity = databaseIdentity(Statements{connection_.attachment()}, tra);
        }
        entries = journal::listJournals(folder, identity);
    } catch (const std::exception& e) {
        folderError = e.what();
    }
    // Paths are compared as exact text, against those added by this loop too: "a" given twice
    // makes one row, while "a" and "./a" make two.
    for (const std::string& path : elsewhere)
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; }))
            entries.push_back(journal::peekJournal(path));
    // Sorted once both sources are in, so that they are interleaved by age.
    journal::sortNewestFirst(entries);

    std::vector<JournalRow> rows;
    rows.reserve(entries.size());
    for (journal::JournalEntry& e : entries)
        rows.push_back({std::move(e.path), std::move(e.started), std::move(e.state), e.groups, e.removed,
                        serverName(e.facts), std::move(e.unreadable)});
    return rows;
}

// Writes the rows that unique keys would no longer allow to a text file (UTF-8, owner-only) in
// `folder`, beside the journals; gives its path.
std::string writeCollisionsFile(const std::string& folder, const std::vector<Collision>& collisions)
{
    // A base without extension: createNew adds ".txt" and settles the final name, which is why the
    // path is read back from the file afterwards.
    const std::string base = journal::timestampedBase(folder, "colisoes-");
    QFile file;
    bool created = false;
    try {
        created = journal::createNew(file, base, ".txt");
    } catch (const std::exception& e) {
        throw Refusal("Não foi possível gravar " + file.fileName().toStdString() + ": " + e.what());
    }
    // False means no free name was found, as opposed to an error, which is thrown.
    if (!created)
        throw Refusal("Já há arquivos de colisões demais gravados neste segundo: " + base + ".txt");
    const std::string name = file.fileName().toStdString();
    const std::string text = journal::collisionsFileText(collisions);
    // QFile buffers what is written, so a full disk may show up only at the flush; a short count
    // is a failure as well.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush())
        throw Refusal("Não foi possível gravar " + name + ": " + file.errorString().toStdString());
    return name;
}

// Gives the folder prepare() uses when the request names no journal file, so a caller can pass it
// to Reading::journals.
std::string journalFolder(const std::string& iniPath, const std::string& programDir)
{
    return journal::journalDir(readJournalDir(iniPath), programDir);
}

} // namespace rfd::service
