#pragma once

#include "Batch.h"
#include "db/Database.h"
#include "platform/Progress.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rfd {

// The inputs of a batchBlock or a tableBlock for one packed batch or table: the BLOB its
// parameter takes.
std::vector<Value> batchInput(std::string packed);

// Runs `count` items a block at a time: `block(first)` runs the block that begins at item
// `first` and gives where the next one begins. Tells `progress`, where it is given, of each
// block as one of `blocks`.
template <typename Block>
void blockByBlock(std::size_t count, std::size_t blocks, platform::ProgressTracker* progress, Block block)
{
    for (std::size_t first = 0, b = 1; first < count; ++b) {
        if (progress)
            progress->batch(b, blocks);
        first = block(first);
    }
}

// The same in blocks of `perBlock` items, the last one of those left: `each(first, items)`.
template <typename Each>
void inBlocks(std::size_t count, std::size_t perBlock, platform::ProgressTracker* progress, Each each)
{
    blockByBlock(count, (count + perBlock - 1) / perBlock, progress, [&](std::size_t first) {
        const std::size_t items = std::min(perBlock, count - first);
        each(first, items);
        return first + items;
    });
}

// Whoever wants to see each statement's text and the server's plan for it.
using PlanListener = std::function<void(const std::string& sql, const std::string& plan)>;
inline const PlanListener kNoPlans;

// Prepares the statements of a run or an undo and hands each one's plan to whoever asked to see
// the plans; tells the work's progress batch by batch.
struct Statements {
    Attachment& att;
    const PlanListener& planned = kNoPlans;
    platform::ProgressTracker* progress = nullptr;

    std::unique_ptr<Statement> prepare(Transaction& tra, const std::string& sql,
                                       Columns columns = Columns::Text) const
    {
        auto stmt = std::make_unique<Statement>(att, tra, sql, columns);
        if (planned)
            planned(sql, stmt->plan());
        return stmt;
    }

    // Prepares `sql`, runs it once with `params` and calls `each` with every row it gives.
    template <typename Each>
    void eachRow(Transaction& tra, const std::string& sql, const Params& params, Each each) const
    {
        const std::unique_ptr<Statement> stmt = prepare(tra, sql);
        for (ResultSet rs = stmt->open(tra, params); rs.next();)
            each(static_cast<const ResultSet&>(rs));
    }

    // The type of a block's counts on this database (countType).
    std::string countType() const { return rfd::countType(att.dialect()); }

    // The same statements, with nothing told of their batches: for a look that belongs to a
    // step whose batches have been told already.
    Statements untold() const { return {att, planned, nullptr}; }

    // Calls `each` with every batch (or table) of `records` in turn, as the inputs of a
    // batchBlock (or a tableBlock).
    template <typename Each>
    void eachBatch(const Records& records, Each each, Packing packing = Packing::Batches) const
    {
        const bool table = packing == Packing::Table;
        const std::size_t batches = !progress ? 0 : table ? tableCount(records) : batchCount(records);
        blockByBlock(records.count, batches, progress, [&](std::size_t first) {
            each(batchInput(table ? packTable(records, first) : packBatch(records, first)));
            return first;
        });
    }
};

// A statement run once for each of many items, `count` of them, inside execute blocks of many
// items, so that a block, not an item, costs a round trip. Each item's parameters are
// `values(i)` in their own types, exactly as they go, one for each of `columns` of `table`,
// which types them; `statement(names)` is the item's statement with those names in place of
// its parameters.
struct PerItem {
    std::string table;
    std::vector<std::string> columns;
    std::size_t count = 0;
    std::function<std::vector<Value>(std::size_t)> values;
    std::function<std::string(const std::vector<std::string>& names)> statement;
};

// Runs the statement of every item; gives the items whose statement changed no row (or, for a
// select into, found none). Each block is a batch of the progress `db` tells.
std::vector<std::size_t> unchangedItems(const Statements& db, Transaction& tra, const PerItem& items);

// Runs a walking block (Batch.h) over every batch of `records`; gives the sum of each of its
// output columns N0, N1... Nothing is prepared when there are no records.
std::vector<std::uint64_t> walk(const Statements& db, Transaction& tra, const std::string& block, std::size_t columns,
                                const Records& records, Packing packing = Packing::Batches);

// The one count of a block whose only output is N0.
std::uint64_t walkCount(const Statements& db, Transaction& tra, const std::string& block, const Records& records,
                        Packing packing = Packing::Batches);

} // namespace rfd
