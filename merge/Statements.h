#pragma once

#include "Batch.h"
#include "db/Database.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rfd {

// Prepares the run's statements and hands each one's plan to whoever asked to see the plans.
struct Statements {
    Attachment& att;
    const std::function<void(const std::string& sql, const std::string& plan)>& planned;

    std::unique_ptr<Statement> prepare(Transaction& tra, const std::string& sql,
                                       Columns columns = Columns::Text) const
    {
        auto stmt = std::make_unique<Statement>(att, tra, sql, columns);
        if (planned)
            planned(sql, stmt->plan());
        return stmt;
    }
};

// Runs a walking block (Batch.h) over every batch of `records`; gives the sum of each of its
// output columns N0, N1... Nothing is prepared when there are no records.
std::vector<std::uint64_t> walk(const Statements& db, Transaction& tra, const std::string& block, std::size_t columns,
                                const Records& records);

// The one count of a block whose only output is N0.
std::uint64_t walkCount(const Statements& db, Transaction& tra, const std::string& block, const Records& records);

} // namespace rfd
