/*
 * Merges suppliers whose keys agree once normalised and holds the outcome to a plain
 * record-by-record merge. Two databases are filled alike; the reference merges one, the run merges
 * the other, and the dumps and reports must then agree. Other tests check that the exact groups
 * worked out in the program equal those the server finds, and that a register with null or
 * repeated codes is refused. A small hand-made set pins the grouping, the names left in stock and
 * the dry run. Work done through an attachment comes before its detach, and the dumps that judge
 * it come after.
 */
#include "run/MergeRun.h"
#include "run/NearGroups.h"
#include "run/NearPreview.h"
#include "run/SheetGroups.h"
#include "support/MergeTestSupport.h"
#include "support/NearReferenceMerge.h"
#include "support/NearSampleData.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <tuple>

using namespace rfd;
using test::Access;
using test::Layout;
using test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The options come by value, so setting the flag leaves the caller's copy alone. The journal
// inside is a bare pointer, though, and has to outlive the call.
MergeReport runNormalized(const TestDatabase& db, MergeOptions options = {})
{
    options.normalize = true;
    return test::runOn(db, options);
}

// Each test runs once per combination of access and table layout, and reads its own with access()
// and layout().
class NearMergeAccess : public test::AccessAndLayout {};

INSTANTIATE_TEST_SUITE_P(Access, NearMergeAccess, test::everyAccessAndLayout(), test::AccessAndLayout::name);

// The run by normalised keys must leave every row exactly as the literal per-record merge does,
// on the awkward exact cases and on the near duplicates and near misses together.
TEST_P(NearMergeAccess, LeavesTheSameRowsAsTheRecordByRecordMerge)
{
    // Each seed builds a fresh pair of databases, so no round starts from rows another has merged.
    for (unsigned seed : {1u, 2u, 3u}) {
        TestDatabase expected(access()), actual(access());
        test::fillTwins(expected, actual, layout(), seed);
        // The twins have to start equal, or the comparison after the merge would prove nothing
        // about it.
        ASSERT_EQ(expected.dump(), actual.dump());
        const std::string before = actual.dump();

        Attachment att = expected.attach();
        // The list is kept because the run must report the same records in the same order, not
        // just leave the same rows.
        const std::vector<std::string> referenceList = test::nearReferenceMerge(att);
        att.detach();
        test::PlanLog plans;
        MergeOptions o;
        o.planned = plans.recorder();
        const MergeReport report = runNormalized(actual, o);
        // Where no index leads, each table is read whole by one statement, run for each batch,
        // by hash against the batch; where one leads, through it.
        for (const char* table : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA",
                                  "ESTOQUE", "PAGAR"}) {
            // One plan is expected without indexes and none with them: an indexed layout must
            // never fall back to reading a whole table.
            const std::vector<std::string> passes = plans.passesOver(table);
            EXPECT_EQ(passes.size(), layout() == Layout::NoIndexes ? 1u : 0u) << table << ", seed " << seed;
            for (const std::string& plan : passes)
                EXPECT_NE(plan.find("HASH ("), std::string::npos) << plan;
            // Both sides are booleans: without indexes no plan may go through, say, IX_COMPRAS,
            // and with them at least one must.
            EXPECT_EQ(plans.through(std::string("IX_") + table).empty(), layout() == Layout::NoIndexes)
                << table << ", seed " << seed;
        }

        // Equal dumps alone would also pass if neither side had merged anything.
        EXPECT_NE(actual.dump(), before) << "seed " << seed;
        EXPECT_EQ(actual.dump(), expected.dump()) << "seed " << seed;
        EXPECT_EQ(report.list, referenceList) << "seed " << seed;
        // The list has a line for every record of a group, survivor included, so taking one per
        // group leaves the removed ones: four lines in one group make three removed.
        EXPECT_EQ(report.removed, report.list.size() - report.groups);
        // The sample has to produce near groups and names left in stock, otherwise the comparisons
        // above would not exercise them.
        EXPECT_FALSE(report.near.groups.empty());
        EXPECT_FALSE(report.stockLeft.empty());

        // The normalised groups hold the exact ones: neither run finds anything left.
        const std::string merged = actual.dump();
        // This second run is a real one, not a dry run, so the dump taken just before it can show
        // whether it wrote anything.
        EXPECT_TRUE(runNormalized(actual).list.empty());
        Attachment again = actual.attach();
        // Default options group by the exact keys, where the run just above used the normalised
        // ones.
        EXPECT_TRUE(MergeRun(again).run().list.empty());
        again.detach();
        EXPECT_EQ(actual.dump(), merged);
    }
}

// More records than one batch takes, in every table that has no index: the batches, the last
// one short, cover them all.
// A run that keeps a journal writes through statements of its own: they must leave the same rows.
TEST_P(NearMergeAccess, JournaledRunLeavesTheSameRows)
{
    TestDatabase expected(access()), actual(access());
    test::fillTwins(expected, actual, layout(), 4);
    Attachment att = expected.attach();
    const std::vector<std::string> referenceList = test::nearReferenceMerge(att);
    att.detach();
    // Declared ahead of the run because the options hold only its address.
    test::MemoryJournal journal;
    MergeOptions o;
    o.journal = &journal;
    const MergeReport report = runNormalized(actual, o);
    EXPECT_EQ(actual.dump(), expected.dump());
    EXPECT_EQ(report.list, referenceList);
    // Pins the order of the journal's steps: what was removed, then what was changed, then
    // pending, and committed last.
    EXPECT_EQ(journal.calls, "begin removed changed pending committed");
    EXPECT_EQ(journal.removed.size(), report.removed);
    // Compared table by table, so rows repointed in one table but missing from the journal cannot
    // be hidden by another's count.
    for (const TableCount& t : report.repointed)
        EXPECT_EQ(journal.rowsOf(t.table), t.rows) << t.table;
}

// Every pair is a group of two, so 2501 groups give 2501 survivors and 2501 removed records.
TEST(NearMergeLarge, MergesMoreRecordsThanOneBatch)
{
    TestDatabase expected(Access::Embedded), actual(Access::Embedded);
    for (const TestDatabase* db : {&expected, &actual}) {
        test::fillPairs(*db, 2501);
        // The counter runs from 0 to 2500: stock takes the names 'F0 ' to 'F2500 ', each with a
        // trailing space, and PAGAR points at the even codes 2 to 5002. The space makes each stock
        // name differ in its bytes from one without it, though the server compares them as equal.
        db->exec("execute block as declare i integer = 0; begin while (i < 2501) do begin"
                 " insert into ESTOQUE values (:i, 'F' || :i || ' '); insert into PAGAR values (:i, :i * 2 + 2, null);"
                 " i = i + 1; end end");
    }
    Attachment att = expected.attach();
    test::nearReferenceMerge(att);
    att.detach();
    const MergeReport r = runNormalized(actual);
    EXPECT_EQ(r.groups, 2501u);
    EXPECT_EQ(r.removed, 2501u);
    // Asserted, not just expected, because the lines below index into the list. Index 6 is
    // ESTOQUE, which is tied to suppliers by name and not by code.
    ASSERT_EQ(r.repointed.size(), 8u);
    EXPECT_EQ(r.repointed[0].rows, 2501u);
    EXPECT_EQ(r.repointed[6].rows, 2501u); // the trailing space goes
    EXPECT_EQ(actual.dump(), expected.dump());
}

// The exact groups as the program finds them in the register it read must be the server's own,
// to the order of the records and of the stock's names.
TEST(ExactGroupsOfTheRegister, AreTheGroupsTheServerFinds)
{
    const std::vector<std::pair<const char*, std::function<void(const TestDatabase&)>>> fixtures{
        {"sample", [](const TestDatabase& db) { test::fillSampleData(db, 11, 90); }},
        {"extended", [](const TestDatabase& db) { test::fillExtendedSampleData(db); }},
        {"near", [](const TestDatabase& db) { test::fillNearDuplicates(db); }},
        // Groups that share a name (one with trailing spaces), of equal and unequal sizes, NULL
        // names, and a name held by a record outside every group.
        {"shared names", [](const TestDatabase& db) {
             // The codes go in out of order, so the order of the result cannot simply be that of
             // insertion. The groups are 3 and 9; 4, 5 and 8; 6 and 7; 11 and 12; 13 and 14.
             // Record 15 shares the name Gama but has another number and stays alone.
             for (const char* sql : {"insert into FORNECEDOR values (9, 'Beta', '1', 'a')",
                                     "insert into FORNECEDOR values (3, 'Beta  ', '1', 'a')",
                                     "insert into FORNECEDOR values (5, 'Beta', '2', null)",
                                     "insert into FORNECEDOR values (4, 'Beta', '2', null)",
                                     "insert into FORNECEDOR values (8, 'Beta', '2', null)",
                                     "insert into FORNECEDOR values (7, 'Beta', '3', null)",
                                     "insert into FORNECEDOR values (6, 'Beta', '3', null)",
                                     "insert into FORNECEDOR values (12, null, '4', null)",
                                     "insert into FORNECEDOR values (11, null, '4', null)",
                                     "insert into FORNECEDOR values (13, 'Gama', '5', null)",
                                     "insert into FORNECEDOR values (14, 'Gama', '5', null)",
                                     "insert into FORNECEDOR values (15, 'Gama', '6', null)"})
                 db.exec(sql);
         }},
        // A collation that folds case and accents: only the server knows which names agree.
        {"collation", [](const TestDatabase& db) {
             // The column changes type before the inserts, so the names are compared under the new
             // collation. Records 1, 2 and 3 then agree despite three spellings; 4 and 5 agree in
             // name but not in number, so they form no group.
             db.exec("create domain NOME_SEM_CAIXA varchar(60) character set win1252 collate WIN_PTBR");
             db.exec("alter table FORNECEDOR alter NOME type NOME_SEM_CAIXA");
             for (const char* sql : {"insert into FORNECEDOR values (3, 'Acme', '1', null)",
                                     "insert into FORNECEDOR values (1, 'ACME', '1', null)",
                                     "insert into FORNECEDOR values (2, 'acme ', '1', null)",
                                     "insert into FORNECEDOR values (4, 'Beta', '2', null)",
                                     "insert into FORNECEDOR values (5, 'BETA', '3', null)"})
                 db.exec(sql);
         }},
    };
    for (const auto& [name, fill] : fixtures) {
        SCOPED_TRACE(name);
        TestDatabase db(Access::Embedded);
        fill(db);
        Attachment att = db.attach();
        {
            // Both readings share one snapshot, so a difference between them can only come from
            // the grouping. The inner block ends the transaction and the statements before the
            // detach.
            Transaction tra(att, TransactionOptions::readOnlySnapshot());
            const Statements statements{att};
            const Groups server = ExactGrouping().read(statements, tra);
            // The result is optional, and every fixture, the folding collation included, has to
            // yield a value here.
            const std::optional<Groups> program = ExactGrouping().ofRegister(readRegister(statements, tra));
            ASSERT_TRUE(program);
            // Two empty results would agree as well, so each fixture must contain at least one
            // group.
            EXPECT_GT(server.count, 0u);
            EXPECT_EQ(program->count, server.count);
            EXPECT_EQ(program->list, server.list);
            EXPECT_EQ(program->codes, server.codes);
            ASSERT_EQ(program->removed.size(), server.removed.size());
            for (std::size_t i = 0; i < server.removed.size(); ++i) {
                EXPECT_EQ(program->removed[i].code, server.removed[i].code);
                EXPECT_EQ(program->removed[i].survivor, server.removed[i].survivor);
                EXPECT_EQ(program->removed[i].name, server.removed[i].name);
            }
            EXPECT_EQ(program->renames, server.renames);
            EXPECT_EQ(program->stockLeft, server.stockLeft);
            tra.rollback();
        }
        att.detach();
    }
}

// A register whose codes are not its own (no primary key holds them) stops every reading of it,
// by the server's groups or by the program's, before anything is written.
TEST(RegisterWithoutOwnCodes, StopsEveryReading)
{
    const std::vector<std::pair<const char*, const char*>> cases{
        {"repeated", "insert into FORNECEDOR values (12, 'Beta', '1', null)"},
        {"null", "insert into FORNECEDOR values (null, 'Beta', '1', null)"},
    };
    for (const auto& [name, insert] : cases) {
        SCOPED_TRACE(name);
        TestDatabase db(Access::Embedded);
        // Made again without a primary key, which would refuse the null or repeated code at the
        // insert.
        db.exec("drop table FORNECEDOR");
        db.exec("create table FORNECEDOR (CODIGO integer, NOME varchar(60), CNPJ_CNPF varchar(20), IE_RG varchar(20))");
        for (const char* sql : {"insert into FORNECEDOR values (12, 'Alfa', '1', null)",
                                "insert into FORNECEDOR values (11, 'Alfa', '1', null)",
                                "insert into FORNECEDOR values (13, 'Gama', '2', null)", insert})
            db.exec(sql);
        // The message names the offending code in brackets: (12) for the repeated one, and empty
        // brackets for null.
        const std::string said = std::string("FORNECEDOR tem CODIGO nulo ou repetido (") +
                                 (std::string(name) == "null" ? "" : "12") + "); nada foi alterado.";
        Attachment att = db.attach();
        // The lambdas hold the attachment by reference, so they all have to run before it is
        // detached.
        const std::vector<std::pair<const char*, std::function<void()>>> readings{
            {"exact sheet", [&] { reviewSheet(att, ExactGrouping()); }},
            {"normalised sheet", [&] { reviewSheet(att, NormalisedGrouping()); }},
            {"near preview", [&] { previewNear(att); }},
        };
        for (const auto& [reading, read] : readings) {
            SCOPED_TRACE(reading);
            try {
                read();
                // This records the failure without leaving the loop, so the remaining readings are
                // still tried.
                ADD_FAILURE() << "read a register without its own codes";
            } catch (const RunRefused& e) {
                EXPECT_EQ(std::string(e.what()), said);
            }
        }
        att.detach();
        // Three common records plus the one of the case: no reading took any away.
        EXPECT_EQ(db.rows("select count(*) from FORNECEDOR"), (Rows{{"4"}}));
    }
}

// Records 10, 20, 21 and 30 share a normalised name and number and form the only group; the rest
// come close without joining. Each test gets a database of its own.
class NearMergeSmall : public testing::Test {
protected:
    void SetUp() override
    {
        // Record 30 goes in first and 10 second, so keeping 10 shows that the lowest code
        // survives, not the first inserted.
        for (const char* sql : {
                 "insert into FORNECEDOR values (30, 'Acme Comércio Ltda.', '12.345.678/0001-95', 'ISENTO')",
                 "insert into FORNECEDOR values (10, 'ACME COMERCIO LTDA', '12345678000195', null)",
                 "insert into FORNECEDOR values (20, 'Acme Comércio Ltda.', '12.345.678/0001-95', '')",
                 "insert into FORNECEDOR values (21, 'Acme Comércio Ltda.', '12.345.678/0001-95', 'ISENTO')",
                 // Near misses: a check digit off, another branch, a placeholder.
                 "insert into FORNECEDOR values (40, 'Acme Comércio Ltda.', '12.345.678/0001-96', null)",
                 "insert into FORNECEDOR values (50, 'ACME COMERCIO LTDA', '12.345.678/0002-76', null)",
                 "insert into FORNECEDOR values (60, 'Sem Documento', '000.000.000-00', null)",
                 "insert into FORNECEDOR values (61, 'SEM DOCUMENTO', '00000000000', null)",
                 "insert into COMPRAS values (1, 30)", "insert into COMPRAS values (2, 40)",
                 "insert into ESTOQUE values (1, 'Acme Comércio Ltda.')",
                 "insert into ESTOQUE values (2, 'ACME COMERCIO LTDA')",
                 "insert into PAGAR values (1, 20, 'qualquer')"})
            db.exec(sql);
    }
    TestDatabase db{Access::Embedded};
};

TEST_F(NearMergeSmall, GroupsTheVariantsAndNothingElse)
{
    const MergeReport r = runNormalized(db);
    EXPECT_EQ(r.list, (std::vector<std::string>{"10 | ACME COMERCIO LTDA | 12345678000195",
                                                "20 | Acme Comércio Ltda. | 12.345.678/0001-95",
                                                "21 | Acme Comércio Ltda. | 12.345.678/0001-95",
                                                "30 | Acme Comércio Ltda. | 12.345.678/0001-95"}));
    // Records 60 and 61 both stay although their names and digits agree once normalised: a
    // placeholder number joins nobody.
    EXPECT_EQ(db.rows("select CODIGO from FORNECEDOR order by 1"), (Rows{{"10"}, {"40"}, {"50"}, {"60"}, {"61"}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from COMPRAS order by ID"), (Rows{{"10"}, {"40"}}));
    // The row pointed at 20 and now points at the survivor 10, but the name replacing 'qualquer'
    // is record 20's spelling, not the survivor's. Rows come back in Windows-1252, hence the \xE9,
    // while the report's texts are UTF-8.
    EXPECT_EQ(db.rows("select COD_FORNECEDOR, NOM_FORNECEDOR from PAGAR"), (Rows{{"10", "Acme Com\xE9rcio Ltda."}}));
    // Record 40, outside the group, holds the dotted name; 50 holds the survivor's.
    EXPECT_EQ(r.stockLeft, (std::vector<std::string>{"ACME COMERCIO LTDA", "Acme Comércio Ltda."}));
    EXPECT_EQ(db.rows("select FORNECEDOR from ESTOQUE order by ID"),
              (Rows{{"Acme Com\xE9rcio Ltda."}, {"ACME COMERCIO LTDA"}}));

    ASSERT_EQ(r.near.groups.size(), 1u);
    const std::vector<NearRecord>& g = r.near.groups[0];
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].codigo, "10");
    // The survivor comes first and the others are measured against it, so none of its own flags is
    // set.
    EXPECT_FALSE(g[0].otherNome || g[0].otherCnpj || g[0].otherIe);
    EXPECT_EQ(g[1].codigo, "20");
    EXPECT_TRUE(g[1].otherNome && g[1].otherCnpj && g[1].otherIe); // '' is not NULL as the server compares
    // Optional text keeps an empty IE_RG apart from NULL; record 20 has the first and record 10
    // the second.
    EXPECT_EQ(g[1].ie, std::optional<std::string>(""));
    EXPECT_EQ(g[0].ie, std::nullopt);

    std::vector<std::pair<std::string, normalize::TaxNumberCheck>> invalid;
    for (const InvalidTaxNumber& i : r.near.invalid)
        invalid.emplace_back(i.record.codigo, i.check);
    // Record 50 is absent because its check digits are right: it stays out of the group only for
    // being another branch.
    EXPECT_EQ(invalid, (std::vector<std::pair<std::string, normalize::TaxNumberCheck>>{
                           {"40", normalize::TaxNumberCheck::WrongCheckDigits},
                           {"60", normalize::TaxNumberCheck::Placeholder},
                           {"61", normalize::TaxNumberCheck::Placeholder}}));
}

TEST_F(NearMergeSmall, StockOfANameOnlyTheGroupHoldsTakesTheSurvivorsName)
{
    // With 40 and 50 gone, no record outside the group holds either spelling, so the stock can be
    // renamed without touching another supplier's.
    db.exec("delete from FORNECEDOR where CODIGO in (40, 50)");
    const MergeReport r = runNormalized(db);
    EXPECT_TRUE(r.stockLeft.empty());
    // Only the first stock row counts as changed, since the second already had the survivor's
    // name.
    EXPECT_EQ(r.repointed[6].rows, 1u);
    EXPECT_EQ(db.rows("select FORNECEDOR from ESTOQUE order by ID"), (Rows{{"ACME COMERCIO LTDA"}, {"ACME COMERCIO LTDA"}}));
}

// The dry run, the preview and the real run use the same database in that order, so the later ones
// are comparable only if the earlier ones wrote nothing.
TEST_F(NearMergeSmall, DryRunReportsTheSameAndChangesNothing)
{
    const std::string before = db.dump();
    MergeOptions dry;
    dry.dryRun = true;
    const MergeReport simulated = runNormalized(db, dry);
    EXPECT_FALSE(simulated.committed);
    EXPECT_EQ(db.dump(), before);
    Attachment att = db.attach();
    const NearReport preview = previewNear(att);
    att.detach();
    EXPECT_EQ(db.dump(), before);

    const MergeReport real = runNormalized(db);
    EXPECT_EQ(simulated.list, real.list);
    EXPECT_EQ(simulated.removed, real.removed);
    EXPECT_EQ(simulated.stockLeft, real.stockLeft);
    // Sizes are asserted first because the next line takes the first group of each.
    ASSERT_EQ(preview.groups.size(), real.near.groups.size());
    EXPECT_EQ(preview.groups[0].size(), real.near.groups[0].size());
    EXPECT_EQ(preview.invalid.size(), real.near.invalid.size());
}

} // namespace
