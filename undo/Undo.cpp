#include "Undo.h"

#include "journal/Journal.h"

#include "catalog/Catalog.h"
#include "db/SqlText.h"
#include "statements/Statements.h"
#include "db/ValueText.h"
#include "platform/FaultPoint.h"
#include "platform/Platform.h"
#include "platform/Progress.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace rfd::journal {

namespace {

using platform::joined;

// A journaled row by its key and its changed columns, NULL matching NULL. The parameters: the
// key's values, then the changed columns'.
std::string matching(const ChangedRows& p)
{
    std::vector<std::string> terms;
    for (const std::string& c : p.keyColumns)
        terms.push_back(quoted(c) + " is not distinct from ?");
    for (const std::string& c : p.changedColumns)
        terms.push_back(quoted(c) + " is not distinct from ?");
    return joined(terms, " and ");
}

std::vector<Value> concat(std::vector<Value> a, const std::vector<Value>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string keyText(const std::vector<std::string>& columns, const std::vector<Value>& values)
{
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i)
        parts.push_back(readableName(columns[i]) + " = " + readable(values[i]));
    return joined(parts, ", ");
}

[[noreturn]] void refuse(const Journal& j, const std::string& why)
{
    throw JournalError("O diário " + j.path + " não pode ser desfeito: " + why + ". Nada foi alterado.");
}

void checkIdentity(const Statements& db, Transaction& tra, const Journal& j)
{
    const DatabaseIdentity here = databaseIdentity(db, tra);
    if (here != j.database)
        // The catalog keeps a database's name in UTF-8, as its file name now travels.
        refuse(j, "ele é de outro banco de dados (" + platform::toUtf8(j.database.name, platform::kUtf8CodePage) +
                      ", criado em " + j.database.created + "; este é " +
                      platform::toUtf8(here.name, platform::kUtf8CodePage) + ", criado em " +
                      here.created + ")");
}

std::size_t codeColumn(const Journal& j)
{
    for (std::size_t i = 0; i < j.removedColumns.size(); ++i)
        if (j.removedColumns[i] == "CODIGO")
            return i;
    refuse(j, "os registros removidos não têm a coluna CODIGO");
}

// FORNECEDOR's records under the journal's removed codes, 200 codes a query: each one's
// `columns` (the code first), by the code's bytes.
std::map<std::string, std::vector<Value>> recordsUnderRemovedCodes(const Statements& db, Transaction& tra,
                                                                   const Journal& j,
                                                                   const std::vector<std::string>& columns)
{
    std::map<std::string, std::vector<Value>> found;
    const std::size_t code = codeColumn(j);
    std::vector<std::string> selected;
    for (const std::string& c : columns)
        selected.push_back(quoted(c));
    constexpr std::size_t kPerQuery = 200;
    std::unique_ptr<Statement> full, last;
    inBlocks(j.removedRecords.size(), kPerQuery, nullptr, [&](std::size_t first, std::size_t n) {
        std::unique_ptr<Statement>& s = n == kPerQuery ? full : last;
        if (!s)
            s = db.prepare(tra,
                           "select " + joined(selected, ", ") + " from FORNECEDOR where " +
                               quoted(j.removedColumns[code]) + " in (" +
                               joined(std::vector<std::string>(n, "?"), ", ") + ")",
                           Columns::Native);
        std::vector<Value> codes;
        for (std::size_t r = first; r < first + n; ++r)
            codes.push_back(j.removedRecords[r][code]);
        for (ResultSet rs = s->open(tra, codes); rs.next();) {
            std::vector<Value>& row = found[rs.value(0).bytes];
            for (std::size_t c = 0; c < columns.size(); ++c)
                row.push_back(rs.value(c));
        }
    });
    return found;
}

// The removed records' codes that FORNECEDOR holds now.
std::vector<std::string> presentCodes(const Statements& db, Transaction& tra, const Journal& j)
{
    std::vector<std::string> present;
    if (j.removedRecords.empty())
        return present;
    const std::size_t code = codeColumn(j);
    const auto found = recordsUnderRemovedCodes(db, tra, j, {j.removedColumns[code]});
    for (const auto& record : j.removedRecords)
        if (found.count(record[code].bytes))
            present.push_back(readable(record[code]));
    return present;
}

// Whether every journaled row still stands where it stood, holding what it held.
bool rowsAsBefore(const Statements& db, Transaction& tra, const Journal& j)
{
    // Newest first: a row the run wrote twice (two of its columns repointed, or, in a journal of
    // a run that renamed stock group by group, a name shared by two groups) goes back through the
    // value it held in between.
    for (auto part = j.changed.rbegin(); part != j.changed.rend(); ++part) {
        const ChangedRows& p = *part;
        const std::unique_ptr<Statement> s =
            db.prepare(tra, "select count(*) from " + quoted(p.table) + " where " + matching(p));
        for (auto row = p.rows.rbegin(); row != p.rows.rend(); ++row) {
            const ChangedRows::Row& r = *row;
            ResultSet rs = s->open(tra, concat(r.keyBefore, r.oldValues));
            if (!rs.next() || rs.integer("COUNT") == 0)
                return false;
        }
    }
    return true;
}

// Settles a journal left "pendente", and looks again at one found "não gravado" (its run may
// have committed after all); `mark`: writes what it found into the file (a dry run changes no
// journal). The caller holds the journal's lock.
std::string settleIn(const Statements& db, Transaction& tra, Journal& j, bool mark = true)
{
    if (j.state != kPending && j.state != kNotCommitted)
        return j.state;
    const std::size_t present = presentCodes(db, tra, j).size();
    const bool all = present == j.removedRecords.size();
    std::string state;
    if (present == 0 && !j.removedRecords.empty())
        state = kCommitted;
    else if (all && (j.state == kNotCommitted || rowsAsBefore(db, tra, j)))
        state = kNotCommitted;
    else if (present == 0)
        state = kCommitted;
    else
        throw JournalError("O diário " + j.path + (j.state == kPending ? " ficou pendente" : " não foi gravado") +
                           " e o banco de dados não está nem como antes nem como depois da execução "
                           "que ele registra (" + std::to_string(present) + " de " +
                           std::to_string(j.removedRecords.size()) +
                           " fornecedores removidos estão no banco). Nada foi alterado.");
    if (mark && state != j.state)
        markState(j.path, j.state, state);
    j.state = state;
    return state;
}

// Computed columns take no value.
std::vector<std::size_t> writableColumns(const Statements& db, Transaction& tra, const Journal& j)
{
    const std::vector<TableColumn> columns = tableColumns(db, tra, "FORNECEDOR");
    std::vector<std::size_t> writable;
    for (std::size_t i = 0; i < j.removedColumns.size(); ++i) {
        const bool computed = std::any_of(columns.begin(), columns.end(), [&](const TableColumn& c) {
            return c.computed && c.name == j.removedColumns[i]; // both as the catalog keeps them
        });
        if (!computed)
            writable.push_back(i);
    }
    return writable;
}

// Whether a value read back is the one given: the same bytes, whatever the column's declared
// size now (a CHAR's padding aside).
bool sameValue(const Value& back, const Value& given)
{
    if (back.null || given.null)
        return back.null == given.null;
    if (back.type == Value::Text && given.type == Value::Text)
        return withoutTrailingBlanks(back.bytes) == withoutTrailingBlanks(given.bytes);
    return back.bytes == given.bytes;
}

// Reads back the records the undo inserted: each under its own CODIGO, with the journal's bytes
// in every column it gave. Where a trigger, a default or a domain decided otherwise, refuses,
// naming what differs and what to do; the caller's transaction is then rolled back.
void checkRestoredRecords(const Statements& db, Transaction& tra, const Journal& j,
                          const std::vector<std::size_t>& columns)
{
    const std::size_t code = codeColumn(j);
    std::vector<std::string> missing; // codes no record came back under
    std::vector<std::string> differing;
    std::vector<bool> columnDiffers(columns.size(), false);
    std::vector<std::string> selected{j.removedColumns[code]};
    for (std::size_t c : columns)
        selected.push_back(j.removedColumns[c]);
    const auto found = recordsUnderRemovedCodes(db, tra, j, selected);
    for (const std::vector<Value>& journaled : j.removedRecords) {
        const auto back = found.find(journaled[code].bytes);
        if (back == found.end()) {
            missing.push_back(readable(journaled[code]));
            continue;
        }
        std::vector<std::string> changed;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!sameValue(back->second[c + 1], journaled[columns[c]])) { // the code comes first
                columnDiffers[c] = true;
                changed.push_back(readableName(j.removedColumns[columns[c]]));
            }
        if (!changed.empty())
            differing.push_back("CODIGO " + readable(journaled[code]) + ": " + joined(changed, ", "));
    }
    if (missing.empty() && differing.empty())
        return;

    auto some = [](const std::vector<std::string>& items) {
        return joined(std::vector<std::string>(items.begin(), items.begin() + std::min<std::size_t>(items.size(), 10)),
                      ", ") + (items.size() > 10 ? ", ..." : "");
    };
    std::vector<std::string> what;
    if (!missing.empty())
        what.push_back(std::to_string(missing.size()) + " não ficaram com o próprio CODIGO (" + some(missing) + ")");
    if (!differing.empty())
        what.push_back(std::to_string(differing.size()) + " ficaram com colunas diferentes das do diário (" +
                       some(differing) + ")");
    std::vector<std::string> affected;
    if (!missing.empty())
        affected.push_back(readableName(j.removedColumns[code]));
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columnDiffers[c])
            affected.push_back(readableName(j.removedColumns[columns[c]]));
    std::vector<std::string> triggers;
    for (const std::string& t : firingTriggers(db, tra, "FORNECEDOR", TriggerAction::Insert))
        triggers.push_back(readableName(t));
    const std::string cause =
        triggers.empty()
            ? "nenhum gatilho de inclusão em FORNECEDOR explica a diferença: confira os valores padrão e os domínios"
              " das colunas " + joined(affected, ", ")
            : "os gatilhos de inclusão em FORNECEDOR (" + joined(triggers, ", ") + ") mudam as colunas " +
                  joined(affected, ", ") +
                  "; faça-os manter os valores dados, como um CODIGO informado (if (new.CODIGO is null) then ...),"
                  " e desfaça de novo";
    refuse(j, "dos fornecedores inseridos de novo, " + joined(what, "; ") + "; " + cause);
}

// Reads back the rows of a table with update triggers that the undo set back: each should hold
// what the journal says it held before the run. A row whose triggers changed it again as it was
// set back is named, with the columns that differ. `missed`: the rows left alone, by their
// position newest first.
void checkRowsSetBack(const Statements& db, Transaction& tra, const ChangedRows& p, std::vector<std::size_t> missed,
                      UndoReport& report)
{
    const std::size_t n = p.rows.size(), changed = p.changedColumns.size();
    std::vector<std::string> columns = p.keyColumns;
    columns.insert(columns.end(), p.changedColumns.begin(), p.changedColumns.end());
    std::sort(missed.begin(), missed.end());
    std::vector<std::size_t> setBack; // newest first, as the block numbers them
    for (std::size_t i = 0; i < n; ++i)
        if (!std::binary_search(missed.begin(), missed.end(), i))
            setBack.push_back(i);
    auto rowOf = [&](std::size_t k) -> const ChangedRows::Row& { return p.rows[n - 1 - setBack[k]]; };
    // A look within the step whose batches the rows set back told.
    const std::vector<std::size_t> differing = unchangedItems(
        db.untold(), tra,
        {p.table, columns, setBack.size(),
         [&](std::size_t k) { return concat(rowOf(k).keyBefore, rowOf(k).oldValues); },
         [&](const std::vector<std::string>& params) {
             std::vector<std::string> terms;
             for (std::size_t c = 0; c < columns.size(); ++c)
                 terms.push_back(quoted(columns[c]) + " is not distinct from " + params[c]);
             return "select first 1 1 from " + quoted(p.table) + " where " + joined(terms, " and ") + " into :I";
         }});
    if (differing.empty())
        return;
    // The few rows that differ, read whole to name their columns.
    std::vector<std::string> terms, selected;
    for (const std::string& k : p.keyColumns)
        terms.push_back(quoted(k) + " is not distinct from ?");
    for (const std::string& c : p.changedColumns)
        selected.push_back(quoted(c));
    const std::unique_ptr<Statement> s = db.prepare(
        tra, "select first 1 " + joined(selected, ", ") + " from " + quoted(p.table) + " where " + joined(terms, " and "),
        Columns::Native);
    for (std::size_t k : differing) {
        const ChangedRows::Row& r = rowOf(k);
        std::vector<std::string> names;
        ResultSet rs = s->open(tra, r.keyBefore);
        if (rs.next()) {
            for (std::size_t c = 0; c < changed; ++c)
                if (!sameValue(rs.value(c), r.oldValues[c]))
                    names.push_back(readableName(p.changedColumns[c]));
        }
        report.differing.push_back({p.table, keyText(p.keyColumns, r.keyBefore), names});
    }
}

// Sets back the rows of one part that still hold what the run wrote; it is the `part`-th of
// `parts`. `triggered`: the table has update triggers, and the rows are read back.
template <typename Step>
void setBackRows(const Statements& db, Transaction& tra, const ChangedRows& p, bool triggered, UndoReport& report,
                 Step& step, std::size_t part, std::size_t parts)
{
    step("Restaurando as linhas de " + readableName(p.table), part, parts);
    // Each row's parameters: the old values, the key, the values the run wrote.
    std::vector<std::string> columns = p.changedColumns;
    columns.insert(columns.end(), p.keyColumns.begin(), p.keyColumns.end());
    columns.insert(columns.end(), p.changedColumns.begin(), p.changedColumns.end());
    const std::size_t n = p.rows.size(), changed = p.changedColumns.size(), keys = p.keyColumns.size();
    const std::vector<std::size_t> missed = unchangedItems(
        db, tra,
        {p.table, columns, n,
         [&](std::size_t i) {
             const ChangedRows::Row& r = p.rows[n - 1 - i];
             return concat(concat(r.oldValues, r.keyAfter), r.newValues);
         },
         [&](const std::vector<std::string>& params) {
             std::vector<std::string> sets, terms;
             for (std::size_t c = 0; c < changed; ++c)
                 sets.push_back(quoted(p.changedColumns[c]) + " = " + params[c]);
             for (std::size_t k = 0; k < keys; ++k)
                 terms.push_back(quoted(p.keyColumns[k]) + " is not distinct from " + params[changed + k]);
             for (std::size_t c = 0; c < changed; ++c)
                 terms.push_back(quoted(p.changedColumns[c]) + " is not distinct from " + params[changed + keys + c]);
             return "update " + quoted(p.table) + " set " + joined(sets, ", ") + " where " + joined(terms, " and ") +
                    " rows 1";
         }});
    report.rows += n - missed.size();
    for (std::size_t i : missed)
        report.leftAlone.push_back({p.table, keyText(p.keyColumns, p.rows[n - 1 - i].keyAfter)});
    if (triggered)
        checkRowsSetBack(db, tra, p, missed, report);
}

} // namespace

std::string settle(Attachment& att, const std::string& journalPath)
{
    const platform::FileLock held = holdJournal(journalPath);
    Journal j = readJournal(journalPath);
    if (j.state != kPending && j.state != kNotCommitted)
        return j.state;
    Transaction tra(att, TransactionOptions::readOnlySnapshot());
    const Statements db{att};
    checkIdentity(db, tra, j);
    const std::string state = settleIn(db, tra, j);
    tra.commit();
    return state;
}

namespace {

UndoReport undoInOneTransaction(Attachment& att, const std::string& journalPath, const UndoOptions& options)
{
    platform::ProgressTracker tracker(options.progress, options.progressReport);
    const Statements db{att, options.planned, &tracker};
    auto step = [&](const std::string& what, std::size_t table = 0, std::size_t tables = 0) {
        tracker.step(what, table, tables);
        if (options.cancelled && options.cancelled())
            throw Cancelled();
    };
    step("Lendo o diário " + journalPath);
    const platform::FileLock held = holdJournal(journalPath);
    Journal j = readJournal(journalPath);

    Transaction tra(att, TransactionOptions::snapshot());
    step("Conferindo o banco de dados");
    checkIdentity(db, tra, j);
    const std::string state = settleIn(db, tra, j, !options.dryRun);
    if (state == kUndone)
        refuse(j, "a execução que ele registra já foi desfeita");
    if (state != kCommitted)
        refuse(j, "a execução que ele registra nunca foi gravada no banco de dados (estado \"" + state + "\")");
    const auto present = presentCodes(db, tra, j);
    if (!present.empty()) {
        const std::string codes =
            " (CODIGO " +
            joined(std::vector<std::string>(present.begin(), present.begin() + std::min<std::size_t>(present.size(), 10)),
                   ", ") +
            (present.size() > 10 ? ", ..." : "") + ")";
        // So an undo leaves it that committed and was stopped before it marked the journal. The
        // journal stays as it is: a database brought back from a copy older than the run looks
        // the same.
        if (present.size() == j.removedRecords.size() && rowsAsBefore(db, tra, j))
            refuse(j, "os fornecedores que ele removeu estão todos de novo no banco" + codes +
                          ", e cada linha como antes da execução: ela já foi desfeita");
        refuse(j, "há de novo no banco fornecedores que ele removeu" + codes);
    }

    UndoReport report;
    // The triggers the undo fires, each table looked at once (a table may come in many parts).
    std::map<std::string, bool> updateTriggered;
    auto fired = [&](const std::string& table, TriggerAction action) {
        const std::vector<std::string> triggers = firingTriggers(db, tra, table, action);
        for (const std::string& t : triggers) {
            const std::string named = readableName(table) + ": " + readableName(t); // one on insert and update too
            if (std::find(report.triggers.begin(), report.triggers.end(), named) == report.triggers.end())
                report.triggers.push_back(named);
        }
        return !triggers.empty();
    };
    fired("FORNECEDOR", TriggerAction::Insert);
    for (const ChangedRows& p : j.changed)
        if (!updateTriggered.count(p.table))
            updateTriggered[p.table] = fired(p.table, TriggerAction::Update);
    // A row is set back only where it still holds what the run wrote; one a user changed or
    // deleted since is theirs now. ROWS 1: rows alike in every column are one journal entry each.
    // Newest first: a row the run wrote twice (two of its columns repointed, or, in a journal of
    // a run that renamed stock group by group, a name shared by two groups) goes back through the
    // value it held in between. `filled`: the parts written after the records went, or the others.
    std::size_t partsDone = 0;
    auto setBack = [&](bool filled) {
        for (auto part = j.changed.rbegin(); part != j.changed.rend(); ++part) {
            if (part->filled == filled)
                setBackRows(db, tra, *part, updateTriggered[part->table], report, step, ++partsDone,
                            j.changed.size());
        }
    };
    // The survivors' filled columns first: a unique one would otherwise hold its value twice.
    setBack(true);
    // Then the records: the rows set back may point at them through a foreign key.
    step("Restaurando " + std::to_string(j.removedRecords.size()) + " fornecedores removidos");
    if (!j.removedRecords.empty()) {
        const std::vector<std::size_t> columns = writableColumns(db, tra, j);
        std::vector<std::string> names;
        for (std::size_t c : columns)
            names.push_back(quoted(j.removedColumns[c]));
        std::vector<std::string> insertColumns;
        for (std::size_t c : columns)
            insertColumns.push_back(j.removedColumns[c]);
        const std::vector<std::size_t> missed = unchangedItems(
            db, tra,
            {"FORNECEDOR", insertColumns, j.removedRecords.size(),
             [&](std::size_t r) {
                 std::vector<Value> values;
                 for (std::size_t c : columns)
                     values.push_back(j.removedRecords[r][c]);
                 return values;
             },
             [&](const std::vector<std::string>& params) {
                 return "insert into FORNECEDOR (" + joined(names, ", ") + ") values (" + joined(params, ", ") + ")";
             }});
        report.records = j.removedRecords.size() - missed.size();
        // Every row set back below points at one of these records: each must be there, as it was.
        checkRestoredRecords(db, tra, j, columns);
    }
    setBack(false);

    if (options.dryRun) {
        tra.rollback();
        return report;
    }
    tracker.commit("Gravando");
    if (options.cancelled && options.cancelled())
        throw Cancelled();
    tra.commit();
    report.committed = true;
    platform::stopIfAskedAt("desfeito");
    try {
        markState(journalPath, kCommitted, kUndone);
    } catch (const std::exception& e) {
        throw UndoNotMarked("A execução foi desfeita no banco de dados, mas o diário " + journalPath +
                                " não pôde ser marcado como desfeito (" + e.what() +
                                "). Uma nova tentativa de desfazê-la será recusada, porque os fornecedores "
                                "removidos existem de novo.",
                            report);
    }
    return report;
}

} // namespace

UndoReport undo(Attachment& att, const std::string& journalPath, const UndoOptions& options)
{
    try {
        return undoInOneTransaction(att, journalPath, options);
    } catch (const DbError&) {
        // A statement the cancel stopped; the transaction is gone with it.
        if (options.cancelled && options.cancelled())
            throw Cancelled();
        throw;
    }
}

} // namespace rfd::journal
