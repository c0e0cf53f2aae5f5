#include "journal/Journal.h"
#include "journal/JournalFormat.h"
#include "journal/Sqlite.h"
#include "undo/Undo.h"
#include "catalog/Catalog.h"
#include "run/MergeRun.h"
#include "support/MergeTestSupport.h"
#include "support/NativeDump.h"
#include "support/TestDatabase.h"
#include "Format1Sample.h"
#include "JournalTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace rfd;
using namespace rfd::journal;
using test::Access;
using test::TestDatabase;

namespace {

// format1-journal.sqlite as if its run had been on `att`'s database: the identity it records, and
// its checksum signed again as the program signs a journal.
void moveJournalTo(const std::string& path, Attachment& att)
{
    Transaction tra(att, TransactionOptions::readOnlySnapshot());
    const DatabaseIdentity here = databaseIdentity(Statements{att}, tra);
    tra.commit();
    sqlite::Connection db = sqlite::Connection::open(path);
    sqlite::Query(db, "update run set database_name = ?, database_created = ?")
        .bind(1, here.name)
        .bind(2, here.created)
        .run();
    const std::string sum = format::digest(db);
    sqlite::Query(db, "update run set checksum = ?").bind(1, sum).run();
    db.close();
}

std::vector<std::int64_t> storedTypes(const std::string& path)
{
    sqlite::Connection db = sqlite::Connection::open(path);
    std::vector<std::int64_t> types;
    for (sqlite::Query q(db, "select distinct type from part_value order by 1"); q.step();)
        types.push_back(q.integer(0));
    db.close();
    return types;
}

class Format1Journal : public testing::TestWithParam<Access> {
protected:
    void SetUp() override
    {
        if (test::skipWithoutServer(GetParam()))
            GTEST_SKIP();
    }
};

INSTANTIATE_TEST_SUITE_P(Access, Format1Journal, testing::Values(Access::Server, Access::Embedded),
                         [](const auto& info) { return test::accessName(info.param); });

// A journal written before Value had names of its own for the types keeps the client interface's
// numbers; the program as it is now reads them, reports from them and writes them back, byte for
// byte.
TEST_P(Format1Journal, WrittenByTheEarlierProgramStillUndoes)
{
    const std::string folder = test::freshFolder(std::string("format1-") + test::accessName(GetParam()));
    const std::string path = folder + "/fusao-20261201-120000.sqlite";
    std::filesystem::copy_file(RFD_FORMAT1_JOURNAL, path);
    // Every type a column can have: VARYING, TEXT, DOUBLE, FLOAT, LONG, SHORT, TIMESTAMP, BLOB,
    // TIME, DATE, INT64, BOOLEAN.
    ASSERT_EQ(storedTypes(path),
              (std::vector<std::int64_t>{448, 452, 480, 482, 496, 500, 510, 520, 560, 570, 580, 32764}));

    TestDatabase db(GetParam());
    test::fillFormat1Sample(db);
    const std::string before = test::nativeDump(db);
    Attachment att = db.attach();
    moveJournalTo(path, att);
    // Listed as its run row says, beside the journals of today's format.
    auto listedState = [&] {
        const std::vector<JournalEntry> listed = listJournals(folder, readJournal(path).database);
        EXPECT_EQ(listed.size(), 1u);
        if (listed.empty())
            return std::string();
        EXPECT_EQ(listed[0].unreadable, "");
        EXPECT_EQ(listed[0].groups, 3u);
        EXPECT_EQ(listed[0].removed, 4u);
        return listed[0].state;
    };
    EXPECT_EQ(listedState(), kCommitted);

    // Before the merge its records are all there: refused, naming their codes as the journal
    // keeps them.
    try {
        undo(att, path);
        ADD_FAILURE() << "undid a run whose records exist";
    } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find("(CODIGO 7, 12, 9, 21)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::nativeDump(db), before);

    // The same merge by the program as it is now leaves the database as the journal's run did.
    const MergeReport merged = MergeRun(att).run();
    ASSERT_EQ(merged.list, readJournal(path).list);
    ASSERT_NE(test::nativeDump(db), before);

    const UndoReport r = undo(att, path);
    att.detach();
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(r.records, 4u);
    EXPECT_TRUE(r.leftAlone.empty()) << r.leftAlone[0].table << " " << r.leftAlone[0].key;
    EXPECT_EQ(test::nativeDump(db), before);
    EXPECT_EQ(readJournal(path).state, kUndone);
    EXPECT_EQ(listedState(), kUndone);
}

} // namespace
