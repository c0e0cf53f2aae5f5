/*
 * Runs whole merges on small embedded databases holding tables the program does not know in
 * advance, and checks which of their columns are repointed, which are only reported and which stop
 * the run. A fixture lays down the same six suppliers for each case, a test adds its own tables
 * and rows, and then a merge goes through a fresh attachment. Results are read from the report,
 * from the exception or from the tables themselves. Where a run must write nothing, a dump taken
 * before it is compared with one taken after, which also lets the next run in that test start from
 * the same rows.
 */
#include "config/SettingRefused.h"
#include "run/MergeRun.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace rfd;
using test::Access;
using test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// With the default options there is no one to ask about loose columns, which the run takes as a
// refusal. An exception from the run passes straight to the caller, and the tests that expect a
// refusal rely on that.
MergeReport runOn(const TestDatabase& db, const MergeOptions& options = {})
{
    Attachment att = db.attach();
    MergeRun run(att);
    MergeReport report = run.run(options);
    att.detach();
    return report;
}

// Labels are compared exactly, as "TABLE.COLUMN" for the tables these tests add. A label that is
// absent fails the test as well as giving 0, so it cannot pass for a column that was reported with
// no rows.
std::uint64_t repointedIn(const MergeReport& r, const std::string& label)
{
    for (const TableCount& t : r.repointed)
        if (t.table == label)
            return t.rows;
    ADD_FAILURE() << label << " was not reported";
    return 0;
}

// Group 10/20/30 (20 and 30 go into 10) and 40/41 (41 goes into 40); 50 stands alone. Each case
// adds the tables of a database that has more than the known eight, with or without an index
// on their supplier columns (the run reaches them by lookups or by a pass over the table).
class CensusOfReferences : public testing::TestWithParam<bool> {
protected:
    // Records group when name, CNPJ_CNPF and IE_RG all agree, and the lowest code of a group
    // stays. So 20, 30 and 41 are the codes that go, and the counts in the tests follow from these
    // three.
    void SetUp() override
    {
        for (const char* sql : {"insert into FORNECEDOR values (10, 'ACME', '11', 'A')",
                                "insert into FORNECEDOR values (20, 'ACME', '11', 'A')",
                                "insert into FORNECEDOR values (30, 'ACME', '11', 'A')",
                                "insert into FORNECEDOR values (40, 'BETA', '22', 'B')",
                                "insert into FORNECEDOR values (41, 'BETA', '22', 'B')",
                                "insert into FORNECEDOR values (50, 'GAMA', '33', 'C')"})
            db.exec(sql);
    }
    // Creates a table and, in the indexed layout, an index on `column` (a foreign key has one).
    void table(const std::string& ddl, const std::string& name, const std::string& column)
    {
        // `name` and `column` go into the SQL as they are, so a name with blanks or lower case
        // must arrive with its double quotes, as "Nota Fiscal" does.
        db.exec(ddl);
        if (GetParam())
            db.exec("create index IX_" + std::to_string(++indexes) + " on " + name + " (" + column + ")");
    }
    // Numbers the indexes IX_1, IX_2 and so on, since a test may call table() several times in one
    // database.
    int indexes = 0;
    TestDatabase db{Access::Embedded};
};

INSTANTIATE_TEST_SUITE_P(Layout, CensusOfReferences, testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "NoIndexes"; });

// A foreign key is repointed whatever its rule: a row that pointed at a record that goes must
// neither be deleted nor blanked with it.
TEST_P(CensusOfReferences, ForeignKeysAreRepointedWhateverTheirDeleteRule)
{
    for (const char* rule : {"", " on delete cascade", " on delete set null", " on update cascade"}) {
        // Each rule needs a database of its own: a run removes 20, 30 and 41, and a second one
        // would find nothing to repoint.
        TestDatabase fresh(Access::Embedded);
        // Values travel as text here, and a NULL would arrive as the word "<NULL>". The six
        // suppliers have none, so the copy is exact.
        for (const auto& row : db.rows("select CODIGO, NOME, CNPJ_CNPF, IE_RG from FORNECEDOR"))
            fresh.exec("insert into FORNECEDOR values (?, ?, ?, ?)", {row[0], row[1], row[2], row[3]});
        fresh.exec(std::string("create table ITEM_LOJA (ID integer not null primary key, FORN integer"
                               " constraint FK_ITEM_LOJA references FORNECEDOR (CODIGO)") + rule + ")");
        // Rows 1 to 3 point at records that go, which makes the count 3. Row 4 points at a record
        // without duplicates and row 5 at none, so both must stay as they are.
        for (const char* sql : {"insert into ITEM_LOJA values (1, 20)", "insert into ITEM_LOJA values (2, 30)",
                                "insert into ITEM_LOJA values (3, 41)", "insert into ITEM_LOJA values (4, 50)",
                                "insert into ITEM_LOJA values (5, null)"})
            fresh.exec(sql);
        const MergeReport r = runOn(fresh);
        EXPECT_EQ(repointedIn(r, "ITEM_LOJA.FORN"), 3u) << rule;
        // A cascading delete would show here as missing rows, and "set null" as <NULL> in rows 1
        // to 3.
        EXPECT_EQ(fresh.rows("select ID, FORN from ITEM_LOJA order by ID"),
                  (Rows{{"1", "10"}, {"2", "10"}, {"3", "40"}, {"4", "50"}, {"5", "<NULL>"}}))
            << rule;
        EXPECT_EQ(fresh.rows("select CODIGO from FORNECEDOR order by 1"), (Rows{{"10"}, {"40"}, {"50"}})) << rule;
    }
}

// Columns named for suppliers that nothing declares: counted, reported, and the run stops unless
// told to go on; then they are left as they are.
TEST_P(CensusOfReferences, LooseColumnsAreCountedAndStopTheRunUnlessAllowed)
{
    table("create table COTACAO_EXTRA (ID integer not null primary key, COD_FORN integer)", "COTACAO_EXTRA", "COD_FORN");
    table("create table NOTA (ID integer not null primary key, NOME_FORNECEDOR varchar(60))", "NOTA", "NOME_FORNECEDOR");
    table("create table OUTRO_FORN (ID integer not null primary key, FORN_TEXTO varchar(20))", "OUTRO_FORN", "FORN_TEXTO");
    // COTACAO_EXTRA counts 2: 20 and 41 go, while 10 stays and 99 is no supplier. NOTA counts 3:
    // 'ACME' and 'BETA' are names of records that go and '30' is the code of one, but 'GAMA'
    // belongs only to 50, which stays.
    for (const char* sql : {"insert into COTACAO_EXTRA values (1, 20)", "insert into COTACAO_EXTRA values (2, 41)",
                            "insert into COTACAO_EXTRA values (3, 10)", "insert into COTACAO_EXTRA values (4, 99)",
                            // a text column counts the code or the name of a record that goes
                            "insert into NOTA values (1, 'ACME')", "insert into NOTA values (2, 'GAMA')",
                            "insert into NOTA values (3, '30')", "insert into NOTA values (4, 'BETA')",
                            "insert into OUTRO_FORN values (1, 'nada')"})
        db.exec(sql);
    const Rows extra = db.rows("select * from COTACAO_EXTRA order by ID");

    const std::string before = db.dump();
    std::vector<LooseColumn> asked;
    MergeOptions refuse;
    refuse.looseReferences = [&](const std::vector<LooseColumn>& loose) {
        asked = loose;
        return false;
    };
    EXPECT_THROW(runOn(db, refuse), RunRefused);
    // With no callback set, the answer is the same as a callback that returns false.
    EXPECT_THROW(runOn(db), RunRefused);
    EXPECT_EQ(db.dump(), before);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].table + "." + asked[0].column + "=" + std::to_string(asked[0].rows), "COTACAO_EXTRA.COD_FORN=2");
    EXPECT_EQ(asked[1].table + "." + asked[1].column + "=" + std::to_string(asked[1].rows), "NOTA.NOME_FORNECEDOR=3");
    // A column with no matching row is still put to the caller, with a count of 0.
    EXPECT_EQ(asked[2].table + "." + asked[2].column + "=" + std::to_string(asked[2].rows), "OUTRO_FORN.FORN_TEXTO=0");

    // A dry run reports them without asking.
    MergeOptions dry;
    dry.dryRun = true;
    // Were the callback called, its exception would leave runOn and fail the test.
    dry.looseReferences = [](const std::vector<LooseColumn>&) -> bool { throw std::logic_error("asked"); };
    EXPECT_EQ(runOn(db, dry).loose.size(), 3u);

    MergeOptions goOn;
    goOn.looseReferences = [](const std::vector<LooseColumn>&) { return true; };
    const MergeReport r = runOn(db, goOn);
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(r.removed, 3u);
    // Rows 1 and 2 still hold 20 and 41, though those suppliers are now gone: going on means
    // leaving such columns alone, not repointing them.
    EXPECT_EQ(db.rows("select * from COTACAO_EXTRA order by ID"), extra);
}

// PLOVIK.INI names columns the run then repoints: by code (also a code kept as text) or by name.
TEST_P(CensusOfReferences, SettingsRepointColumnsByCodeOrName)
{
    table("create table COTACAO_EXTRA (ID integer not null primary key, COD_FORN integer)", "COTACAO_EXTRA", "COD_FORN");
    table("create table \"Nota Fiscal\" (ID integer not null primary key, \"Fornecedor\" varchar(60))", "\"Nota Fiscal\"",
          "\"Fornecedor\"");
    table("create table LEGADO (ID integer not null primary key, FORN_COD varchar(10))", "LEGADO", "FORN_COD");
    for (const char* sql : {"insert into COTACAO_EXTRA values (1, 20)", "insert into COTACAO_EXTRA values (2, 50)",
                            "insert into \"Nota Fiscal\" values (1, 'BETA ')", "insert into \"Nota Fiscal\" values (2, 'beta')",
                            "insert into LEGADO values (1, '30')", "insert into LEGADO values (2, 'x30')",
                            "insert into LEGADO values (3, '041')"})
        db.exec(sql);
    MergeOptions o;
    // The last field chooses by name (true) or by code (false). A plain name may be given in lower
    // case, and a quoted one is given without its quotes.
    o.references = {{"cotacao_extra", "cod_forn", false}, {"Nota Fiscal", "Fornecedor", true}, {"LEGADO", "FORN_COD", false}};
    const MergeReport r = runOn(db, o);
    // A column named in the settings is no longer loose, so this run needs no callback to go on.
    EXPECT_TRUE(r.loose.empty());
    EXPECT_EQ(repointedIn(r, "COTACAO_EXTRA.COD_FORN"), 1u);
    EXPECT_EQ(repointedIn(r, "Nota Fiscal.Fornecedor"), 1u);
    EXPECT_EQ(repointedIn(r, "LEGADO.FORN_COD"), 1u);
    EXPECT_EQ(db.rows("select COD_FORN from COTACAO_EXTRA order by ID"), (Rows{{"10"}, {"50"}}));
    // 'BETA ' equals the name but for its trailing blank and is rewritten as the survivor's
    // 'BETA'; 'beta' differs in case and is left.
    EXPECT_EQ(db.rows("select \"Fornecedor\" from \"Nota Fiscal\" order by ID"), (Rows{{"BETA"}, {"beta"}}));
    // Compared as text: '041' is not the code 41.
    EXPECT_EQ(db.rows("select FORN_COD from LEGADO order by ID"), (Rows{{"10"}, {"x30"}, {"041"}}));
}

TEST_P(CensusOfReferences, SettingThatNamesNothingStopsBeforeWriting)
{
    table("create table COTACAO_EXTRA (ID integer not null primary key, COD_FORN integer, VALOR double precision)",
          "COTACAO_EXTRA", "COD_FORN");
    const std::string before = db.dump();
    // In turn: an unknown table, an unknown column, an integer column taken by name, a
    // floating-point column taken by code, and a system table.
    for (const ReferenceSetting& bad : std::vector<ReferenceSetting>{{"NAO_EXISTE", "COD_FORN", false},
                                                                      {"COTACAO_EXTRA", "NAO_EXISTE", false},
                                                                      {"COTACAO_EXTRA", "COD_FORN", true},
                                                                      {"COTACAO_EXTRA", "VALOR", false},
                                                                      {"RDB$DATABASE", "RDB$RELATION_ID", false}}) {
        MergeOptions o;
        o.references = {bad};
        try {
            runOn(db, o);
            ADD_FAILURE() << bad.table << "." << bad.column << " was taken";
        } catch (const SettingRefused& e) {
            // The message must name the table and column as the setting wrote them, so that the
            // user can find the entry.
            EXPECT_NE(std::string(e.what()).find(bad.table + "." + bad.column), std::string::npos) << e.what();
        }
        EXPECT_EQ(db.dump(), before);
    }
}

// Repointed, two quotation rows of one supplier would become one key: the run names the key and
// gives the rows, and writes nothing.
TEST_P(CensusOfReferences, UniqueKeysThatWouldRepeatStopTheRun)
{
    table("create table COTACAO_FORN (COTACAO integer not null, FORN integer not null,"
          " constraint PK_COTACAO_FORN primary key (COTACAO, FORN))",
          "COTACAO_FORN", "FORN");
    // Supplier 20 becomes 10 only once in COMPRAS, and the two nulls do not count as a repeat, so
    // this index must not appear among the collisions.
    db.exec("create unique index UQ_COMPRAS on COMPRAS (FORNECEDOR)");
    for (const char* sql : {"insert into COTACAO_FORN values (1, 10)", "insert into COTACAO_FORN values (1, 20)",
                            "insert into COTACAO_FORN values (2, 20)", "insert into COTACAO_FORN values (3, 41)",
                            "insert into COMPRAS values (1, 20)", "insert into COMPRAS values (2, null)",
                            "insert into COMPRAS values (3, null)"})
        db.exec(sql);
    MergeOptions o;
    // Without this setting FORN would be a loose column, which the run never repoints, and no key
    // could repeat.
    o.references = {{"COTACAO_FORN", "FORN", false}};
    const std::string before = db.dump();
    try {
        runOn(db, o);
        ADD_FAILURE() << "the run went on";
    } catch (const UniqueCollision& e) {
        ASSERT_EQ(e.collisions().size(), 1u) << e.what();
        EXPECT_EQ(e.collisions()[0].constraint, "PK_COTACAO_FORN");
        // The key is shown as it would be after repointing: (1, 10) and (1, 20) both become (1,
        // 10). (2, 20) and (3, 41) become (2, 10) and (3, 40), which stay unique.
        EXPECT_EQ(e.collisions()[0].rows, (std::vector<std::string>{"1 | 10 (2 linhas)"}));
        EXPECT_NE(std::string(e.what()).find("PK_COTACAO_FORN de COTACAO_FORN"), std::string::npos) << e.what();
    }
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(db.rows("select count(*) from COTACAO_FORN"), (Rows{{"4"}}));
}

// A dry run on a database without suppliers already lists the triggers, as "TABLE: TRIGGER".
// T_OUTRA is left out because the merge does not touch its table, and T_INATIVO because it is
// inactive, though PAGAR is a table the merge updates.
TEST(CensusOfTriggers, TriggersOnTouchedTablesAreListed)
{
    TestDatabase db(Access::Embedded);
    db.exec("create table OUTRA (ID integer)");
    db.exec("create trigger T_COMPRAS for COMPRAS before update as begin end");
    db.exec("create trigger T_FORNECEDOR for FORNECEDOR after delete as begin end");
    db.exec("create trigger T_OUTRA for OUTRA before insert as begin end");
    db.exec("create trigger T_INATIVO for PAGAR inactive before update as begin end");
    MergeOptions dry;
    dry.dryRun = true;
    EXPECT_EQ(runOn(db, dry).triggers, (std::vector<std::string>{"COMPRAS: T_COMPRAS", "FORNECEDOR: T_FORNECEDOR"}));
}

} // namespace
