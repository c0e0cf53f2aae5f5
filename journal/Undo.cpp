/*
 * Reverses a recorded run in the database from its journal, or just settles whether a run whose
 * journal is still pending was committed. Both paths read the journal, check that it belongs to
 * this database and infer a pending state from the rows found there. An undo then goes on only for
 * a committed run whose removed records are still absent, putting those records back before the
 * changed rows, all in one transaction. The journal file lies outside that transaction and is
 * marked undone after the commit.
 */
#include "Undo.h"

#include "Journal.h"

#include "db/FbApi.h"
#include "platform/Platform.h"

#include <cstring>

namespace rfd::journal {

namespace {

std::string quoted(const std::string& name)
{
    // Quotes inside the name are doubled, so A"B becomes "A""B"; the quoting also keeps the name's
    // case.
    std::string q = "\"";
    for (char c : name)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : separator) + p;
    return s;
}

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

// A value for a person to read in a report: numbers and text as such, anything else by size.
std::string display(const Value& v)
{
    if (v.null)
        return "NULL";
    // The stored byte count, not the type, picks the width. memcpy is used because the bytes carry
    // no alignment guarantee.
    auto integer = [&]() -> std::int64_t {
        switch (v.bytes.size()) {
        case 2: { std::int16_t i; std::memcpy(&i, v.bytes.data(), 2); return i; }
        case 4: { std::int32_t i; std::memcpy(&i, v.bytes.data(), 4); return i; }
        default: { std::int64_t i = 0; std::memcpy(&i, v.bytes.data(), std::min<std::size_t>(8, v.bytes.size())); return i; }
        }
    };
    switch (v.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        std::string digits = std::to_string(integer());
        if (v.scale < 0) {
            const bool negative = digits[0] == '-';
            std::string abs = negative ? digits.substr(1) : digits;
            const std::size_t places = std::size_t(-v.scale);
            // Pads with zeros so that a digit stands before the point: 5 at scale -2 becomes 005
            // and then 0.05, while -1234 becomes -12.34.
            if (abs.size() <= places)
                abs.insert(0, places + 1 - abs.size(), '0');
            abs.insert(abs.size() - places, ".");
            digits = (negative ? "-" : "") + abs;
        }
        return digits;
    }
    case SQL_TEXT: {
        // CHAR values come padded with blanks, which are dropped here; a value of blanks alone
        // shows as ''.
        const auto end = v.bytes.find_last_not_of(' ');
        return "'" + platform::ansiToUtf8(v.bytes.substr(0, end == std::string::npos ? 0 : end + 1)) + "'";
    }
    case SQL_VARYING: return "'" + platform::ansiToUtf8(v.bytes) + "'";
    default: return "(" + std::to_string(v.bytes.size()) + " bytes)";
    }
}

std::string keyText(const std::vector<std::string>& columns, const std::vector<Value>& values)
{
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i)
        parts.push_back(columns[i] + " = " + display(values[i]));
    return joined(parts, ", ");
}

[[noreturn]] void refuse(const Journal& j, const std::string& why)
{
    // The message says nothing was altered, so this may be called only before the first insert or
    // update.
    throw JournalError("O diário " + j.path + " não pode ser desfeito: " + why + ". Nada foi alterado.");
}

void checkIdentity(Attachment& att, Transaction& tra, const Journal& j)
{
    // Must come before any look at the rows: another database could hold the same codes, and its
    // rows would then decide this journal's state.
    const DatabaseIdentity here = databaseIdentity(att, tra);
    if (here != j.database)
        refuse(j, "ele é de outro banco de dados (" + platform::ansiToUtf8(j.database.name) + ", criado em " +
                      j.database.created + "; este é " + platform::ansiToUtf8(here.name) + ", criado em " +
                      here.created + ")");
}

std::size_t codeColumn(const Journal& j)
{
    for (std::size_t i = 0; i < j.removedColumns.size(); ++i)
        if (j.removedColumns[i] == "CODIGO")
            return i;
    refuse(j, "os registros removidos não têm a coluna CODIGO");
}

// The removed records' codes that FORNECEDOR holds now.
std::vector<std::string> presentCodes(Attachment& att, Transaction& tra, const Journal& j)
{
    std::vector<std::string> present;
    // Returning here also spares a journal without removed records from needing a CODIGO column.
    if (j.removedRecords.empty())
        return present;
    const std::size_t code = codeColumn(j);
    Statement s(att, tra, "select count(*) from FORNECEDOR where CODIGO = ?");
    for (const auto& record : j.removedRecords) {
        ResultSet rs = s.open(tra, std::vector<Value>{record[code]});
        if (rs.next() && rs.integer("COUNT") > 0)
            present.push_back(display(record[code]));
    }
    return present;
}

// Whether every journaled row still stands where it stood, holding what it held.
bool rowsAsBefore(Attachment& att, Transaction& tra, const Journal& j)
{
    // Newest first: a row the run wrote twice (a name shared by two groups) goes back through the
    // value it held in between.
    for (auto part = j.changed.rbegin(); part != j.changed.rend(); ++part) {
        const ChangedRows& p = *part;
        Statement s(att, tra, "select count(*) from " + quoted(p.table) + " where " + matching(p));
        for (auto row = p.rows.rbegin(); row != p.rows.rend(); ++row) {
            const ChangedRows::Row& r = *row;
            // The key and values from before the run; undo matches on keyAfter and newValues
            // instead. One matching row is enough, and the first entry without one ends the check.
            ResultSet rs = s.open(tra, concat(r.keyBefore, r.oldValues));
            if (!rs.next() || rs.integer("COUNT") == 0)
                return false;
        }
    }
    return true;
}

std::string settleIn(Attachment& att, Transaction& tra, Journal& j)
{
    if (j.state != kPending)
        return j.state;
    // The state is inferred from what the database holds. With three removed records, none present
    // means committed; all three present with the changed rows as before means not committed; one
    // present, or all three with changed rows that differ, throws. With no removed records the
    // changed rows alone decide.
    const std::size_t present = presentCodes(att, tra, j).size();
    std::string state;
    if (present == 0 && !j.removedRecords.empty())
        state = kCommitted;
    else if (present == j.removedRecords.size() && rowsAsBefore(att, tra, j))
        state = kNotCommitted;
    else if (present == 0)
        state = kCommitted;
    else
        throw JournalError("O diário " + j.path +
                           " ficou pendente e o banco de dados não está nem como antes nem como depois da execução "
                           "que ele registra (" + std::to_string(present) + " de " +
                           std::to_string(j.removedRecords.size()) +
                           " fornecedores removidos estão no banco). Nada foi alterado.");
    // Written to the journal at once, outside the database transaction, so the verdict stays even
    // if undo then refuses or is only a dry run.
    markState(j.path, kPending, state);
    j.state = state;
    return state;
}

// Computed columns take no value.
std::vector<std::size_t> writableColumns(Attachment& att, Transaction& tra, const Journal& j)
{
    Statement s(att, tra,
                "select 1 from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                " where rf.RDB$RELATION_NAME = 'FORNECEDOR' and trim(rf.RDB$FIELD_NAME) = ?"
                " and f.RDB$COMPUTED_BLR is not null");
    // Holds positions rather than names, since the same index picks a column's name and its value
    // in each record. The query gives a row only for a computed column, so no row means writable.
    std::vector<std::size_t> writable;
    for (std::size_t i = 0; i < j.removedColumns.size(); ++i) {
        ResultSet rs = s.open(tra, {j.removedColumns[i]});
        if (!rs.next())
            writable.push_back(i);
    }
    return writable;
}

} // namespace

std::string settle(Attachment& att, const std::string& journalPath)
{
    Journal j = readJournal(journalPath);
    if (j.state != kPending)
        return j.state;
    // Not read committed, so the codes and the rows are judged against one stable view of the
    // database.
    Transaction tra(att, {.write = false, .readCommitted = false, .recVersion = true, .wait = false});
    checkIdentity(att, tra, j);
    const std::string state = settleIn(att, tra, j);
    tra.commit();
    return state;
}

UndoReport undo(Attachment& att, const std::string& journalPath, const UndoOptions& options)
{
    auto step = [&](const std::string& what) {
        if (options.progress)
            options.progress(what);
    };
    step("Lendo o diário " + journalPath);
    Journal j = readJournal(journalPath);

    // The checks and the writes share this transaction, so the rows are set back in the same view
    // that was checked. Without waiting, a conflict with another user's lock fails at once.
    Transaction tra(att, {.write = true, .readCommitted = false, .recVersion = true, .wait = false});
    step("Conferindo o banco de dados");
    checkIdentity(att, tra, j);
    const std::string state = settleIn(att, tra, j);
    if (state == kUndone)
        refuse(j, "a execução que ele registra já foi desfeita");
    if (state != kCommitted)
        refuse(j, "a execução que ele registra nunca foi gravada no banco de dados (estado \"" + state + "\")");
    // Also catches a run that was undone but whose journal could not be marked, as long as it
    // removed records. The message lists ten codes at most.
    if (const auto present = presentCodes(att, tra, j); !present.empty())
        refuse(j, "há de novo no banco fornecedores que ele removeu (CODIGO " +
                      joined(std::vector<std::string>(present.begin(), present.begin() + std::min<std::size_t>(present.size(), 10)), ", ") +
                      (present.size() > 10 ? ", ..." : "") + ")");

    UndoReport report;
    // The records first: the rows set back may point at them through a foreign key.
    step("Restaurando " + std::to_string(j.removedRecords.size()) + " fornecedores removidos");
    if (!j.removedRecords.empty()) {
        const std::vector<std::size_t> columns = writableColumns(att, tra, j);
        std::vector<std::string> names, marks;
        // Names, marks and, below, each record's values all follow the order of columns; a change
        // to one must be made to the others.
        for (std::size_t c : columns) {
            names.push_back(quoted(j.removedColumns[c]));
            marks.push_back("?");
        }
        Statement insert(att, tra, "insert into FORNECEDOR (" + joined(names, ", ") + ") values (" +
                                       joined(marks, ", ") + ")");
        for (const auto& record : j.removedRecords) {
            std::vector<Value> values;
            for (std::size_t c : columns)
                values.push_back(record[c]);
            report.records += insert.execute(tra, values);
        }
    }

    // A row is set back only where it still holds what the run wrote; one a user changed or
    // deleted since is theirs now. ROWS 1: rows alike in every column are one journal entry each.
    // Newest first: a row the run wrote twice (a name shared by two groups) goes back through the
    // value it held in between.
    for (auto part = j.changed.rbegin(); part != j.changed.rend(); ++part) {
        const ChangedRows& p = *part;
        step("Restaurando as linhas de " + p.table);
        std::vector<std::string> sets;
        for (const std::string& c : p.changedColumns)
            sets.push_back(quoted(c) + " = ?");
        Statement update(att, tra, "update " + quoted(p.table) + " set " + joined(sets, ", ") + " where " +
                                       matching(p) + " rows 1");
        // For a value written 5 to 7 and later 7 to 9, the newest entry turns 9 into 7 and the
        // older one 7 into 5. In the other order the older entry would look for 7, find 9 and
        // leave the row alone.
        for (auto row = p.rows.rbegin(); row != p.rows.rend(); ++row) {
            const ChangedRows::Row& r = *row;
            // Parameters go in the order of the SQL text: the SET values, then the key as the run
            // left it, then the values the run wrote. If the run changed 5 to 9, this sets 5 only
            // where 9 still stands.
            if (update.execute(tra, concat(concat(r.oldValues, r.keyAfter), r.newValues)) == 1)
                ++report.rows;
            else
                report.leftAlone.push_back({p.table, keyText(p.keyColumns, r.keyAfter)});
        }
    }

    // A dry run has executed every insert and update by now, so its counts and skipped rows come
    // from the real statements; the rollback then discards them.
    if (options.dryRun) {
        tra.rollback();
        return report;
    }
    step("Gravando");
    // Committed before the journal is marked: in the opposite order, a failed commit would leave a
    // journal saying undone for a run still in place.
    tra.commit();
    report.committed = true;
    try {
        markState(journalPath, kCommitted, kUndone);
    } catch (const std::exception& e) {
        // The database has already changed here, so the exception carries the report for the
        // caller to show what was restored.
        throw UndoNotMarked("A execução foi desfeita no banco de dados, mas o diário " + journalPath +
                                " não pôde ser marcado como desfeito (" + e.what() +
                                "). Uma nova tentativa de desfazê-la será recusada, porque os fornecedores "
                                "removidos existem de novo.",
                            report);
    }
    return report;
}

} // namespace rfd::journal
