#include "Writes.h"

#include "catalog/Catalog.h"
#include "db/SqlText.h"
#include "db/ValueText.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

#include <optional>
#include <unordered_set>
#include <utility>

namespace rfd {

namespace {

// The columns a target changes: its own, and the name column set with it.
std::vector<std::string> changedColumns(const Target& t)
{
    std::vector<std::string> c{t.column};
    if (!t.nameColumn.empty())
        c.push_back(t.nameColumn);
    return c;
}

// A whole row keeps at most this many columns, and a wider one the changed columns alone: the
// request's contexts would not hold them.
constexpr std::size_t kWholeRowColumns = 80;

// What the journal keeps of a table's rows (RowShape), as the catalog describes the table.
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

} // namespace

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
    const std::string count = db.countType();
    const std::string sql = !lookups      ? byPass(t, source, way.indexed, shape, count)
                            : t.holdsName ? renameByLookups(t, shape, count)
                                          : byLookups(t, shape, count);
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
    walkCount(db, tra, lockingBlock(db.countType()),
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
        throw RunRefused("FORNECEDOR não tem um registro para cada CODIGO dos grupos; nada foi alterado.");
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
    return walkCount(db, tra, deletingBlock(db.countType()), removedCodes(groups));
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
