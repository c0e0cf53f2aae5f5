#include "config/SettingRefused.h"
#include "journal/JournalError.h"
#include "run/MergeRun.h"
#include "run/SheetGroups.h"
#include "sheet/Sheet.h"
#include "support/MergeTestSupport.h"
#include "support/NearReferenceMerge.h"
#include "support/ReferenceMerge.h"
#include "support/ValuePrint.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

using namespace rfd;
using test::Access;
using test::Dialect;
using test::Layout;
using test::indexSupplierColumns;
using test::runOn;
using test::skipWithoutServer;
using test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Whoever shows a failure tells the program's refusals from the server's errors and from a cancel
// by their types alone.
template <typename E>
constexpr bool kRefusal = std::is_base_of_v<Refusal, E> && !std::is_base_of_v<DbError, E>;
static_assert(kRefusal<RunRefused> && kRefusal<UniqueCollision> && kRefusal<SettingRefused> &&
              kRefusal<sheet::SheetError> && kRefusal<journal::JournalError>);
static_assert(std::is_base_of_v<DbError, ConcurrentChange> && !std::is_base_of_v<Refusal, ConcurrentChange> &&
              !std::is_base_of_v<Refusal, Cancelled> && !std::is_base_of_v<DbError, Cancelled>);

// A run that keeps a journal writes through statements of its own, which return what they
// change.
enum class Journal { None, Kept };

// On a dialect-1 database too, whose types the run's statements name as that dialect takes them.
class MergeRunAccess : public test::AccessAndLayoutWith<Journal, Dialect> {
protected:
    bool journaled() const { return std::get<2>(GetParam()) == Journal::Kept; }
    Dialect dialect() const { return std::get<3>(GetParam()); }
};

std::string mergeRunAccessName(const testing::TestParamInfo<MergeRunAccess::ParamType>& info)
{
    return std::string(test::accessName(std::get<0>(info.param))) + test::layoutName(std::get<1>(info.param)) +
           (std::get<2>(info.param) == Journal::Kept ? "Journaled" : "") +
           (std::get<3>(info.param) == Dialect::One ? test::dialectName(Dialect::One) : "");
}

INSTANTIATE_TEST_SUITE_P(Access, MergeRunAccess,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded, Access::Server4),
                                          testing::Values(Layout::NoIndexes, Layout::Indexed, Layout::IndexedCounted),
                                          testing::Values(Journal::None, Journal::Kept), testing::Values(Dialect::Three)),
                         mergeRunAccessName);
INSTANTIATE_TEST_SUITE_P(Dialect1, MergeRunAccess,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded),
                                          testing::Values(Layout::NoIndexes, Layout::Indexed),
                                          testing::Values(Journal::None, Journal::Kept), testing::Values(Dialect::One)),
                         mergeRunAccessName);

// The run must leave every row exactly as the record-by-record statements do.
TEST_P(MergeRunAccess, LeavesTheSameRowsAsTheRecordByRecordMerge)
{
    // The last sample has more records that go than one batch of lookups holds; a pass takes
    // them all at once from the program.
    for (const auto& [seed, identities] : {std::pair{1u, 60}, {2u, 60}, {3u, 60}, {4u, 900}}) {
        TestDatabase expected(access(), dialect()), actual(access(), dialect());
        for (const TestDatabase* db : {&expected, &actual}) {
            test::fillSampleData(*db, seed, identities);
            if (layout() == Layout::Indexed && identities <= 60)
                test::fillUnrelatedRows(*db);
        }
        if (layout() != Layout::NoIndexes)
            indexSupplierColumns(actual);
        ASSERT_EQ(expected.dump(), actual.dump());
        const std::string before = actual.dump();

        Attachment att = expected.attach();
        const std::vector<std::string> referenceList = test::referenceMerge(att);
        att.detach();
        test::PlanLog plans;
        test::ChoiceLog ways;
        MergeOptions o;
        o.planned = plans.recorder();
        o.chosen = ways.recorder();
        test::MemoryJournal journal;
        if (journaled())
            o.journal = &journal;
        const MergeReport report = runOn(actual, o);
        // Lookups where the records that go hold few of a table's rows: the sample's records
        // among the unrelated rows. Where they hold most (the sample alone), or there is no
        // index, one pass.
        const ReachChoice way = ways.of("COMPRAS");
        EXPECT_EQ(way.lookups, layout() == Layout::Indexed && identities <= 60) << way.text();
        EXPECT_EQ(way.noEstimate.empty(), layout() != Layout::NoIndexes) << way.text();
        const std::vector<std::string> passes = plans.passesOver("COMPRAS");
        EXPECT_EQ(passes.empty(), way.lookups) << "seed " << seed;
        for (const std::string& plan : passes)
            EXPECT_EQ(plan.find("IX_COMPRAS"), std::string::npos) << plan;
        // The last look before the commit goes through the index where the run did, and only there.
        EXPECT_EQ(plans.through("IX_COMPRAS").empty(), !way.lookups) << "seed " << seed;
        if (identities > 60) {
            EXPECT_GT(report.removed, 1000u) << "the sample fits one batch";
        }
        if (journaled()) {
            EXPECT_EQ(journal.calls, "begin removed changed pending committed");
            EXPECT_EQ(journal.list, report.list);
            EXPECT_EQ(journal.removed.size(), report.removed);
            EXPECT_EQ(journal.columns, (std::vector<std::string>{"CODIGO", "NOME", "CNPJ_CNPF", "IE_RG"}));
            for (const TableCount& t : report.repointed)
                EXPECT_EQ(journal.rowsOf(t.table), t.rows) << t.table << ", seed " << seed;
            for (const ChangedRows& c : journal.changed)
                for (const ChangedRows::Row& row : c.rows) {
                    ASSERT_EQ(row.oldValues.size(), c.changedColumns.size());
                    EXPECT_NE(row.oldValues, row.newValues) << c.table;
                    EXPECT_EQ(row.keyBefore, row.keyAfter) << c.table; // keyed by ID, which no run changes
                }
        }

        EXPECT_NE(actual.dump(), before) << "seed " << seed << ": the sample has no duplicates";
        EXPECT_EQ(actual.dump(), expected.dump()) << "seed " << seed;
        EXPECT_EQ(report.list, referenceList) << "seed " << seed;
        EXPECT_TRUE(report.committed);
        EXPECT_EQ(report.removed, report.list.size() - report.groups);

        // A second run finds nothing left to do.
        const std::string merged = actual.dump();
        const MergeReport again = runOn(actual);
        EXPECT_TRUE(again.list.empty());
        EXPECT_EQ(again.groups, 0u);
        EXPECT_EQ(actual.dump(), merged);
    }
}

// The same rows, indexed before the data (never counted: nothing to weigh, so the bounded way,
// one pass) and after it (counted: the sample's records hold few of the rows, so lookups); both
// leave the same rows.
TEST(MergeRunReach, AnIndexNeverCountedGoesByOnePassACountedOneByLookups)
{
    TestDatabase uncounted(Access::Embedded), counted(Access::Embedded);
    indexSupplierColumns(uncounted);
    for (const TestDatabase* db : {&uncounted, &counted}) {
        test::fillSampleData(*db, 3);
        test::fillUnrelatedRows(*db);
    }
    indexSupplierColumns(counted);
    for (const auto& [db, lookups] : {std::pair{&uncounted, false}, {&counted, true}}) {
        test::ChoiceLog ways;
        MergeOptions o;
        o.chosen = ways.recorder();
        runOn(*db, o);
        for (const char* table : {"COMPRAS", "ITECOMPRAS", "ESTOQUE", "PAGAR"}) {
            const ReachChoice way = ways.of(table);
            EXPECT_EQ(way.lookups, lookups) << way.text();
            EXPECT_EQ(way.noEstimate.empty(), lookups) << way.text();
            EXPECT_TRUE(way.indexed) << way.text();
        }
    }
    EXPECT_EQ(uncounted.dump(), counted.dump());
}

// --plans shows every statement of a run with the server's plan for it, the reads of the catalog
// that decide what the run reaches and how among them.
TEST(MergeRunPlans, ShowTheReadsOfTheCatalogToo)
{
    TestDatabase db(Access::Embedded);
    test::fillSampleData(db, 3);
    indexSupplierColumns(db);
    test::PlanLog plans;
    MergeOptions o;
    o.planned = plans.recorder();
    EXPECT_TRUE(runOn(db, o).committed);
    for (const char* read : {"RDB$RELATION_FIELDS", "RDB$REF_CONSTRAINTS", "RDB$TRIGGERS", "RDB$INDEX_SEGMENTS",
                             "RDB$PAGES", "MON$PAGE_BUFFERS"})
        EXPECT_FALSE(plans.naming(read).empty()) << read;
}

// A way imposed by the caller is the way taken wherever an index leads the column, and leaves
// the rows the chosen way leaves; a column no index leads still goes by one pass.
TEST(MergeRunReach, AnImposedWayIsTakenWhereAnIndexLeads)
{
    TestDatabase chosen(Access::Embedded), imposed(Access::Embedded);
    for (const TestDatabase* db : {&chosen, &imposed}) {
        test::fillSampleData(*db, 3);
        test::fillUnrelatedRows(*db);
        db->exec("create index IX_COMPRAS_FORN on COMPRAS (FORNECEDOR)");
    }
    test::ChoiceLog byChoice, byImposition;
    MergeOptions o;
    o.chosen = byChoice.recorder();
    runOn(chosen, o);
    o.chosen = byImposition.recorder();
    o.way = Way::Pass;
    runOn(imposed, o);
    EXPECT_TRUE(byChoice.of("COMPRAS").lookups) << byChoice.of("COMPRAS").text();
    const ReachChoice pass = byImposition.of("COMPRAS");
    EXPECT_FALSE(pass.lookups);
    EXPECT_TRUE(pass.imposed);
    EXPECT_NE(pass.text().find("imposto"), std::string::npos) << pass.text();
    const ReachChoice unindexed = byImposition.of("ITECOMPRAS");
    EXPECT_FALSE(unindexed.imposed) << unindexed.text();
    EXPECT_EQ(imposed.dump(), chosen.dump());
}

// More records than one lock statement takes: the batches, the last one short, cover them all.
TEST(MergeRunLarge, LocksAndMergesMoreRecordsThanOneBatch)
{
    TestDatabase expected(Access::Embedded), actual(Access::Embedded);
    actual.exec("create index IX_COMPRAS_FORN on COMPRAS (FORNECEDOR)"); // the last look goes by it
    for (const TestDatabase* db : {&expected, &actual})
        test::fillPairs(*db, 2501);
    Attachment att = expected.attach();
    test::referenceMerge(att);
    att.detach();
    const MergeReport r = runOn(actual);
    EXPECT_EQ(r.list.size(), 5002u);
    EXPECT_EQ(r.groups, 2501u);
    EXPECT_EQ(r.removed, 2501u);
    EXPECT_EQ(actual.dump(), expected.dump());
}

// What a person sees of a run that goes in batches: every step by name, the tables one of all of
// them, the batches of the lock and of the delete one after another to the last, the clock never
// going back.
TEST(MergeRunLarge, ReportsEachStepTableAndBatch)
{
    TestDatabase db(Access::Embedded);
    test::fillPairs(db, 1201); // 1,201 survivors and as many records that go: two batches each
    std::vector<std::string> steps;
    std::vector<platform::Progress> reports;
    MergeOptions o;
    o.progress = [&](const std::string& step) { steps.push_back(step); };
    o.progressReport = [&](const platform::Progress& p) { reports.push_back(p); };
    const MergeReport r = runOn(db, o);
    ASSERT_TRUE(r.committed);

    std::vector<std::string> reportedSteps;
    std::vector<std::size_t> lockBatches, deleteBatches, tables;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const platform::Progress& p = reports[i];
        if (i > 0) {
            EXPECT_EQ(p.started, reports[0].started);
            EXPECT_GE(p.elapsed, reports[i - 1].elapsed);
        }
        if (reportedSteps.empty() || reportedSteps.back() != p.step) {
            reportedSteps.push_back(p.step);
            EXPECT_EQ(p.batch, 0u) << p.step; // a step is told as it starts
        }
        if (p.step == "Bloqueando os fornecedores dos grupos" && p.batch > 0) {
            EXPECT_EQ(p.batches, 2u);
            lockBatches.push_back(p.batch);
        }
        if (p.step == "Excluindo fornecedores duplicados" && p.batch > 0) {
            EXPECT_EQ(p.batches, 2u);
            deleteBatches.push_back(p.batch);
        }
        if (p.step.rfind("Atualizando ", 0) == 0 && p.batch == 0) {
            EXPECT_EQ(p.tables, r.repointed.size());
            EXPECT_EQ(p.step, "Atualizando " + r.repointed[tables.size()].table);
            tables.push_back(p.table);
        }
    }
    EXPECT_EQ(reportedSteps, steps);
    EXPECT_EQ(steps.back(), "Gravando");
    EXPECT_EQ(lockBatches, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(deleteBatches, (std::vector<std::size_t>{1, 2}));
    std::vector<std::size_t> expected(r.repointed.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = i + 1;
    EXPECT_EQ(tables, expected);
}

// Names as long as a wide column holds: the stock's names then take more than one table of the
// program's. The exact run's passes go by the server's own grouping; the run by normalised keys,
// which the server cannot group, sends its names table after table. Both must leave the rows of
// the record-by-record merge.
TEST(MergeRunLarge, NamesThatTakeMoreThanOneTable)
{
    for (const bool normalize : {false, true}) {
        TestDatabase expected(Access::Embedded), actual(Access::Embedded);
        for (const TestDatabase* db : {&expected, &actual}) {
            db->exec("alter table FORNECEDOR alter NOME type varchar(2000)");
            db->exec("alter table ESTOQUE alter FORNECEDOR type varchar(2000)");
            db->exec("alter table PAGAR alter NOM_FORNECEDOR type varchar(2000)");
            db->exec("execute block as declare i integer = 0; declare n varchar(2000); begin while (i < 600) do begin"
                     " n = rpad('F' || :i || ' ', 1900, 'x');"
                     " insert into FORNECEDOR values (:i * 2 + 1, :n, :i, 'X');"
                     " insert into FORNECEDOR values (:i * 2 + 2, :n, :i, 'X');"
                     " insert into COMPRAS values (:i, :i * 2 + 2);"
                     " insert into ESTOQUE values (:i, :n || ' ');"
                     " insert into PAGAR values (:i, :i * 2 + 2, 'outro');"
                     " i = i + 1; end end");
        }
        Attachment att = expected.attach();
        normalize ? test::nearReferenceMerge(att) : test::referenceMerge(att);
        att.detach();
        std::size_t stockTables = 0;
        MergeOptions o;
        o.normalize = normalize;
        o.progressReport = [&](const platform::Progress& p) {
            if (p.step == "Atualizando ESTOQUE" && p.batch > 0)
                stockTables = p.batches;
        };
        const MergeReport r = runOn(actual, o);
        EXPECT_EQ(r.removed, 600u);
        ASSERT_EQ(r.repointed.size(), 8u);
        EXPECT_EQ(r.repointed[6].rows, 600u); // the trailing space goes
        EXPECT_EQ(stockTables, normalize ? 2u : 0u);
        EXPECT_EQ(actual.dump(), expected.dump()) << (normalize ? "normalised" : "exact");
    }
}

class MergeRunSmall : public testing::Test {
protected:
    void SetUp() override
    {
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
        db.exec("insert into ESTOQUE values (3, 'Ferragens D''Ávila   ')");
        db.exec("insert into PAGAR values (1, 20, 'qualquer')");
        db.exec("insert into PAGAR values (2, 42, 'outro')");
    }
    TestDatabase db{Access::Embedded};
};

TEST_F(MergeRunSmall, MergesIntoTheLowestCodeAndReportsEveryTable)
{
    const MergeReport r = runOn(db);
    EXPECT_EQ(r.list, (std::vector<std::string>{"10 | Ferragens D'Ávila | 11", "20 | Ferragens D'Ávila  | 11",
                                                "30 | Ferragens D'Ávila | 11", "40 | Sem IE | 22",
                                                "41 | Sem IE | 22"}));
    EXPECT_EQ(r.groups, 2u);
    EXPECT_EQ(r.removed, 3u);
    ASSERT_EQ(r.repointed.size(), 8u);
    EXPECT_EQ(r.repointed[0].table, "COMPRAS");
    EXPECT_EQ(r.repointed[0].rows, 2u);
    EXPECT_EQ(r.repointed[5].table, "ITECOTCOMPRA");
    EXPECT_EQ(r.repointed[5].rows, 1u);
    // ESTOQUE, by name: only the row whose bytes change is written.
    EXPECT_EQ(r.repointed[6].rows, 1u);
    EXPECT_EQ(db.rows("select FORNECEDOR from ESTOQUE order by ID"),
              (Rows{{"Ferragens D'\xC1vila"}, {"Sem IE"}, {"Ferragens D'\xC1vila"}}));
    EXPECT_EQ(r.repointed[7].rows, 1u); // PAGAR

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
    db.exec("insert into FORNECEDOR values (1, 'A', '1', '1')");
    db.exec("insert into FORNECEDOR values (2, 'A', '2', '1')");
    db.exec("insert into COMPRAS values (1, 2)");
    const std::string before = db.dump();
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

// Groups of one size follow their survivors in the order the server gives CODIGO's type: as
// numbers, 9 before 10; as text, '10' before '12' before '9', and the lowest text survives.
TEST(MergeRunOrder, GroupsOfOneSizeFollowTheOrderOfCodesAsTheServerComparesThem)
{
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"integer", {"9 | Alfa | 1", "12 | Alfa | 1", "10 | Beta | 2", "11 | Beta | 2"}},
        {"varchar(10)", {"10 | Beta | 2", "11 | Beta | 2", "12 | Alfa | 1", "9 | Alfa | 1"}},
    };
    for (const auto& [type, list] : cases) {
        SCOPED_TRACE(type);
        TestDatabase db(Access::Embedded);
        db.exec("drop table FORNECEDOR");
        db.exec(std::string("create table FORNECEDOR (CODIGO ") + type +
                " not null primary key, NOME varchar(60), CNPJ_CNPF varchar(20), IE_RG varchar(20))");
        for (const char* code : {"12", "11", "10", "9"})
            db.exec(std::string("insert into FORNECEDOR values ('") + code + "', '" +
                    (std::string(code) == "12" || std::string(code) == "9" ? "Alfa', '1'" : "Beta', '2'") + ", null)");
        MergeOptions dry;
        dry.dryRun = true;
        const MergeReport r = runOn(db, dry);
        EXPECT_EQ(r.list, list);
        EXPECT_EQ(r.removed, 2u);
    }
}

// Text codes keep the lowest as the server orders the column: its bytes where it has no
// collation ('000002' before '000010' before 'A03' before 'A1' before 'B10' before 'B9', 'D10'
// before 'd2'), the collation's where it has one ('a2' before 'B1' in WIN_PTBR, which ignores
// case). The exact run, the normalised run, the sheet --write-groups writes, the review window
// and a run by that sheet keep the record the record-by-record reference keeps.
TEST(MergeRunOrder, TextCodesKeepTheLowestAsTheServerOrdersThem)
{
    struct Case {
        const char* type;
        const char* collation;
        std::vector<std::string> survivors; // in the run's order
    };
    const std::vector<Case> cases{
        {"varchar(10)", "", {"000002", "B1", "D10"}},
        {"varchar(10) character set win1252", " collate win_ptbr", {"000002", "a2", "D10"}},
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> groups{
        {{"B9", "A1", "000010", "B10", "A03", "000002"}, "Alfa"},
        {{"B1", "a2"}, "Beta"},
        {{"d2", "D10"}, "Gama"},
    };
    // The survivor opens its group in the list.
    auto survivorsOf = [&groups](const std::vector<std::string>& list) {
        std::vector<std::string> found;
        for (std::size_t g = 0, at = 0; g < groups.size() && at < list.size(); at += groups[g++].first.size())
            found.push_back(list[at].substr(0, list[at].find(" | ")));
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TestDatabase expected(Access::Embedded), exact(Access::Embedded), bySheet(Access::Embedded);
        for (const TestDatabase* db : {&expected, &exact, &bySheet}) {
            const std::string code = std::string(c.type) + c.collation;
            db->exec("drop table FORNECEDOR");
            db->exec(std::string("create table FORNECEDOR (CODIGO ") + c.type + " not null primary key" + c.collation +
                     ", NOME varchar(60), CNPJ_CNPF varchar(20), IE_RG varchar(20))");
            for (const char* t : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"}) {
                db->exec(std::string("drop table ") + t);
                db->exec(std::string("create table ") + t + " (ID integer not null primary key, FORNECEDOR " + code + ")");
            }
            db->exec("drop table PAGAR");
            db->exec("create table PAGAR (ID integer not null primary key, COD_FORNECEDOR " + code +
                     ", NOM_FORNECEDOR varchar(60))");
            int id = 0;
            for (const auto& [codes, name] : groups)
                for (const std::string& codigo : codes) {
                    const std::string row = std::to_string(++id);
                    db->exec("insert into FORNECEDOR values (?, ?, '1', null)", {codigo, name});
                    db->exec("insert into COMPRAS values (?, ?)", {row, codigo});
                    db->exec("insert into PAGAR values (?, ?, 'x')", {row, codigo});
                    db->exec("insert into ESTOQUE values (?, ?)", {row, name});
                }
        }
        Attachment ref = expected.attach();
        const std::vector<std::string> referenceList = test::referenceMerge(ref);
        ref.detach();
        ASSERT_EQ(survivorsOf(referenceList), c.survivors) << "the reference";

        MergeOptions normalised;
        normalised.dryRun = true;
        normalised.grouping = std::make_shared<NormalisedGrouping>();
        EXPECT_EQ(runOn(exact, normalised).list, referenceList) << "normalised";

        std::string written;
        {
            Attachment att = bySheet.attach();
            for (const bool byNormalisedKeys : {false, true}) {
                SCOPED_TRACE(byNormalisedKeys ? "normalised review" : "exact review");
                const std::shared_ptr<const Grouping> grouping =
                    byNormalisedKeys ? std::shared_ptr<const Grouping>(std::make_shared<NormalisedGrouping>())
                                     : std::make_shared<ExactGrouping>();
                std::vector<std::string> window, manter;
                for (const sheet::ReviewGroup& g : reviewGroups(att, *grouping))
                    window.push_back(g.records.at(g.keep).codigo);
                const std::string bytes = reviewSheet(att, *grouping);
                for (const sheet::ReviewGroup& g : sheet::reviewOf(sheet::decode(bytes)))
                    manter.push_back(g.records.at(g.keep).codigo);
                EXPECT_EQ(window, c.survivors) << "the review window";
                EXPECT_EQ(manter, c.survivors) << "manter in the sheet";
                if (!byNormalisedKeys)
                    written = bytes;
            }
            att.detach();
        }

        EXPECT_EQ(runOn(exact).list, referenceList) << "exact";
        EXPECT_EQ(exact.dump(), expected.dump()) << "exact";
        MergeOptions sheetRun;
        sheetRun.grouping = std::make_shared<SheetGrouping>(sheet::plan(sheet::decode(written)));
        EXPECT_EQ(runOn(bySheet, sheetRun).list, referenceList) << "by the sheet";
        EXPECT_EQ(bySheet.dump(), expected.dump()) << "by the sheet";
    }

    // Codes the server holds equal are one code to every statement by CODIGO.
    TestDatabase db(Access::Embedded);
    db.exec("drop table FORNECEDOR");
    db.exec("create table FORNECEDOR (CODIGO varchar(10), NOME varchar(60), CNPJ_CNPF varchar(20), IE_RG varchar(20))");
    for (const char* code : {"A1", "A1 ", "B2"})
        db.exec("insert into FORNECEDOR values (?, 'Alfa', '1', null)", {code});
    Attachment att = db.attach();
    EXPECT_THROW(reviewGroups(att, ExactGrouping()), RunRefused);
    EXPECT_THROW(reviewGroups(att, NormalisedGrouping()), RunRefused);
    att.detach();
}

void mergeByReference(const TestDatabase& db);

// Where nothing but the run reads the records that go, it deletes them before it repoints,
// and the delete locks them; a trigger that reads them, or guards them, sees them as the
// record-by-record merge does: there until every row has been repointed.
TEST(MergeRunOrder, TriggersSeeTheRecordsThatGoUntilEveryRowIsRepointed)
{
    const std::vector<std::pair<const char*, std::vector<const char*>>> cases{
        {"DeleteRefusedWhileReferenced",
         {"create exception AINDA_REFERENCIADO 'fornecedor com compras'",
          "create trigger GUARDA for FORNECEDOR before delete as begin if (exists (select 1 from COMPRAS"
          " where FORNECEDOR = old.CODIGO)) then exception AINDA_REFERENCIADO; end"}},
        {"UpdateReadsTheRecordPointedAt",
         {"create trigger NOME_ANTIGO for PAGAR before update as begin new.NOM_FORNECEDOR = coalesce((select"
          " '(' || NOME || ')' from FORNECEDOR where CODIGO = old.COD_FORNECEDOR), 'sumiu'); end"}},
    };
    for (const auto& [name, ddl] : cases) {
        SCOPED_TRACE(name);
        TestDatabase expected(Access::Embedded), actual(Access::Embedded);
        for (const TestDatabase* db : {&expected, &actual}) {
            test::fillSampleData(*db, 3);
            for (const char* sql : ddl)
                db->exec(sql);
        }
        mergeByReference(expected);
        EXPECT_TRUE(runOn(actual).committed);
        EXPECT_EQ(actual.dump(), expected.dump());
    }
}

// ---- failures leave every row as it was

struct Failure {
    const char* name;
    std::vector<const char*> breakage; // run before the merge
    bool refused;                      // by the run's own checks, not by the server
};

class MergeRunFailure : public testing::TestWithParam<Failure> {};

TEST_P(MergeRunFailure, WritesNothing)
{
    TestDatabase db(Access::Embedded);
    test::fillSampleData(db, 5);
    for (const char* sql : GetParam().breakage)
        db.exec(sql);
    const std::string before = db.dump();
    if (GetParam().refused)
        EXPECT_THROW(runOn(db), RunRefused);
    else
        EXPECT_THROW(runOn(db), DbError);
    EXPECT_EQ(db.dump(), before);
}

// A reference from a table the merge does not know, to a record it would remove.
constexpr const char* kOtherPointsAtARemovedRecord =
    "insert into OUTRA (FORN) select first 1 f.CODIGO from FORNECEDOR f where exists (select 1 from"
    " FORNECEDOR o where o.CNPJ_CNPF = f.CNPJ_CNPF and o.NOME = f.NOME and o.IE_RG = f.IE_RG"
    " and o.CODIGO < f.CODIGO)";

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRunFailure,
    testing::Values(Failure{"MissingTable", {"drop table ITECOTCOMPRA"}, false},
                    Failure{"MissingColumn", {"alter table PAGAR drop NOM_FORNECEDOR"}, false},
                    // The run cannot tell which record such a key would have to point at.
                    Failure{"ForeignKeyToAnotherKey",
                            {"alter table FORNECEDOR add CHAVE integer unique",
                             "create table OUTRA (FORN integer references FORNECEDOR (CHAVE))"},
                            true},
                    // Nothing tells the run what the column holds, so it refuses to leave it
                    // pointing at a record that no longer exists.
                    Failure{"LooseColumnHoldsARemovedRecord",
                            {"create table OUTRA (FORN integer)", kOtherPointsAtARemovedRecord},
                            true},
                    Failure{"TriggerFailsLateInTheRun",
                            {"create trigger FALHA for PAGAR before update as begin new.ID = 1 / 0; end"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- other users working at the same time

// Two groups and a near miss (30 differs from group 10/20 by IE_RG only), with references among
// many rows of other suppliers; the purchases and payables indexed by supplier, as a business
// database has them, so that the run reaches them by lookups and looks at them again.
void fillSharedData(const TestDatabase& db)
{
    for (const char* sql : {"insert into FORNECEDOR values (10, 'ACME', '11', 'A')",
                            "insert into FORNECEDOR values (20, 'ACME', '11', 'A')",
                            "insert into FORNECEDOR values (30, 'ACME', '11', 'B')",
                            "insert into FORNECEDOR values (40, 'BETA', '22', 'X')",
                            "insert into FORNECEDOR values (41, 'BETA', '22', 'X')",
                            "insert into COMPRAS values (1, 20)", "insert into COMPRAS values (2, 30)",
                            "insert into COMPRAS values (3, 41)", "insert into ITECOMPRAS values (1, 30)",
                            "insert into ITECOMPRAS values (2, 20)", "insert into ESTOQUE values (1, 'ACME')",
                            "insert into PAGAR values (1, 20, 'ACME')", "insert into PAGAR values (2, 30, 'ACME')"})
        db.exec(sql);
    test::fillUnrelatedRows(db);
    db.exec("create index IX_COMPRAS_FORN on COMPRAS (FORNECEDOR)");
    db.exec("create index IX_PAGAR_FORN on PAGAR (COD_FORNECEDOR)");
}

void mergeByReference(const TestDatabase& db)
{
    Attachment ref = db.attach();
    test::referenceMerge(ref);
    ref.detach();
}

// The shared rows twice on one engine: the run's database, and the one merged record by record
// to compare it with.
struct SharedRows {
    explicit SharedRows(Access access) : db(access), expected(access)
    {
        fillSharedData(db);
        fillSharedData(expected);
    }

    // The run's rows equal the record-by-record merge followed by `then`, where given.
    void expectMerged(const char* then = nullptr) const
    {
        mergeByReference(expected);
        if (then)
            expected.exec(then);
        EXPECT_EQ(db.dump(), expected.dump());
    }

    TestDatabase db, expected;
};

// A case's name for a suite over both engines.
template <class Case>
std::string withAccess(const testing::TestParamInfo<std::tuple<Access, Case>>& info)
{
    return std::string(test::accessName(std::get<0>(info.param))) + std::get<1>(info.param).name;
}

struct OtherUser {
    const char* name;
    const char* at;                      // the run's step at which the other user works
    std::vector<const char*> statements; // in one transaction of theirs, committed if all succeed
    bool refused;                        // the run's locks keep the other user out
    bool runFails = false;               // the run finds the change and writes nothing
    bool begunBefore = false;            // their transaction began before the run did
};

void PrintTo(const OtherUser& c, std::ostream* os) { *os << c.name; }

class MergeRunBesideOtherUsers : public testing::TestWithParam<OtherUser> {};

// Whatever another user does while the run works, the end is a sound state: the other user was
// kept out and the run merged what it had seen; or the other user's change went in and the run
// wrote nothing at all; or the change did not touch what the run works on and both went in.
TEST_P(MergeRunBesideOtherUsers, EndsInASoundState)
{
    const OtherUser& c = GetParam();
    TestDatabase db(Access::Embedded), expected(Access::Embedded);
    fillSharedData(db);
    fillSharedData(expected);

    bool otherCommitted = false;
    Attachment other = db.attach();
    std::optional<Transaction> otherTra; // read committed, no wait, as a business program would
    if (c.begunBefore)
        otherTra.emplace(other);
    Attachment att = db.attach();
    MergeRun run(att);
    MergeOptions o;
    o.progress = [&](const std::string& step) {
        if (step != c.at)
            return;
        if (!otherTra)
            otherTra.emplace(other);
        try {
            for (const char* sql : c.statements)
                execute(other, *otherTra, sql);
            otherTra->commit();
            otherCommitted = true;
        } catch (const DbError&) {
        }
        otherTra.reset();
    };
    std::string failure;
    try {
        run.run(o);
    } catch (const ConcurrentChange& e) {
        failure = e.what();
    }
    att.detach();
    other.detach();

    EXPECT_EQ(otherCommitted, !c.refused);
    if (otherCommitted)
        for (const char* sql : c.statements)
            expected.exec(sql);
    if (c.runFails) {
        EXPECT_EQ(failure.rfind("Outro usuário", 0), 0u) << failure;
        EXPECT_NE(failure.find("nada foi gravado; execute novamente"), std::string::npos) << failure;
    } else {
        EXPECT_EQ(failure, "");
        mergeByReference(expected);
    }
    EXPECT_EQ(db.dump(), expected.dump());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRunBesideOtherUsers,
    testing::Values(
        // One record joins the group while another leaves it: the counts stay equal.
        OtherUser{"OffsettingChangeBetweenTwoRepoints", "Atualizando ITECOMPRAS",
                  {"update FORNECEDOR set IE_RG = 'A' where CODIGO = 30",
                   "update FORNECEDOR set IE_RG = 'B' where CODIGO = 20"},
                  true},
        OtherUser{"OffsettingChangeBeforeTheLocks", "Bloqueando os fornecedores dos grupos",
                  {"update FORNECEDOR set IE_RG = 'A' where CODIGO = 30",
                   "update FORNECEDOR set IE_RG = 'B' where CODIGO = 20"},
                  false, true},
        OtherUser{"SurvivorDeletedBeforeTheLocks", "Bloqueando os fornecedores dos grupos",
                  {"delete from FORNECEDOR where CODIGO = 10"}, false, true},
        OtherUser{"SurvivorDeletedDuringTheRun", "Atualizando PAGAR",
                  {"delete from FORNECEDOR where CODIGO = 10"}, true},
        OtherUser{"ReferenceRepointedElsewhereDuringTheRun", "Atualizando PAGAR",
                  {"update COMPRAS set FORNECEDOR = 30 where ID = 1"}, true},
        // No lock can stop a new row that points at a record being removed.
        OtherUser{"NewPurchaseOfARemovedRecord", "Excluindo fornecedores duplicados",
                  {"insert into COMPRAS values (9, 20)"}, false, true},
        OtherUser{"NewPayableOfARemovedRecord", "Atualizando COMPRAS",
                  {"insert into PAGAR values (9, 41, 'BETA')"}, false, true},
        // A transaction older than the run's: no new one began while the run worked.
        OtherUser{"NewPurchaseFromATransactionBegunBeforeTheRun", "Excluindo fornecedores duplicados",
                  {"insert into COMPRAS values (9, 20)"}, false, true, true},
        OtherUser{"UnrelatedWorkGoesOn", "Atualizando COMPRAS",
                  {"insert into COMPRAS values (9, 30)", "update FORNECEDOR set NOME = 'ACME SA' where CODIGO = 30"},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct Bystander {
    const char* name;
    std::optional<TransactionOptions> tra; // another user's transaction, if any
    const char* at;                        // the run's step at which it begins; before the run if null
    const char* endsAt;                    // the step at which it commits; open until the run is over if null
    bool looked;                           // the run looks at the tables again before its commit
};

void PrintTo(const Bystander& c, std::ostream* os) { *os << c.name; }

// Runs the merge on `db` (as `runAs`, where given) beside another attachment's transaction
// `c.tra`, begun and committed at the steps `c` names, and returns what the run said of its look.
LastLook runBeside(const TestDatabase& db, const Bystander& c, const std::optional<std::string>& runAs = {})
{
    Attachment other = db.attach();
    std::optional<Transaction> open;
    if (c.tra && !c.at)
        open.emplace(other, *c.tra);
    AttachOptions options = db.options();
    if (runAs)
        options.user = *runAs;
    Attachment att = Attachment::open(options);
    MergeRun run(att);
    MergeOptions o;
    o.progress = [&](const std::string& step) {
        if (c.tra && c.at && step == c.at)
            open.emplace(other, *c.tra);
        if (open && c.endsAt && step == c.endsAt) {
            open->commit();
            open.reset();
        }
    };
    const MergeReport report = run.run(o);
    att.detach();
    open.reset();
    other.detach();
    return report.lastLook;
}

void expectLook(const LastLook& look, bool made)
{
    EXPECT_EQ(look.made, made) << look.reason;
    EXPECT_EQ(look.reason.rfind(made ? "Conferência final em COMPRAS" : "Conferência final dispensada", 0), 0u)
        << look.reason;
}

class MergeRunLastLook : public testing::TestWithParam<std::tuple<Access, Bystander>> {};

// The look for other users' rows is made only where another transaction could have committed
// while the run worked; either way the run merges as the record-by-record statements do.
TEST_P(MergeRunLastLook, IsMadeWhereAnotherTransactionCouldHaveCommitted)
{
    const auto& [access, c] = GetParam();
    if (skipWithoutServer(access))
        GTEST_SKIP();
    const SharedRows rows(access);
    expectLook(runBeside(rows.db, c), c.looked);
    rows.expectMerged();
}

constexpr TransactionOptions kReader = TransactionOptions::latestReadOnly(),
                             kSnapshotReader = TransactionOptions::readOnlySnapshot(),
                             kWriter = TransactionOptions::writing();
constexpr const char* kMidRun = "Atualizando PAGAR";

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRunLastLook,
    testing::Combine(
        testing::Values(Access::Server, Access::Embedded),
        testing::Values(Bystander{"Alone", std::nullopt, nullptr, nullptr, false},
                        // Still open at the look: what it commits comes after it.
                        Bystander{"ReaderOfCommittedData", kReader, nullptr, nullptr, false},
                        Bystander{"ReaderOfASnapshot", kSnapshotReader, nullptr, nullptr, false},
                        Bystander{"WriterIdle", kWriter, nullptr, nullptr, false},
                        Bystander{"ReaderBegunDuringTheRun", kReader, kMidRun, nullptr, false},
                        Bystander{"WriterBegunDuringTheRun", kWriter, kMidRun, nullptr, false},
                        // Seen read-only before the run began, it could write nothing.
                        Bystander{"SnapshotReaderEndedDuringTheRun", kSnapshotReader, nullptr, kMidRun, false},
                        // Ended while the run worked: it may have committed rows the run did not see.
                        Bystander{"WriterEndedDuringTheRun", kWriter, nullptr, kMidRun, true},
                        // Once ended it is no longer seen: nothing tells what it did.
                        Bystander{"ReaderBegunAndEndedDuringTheRun", kReader, kMidRun, kMidRun, true})),
    withAccess<Bystander>);

// A user who is neither SYSDBA nor the database's owner sees only their own transactions, so
// another user's idle one, open when the run began, cannot be told from one that has committed.
TEST(MergeRunLastLookAsAnotherUser, IsMadeBesideTransactionsTheUserCannotSee)
{
    const SharedRows rows(Access::Embedded);
    for (const char* table : {"FORNECEDOR", "COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA",
                              "ITECOTCOMPRA", "ESTOQUE", "PAGAR"})
        rows.db.exec(std::string("grant all on ") + table + " to VENDAS");

    expectLook(runBeside(rows.db, {"WriterIdle", kWriter, nullptr, nullptr, true}, "VENDAS"), true);
    rows.expectMerged();
}

struct WaitingUser {
    const char* name;
    const char* at;        // the run's step at which the other user's statement begins
    const char* statement; // in their read-committed transaction, which waits for locks
};

void PrintTo(const WaitingUser& c, std::ostream* os) { *os << c.name; }

// The column N of the first row `sql` gives.
std::int64_t firstNumber(Attachment& att, const std::string& sql, const Params& params = {})
{
    Transaction tra(att, TransactionOptions::latestReadOnly());
    Statement s(att, tra, sql);
    ResultSet rs = s.open(tra, params);
    return rs.next() ? rs.integer("N") : 0;
}

// Waits until the server shows a statement of the attachment `id` at work: one that waits for a
// lock is.
void untilAtWork(Attachment& watcher, const std::string& id)
{
    for (int i = 0; i < 500; ++i) {
        if (firstNumber(watcher,
                        "select count(*) as N from MON$STATEMENTS where MON$ATTACHMENT_ID = ? and MON$STATE = 1",
                        {id}) > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the other user's statement never began";
}

class MergeRunBesideAWaitingUser : public testing::TestWithParam<std::tuple<Access, WaitingUser>> {};

// Another user's program waits for locks, as many do, and changes what the run holds. Their
// statement waits for the run; the run neither waits for it nor stops, and commits. Then theirs
// fails (a conflict, or the record is gone) or goes in after the run's: the database holds the
// merge and, where it went in, their change.
TEST_P(MergeRunBesideAWaitingUser, WaitsForTheRunWhichGoesOn)
{
    const auto& [access, c] = GetParam();
    if (skipWithoutServer(access))
        GTEST_SKIP();
    const SharedRows rows(access);
    const TestDatabase& db = rows.db;

    Attachment other = db.attach(), watcher = db.attach();
    const std::string otherId = std::to_string(firstNumber(other, "select CURRENT_CONNECTION as N from RDB$DATABASE"));
    std::thread waiting;
    bool otherCommitted = false;
    Attachment att = db.attach();
    MergeRun run(att);
    MergeOptions o;
    o.progress = [&](const std::string& step) {
        if (step != c.at)
            return;
        waiting = std::thread([&] {
            try {
                Transaction tra(other, TransactionOptions::writingThatWaits());
                execute(other, tra, c.statement);
                tra.commit();
                otherCommitted = true;
            } catch (const DbError&) {
                // refused by the server once the run has committed: a conflict, or the record is gone
            }
        });
        untilAtWork(watcher, otherId);
    };
    MergeReport report;
    try {
        report = run.run(o);
    } catch (...) {
        if (waiting.joinable())
            waiting.join();
        throw;
    }
    ASSERT_TRUE(waiting.joinable());
    waiting.join();
    att.detach();
    other.detach();
    watcher.detach();

    EXPECT_TRUE(report.committed);
    rows.expectMerged(otherCommitted ? c.statement : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRunBesideAWaitingUser,
    testing::Combine(testing::Values(Access::Server, Access::Embedded),
                     testing::Values(WaitingUser{"ChangesTheRecordThatStays", "Atualizando COMPRAS",
                                                 "update FORNECEDOR set IE_RG = 'Z' where CODIGO = 10"},
                                     WaitingUser{"DeletesARecordThatGoes", "Atualizando COMPRAS",
                                                 "delete from FORNECEDOR where CODIGO = 20"},
                                     WaitingUser{"RepointsARowTheRunRepointed", "Atualizando PAGAR",
                                                 "update COMPRAS set FORNECEDOR = 30 where ID = 1"})),
    withAccess<WaitingUser>);

TEST(MergeRunFailure, RowLockedByAnotherConnectionFailsAtOnce)
{
    TestDatabase db(Access::Embedded);
    test::fillSampleData(db, 5);
    const std::string before = db.dump();

    // Another user holds an uncommitted change to a payable the merge must repoint.
    Attachment other = db.attach();
    Transaction otherTra(other);
    const auto locked = db.rows(
        "select first 1 p.ID from PAGAR p join FORNECEDOR f on f.CODIGO = p.COD_FORNECEDOR where exists ("
        "select 1 from FORNECEDOR o where o.CNPJ_CNPF = f.CNPJ_CNPF and o.NOME = f.NOME and o.IE_RG = f.IE_RG "
        "and o.CODIGO < f.CODIGO)");
    ASSERT_EQ(locked.size(), 1u);
    execute(other, otherTra, "update PAGAR set NOM_FORNECEDOR = 'em uso' where ID = ?", {locked[0][0]});

    try {
        runOn(db);
        ADD_FAILURE() << "the run went through a locked row";
    } catch (const ConcurrentChange& e) {
        EXPECT_TRUE(e.isConflict()) << e.what();
    }
    otherTra.rollback();
    other.detach();
    EXPECT_EQ(db.dump(), before);
}

// A journal that cannot keep the rows (a full disk) stops the run before its commit, though it
// writes them while the run goes on.
TEST(MergeRunFailure, AJournalThatCannotWriteStopsTheRunBeforeItsCommit)
{
    struct FullDisk : test::MemoryJournal {
        void changedRows(const ChangedRows&) override { throw std::runtime_error("disco cheio"); }
    };
    TestDatabase db(Access::Embedded);
    test::fillSampleData(db, 5);
    const std::string before = db.dump();
    FullDisk journal;
    MergeOptions o;
    o.journal = &journal;
    try {
        runOn(db, o);
        ADD_FAILURE() << "the run went on without its journal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disco cheio");
    }
    EXPECT_EQ(journal.calls, "begin removed ");
    EXPECT_EQ(db.dump(), before);
}

TEST(MergeRunFailure, CancelledRunIsRolledBack)
{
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
        EXPECT_THROW(run.run(o), Cancelled) << at;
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
        Transaction tra(att);
        Statement s(att, tra, "select current_connection as ID from rdb$database");
        ResultSet rs = s.open(tra);
        ASSERT_TRUE(rs.next());
        id = rs.bytes("ID");
    }
    MergeRun run(att);
    MergeOptions o;
    o.progress = [&](const std::string& step) {
        if (step == "Atualizando PAGAR") // the server drops the attachment, as a lost link would
            db.exec("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?", {id});
    };
    EXPECT_THROW(run.run(o), DbError);
    EXPECT_EQ(db.dump(), before);
}

} // namespace
