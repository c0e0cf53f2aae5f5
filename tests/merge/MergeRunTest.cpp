/*
 * Runs the supplier merge against real Firebird databases and judges it by the rows left behind. A
 * test fills its own TestDatabase, runs MergeRun through runOn or on an attachment it opens
 * itself, and compares dumps, reports or selected rows. The larger success test sets the merge
 * beside a reference merge over equal data; the failure tests break the schema, lock a row, cancel
 * the run or cut its connection, and then expect the earlier dump. That dump must be taken after
 * data and schema are in place and before the run, or the comparison means nothing.
 */
#include "db/FbApi.h"
#include "merge/MergeRun.h"
#include "support/ReferenceMerge.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rfd;
using test::Access;
using test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Tells the caller whether to skip. The skip itself is left to the caller, because GTEST_SKIP
// returns only from the function it stands in.
bool skipWithoutServer(Access access)
{
    if (access != Access::Server || test::serverAvailable())
        return false;
    // With this variable set, a missing server is recorded as a failure before the skip, so the
    // tests cannot pass unnoticed without one.
    if (std::getenv("RFD_REQUIRE_SERVER"))
        ADD_FAILURE() << "no Firebird server on 127.0.0.1:3050";
    return true;
}

// Runs one merge on an attachment of its own and closes it before returning, so callers take their
// dump after the merge has detached. When the run throws, detach is not reached: the exception
// goes to the caller, and run is destroyed before the att it was built on.
MergeReport runOn(const TestDatabase& db, const MergeOptions& options = {})
{
    Attachment att = db.attach();
    MergeRun run(att);
    MergeReport report = run.run(options);
    att.detach();
    return report;
}

class MergeRunAccess : public testing::TestWithParam<Access> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps gtest from running the test body.
        if (skipWithoutServer(GetParam()))
            GTEST_SKIP();
    }
};

INSTANTIATE_TEST_SUITE_P(Access, MergeRunAccess, testing::Values(Access::Server, Access::Embedded),
                         [](const auto& info) { return test::accessName(info.param); });

// The set-based run must leave every row exactly as the record-by-record statements do.
TEST_P(MergeRunAccess, LeavesTheSameRowsAsTheRecordByRecordMerge)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        // Two databases filled from the same seed start equal, which the assertion below confirms;
        // otherwise a later difference could come from the data and not from the merge.
        TestDatabase expected(GetParam()), actual(GetParam());
        test::fillSampleData(expected, seed);
        test::fillSampleData(actual, seed);
        ASSERT_EQ(expected.dump(), actual.dump());
        const std::string before = actual.dump();

        Attachment att = expected.attach();
        const std::vector<std::string> referenceList = test::referenceMerge(att);
        att.detach();
        const MergeReport report = runOn(actual);

        EXPECT_NE(actual.dump(), before) << "seed " << seed << ": the sample has no duplicates";
        EXPECT_EQ(actual.dump(), expected.dump()) << "seed " << seed;
        EXPECT_EQ(report.list, referenceList) << "seed " << seed;
        EXPECT_TRUE(report.committed);
        // A group lists the record it keeps along with those it removes, hence the subtraction:
        // five lines in two groups mean three removals.
        EXPECT_EQ(report.removed, report.list.size() - report.groups);

        // A second run finds nothing left to do.
        const std::string merged = actual.dump();
        const MergeReport again = runOn(actual);
        EXPECT_TRUE(again.list.empty());
        EXPECT_EQ(again.groups, 0u);
        EXPECT_EQ(actual.dump(), merged);
    }
}

class MergeRunSmall : public testing::Test {
protected:
    void SetUp() override
    {
        // Codes 10, 20 and 30 form one group, although 20 has a trailing blank in its name; 40 and
        // 41, both null in the last column, form another. Code 42 has an empty string there and is
        // expected to stay apart, and 50 has no twin. Code 30 goes in before 10, so keeping the
        // first record inserted would not pass for keeping the lowest code.
        db.exec("insert into FORNECEDOR values (30, 'Ferragens D''Ávila', '11', 'A')");
        db.exec("insert into FORNECEDOR values (10, 'Ferragens D''Ávila', '11', 'A')");
        db.exec("insert into FORNECEDOR values (20, 'Ferragens D''Ávila ', '11', 'A')");
        db.exec("insert into FORNECEDOR values (40, 'Sem IE', '22', null)");
        db.exec("insert into FORNECEDOR values (41, 'Sem IE', '22', null)");
        db.exec("insert into FORNECEDOR values (42, 'Sem IE', '22', '')");
        db.exec("insert into FORNECEDOR values (50, 'Único', '33', 'B')");
        db.exec("insert into COMPRAS values (1, 30)");
        db.exec("insert into COMPRAS values (2, 20)");
        db.exec("insert into COMPRAS values (3, 50)");
        db.exec("insert into ITECOTCOMPRA values (1, 41)");
        db.exec("insert into ESTOQUE values (1, 'Ferragens D''Ávila')");
        db.exec("insert into ESTOQUE values (2, 'Sem IE')");
        db.exec("insert into PAGAR values (1, 20, 'qualquer')");
        db.exec("insert into PAGAR values (2, 42, 'outro')");
    }
    // Built anew for each test and before SetUp runs, since gtest creates one fixture object per
    // test. Embedded access needs no skip check.
    TestDatabase db{Access::Embedded};
};

TEST_F(MergeRunSmall, MergesIntoTheLowestCodeAndReportsEveryTable)
{
    const MergeReport r = runOn(db);
    // Kept records appear beside the removed ones. Code 20 keeps its trailing blank, hence the two
    // spaces before the bar. Names are expected here in UTF-8, while the row checks below expect
    // the single byte C1 for the accented letter.
    EXPECT_EQ(r.list, (std::vector<std::string>{"10 | Ferragens D'Ávila | 11", "20 | Ferragens D'Ávila  | 11",
                                                "30 | Ferragens D'Ávila | 11", "40 | Sem IE | 22",
                                                "41 | Sem IE | 22"}));
    EXPECT_EQ(r.groups, 2u);
    EXPECT_EQ(r.removed, 3u);
    // Stops the test on a mismatch, because the checks below index up to entry 7.
    ASSERT_EQ(r.repointed.size(), 8u);
    EXPECT_EQ(r.repointed[0].table, "COMPRAS");
    // Purchases 1 and 2 move from 30 and 20 to 10; purchase 3 stays on 50 and is not counted.
    EXPECT_EQ(r.repointed[0].rows, 2u);
    EXPECT_EQ(r.repointed[5].table, "ITECOTCOMPRA");
    EXPECT_EQ(r.repointed[5].rows, 1u);
    EXPECT_EQ(r.repointed[6].rows, 2u); // ESTOQUE, by name
    // Payable 1 points to 20 and counts; payable 2 points to 42, which is not merged. The name in
    // payable 1 is expected to change from qualquer to that of record 20, trailing blank included.
    EXPECT_EQ(r.repointed[7].rows, 1u); // PAGAR

    // 42 survives beside 40, because a null and an empty string in the last column do not match.
    EXPECT_EQ(db.rows("select CODIGO from FORNECEDOR order by 1"), (Rows{{"10"}, {"40"}, {"42"}, {"50"}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from COMPRAS order by ID"), (Rows{{"10"}, {"10"}, {"50"}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from ITECOTCOMPRA"), (Rows{{"40"}}));
    // The payable keeps the name of the record it was written against.
    EXPECT_EQ(db.rows("select COD_FORNECEDOR, NOM_FORNECEDOR from PAGAR order by ID"),
              (Rows{{"10", "Ferragens D'\xC1vila "}, {"42", "outro"}}));
}

TEST_F(MergeRunSmall, DryRunReportsTheSameAndChangesNothing)
{
    const std::string before = db.dump();
    MergeOptions dry;
    dry.dryRun = true;
    // The dry run has to come first: after a real one no duplicates would be left to simulate.
    const MergeReport simulated = runOn(db, dry);
    EXPECT_FALSE(simulated.committed);
    EXPECT_EQ(db.dump(), before);

    const MergeReport real = runOn(db);
    EXPECT_EQ(simulated.list, real.list);
    EXPECT_EQ(simulated.removed, real.removed);
    for (std::size_t i = 0; i < real.repointed.size(); ++i)
        EXPECT_EQ(simulated.repointed[i].rows, real.repointed[i].rows) << real.repointed[i].table;
}

TEST(MergeRunEmpty, NoDuplicatesListsNothingAndSucceeds)
{
    TestDatabase db(Access::Embedded);
    // The names are equal but the tax numbers differ, so these two are no duplicates.
    db.exec("insert into FORNECEDOR values (1, 'A', '1', '1')");
    db.exec("insert into FORNECEDOR values (2, 'A', '2', '1')");
    db.exec("insert into COMPRAS values (1, 2)");
    const std::string before = db.dump();
    // Starts non-empty, so that finding it empty below proves the callback was called, and with an
    // empty list.
    std::vector<std::string> listed{"sentinela"};
    MergeOptions o;
    o.listed = [&](const std::vector<std::string>& l) { listed = l; };
    const MergeReport r = runOn(db, o);
    EXPECT_TRUE(r.list.empty());
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(r.removed, 0u);
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(db.dump(), before);
}

// ---- failures leave every row as it was

struct Failure {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores.
    // WritesNothing also compares it to choose its extra setup.
    const char* name;
    const char* breakage; // DDL run before the merge
};

class MergeRunFailure : public testing::TestWithParam<Failure> {};

TEST_P(MergeRunFailure, WritesNothing)
{
    TestDatabase db(Access::Embedded);
    test::fillSampleData(db, 5);
    db.exec(GetParam().breakage);
    // OUTRA is created by this case's own breakage, so the insert would fail in the others.
    if (std::string(GetParam().name) == "ForeignKeyBlocksTheDelete") {
        // A reference from a table the merge does not know, to a record it would remove.
        db.exec("insert into OUTRA select first 1 f.CODIGO from FORNECEDOR f where exists (select 1 from "
                "FORNECEDOR o where o.CNPJ_CNPF = f.CNPJ_CNPF and o.NOME = f.NOME and o.IE_RG = f.IE_RG "
                "and o.CODIGO < f.CODIGO)");
    }
    // Taken after the breakage and the extra row, so that neither counts as a change made by the
    // merge.
    const std::string before = db.dump();
    EXPECT_THROW(runOn(db), DbError);
    EXPECT_EQ(db.dump(), before);
}

// The trigger raises a division by zero when a payable is updated. That needs a payable on a
// duplicate supplier in the sample, which the locked row test asserts for the same seed, 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRunFailure,
    testing::Values(Failure{"MissingTable", "drop table ITECOTCOMPRA"},
                    Failure{"MissingColumn", "alter table PAGAR drop NOM_FORNECEDOR"},
                    Failure{"ForeignKeyBlocksTheDelete",
                            "create table OUTRA (FORN integer references FORNECEDOR (CODIGO))"},
                    Failure{"TriggerFailsLateInTheRun",
                            "create trigger FALHA for PAGAR before update as begin new.ID = 1 / 0; end"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST under the fixture's name: gtest registers the parameterised cases as
// Cases/MergeRunFailure, so the two suites stay apart.
TEST(MergeRunFailure, RowLockedByAnotherConnectionFailsAtOnce)
{
    TestDatabase db(Access::Embedded);
    test::fillSampleData(db, 5);
    const std::string before = db.dump();

    // Another user holds an uncommitted change to a payable the merge must repoint.
    Attachment other = db.attach();
    Transaction otherTra(other);
    // Picks a payable whose supplier has an equal record with a lower code, since a lock on an
    // unaffected row would not stand in the merge's way.
    const auto locked = db.rows(
        "select first 1 p.ID from PAGAR p join FORNECEDOR f on f.CODIGO = p.COD_FORNECEDOR where exists ("
        "select 1 from FORNECEDOR o where o.CNPJ_CNPF = f.CNPJ_CNPF and o.NOME = f.NOME and o.IE_RG = f.IE_RG "
        "and o.CODIGO < f.CODIGO)");
    ASSERT_EQ(locked.size(), 1u);
    execute(other, otherTra, "update PAGAR set NOM_FORNECEDOR = 'em uso' where ID = ?", {locked[0][0]});

    try {
        // A merge that waited for the lock would hang here, because the rollback that frees the
        // row comes only after runOn returns.
        runOn(db);
        ADD_FAILURE() << "the run went through a locked row";
    } catch (const DbError& e) {
        // Firebird can report a row held by another transaction under more than one code.
        EXPECT_TRUE(e.hasCode(isc_update_conflict) || e.hasCode(isc_deadlock) || e.hasCode(isc_lock_conflict))
            << e.what();
    }
    otherTra.rollback();
    other.detach();
    EXPECT_EQ(db.dump(), before);
}

TEST(MergeRunFailure, CancelledRunIsRolledBack)
{
    // These must equal the step texts handed to progress. If a step were renamed, cancel would not
    // be called, the run would not throw RunCancelled and the test would fail.
    for (const char* at : {"Atualizando COMPRAS", "Atualizando PAGAR", "Excluindo fornecedores duplicados", "Gravando"}) {
        TestDatabase db(Access::Embedded);
        test::fillSampleData(db, 5);
        const std::string before = db.dump();
        Attachment att = db.attach();
        MergeRun run(att);
        MergeOptions o;
        o.progress = [&](const std::string& step) {
            if (step == at)
                run.cancel();
        };
        EXPECT_THROW(run.run(o), RunCancelled) << at;
        att.detach();
        EXPECT_EQ(db.dump(), before) << at;
    }
}

TEST(MergeRunFailure, ConnectionLostMidRunWritesNothing)
{
    if (skipWithoutServer(Access::Server))
        GTEST_SKIP();
    TestDatabase db(Access::Server);
    test::fillSampleData(db, 5);
    const std::string before = db.dump();

    Attachment att = db.attach();
    std::string id;
    {
        // Asks through att itself, so the id is that of the connection the merge will use. The
        // inner block ends result set, statement and transaction before the run starts.
        Transaction tra(att);
        Statement s(att, tra, "select current_connection as ID from rdb$database");
        ResultSet rs = s.open(tra);
        ASSERT_TRUE(rs.next());
        id = rs.bytes("ID");
    }
    MergeRun run(att);
    MergeOptions o;
    // The delete goes through db and not att: removing a row from MON$ATTACHMENTS makes Firebird
    // end that connection, here the one the merge is running on.
    o.progress = [&](const std::string& step) {
        if (step == "Atualizando PAGAR") // the server drops the attachment, as a lost link would
            db.exec("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?", {id});
    };
    EXPECT_THROW(run.run(o), DbError);
    EXPECT_EQ(db.dump(), before);
}

} // namespace
