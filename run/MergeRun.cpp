/*
 * Merges duplicate suppliers inside one snapshot transaction: it reads the groups, surveys what
 * refers to them, locks them, repoints each target table, deletes the records that go, and commits
 * or, for a dry run, rolls back. Checks that can refuse the merge come before the first write, and
 * the Groups and Survey built there feed the later steps. Each step first looks for a stop
 * request. The journal receives the old rows as the work proceeds, is marked pending before the
 * commit and committed after it.
 */
#include "MergeRun.h"

#include "catalog/Census.h"
#include "Checks.h"
#include "Groups.h"
#include "JournalQueue.h"
#include "RunJournal.h"
#include "statements/Statements.h"
#include "Writes.h"

#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace rfd {

namespace {

// Names only the keys; the repeated values themselves travel in the exception's collisions_.
std::string collisionText(const std::vector<Collision>& collisions)
{
    std::vector<std::string> keys;
    for (const Collision& c : collisions)
        keys.push_back(readableName(c.constraint) + " de " + readableName(c.table));
    return "Apontar os registros para os fornecedores mantidos repetiria valores da chave única " +
           platform::joined(keys, ", ") +
           "; nada foi gravado.";
}

// A grouping supplied by the caller wins over normalize, which wins over the exact comparison.
std::shared_ptr<const Grouping> groupingOf(const MergeOptions& options)
{
    if (options.grouping)
        return options.grouping;
    if (options.normalize)
        return std::make_shared<NormalisedGrouping>();
    return std::make_shared<ExactGrouping>();
}

// Moves the list, stockLeft and near out of groups, so from here on they are read from the report.
// The codes, removed records and renames stay behind for the writes.
void reportGroups(MergeReport& report, Groups& groups)
{
    report.list = std::move(groups.list);
    report.groups = groups.count;
    report.stockLeft = std::move(groups.stockLeft);
    report.near = std::move(groups.near);
}

// What the run must reach and how, found before it writes anything.
struct Survey {
    Census census;
    Reach reach;
    Source source;
};

// Counts what the run would leave pointing at records that go, and stops before writing where
// a unique key would repeat or (unless the user allows it) a loose column holds such records.
void checkReferences(const Statements& db, Transaction& tra, const Grouping& grouping, const Groups& groups,
                     Survey& survey, const MergeOptions& options)
{
    Census& census = survey.census;
    if (!groups.removed.empty()) {
        // Fills in the rows of each entry of census.loose in place; the test below and the report
        // both read those counts.
        countLoose(db, tra, census.loose, groups, survey.source, survey.reach);
        // Where the records that go take several of the program's batches, no key is seen whole:
        // a repeat then stops the run at the write, with the server's words.
        if (const std::optional<Source> whole = seenWhole(grouping, groups, survey.source))
            if (std::vector<Collision> collided = collisions(db, tra, census.targets, *whole, groups); !collided.empty())
                throw UniqueCollision(std::move(collided));
    }
    const bool looseHeld =
        std::any_of(census.loose.begin(), census.loose.end(), [](const LooseColumn& l) { return l.rows > 0; });
    // Without a looseReferences callback, one held row is enough to refuse a real run. A dry run
    // goes on regardless and shows the counts in its report.
    if (looseHeld && !options.dryRun && (!options.looseReferences || !options.looseReferences(census.loose)))
        throw RunRefused("Há colunas que guardam fornecedores que seriam removidos e que esta execução não"
                         " altera; nada foi gravado.");
}

// The database holds the run now, whatever becomes of the journal's last word.
void markJournalCommitted(RunJournal& journal, MergeReport& report)
{
    // The commit cannot be taken back, so a failure here becomes a warning; letting it escape
    // would make a stored merge look like a failed one.
    try {
        journal.committed();
    } catch (const std::exception& e) {
        report.warning = std::string("A execução foi gravada, mas o diário não pôde ser marcado como gravado; ele"
                                     " será conferido com o banco de dados ao ser usado.\n") +
                         e.what();
    }
}

} // namespace

ConcurrentChange::ConcurrentChange(const std::string& what, std::vector<std::intptr_t> codes)
    : DbError(what, std::move(codes))
{
}

// The base class is initialised first, so the message is built from the parameter before it is
// moved into collisions_.
UniqueCollision::UniqueCollision(std::vector<Collision> collisions)
    : RunRefused(collisionText(collisions)), collisions_(std::move(collisions))
{
}

void MergeRun::cancel() noexcept
{
    // Set before the running operation is interrupted, so that when that operation fails, run()
    // finds the request and reports Cancelled instead of a database error.
    cancelled_ = true;
    conexao_.cancelOperation();
}

void MergeRun::checkCancelled() const
{
    if (stopAsked())
        throw Cancelled();
}

MergeReport MergeRun::run(const MergeOptions& options)
{
    platform::ProgressTracker tracker(options.progress, options.progressReport);
    auto step = [&](const std::string& what, std::size_t table = 0, std::size_t tables = 0) {
        tracker.step(what, table, tables);
        checkCancelled();
    };
    const Statements db{conexao_, options.planned, &tracker};
    // The journal writes each part of the changed rows while the run fetches the next.
    std::optional<JournalQueue> queued;
    if (options.journal && !options.dryRun)
        queued.emplace(*options.journal);
    // Null without a journal and also in a dry run, so the tests of this pointer below cover both
    // cases.
    RunJournal* const journal = queued ? &*queued : nullptr;
    MergeReport report;
    try {
        step("Procurando fornecedores duplicados");
        const OthersBefore others = othersBefore(db);
        Transaction tra(conexao_, TransactionOptions::snapshot());
        report.database = databaseFacts(db, tra);
        const std::shared_ptr<const Grouping> grouping = groupingOf(options);
        Groups groups = grouping->read(db, tra);
        reportGroups(report, groups);
        if (options.listed)
            options.listed(report.list);

        step("Conferindo as referências a fornecedores no banco de dados");
        Survey survey{takeCensus(db, tra, options.references), Reach(db, tra),
                      writeSource(*grouping, groups)};
        checkReferences(db, tra, *grouping, groups, survey, options);
        report.loose = survey.census.loose;
        report.triggers = survey.census.triggers;

        step("Bloqueando os fornecedores dos grupos");
        const bool removedFirst = deletesFirst(db, tra, survey.census, survey.source);
        lockGroups(db, tra, groups, removedFirst);

        // Must be read before the delete, while the rows still exist: the journal stores them and
        // fillEmpty takes values from them. It stays empty when neither is wanted.
        SupplierRows removed;
        if (journal) {
            step("Gravando no diário os fornecedores que saem");
            journal->begin(databaseIdentity(db, tra), report.list);
            removed = readRemovedRecords(db, tra, groups);
            journalRemovedRecords(*journal, removed);
        } else if (options.fillEmpty) {
            step("Lendo os fornecedores que saem");
            removed = readRemovedRecords(db, tra, groups);
        }
        // Called exactly once, either before or after the repointing, as removedFirst decides;
        // lockGroups was given the same choice.
        auto deleteTheOthers = [&] {
            step("Excluindo fornecedores duplicados");
            report.removed = deleteRemoved(db, tra, groups);
        };
        if (removedFirst)
            deleteTheOthers();

        std::vector<bool> byLookups;
        const std::vector<Target>& targets = survey.census.targets;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Target& t = targets[i];
            step("Atualizando " + t.label(), i + 1, targets.size());
            const ReachChoice way = survey.reach.choose(db, tra, t, lookedUp(t, groups).count, options.way);
            if (options.chosen)
                options.chosen(way);
            report.repointed.push_back({t.label(), repoint(db, tra, t, groups, survey.source, way, journal)});
            // One flag per target in the order of targets, as in report.repointed, so that the
            // last look can match the three by index.
            byLookups.push_back(way.lookups);
        }

        if (!removedFirst)
            deleteTheOthers();

        if (options.fillEmpty) {
            step("Preenchendo as colunas vazias dos fornecedores mantidos");
            report.filled = fillEmpty(db, tra, groups, removed, journal);
        }

        step("Conferindo o que outros usuários gravaram");
        report.lastLook =
            checkNoNewReferences(db, tra, others, survey.census.targets, report.repointed, byLookups, groups);

        // A dry run has by now made the same writes as a real one, so its counts come from actual
        // statements; only the rollback and the absent journal differ.
        if (options.dryRun) {
            step("Desfazendo (simulação)");
            tra.rollback();
            return report;
        }
        if (journal) {
            step("Fechando o diário");
            // Waits for the queued rows, so a failed journal write surfaces here while the
            // transaction can still be abandoned.
            journal->pending(report);
        }
        tracker.commit("Gravando");
        // The last point where a stop is honoured before the commit; once the commit succeeds,
        // nothing asks again.
        checkCancelled();
        tra.commit();
        report.committed = true;
    } catch (const ConcurrentChange&) {
        // ConcurrentChange is itself a DbError, so it needs its own handler ahead of the general
        // one, which could wrap its message a second time.
        throw;
    } catch (const CommitOutcomeUnknown&) {
        throw; // neither cancelled nor a conflict: the server may hold the run
    } catch (const DbError& e) {
        // An interrupted operation arrives as a database error, so the stop request is looked at
        // before the error is read as a conflict.
        checkCancelled();
        if (e.isConflict())
            throw ConcurrentChange(
                "Outro usuário alterou fornecedores ou registros que esta execução altera; nada foi gravado;"
                " execute novamente.\n" + std::string(e.what()),
                e.codes());
        throw;
    } catch (const Refusal&) {
        checkCancelled(); // asked to stop meanwhile: the stop is what is reported, as above
        throw;
    }
    // Outside the try block, so nothing from this stage passes through the handlers that report a
    // merge as not saved.
    if (journal)
        markJournalCommitted(*journal, report);
    return report;
}

} // namespace rfd
