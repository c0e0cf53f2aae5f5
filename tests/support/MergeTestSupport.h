#pragma once

#include "TestDatabase.h"
#include "run/MergeRun.h"
#include "run/RunJournal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace rfd::test {

// True when a test through a server must be skipped for want of one; a failure instead when
// RFD_REQUIRE_SERVER (3.0) or RFD_REQUIRE_SERVER4 (4.0) is set (scripts/test).
bool skipWithoutServer(Access access);

// One run on a connection of its own.
MergeReport runOn(const TestDatabase& db, const MergeOptions& options = {});

// `pairs` groups of two exact twins, codes 2i+1 and 2i+2; purchase i points at the second.
void fillPairs(const TestDatabase& db, int pairs);

// An index on the supplier column of every table the merge repoints, as a business database has them.
void indexSupplierColumns(const TestDatabase& db);

// The server's plans for a run's statements (MergeOptions::planned), read for how the run
// reached a table: through an index, which the plan names, or whole, NATURAL on the table or on
// the name a statement gives it after its quoted name. The plans, not the statements' text,
// since the text may take any shape that leads to the same plan.
class PlanLog {
public:
    std::function<void(const std::string& sql, const std::string& plan)> recorder();
    // The plans of the statements that read `table` whole.
    std::vector<std::string> passesOver(const std::string& table) const;
    // The plans that go through `index`.
    std::vector<std::string> through(const std::string& index) const;
    // The statements whose text names `name` (a table of the catalog, say). A block that only
    // inserts has an empty plan: it reads nothing.
    std::vector<std::string> naming(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> planned_; // sql, plan
};

// The ways a run chose (MergeOptions::chosen), by table.
struct ChoiceLog {
    std::function<void(const ReachChoice&)> recorder()
    {
        return [this](const ReachChoice& c) { chosen.push_back(c); };
    }
    // The choice for `table`'s column; fails the test when there was none.
    ReachChoice of(const std::string& table) const;

    std::vector<ReachChoice> chosen;
};

// Rows in each of the eight tables, `rows` each, that point at codes (and names) no record has,
// each at one of its own: the records of a sample then hold few of a table's rows.
void fillUnrelatedRows(const TestDatabase& db, int rows = 5000);

// How the run reaches the rows: with no index, one pass per table (or per batch); with indexes
// made once the data is in, over tables of which the records that go hold few rows
// (fillUnrelatedRows), index lookups record by record; with indexes so made over the sample
// alone, of which they hold much, passes again; with indexes made before the data, which the
// server has never counted, passes too, having nothing to weigh.
enum class Layout { NoIndexes, Indexed, IndexedCounted, IndexedUncounted };

inline const char* layoutName(Layout l)
{
    switch (l) {
    case Layout::NoIndexes: return "NoIndexes";
    case Layout::Indexed: return "Indexed";
    case Layout::IndexedCounted: return "IndexedCounted";
    case Layout::IndexedUncounted: return "IndexedUncounted";
    }
    return "?";
}

// The same sample data and near duplicates (fillSampleData, fillNearDuplicates, by `seed`) in
// both databases, with the rows and, in `actual`, the indexes `layout` asks for.
void fillTwins(const TestDatabase& expected, const TestDatabase& actual, Layout layout, unsigned seed);

// A test for each engine and each layout (and each of `More`); skipped through the server when
// none answers.
template <typename... More>
class AccessAndLayoutWith : public testing::TestWithParam<std::tuple<Access, Layout, More...>> {
protected:
    void SetUp() override
    {
        if (skipWithoutServer(access()))
            GTEST_SKIP();
    }
    Access access() const { return std::get<0>(this->GetParam()); }
    Layout layout() const { return std::get<1>(this->GetParam()); }
};

class AccessAndLayout : public AccessAndLayoutWith<> {
public:
    static std::string name(const testing::TestParamInfo<std::tuple<Access, Layout>>& info)
    {
        return std::string(accessName(std::get<0>(info.param))) + layoutName(std::get<1>(info.param));
    }
};

// Keeps in memory what a run hands to its journal.
struct MemoryJournal : RunJournal {
    void begin(const DatabaseIdentity& database, const std::vector<std::string>& list) override
    {
        calls += "begin ";
        identity = database;
        this->list = list;
    }
    void removedRecords(const std::vector<std::string>& c, const std::vector<std::vector<Value>>& rows) override
    {
        calls += "removed ";
        columns = c;
        removed = rows;
    }
    void changedRows(const ChangedRows& rows) override
    {
        if (calls.find("changed ") == std::string::npos)
            calls += "changed ";
        changed.push_back(rows);
    }
    void pending(const MergeReport&) override { calls += "pending "; }
    void committed() override { calls += "committed"; }

    std::uint64_t rowsOf(const std::string& table) const
    {
        std::uint64_t n = 0;
        for (const ChangedRows& c : changed)
            n += c.table == table ? c.rows.size() : 0;
        return n;
    }

    std::string calls;
    DatabaseIdentity identity;
    std::vector<std::string> list, columns;
    std::vector<std::vector<Value>> removed;
    std::vector<ChangedRows> changed;
};

inline auto everyAccessAndLayout()
{
    return testing::Combine(testing::Values(Access::Server, Access::Embedded, Access::Server4),
                            testing::Values(Layout::NoIndexes, Layout::Indexed));
}

} // namespace rfd::test
