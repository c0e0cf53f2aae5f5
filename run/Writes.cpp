#include "Writes.h"

#include "catalog/Catalog.h"
#include "db/SqlText.h"
#include "db/ValueText.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

#include <optional>
#include <unordered_set>
#include <utility>

namespace rfd {

const char* const kCodeVariables =
    " declare c type of column FORNECEDOR.CODIGO; declare s type of column FORNECEDOR.CODIGO;"
    " declare nm type of column FORNECEDOR.NOME; declare ct varchar(32); declare st varchar(32);";

namespace {

// The target column as a pass joins on it. Where an index begins with it, as an expression
// that leaves it unchanged, so that the server reads the table once rather than going through
// the index for every record.
std::string passColumn(const Target& t, const std::string& alias, bool indexed)
{
    const std::string c = alias + quoted(t.column);
    if (!indexed)
        return c;
    return t.holdsName || t.textCode ? c + " || ''" : c + " + 0";
}

// Two texts differ in their bytes: case, trailing spaces and accents count, whatever the
// columns' collation. A row that already holds the new bytes is not written: the write would
// change nothing and cost a lock.
std::string differentBytes(const std::string& a, const std::string& b)
{
    return "cast(" + a + " as varchar(32765) character set octets) is distinct from cast(" + b +
           " as varchar(32765) character set octets)";
}

// ---- What a journaled write returns: each changed row with its key, the values it had and
// those it was given. Columns K0... hold the key, O0... the old values of the changed columns
// and W0... the new ones.

// The columns a target changes: its own, and the name column set with it.
std::vector<std::string> changedColumns(const Target& t)
{
    std::vector<std::string> c{t.column};
    if (!t.nameColumn.empty())
        c.push_back(t.nameColumn);
    return c;
}

// A row's columns a journaled write keeps, beside its key: those it changes or, on a table whose
// update triggers may change more of the row (a timestamp), every column but computed ones and
// BLOBs, read again once written. A row too wide for one request's contexts keeps the changed
// columns alone.
struct RowShape {
    std::vector<std::string> key;
    std::vector<std::string> columns;
    bool whole = false;
};

constexpr std::size_t kWholeRowColumns = 80;

// `changed`: the columns the write gives values; a BLOB among them is kept in a whole row too.
RowShape rowShape(const Statements& db, Transaction& tra, const std::string& table, std::vector<std::string> changed)
{
    RowShape shape{rowKey(db, tra, table), std::move(changed), false};
    if (firingTriggers(db, tra, table, TriggerAction::Update).empty())
        return shape;
    std::vector<std::string> whole;
    for (const TableColumn& c : tableColumns(db, tra, table))
        if (!c.computed && (!c.blob || std::find(shape.columns.begin(), shape.columns.end(), c.name) != shape.columns.end()))
            whole.push_back(c.name);
    if (whole.size() <= kWholeRowColumns) {
        shape.columns = std::move(whole);
        shape.whole = true;
    }
    return shape;
}

struct Returned {
    std::string outputs;  // K0 type of column ..., O0 ..., W0 ...
    std::string selected; // the key columns and the kept ones, prefixed with `alias`
    std::string into;     // :K0, ..., :O0, ...
};

// `suffix` follows every output's name: a message that holds several rows has one set of
// outputs a row (K0_0 ..., K0_1 ...).
Returned returned(const std::string& table, const RowShape& shape, const std::string& alias,
                  const std::string& suffix = "")
{
    std::vector<std::string> outputs, selected, into;
    auto add = [&](const std::string& base, const std::string& column, bool select) {
        const std::string name = base + suffix;
        outputs.push_back(name + " type of column " + quoted(table) + "." + quoted(column));
        if (select) {
            // Named after the outputs: a key may hold a changed column too, and a cursor's
            // columns must differ.
            selected.push_back(alias + quoted(column) + " as " + name);
            into.push_back(":" + name);
        }
    };
    for (std::size_t i = 0; i < shape.key.size(); ++i)
        add("K" + std::to_string(i), shape.key[i], true);
    for (std::size_t i = 0; i < shape.columns.size(); ++i)
        add("O" + std::to_string(i), shape.columns[i], true);
    for (std::size_t i = 0; i < shape.columns.size(); ++i)
        add("W" + std::to_string(i), shape.columns[i], false);
    return {platform::joined(outputs, ", "), platform::joined(selected, ", "), platform::joined(into, ", ")};
}

// The assignments of a write from PSQL variables: `value` in the target column, and the name of
// the record pointed at (:nm) in its name column.
std::string assignments(const Target& t, const std::string& value)
{
    std::string set = quoted(t.column) + " = " + value;
    if (!t.nameColumn.empty())
        set += ", " + quoted(t.nameColumn) + " = :nm";
    return set;
}

// A whole row as it stands once written, whatever its triggers did to it, read again by its
// record key :chave into W0... (each name followed by `suffix`).
std::string rowReadAgain(const std::string& table, const RowShape& shape, const std::string& suffix = "")
{
    std::vector<std::string> columns, into;
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        columns.push_back(quoted(shape.columns[i]));
        into.push_back(":W" + std::to_string(i) + suffix);
    }
    return " select " + platform::joined(columns, ", ") + " from " + quoted(table) +
           " where RDB$DB_KEY = :chave into " + platform::joined(into, ", ") + ";";
}

// The new values a journaled write returns, once it has written the row :chave: those it gave
// or, for a whole row, the row as it stands now.
std::string newValues(const Target& t, const RowShape& shape, const std::string& value, const std::string& suffix = "")
{
    if (!shape.whole)
        return " W0" + suffix + " = " + value + ";" + (t.nameColumn.empty() ? "" : " W1" + suffix + " = :nm;");
    return rowReadAgain(t.table, shape, suffix);
}

// How many changed rows a journaled pass gives in one message. Each message costs the server
// about as much as the rows in it, and a pass may change hundreds of thousands; but each row's
// outputs take contexts of the request, which holds at most 255.
constexpr std::size_t kRowsPerMessage = 8;
constexpr std::size_t kMessageContexts = 120;

std::size_t rowsPerMessage(const RowShape& shape)
{
    const std::size_t row = shape.key.size() + 2 * shape.columns.size();
    return std::clamp<std::size_t>(kMessageContexts / row, 1, kRowsPerMessage);
}

// A whole row is read again once written, by its record key: a cursor over the rows declares
// :chave and selects the key into it first. The columns the write gave need no key.
struct RecordKey {
    std::string declared, selected, into;
};

RecordKey recordKey(const RowShape& shape, const std::string& alias)
{
    if (!shape.whole)
        return {};
    return {" declare chave char(8) character set octets;", alias + "RDB$DB_KEY as DK, ", ":chave, "};
}

// ---- One generator per way of reaching a table. `shape` is what the journal keeps of the table's
// rows; without a journal (nullptr) a write returns only its count, as cheaply as the server
// gives it.

// Lookups over one batch: for each record, the rows `where` reaches take `value`. Plain, a
// searched update and its row count; journaled, a cursor that updates each row and returns it.
std::string lookupBlock(const Target& t, const RowShape* shape, const std::string& declarations,
                        const std::string& perRecord, const std::string& where, const std::string& value)
{
    const std::string table = quoted(t.table), set = assignments(t, value);
    if (!shape)
        return walkingBlock("N0 bigint", declarations, " N0 = 0;",
                            perRecord + " update " + table + " set " + set + " where " + where + "; N0 = N0 + row_count;");
    const Returned r = returned(t.table, *shape, "");
    const RecordKey dk = recordKey(*shape, "");
    return walkingBlock(r.outputs, declarations + dk.declared, "",
                        perRecord + " for select " + dk.selected + r.selected + " from " + table + " where " + where +
                            " into " + dk.into + r.into + " as cursor alvo do begin update " + table + " set " + set +
                            " where current of alvo;" + newValues(t, *shape, value) + " suspend; end",
                        "");
}

// Records (code, survivor): the rows that hold the code take the survivor's; with a name column
// they also take the name of the record they pointed at, the third piece (removedWithNames:
// empty for NULL, else the name behind one byte). One index lookup per record.
std::string byLookups(const Target& t, const RowShape* shape)
{
    const std::string pieces = t.textCode ? nextPiece("ct") + nextPiece("st") + " c = ct; s = st;"
                                          : nextPiece("c") + nextPiece("s");
    const std::string named = t.nameColumn.empty() ? "" : nextNamedPiece("nm");
    return lookupBlock(t, shape, kCodeVariables, pieces + named, quoted(t.column) + " = " + (t.textCode ? ":ct" : ":c"),
                       t.textCode ? ":st" : ":s");
}

// Stock by name. Name pairs (a name as the server compares it, the name it becomes), one for
// each such name: rows that hold the first take the second unless they hold those very bytes.
std::string renameByLookups(const Target& t, const RowShape* shape)
{
    const std::string c = quoted(t.column);
    return lookupBlock(t, shape, kCodeVariables + std::string(" declare sn type of column FORNECEDOR.NOME;"),
                       nextPiece("nm") + nextPiece("sn"), c + " = :nm and " + differentBytes(c, ":sn"), ":sn");
}

// One pass over the table against the records that go (codes) or the name pairs (names). Plain,
// a MERGE and its row count, once per table where the source is the program's; journaled, a
// cursor over the join whose rows are written where it stands (the server reads each row again
// before it writes it), and given back rowsPerMessage() to a message: R says how many of its
// rows are filled. The cursor lists the table and the records apart: Firebird finds the table a
// `where current of` writes among a cursor's listed tables, not inside a JOIN ("Relation ... is
// not found in cursor").
std::string byPass(const Target& t, const Source& from, bool indexed, const RowShape* shape)
{
    const bool key = shape != nullptr;
    const std::string table = quoted(t.table), alias = key ? "x" : "t", c = alias + "." + quoted(t.column);
    const std::string on = passColumn(t, alias + ".", indexed) + " = " +
                           (t.holdsName ? std::string("m.NOME_GRUPO") : codeAs(t, "m.CODIGO"));
    const bool named = t.writesName();
    const std::string& rows = t.holdsName ? from.names : named ? from.named : from.codes;
    const std::string changes = t.holdsName ? differentBytes(c, "m.NOME_SOBREVIVENTE") : "";
    if (!key) {
        std::string set = c + " = " + (t.holdsName ? "m.NOME_SOBREVIVENTE" : "m.SOBREVIVENTE");
        if (named)
            set += ", t." + quoted(t.nameColumn) + " = m.NOME"; // the name of the record it was written against
        const std::string merge = "merge into " + table + " " + alias + " using (" + rows + ") m on " + on +
                                  " when matched" + (changes.empty() ? "" : " and " + changes) +
                                  " then update set " + set;
        if (!from.batched)
            return merge;
        return tableBlock("N0 bigint", "", " " + merge + "; N0 = row_count; suspend;");
    }
    const Returned r = returned(t.table, *shape, "x.");
    const RecordKey dk = recordKey(*shape, "x.");
    const std::string set = assignments(t, ":s");
    // The new value into :s and, where a name column takes it, the name of the record that goes
    // into :nm.
    const std::string values = t.holdsName ? ", m.NOME_SOBREVIVENTE" : named ? ", m.SOBREVIVENTE, m.NOME" : ", m.SOBREVIVENTE";
    const std::string into = named ? ", :s, :nm" : ", :s";
    const std::string declarations = dk.declared + " declare s type of column " + table + "." +
                                     quoted(t.column) + "; declare nm type of column FORNECEDOR.NOME;" +
                                     " declare linhas cursor for (select " + dk.selected + r.selected + values +
                                     " from " + table + " " + alias + ", (" + rows + ") m where " + on +
                                     (changes.empty() ? "" : " and " + changes) + ");";
    std::vector<std::string> outputs{"R integer"};
    std::string fetches;
    const std::size_t perMessage = rowsPerMessage(*shape);
    for (std::size_t k = 0; k < perMessage; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        const Returned row = returned(t.table, *shape, "", suffix);
        outputs.push_back(row.outputs);
        fetches += " fetch linhas into " + dk.into + row.into + into + "; if (row_count = 0) then leave;" +
                   " update " + table + " set " + set + " where current of linhas;" +
                   newValues(t, *shape, ":s", suffix) + " R = " + std::to_string(k + 1) + ";";
    }
    // A message goes once its rows are filled, and the last one with those left.
    const std::string body = " R = 0; open linhas; while (1 = 1) do begin" + fetches +
                             " suspend; R = 0; end if (R > 0) then suspend; close linhas;";
    const std::string returns = platform::joined(outputs, ", ");
    if (from.batched)
        return tableBlock(returns, declarations, body);
    return "execute block returns (" + returns + ") as" + declarations + " begin" + body + " end";
}

// ---- Running a write

// Rows go to the journal in parts of this many, so that memory holds no whole table.
constexpr std::size_t kJournalPart = 5000;

// Takes the rows a journaled write returns to the journal, part by part.
class JournaledRows {
public:
    JournaledRows(RunJournal& journal, const std::string& table, RowShape shape, bool filled = false)
        : journal_(journal), shape_(std::move(shape)), part_{table, shape_.key, shape_.columns, {}, filled}
    {
        // Which changed column each key column is, if any: its value after is then the new one.
        for (const std::string& k : part_.keyColumns) {
            const auto j = std::find(part_.changedColumns.begin(), part_.changedColumns.end(), k);
            keyChanged_.push_back(std::size_t(j - part_.changedColumns.begin()));
        }
    }

    const RowShape& shape() const { return shape_; }

    // The write gives several rows to a message, R first: how many of them are filled.
    void severalToAMessage() { several_ = true; }

    std::uint64_t take(ResultSet& rs)
    {
        const std::size_t width = part_.keyColumns.size() + 2 * part_.changedColumns.size();
        std::uint64_t rows = 0;
        while (rs.next()) {
            const std::size_t filled = several_ ? rowsFilled(rs) : 1;
            for (std::size_t k = 0; k < filled; ++k)
                add(rs, (several_ ? 1 : 0) + k * width);
            rows += filled;
        }
        return rows;
    }

    void flush()
    {
        if (part_.rows.empty())
            return;
        journal_.changedRows(ChangedRows{part_.table, part_.keyColumns, part_.changedColumns,
                                         std::exchange(part_.rows, {}), part_.filled});
    }

private:
    // R, an integer in the server's own form.
    static std::size_t rowsFilled(const ResultSet& rs)
    {
        const Value r = rs.value(0);
        std::int32_t n = 0;
        if (r.null || r.type != Value::Long || r.bytes.size() != sizeof n)
            throw DbError("a gravação não disse quantas linhas mudou");
        std::memcpy(&n, r.bytes.data(), sizeof n);
        return std::size_t(n);
    }

    // The row whose columns begin at `first`: its key, then its old values, then its new ones.
    void add(const ResultSet& rs, std::size_t first)
    {
        const std::size_t keys = part_.keyColumns.size(), changed = part_.changedColumns.size();
        ChangedRows::Row row;
        row.keyBefore.reserve(keys);
        row.keyAfter.reserve(keys);
        row.oldValues.reserve(changed);
        row.newValues.reserve(changed);
        for (std::size_t i = 0; i < keys; ++i)
            row.keyBefore.push_back(rs.value(first + i));
        for (std::size_t j = 0; j < changed; ++j) {
            row.oldValues.push_back(rs.value(first + keys + j));
            row.newValues.push_back(rs.value(first + keys + changed + j));
        }
        for (std::size_t i = 0; i < keys; ++i)
            row.keyAfter.push_back(keyChanged_[i] < changed ? row.newValues[keyChanged_[i]] : row.keyBefore[i]);
        part_.rows.push_back(std::move(row));
        if (part_.rows.size() == kJournalPart)
            flush();
    }

    RunJournal& journal_;
    RowShape shape_;
    ChangedRows part_;
    std::vector<std::size_t> keyChanged_;
    bool several_ = false;
};

// Runs a write over every batch, or once where it takes none, and gives the rows it changed.
std::uint64_t runWrite(const Statements& db, Transaction& tra, const std::string& sql, const Records* batches,
                       Packing packing, JournaledRows* journaled)
{
    if (!journaled)
        return batches ? walkCount(db, tra, sql, *batches, packing) : db.prepare(tra, sql)->execute(tra);
    const std::unique_ptr<Statement> stmt = db.prepare(tra, sql, Columns::Native);
    std::uint64_t rows = 0;
    if (!batches) {
        ResultSet rs = stmt->open(tra);
        rows = journaled->take(rs);
    } else {
        db.eachBatch(
            *batches,
            [&](const std::vector<Value>& batch) {
                ResultSet rs = stmt->open(tra, batch);
                rows += journaled->take(rs);
            },
            packing);
    }
    journaled->flush();
    return rows;
}

// Every stored column of the records of a batch of codes, in their own types.
std::string recordsBlock(const std::vector<std::string>& columns)
{
    std::vector<std::string> outputs, selected, into;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string v = "V" + std::to_string(i);
        outputs.push_back(v + " type of column FORNECEDOR." + quoted(columns[i]));
        selected.push_back(quoted(columns[i]));
        into.push_back(":" + v);
    }
    return walkingBlock(platform::joined(outputs, ", "), kCodeVariables, "",
                        nextPiece("c") + " for select " + platform::joined(selected, ", ") +
                            " from FORNECEDOR where CODIGO = :c into " + platform::joined(into, ", ") + " do suspend;",
                        "");
}


// ---- Filling the survivors' empty columns

// NULL, or text of blanks only (the server tells no such texts apart), a text BLOB's too.
bool holdsNothing(const Value& v)
{
    if (v.null)
        return true;
    const bool text = v.type == Value::Text || v.type == Value::Varying || (v.type == Value::Blob && v.subType == 1);
    return text && withoutTrailingBlanks(v.bytes).empty();
}

// Codes as numbers where they are, so that "100" is newer than "99"; as text elsewhere.
bool newerCode(const std::string& a, const std::string& b)
{
    const auto number = [](const std::string& c) -> std::optional<long long> {
        if (c.empty() || c.find_first_not_of("-0123456789") != std::string::npos)
            return std::nullopt;
        try {
            return std::stoll(c);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const std::optional<long long> x = number(a), y = number(b);
    if (x && y)
        return *x > *y;
    return a > b;
}

// A request takes at most 255 contexts: one per parameter and output typed after a column.
constexpr std::size_t kFillContexts = 240;

// One survivor's row, found by its CODIGO (:FC), takes F0... in `columns`; gives, as the other
// journaled writes do, its key, the values it had and those it holds now.
std::string fillBlock(const std::vector<std::string>& columns, const RowShape& shape)
{
    std::vector<std::string> params, sets;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string f = "F" + std::to_string(i);
        params.push_back(f + " type of column FORNECEDOR." + quoted(columns[i]) + " = ?");
        sets.push_back(quoted(columns[i]) + " = :" + f);
    }
    params.push_back("FC type of column FORNECEDOR.CODIGO = ?");
    std::string written;
    if (shape.whole) {
        written = rowReadAgain("FORNECEDOR", shape);
    } else {
        for (std::size_t i = 0; i < columns.size(); ++i)
            written += " W" + std::to_string(i) + " = :F" + std::to_string(i) + ";";
    }
    const Returned r = returned("FORNECEDOR", shape, "");
    const RecordKey dk = recordKey(shape, "");
    return "execute block (" + platform::joined(params, ", ") + ") returns (" + r.outputs + ") as" + dk.declared +
           " begin for select " + dk.selected + r.selected + " from FORNECEDOR where CODIGO = :FC into " + dk.into +
           r.into + " as cursor alvo do begin update FORNECEDOR set " + platform::joined(sets, ", ") +
           " where current of alvo;" + written + " suspend; end end";
}

} // namespace

std::string codeAs(const Target& t, const std::string& code)
{
    return t.textCode ? "cast(" + code + " as varchar(32))" : code;
}

Records lookedUp(const Target& t, const Groups& groups)
{
    return t.holdsName ? renamedNames(groups) : removedRecords(groups);
}

std::uint64_t repoint(const Statements& db, Transaction& tra, const Target& t, const Groups& groups,
                      const Source& source, const ReachChoice& way, RunJournal* journal)
{
    const bool lookups = way.lookups;
    // A write of the name of the record that goes takes it from the program: lookups always, a
    // pass where the names travel in its tables.
    const bool named = t.writesName() && (lookups || source.namesInTable);
    const Records batches = named ? removedWithNames(groups) : lookedUp(t, groups);
    std::optional<JournaledRows> journaled;
    if (journal) {
        journaled.emplace(*journal, t.table, rowShape(db, tra, t.table, changedColumns(t)));
        if (!lookups)
            journaled->severalToAMessage();
    }
    const RowShape* shape = journaled ? &journaled->shape() : nullptr;
    const std::string sql = !lookups      ? byPass(t, source, way.indexed, shape)
                            : t.holdsName ? renameByLookups(t, shape)
                                          : byLookups(t, shape);
    return runWrite(db, tra, sql, lookups || source.batched ? &batches : nullptr, lookups ? Packing::Batches : Packing::Table,
                    journaled ? &*journaled : nullptr);
}

Records removedCodes(const Groups& groups)
{
    return {groups.removed.size(), [&groups](std::size_t i) { return std::vector<std::string>{groups.removed[i].code}; }};
}

// The snapshot keeps the records the run only reads as they were, but not from others: locked,
// a survivor cannot be deleted or moved out of its group under the run.
void lockGroups(const Statements& db, Transaction& tra, const Groups& groups, bool survivorsOnly)
{
    std::vector<std::string> survivors;
    if (survivorsOnly) {
        std::unordered_set<std::string> seen;
        for (const Removal& r : groups.removed)
            if (seen.insert(r.survivor).second)
                survivors.push_back(r.survivor);
    }
    const std::vector<std::string>& codes = survivorsOnly ? survivors : groups.codes;
    walkCount(db, tra,
              walkingBlock("N0 bigint", kCodeVariables, " N0 = 0;",
                           nextPiece("c") + " for select CODIGO from FORNECEDOR where CODIGO = :c with lock into :s do"
                                            " N0 = N0 + 1;"),
              {codes.size(), [&codes](std::size_t i) { return std::vector<std::string>{codes[i]}; }});
}

bool deletesFirst(const Statements& db, Transaction& tra, const Census& census, const Source& source)
{
    // Every write must take the records that go, and their names, from the program: the server's
    // grouping and a name read by code would no longer find them.
    const bool ownNames = source.namesInTable || std::none_of(census.targets.begin(), census.targets.end(),
                                                              [](const Target& t) { return t.writesName(); });
    if (!source.batched || !ownNames || census.referencedByKeys)
        return false;
    if (!firingTriggers(db, tra, "FORNECEDOR", TriggerAction::Delete).empty())
        return false;
    return std::all_of(census.targets.begin(), census.targets.end(), [&](const Target& t) {
        return firingTriggers(db, tra, t.table, TriggerAction::Update).empty();
    });
}

SupplierRows readRecords(const Statements& db, Transaction& tra, const std::vector<std::string>& codes)
{
    SupplierRows read{storedColumns(db, tra, "FORNECEDOR"), {}};
    if (codes.empty())
        return read;
    const Records records{codes.size(), [&codes](std::size_t i) { return std::vector<std::string>{codes[i]}; }};
    const std::unique_ptr<Statement> stmt = db.prepare(tra, recordsBlock(read.columns), Columns::Native);
    db.eachBatch(records, [&](const std::vector<Value>& batch) {
        ResultSet rs = stmt->open(tra, batch);
        while (rs.next()) {
            std::vector<Value> row;
            for (std::size_t i = 0; i < read.columns.size(); ++i)
                row.push_back(rs.value(i));
            read.rows.push_back(std::move(row));
        }
    });
    // Locked by the run, every record is there, one under each code.
    if (read.rows.size() != codes.size())
        throw DbError("FORNECEDOR não tem um registro para cada CODIGO dos grupos; nada foi alterado.");
    return read;
}

SupplierRows readRemovedRecords(const Statements& db, Transaction& tra, const Groups& groups)
{
    std::vector<std::string> codes;
    for (const Removal& r : groups.removed)
        codes.push_back(r.code);
    return readRecords(db, tra, codes);
}

void journalRemovedRecords(RunJournal& journal, const SupplierRows& removed)
{
    journal.removedRecords(removed.columns, removed.rows); // names as the catalog keeps them
}

std::uint64_t deleteRemoved(const Statements& db, Transaction& tra, const Groups& groups)
{
    return walkCount(db, tra,
                     walkingBlock("N0 bigint", kCodeVariables, " N0 = 0;",
                                  nextPiece("c") + " delete from FORNECEDOR where CODIGO = :c; N0 = N0 + row_count;"),
                     removedCodes(groups));
}

std::vector<FilledColumn> fillEmpty(const Statements& db, Transaction& tra, const Groups& groups,
                                    const SupplierRows& removed, RunJournal* journal)
{
    const auto codeAt = std::find(removed.columns.begin(), removed.columns.end(), "CODIGO");
    if (codeAt == removed.columns.end() || groups.removed.empty())
        return {};
    const std::size_t code = std::size_t(codeAt - removed.columns.begin());

    // Each survivor with the records that went into it, the newest first.
    std::vector<std::string> survivors;
    std::map<std::string, std::vector<std::size_t>> donors; // by survivor: rows of `removed`
    for (std::size_t i = 0; i < groups.removed.size(); ++i) {
        auto [at, added] = donors.try_emplace(groups.removed[i].survivor);
        if (added)
            survivors.push_back(groups.removed[i].survivor);
        at->second.push_back(i);
    }
    for (auto& [survivor, rows] : donors)
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
            return newerCode(groups.removed[a].code, groups.removed[b].code);
        });
    const SupplierRows kept = readRecords(db, tra, survivors);

    // What each survivor takes, column by column.
    std::vector<FilledColumn> filled;
    std::vector<std::vector<Value>> rows = kept.rows;
    std::vector<bool> fills(removed.columns.size(), false), anyFilled(survivors.size(), false);
    for (std::size_t s = 0; s < survivors.size(); ++s)
        for (std::size_t c = 0; c < removed.columns.size(); ++c) {
            if (c == code || !holdsNothing(rows[s][c]))
                continue;
            for (std::size_t d : donors[survivors[s]]) {
                const Value& v = removed.rows[d][c];
                if (holdsNothing(v))
                    continue;
                filled.push_back({platform::ansiToUtf8(survivors[s]), readableName(removed.columns[c]),
                                  readable(rows[s][c]), readable(v), platform::ansiToUtf8(groups.removed[d].code)});
                rows[s][c] = v;
                fills[c] = anyFilled[s] = true;
                break;
            }
        }
    if (filled.empty())
        return filled;

    // One write for every survivor, of every column any of them takes: one that takes none of
    // a column is given its own value again.
    std::vector<std::string> columns;
    std::vector<std::size_t> at;
    for (std::size_t c = 0; c < removed.columns.size(); ++c)
        if (fills[c]) {
            columns.push_back(removed.columns[c]);
            at.push_back(c);
        }
    RowShape shape = rowShape(db, tra, "FORNECEDOR", columns);
    if (shape.whole && shape.key.size() + 3 * shape.columns.size() + columns.size() + 1 > kFillContexts)
        shape = RowShape{shape.key, columns, false};
    std::optional<JournaledRows> journaled;
    if (journal)
        journaled.emplace(*journal, "FORNECEDOR", shape, true);
    const std::unique_ptr<Statement> stmt = db.prepare(tra, fillBlock(columns, shape), Columns::Native);
    for (std::size_t s = 0; s < survivors.size(); ++s) {
        if (!anyFilled[s])
            continue;
        std::vector<Value> values;
        for (std::size_t c : at)
            values.push_back(rows[s][c]);
        values.push_back(kept.rows[s][code]);
        ResultSet rs = stmt->open(tra, values);
        if (journaled)
            journaled->take(rs);
        else
            while (rs.next()) {
            }
    }
    if (journaled)
        journaled->flush();
    return filled;
}

} // namespace rfd
