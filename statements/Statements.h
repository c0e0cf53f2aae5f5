#pragma once

#include "Batch.h"
#include "db/Database.h"
#include "platform/Progress.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rfd {

// The inputs of a batchBlock or a tableBlock for one packed batch or table: the BLOB its
// parameter takes.
std::vector<Value> batchInput(std::string packed);

// Prepares the run's statements and hands each one's plan to whoever asked to see the plans;
// tells the run's progress batch by batch.
struct Statements {
    Attachment& att;
    const std::function<void(const std::string& sql, const std::string& plan)>& planned;
    platform::ProgressTracker* progress = nullptr;

    std::unique_ptr<Statement> prepare(Transaction& tra, const std::string& sql,
                                       Columns columns = Columns::Text) const
    {
        auto stmt = std::make_unique<Statement>(att, tra, sql, columns);
        if (planned)
            planned(sql, stmt->plan());
        return stmt;
    }

    // Calls `each` with every batch (or table) of `records` in turn, as the inputs of a
    // batchBlock (or a tableBlock).
    template <typename Each>
    void eachBatch(const Records& records, Each each, Packing packing = Packing::Batches) const
    {
        const bool table = packing == Packing::Table;
        const std::size_t batches = !progress ? 0 : table ? tableCount(records) : batchCount(records);
        std::size_t first = 0;
        for (std::size_t b = 1; first < records.count; ++b) {
            if (progress)
                progress->batch(b, batches);
            each(batchInput(table ? packTable(records, first) : packBatch(records, first)));
        }
    }
};


// Runs a walking block (Batch.h) over every batch of `records`; gives the sum of each of its
// output columns N0, N1... Nothing is prepared when there are no records.
std::vector<std::uint64_t> walk(const Statements& db, Transaction& tra, const std::string& block, std::size_t columns,
                                const Records& records, Packing packing = Packing::Batches);

// The one count of a block whose only output is N0.
std::uint64_t walkCount(const Statements& db, Transaction& tra, const std::string& block, const Records& records,
                        Packing packing = Packing::Batches);

} // namespace rfd
