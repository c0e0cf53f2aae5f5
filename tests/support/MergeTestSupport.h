#pragma once

#include "TestDatabase.h"
#include "merge/MergeRun.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace rfd::test {

// True when a test through the server must be skipped for want of one; a failure instead when
// RFD_REQUIRE_SERVER is set (scripts/test).
bool skipWithoutServer(Access access);

// One run on a connection of its own.
MergeReport runOn(const TestDatabase& db, const MergeOptions& options = {});

// `pairs` groups of two exact twins, codes 2i+1 and 2i+2; purchase i points at the second.
void fillPairs(const TestDatabase& db, int pairs);

// An index on the supplier column of every table the merge repoints, as a business database has them.
void indexSupplierColumns(const TestDatabase& db);

// How the run reaches the rows: with no index, one pass per table (or per batch); with
// indexes, index lookups record by record.
enum class Layout { NoIndexes, Indexed };

// A test for each engine and each layout; skipped through the server when none answers.
class AccessAndLayout : public testing::TestWithParam<std::tuple<Access, Layout>> {
protected:
    void SetUp() override
    {
        if (skipWithoutServer(access()))
            GTEST_SKIP();
    }
    Access access() const { return std::get<0>(GetParam()); }
    Layout layout() const { return std::get<1>(GetParam()); }

public:
    static std::string name(const testing::TestParamInfo<std::tuple<Access, Layout>>& info)
    {
        return std::string(accessName(std::get<0>(info.param))) +
               (std::get<1>(info.param) == Layout::Indexed ? "Indexed" : "NoIndexes");
    }
};

inline auto everyAccessAndLayout()
{
    return testing::Combine(testing::Values(Access::Server, Access::Embedded),
                            testing::Values(Layout::NoIndexes, Layout::Indexed));
}

} // namespace rfd::test
