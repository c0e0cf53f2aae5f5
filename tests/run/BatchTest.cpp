#include "statements/Batch.h"
#include "statements/Statements.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

using namespace rfd;
using test::Access;
using test::TestDatabase;

namespace {

using Record = std::tuple<std::string, std::string, std::optional<std::string>>;

// Every record of every table the records make, as the server reads the tables back.
std::vector<Record> readBack(const TestDatabase& db, const Records& records, bool named, std::size_t& tables)
{
    const std::string code = "varchar(40) character set none", name = "varchar(2000) character set none";
    const std::string rows = named ? namedTableRows(code, name) : tableRows(code);
    const std::string sql =
        tableBlock("C " + code + ", S " + code + ", N " + name, "",
                   std::string(" for select C, S, ") + (named ? "N" : "null") + " from (" + rows +
                       ") into :C, :S, :N do suspend;");
    Attachment att = db.attach();
    std::vector<Record> read;
    {
        Transaction tra(att, TransactionOptions::writing());
        Statement stmt(att, tra, sql);
        tables = 0;
        for (std::size_t first = 0; first < records.count; ++tables) {
            ResultSet rs = stmt.open(tra, batchInput(packTable(records, first)));
            while (rs.next())
                read.emplace_back(rs.bytes("C"), rs.bytes("S"),
                                  rs.isNull("N") ? std::nullopt : std::optional<std::string>(rs.bytes("N")));
        }
    }
    att.detach();
    std::sort(read.begin(), read.end());
    return read;
}

} // namespace

// Records of every length, from no name at all to names a hundred times longer than most, in
// an order that mixes them: each table must give back every record once and whole, trailing
// spaces and bytes beyond ASCII included, whichever part it lands in.
TEST(RecordTables, GiveBackEveryRecordWhole)
{
    TestDatabase db(Access::Embedded);
    std::vector<Record> expected;
    for (std::size_t i = 0; i < 3000; ++i) {
        std::optional<std::string> name;
        switch (i % 7) {
        case 0: break; // NULL
        case 1: name = ""; break;
        case 2: name = " "; break;
        case 3: name = std::string(i % 1500, 'x') + "\xE1 "; break;
        default: name = "Fornecedor " + std::to_string(i) + std::string(i % 5, ' '); break;
        }
        // Some codes long where the names are short, so that a part's records differ in which
        // piece is the longest.
        std::string code = std::to_string(i * 37 % 100003);
        if (i % 7 == 4)
            code += std::string(i % 30, '0');
        expected.emplace_back(code, i % 11 == 0 ? "7" : std::to_string(i), name);
    }
    const Records named{expected.size(), [&](std::size_t i) {
                            const auto& [c, s, n] = expected[i];
                            return std::vector<std::string>{c, s, namedPiece(n ? &*n : nullptr)};
                        }};
    const Records plain{expected.size(), [&](std::size_t i) {
                            return std::vector<std::string>{std::get<0>(expected[i]), std::get<1>(expected[i])};
                        }};
    std::vector<Record> codes;
    for (const auto& [c, s, n] : expected)
        codes.emplace_back(c, s, std::nullopt);
    std::sort(expected.begin(), expected.end());
    std::sort(codes.begin(), codes.end());

    std::size_t tables = 0;
    EXPECT_EQ(readBack(db, named, true, tables), expected);
    EXPECT_EQ(tables, tableCount(named));
    EXPECT_GT(tables, 1u) << "the longest names should take more than one table";
    EXPECT_FALSE(fitsOneTable(named));
    EXPECT_EQ(readBack(db, plain, false, tables), codes);
    EXPECT_EQ(tables, 1u);
    EXPECT_TRUE(fitsOneTable(plain));
}
