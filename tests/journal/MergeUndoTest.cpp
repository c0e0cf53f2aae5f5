#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "undo/Undo.h"
#include "run/MergeRun.h"
#include "support/MergeTestSupport.h"
#include "support/NativeDump.h"
#include "support/NearSampleData.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"
#include "JournalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

using namespace rfd;
using namespace rfd::journal;
using test::Access;
using test::Dialect;
using test::TestDatabase;

namespace {

// The extended sample, and what a business database adds: a foreign key that cascades deletes,
// a key that holds the supplier's code (so the repoint changes the key itself), a code column
// and a name column known only from PLOVIK.INI, update triggers that change more of the row;
// with or without indexes on the supplier columns.
void fillBusinessData(const TestDatabase& db, bool indexed)
{
    test::fillExtendedSampleData(db);
    db.exec("create table ANEXO (ID integer not null primary key, FORNECEDOR integer references FORNECEDOR (CODIGO)"
            " on delete cascade, ARQUIVO varchar(20))");
    db.exec("create table COTACAO_FORN (COTACAO integer not null, COD_FORN integer not null,"
            " primary key (COTACAO, COD_FORN))");
    db.exec("create table ETIQUETA (ID integer not null primary key, NOME_FORN varchar(60))");
    db.exec("insert into ANEXO select CODIGO, CODIGO, 'a' || CODIGO from FORNECEDOR");
    // One quotation per supplier, so that no two rows of a quotation meet once repointed.
    db.exec("insert into COTACAO_FORN select CODIGO, CODIGO from FORNECEDOR");
    db.exec("insert into ETIQUETA select CODIGO, NOME from FORNECEDOR");
    // Rows that number their changes: a row changed without a number of its own takes the next.
    db.exec("create generator G_ALTERACAO");
    for (const char* t : {"COMPRAS", "PAGAR"}) {
        db.exec(std::string("alter table ") + t + " add ALTERACAO integer");
        db.exec(std::string("create trigger T_ALTERACAO_") + t + " for " + t + " before update as begin"
                " if (new.ALTERACAO is not distinct from old.ALTERACAO) then new.ALTERACAO = gen_id(G_ALTERACAO, 1); end");
    }
    if (indexed) {
        for (const char* t : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA",
                              "ESTOQUE", "NOTA_AVULSA"})
            db.exec(std::string("create index IX_") + t + " on " + t + " (FORNECEDOR)");
        db.exec("create index IX_PAGAR on PAGAR (COD_FORNECEDOR)");
        db.exec("create index IX_COTACAO_FORN on COTACAO_FORN (COD_FORN)");
        db.exec("create index IX_ETIQUETA on ETIQUETA (NOME_FORN)");
    }
}

const std::vector<ReferenceSetting> kSettings = {
    {"NOTA_AVULSA", "FORNECEDOR", false}, {"COTACAO_FORN", "COD_FORN", false}, {"ETIQUETA", "NOME_FORN", true}};

// Engine, indexes, grouping by normalised keys (the program's groups, sent in batches), and the
// database's SQL dialect.
class MergeAndUndo : public testing::TestWithParam<std::tuple<Access, bool, bool, Dialect>> {
protected:
    void SetUp() override
    {
        if (test::skipWithoutServer(std::get<0>(GetParam())))
            GTEST_SKIP();
    }
};

std::string mergeAndUndoName(const testing::TestParamInfo<MergeAndUndo::ParamType>& info)
{
    return std::string(test::accessName(std::get<0>(info.param))) +
           (std::get<1>(info.param) ? "Indexed" : "NoIndexes") + (std::get<2>(info.param) ? "Normalized" : "") +
           (std::get<3>(info.param) == Dialect::One ? test::dialectName(Dialect::One) : "");
}

INSTANTIATE_TEST_SUITE_P(Access, MergeAndUndo,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded, Access::Server4),
                                          testing::Bool(), testing::Bool(), testing::Values(Dialect::Three)),
                         mergeAndUndoName);
INSTANTIATE_TEST_SUITE_P(Dialect1, MergeAndUndo,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded), testing::Values(true),
                                          testing::Bool(), testing::Values(Dialect::One)),
                         mergeAndUndoName);

// A run and its undo leave the database as it was, byte for byte, every table and column.
TEST_P(MergeAndUndo, UndoGivesBackTheDatabaseAsItWas)
{
    TestDatabase db(std::get<0>(GetParam()), std::get<3>(GetParam()));
    const bool normalized = std::get<2>(GetParam());
    fillBusinessData(db, std::get<1>(GetParam()));
    if (normalized)
        test::fillNearDuplicates(db);
    const std::string before = test::nativeDump(db);
    const std::string folder = test::freshFolder(std::string("merge-undo-") + (std::get<1>(GetParam()) ? "i" : "n") +
                                                 (normalized ? "z" : "") + test::accessName(std::get<0>(GetParam())) +
                                                 test::dialectName(std::get<3>(GetParam())));

    std::unique_ptr<JournalFile> journal = JournalFile::create(folder);
    const std::string path = journal->path();
    MergeReport report;
    {
        Attachment att = db.attach();
        MergeOptions o;
        o.references = kSettings;
        o.journal = journal.get();
        o.normalize = normalized;
        report = MergeRun(att).run(o);
        att.detach();
    }
    journal.reset();
    ASSERT_TRUE(report.committed);
    ASSERT_TRUE(report.loose.empty()) << report.loose[0].table << "." << report.loose[0].column;
    ASSERT_GT(report.removed, 0u);
    const std::string merged = test::nativeDump(db);
    ASSERT_NE(merged, before);

    const Journal j = readJournal(path);
    EXPECT_EQ(j.state, kCommitted);
    EXPECT_EQ(j.list, report.list);
    // What the run found the database to be, as the tests make it.
    const bool four = std::get<0>(GetParam()) == Access::Server4;
    EXPECT_THAT(report.database.engineVersion, testing::MatchesRegex(four ? R"(4\.0\.[0-9]+)" : R"(3\.0\.[0-9]+)"));
    EXPECT_EQ(report.database.dialect, std::get<3>(GetParam()) == Dialect::One ? 1u : 3u);
    EXPECT_EQ(report.database.odsMajor, four ? 13u : 12u);
    EXPECT_EQ(report.database.characterSet, "NONE");
    EXPECT_EQ(j.facts, report.database);
    EXPECT_EQ(j.removedRecords.size(), report.removed);
    if (std::get<3>(GetParam()) == Dialect::One) {
        // The old dialect's DATE journaled as the timestamp it is, its NUMERIC(15,2) as a double
        // with its scale, values and all.
        const auto at = [&](const char* column) {
            return std::size_t(std::find(j.removedColumns.begin(), j.removedColumns.end(), column) - j.removedColumns.begin());
        };
        ASSERT_LT(at("SALDO"), j.removedColumns.size());
        ASSERT_LT(at("DESDE"), j.removedColumns.size());
        std::size_t filled = 0;
        for (const std::vector<Value>& record : j.removedRecords) {
            const Value &saldo = record[at("SALDO")], &desde = record[at("DESDE")];
            EXPECT_EQ(saldo.type, Value::Double);
            EXPECT_EQ(saldo.scale, -2);
            EXPECT_EQ(desde.type, Value::Timestamp);
            filled += !saldo.null && !desde.null;
        }
        EXPECT_GT(filled, 0u);
    }
    // Each write gives each row it changed once, whatever the messages it came back in (but
    // NOTA_AVULSA, whose rows alike in every column come back under one key).
    std::map<std::pair<std::string, std::vector<std::string>>, std::set<std::string>> keys;
    for (const ChangedRows& part : j.changed) {
        if (part.table == "NOTA_AVULSA")
            continue;
        for (const ChangedRows::Row& row : part.rows) {
            std::string key;
            for (const Value& v : row.keyBefore)
                key += (v.null ? "N" : "V" + std::to_string(v.bytes.size()) + ":" + v.bytes);
            EXPECT_TRUE(keys[std::make_pair(part.table, part.changedColumns)].insert(key).second) << part.table;
        }
    }

    Attachment att = db.attach();
    UndoOptions dry;
    dry.dryRun = true;
    const UndoReport simulated = undo(att, path, dry);
    EXPECT_FALSE(simulated.committed);
    EXPECT_EQ(test::nativeDump(db), merged);

    const UndoReport r = undo(att, path);
    att.detach();
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(r.records, report.removed);
    EXPECT_TRUE(r.leftAlone.empty());
    EXPECT_EQ(r.rows, simulated.rows);
    EXPECT_TRUE(r.differing.empty());
    EXPECT_EQ(test::nativeDump(db), before);
    EXPECT_EQ(readJournal(path).state, kUndone);
}

// A trigger that changes every row it updates changes the rows the undo sets back too: the undo
// reads them back and names each one, and the column, that differs from the journal.
TEST(MergeAndUndoWithTriggers, NamesTheRowsAnUpdateTriggerChangedAgain)
{
    TestDatabase db(Access::Embedded);
    fillBusinessData(db, true);
    db.exec("alter trigger T_ALTERACAO_COMPRAS as begin new.ALTERACAO = gen_id(G_ALTERACAO, 1); end");
    std::unique_ptr<JournalFile> journal = JournalFile::create(test::freshFolder("merge-undo-triggers"));
    const std::string path = journal->path();
    Attachment att = db.attach();
    MergeOptions o;
    o.references = kSettings;
    o.journal = journal.get();
    const MergeReport report = MergeRun(att).run(o);
    journal.reset();
    const std::uint64_t compras = std::find_if(report.repointed.begin(), report.repointed.end(), [](const TableCount& t) {
                                      return t.table == "COMPRAS";
                                  })->rows;
    ASSERT_GT(compras, 0u);

    const UndoReport r = undo(att, path);
    att.detach();
    EXPECT_TRUE(r.leftAlone.empty());
    ASSERT_EQ(r.differing.size(), compras);
    for (const RowDiffering& d : r.differing) {
        EXPECT_EQ(d.table, "COMPRAS");
        EXPECT_EQ(d.columns, std::vector<std::string>{"ALTERACAO"}) << d.key;
    }
    EXPECT_THAT(r.triggers, testing::Contains("COMPRAS: T_ALTERACAO_COMPRAS"));
}

// The undo says how far it has got as the run does: each part of the journal a table of all of
// them, in the order it sets them back, and the removed records' blocks of rows as batches.
// A journal written before journals kept the server (format 2: no such columns in `run`) is still
// listed, read and undone, byte for byte.
TEST(MergeAndUndoOlderJournal, FormatTwoIsStillUndone)
{
    TestDatabase db(Access::Embedded);
    fillBusinessData(db, false);
    const std::string before = test::nativeDump(db);
    std::unique_ptr<JournalFile> journal = JournalFile::create(test::freshFolder("merge-undo-format2"));
    const std::string path = journal->path();
    {
        Attachment att = db.attach();
        MergeOptions o;
        o.references = kSettings;
        o.journal = journal.get();
        ASSERT_TRUE(MergeRun(att).run(o).committed);
        att.detach();
    }
    journal.reset();
    test::toFormatTwo(path);
    EXPECT_EQ(peekJournal(path).facts, DatabaseFacts{});
    EXPECT_EQ(readJournal(path).facts, DatabaseFacts{});

    Attachment att = db.attach();
    const UndoReport r = undo(att, path);
    att.detach();
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(test::nativeDump(db), before);
    EXPECT_EQ(readJournal(path).state, kUndone);
}

TEST(MergeAndUndoProgress, ReportsEachPartAndBlock)
{
    TestDatabase db(Access::Embedded);
    test::fillPairs(db, 1201);
    std::unique_ptr<JournalFile> journal = JournalFile::create(test::freshFolder("merge-undo-progress"));
    const std::string path = journal->path();
    Attachment att = db.attach();
    MergeOptions o;
    o.journal = journal.get();
    ASSERT_TRUE(MergeRun(att).run(o).committed);
    journal.reset();
    const Journal j = readJournal(path);
    ASSERT_FALSE(j.changed.empty());

    std::vector<std::string> steps;
    std::vector<platform::Progress> reports;
    UndoOptions u;
    u.progress = [&](const std::string& step) { steps.push_back(step); };
    u.progressReport = [&](const platform::Progress& p) { reports.push_back(p); };
    ASSERT_TRUE(undo(att, path, u).committed);
    att.detach();

    std::vector<std::string> parts, reportedSteps;
    std::vector<std::size_t> tables, blocks;
    std::size_t lastBlocks = 0;
    for (const platform::Progress& p : reports) {
        if (reportedSteps.empty() || reportedSteps.back() != p.step)
            reportedSteps.push_back(p.step);
        if (p.tables > 0 && p.batch == 0) {
            EXPECT_EQ(p.tables, j.changed.size());
            tables.push_back(p.table);
            parts.push_back(p.step);
        }
        if (p.step == "Restaurando 1201 fornecedores removidos" && p.batch > 0) {
            blocks.push_back(p.batch);
            lastBlocks = p.batches;
        }
    }
    EXPECT_EQ(reportedSteps, steps);
    std::vector<std::string> expectedParts;
    std::vector<std::size_t> expectedTables;
    for (auto part = j.changed.rbegin(); part != j.changed.rend(); ++part) {
        expectedParts.push_back("Restaurando as linhas de " + part->table);
        expectedTables.push_back(expectedTables.size() + 1);
    }
    EXPECT_EQ(parts, expectedParts);
    EXPECT_EQ(tables, expectedTables);
    ASSERT_GT(lastBlocks, 1u);
    std::vector<std::size_t> expectedBlocks(lastBlocks);
    for (std::size_t i = 0; i < lastBlocks; ++i)
        expectedBlocks[i] = i + 1;
    EXPECT_EQ(blocks, expectedBlocks);
}

// A table and columns with accented names, kept by the catalog in UTF-8 as a database made
// through a UTF8 connection keeps them, and reached each way the census reaches a column. The
// journaled run and its undo give the database back, byte for byte.
enum class Reached { ForeignKey, Setting, Loose };

class AccentedNames : public testing::TestWithParam<std::tuple<Access, Reached>> {
protected:
    void SetUp() override
    {
        if (test::skipWithoutServer(std::get<0>(GetParam())))
            GTEST_SKIP();
    }
};

INSTANTIATE_TEST_SUITE_P(Access, AccentedNames,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded, Access::Server4),
                                          testing::Values(Reached::ForeignKey, Reached::Setting, Reached::Loose)),
                         [](const auto& info) {
                             const Reached r = std::get<1>(info.param);
                             return std::string(test::accessName(std::get<0>(info.param))) +
                                    (r == Reached::ForeignKey ? "ForeignKey" : r == Reached::Setting ? "Setting" : "Loose");
                         });

TEST_P(AccentedNames, RunAndUndoReachThemAndNameThem)
{
    const Reached reached = std::get<1>(GetParam());
    TestDatabase db(std::get<0>(GetParam()));
    test::fillSampleData(db, 11, 20);
    // FORNECEDOR's own columns go to the journal and come back by their names too.
    db.exec("alter table FORNECEDOR add \"SITUAÇÃO\" varchar(10), add \"NOME_MAIÚSCULO\" computed by (upper(NOME))");
    db.exec("update FORNECEDOR set \"SITUAÇÃO\" = 'Ação ' || CODIGO");
    db.exec(std::string("create table \"CONTRATAÇÃO\" (\"NÚMERO\" integer not null primary key,"
                        " \"FORNECEDOR_ÚNICO\" integer") +
            (reached == Reached::ForeignKey ? " constraint \"FK_CONTRATAÇÃO\" references FORNECEDOR (CODIGO)" : "") +
            ", DESCRICAO varchar(30))");
    db.exec("insert into \"CONTRATAÇÃO\" select CODIGO, CODIGO, 'Contratação ' || CODIGO from FORNECEDOR");
    const std::string before = test::nativeDump(db);
    const std::string folder = test::freshFolder("acentos" + std::to_string(int(reached)) +
                                                 test::accessName(std::get<0>(GetParam())));

    std::unique_ptr<JournalFile> journal = JournalFile::create(folder);
    const std::string path = journal->path();
    std::vector<LooseColumn> loose;
    MergeReport report;
    {
        Attachment att = db.attach();
        MergeOptions o;
        o.journal = journal.get();
        if (reached == Reached::Setting)
            o.references = {{"CONTRATAÇÃO", "FORNECEDOR_ÚNICO", false}}; // as PLOVIK.INI is read: UTF-8
        o.looseReferences = [&](const std::vector<LooseColumn>& l) {
            loose = l;
            return true;
        };
        report = MergeRun(att).run(o);
        att.detach();
    }
    journal.reset();
    ASSERT_TRUE(report.committed);
    ASSERT_GT(report.removed, 0u);
    const auto pointingNowhere = db.rows("select count(*) from \"CONTRATAÇÃO\" c where not exists"
                                         " (select 1 from FORNECEDOR f where f.CODIGO = c.\"FORNECEDOR_ÚNICO\")");
    const auto repointed = std::find_if(report.repointed.begin(), report.repointed.end(),
                                        [](const TableCount& t) { return t.table == "CONTRATAÇÃO.FORNECEDOR_ÚNICO"; });
    if (reached == Reached::Loose) {
        ASSERT_EQ(loose.size(), 1u);
        EXPECT_EQ(loose[0].table + "." + loose[0].column, "CONTRATAÇÃO.FORNECEDOR_ÚNICO"); // as the catalog keeps them
        EXPECT_EQ(loose[0].rows, report.removed);
        EXPECT_EQ(repointed, report.repointed.end());
        EXPECT_EQ(pointingNowhere, (std::vector<std::vector<std::string>>{{std::to_string(report.removed)}}));
    } else {
        EXPECT_TRUE(loose.empty()) << loose[0].table << "." << loose[0].column;
        ASSERT_NE(repointed, report.repointed.end());
        EXPECT_EQ(repointed->rows, report.removed);
        EXPECT_EQ(pointingNowhere, (std::vector<std::vector<std::string>>{{"0"}}));
    }

    // The journal keeps the names as the catalog does.
    const Journal j = readJournal(path);
    EXPECT_NE(std::find(j.removedColumns.begin(), j.removedColumns.end(), "SITUAÇÃO"), j.removedColumns.end());
    EXPECT_EQ(std::count_if(j.changed.begin(), j.changed.end(), [](const ChangedRows& p) { return p.table == "CONTRATAÇÃO"; }),
              reached == Reached::Loose ? 0 : 1);

    Attachment att = db.attach();
    const UndoReport r = undo(att, path);
    att.detach();
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(r.records, report.removed);
    EXPECT_TRUE(r.leftAlone.empty());
    EXPECT_EQ(test::nativeDump(db), before);
}

} // namespace
