#include "journal/JournalFile.h"
#include "undo/Undo.h"
#include "run/MergeRun.h"
#include "run/SheetGroups.h"
#include "platform/Platform.h"
#include "support/MergeTestSupport.h"
#include "support/NativeDump.h"
#include "support/NearSampleData.h"
#include "support/ReferenceMerge.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

using namespace rfd;
using test::Access;
using test::Dialect;
using test::Layout;
using test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

namespace {

std::string sheetOf(const TestDatabase& db, bool normalize)
{
    Attachment att = db.attach();
    const std::string bytes = normalize ? reviewSheet(att, NormalisedGrouping()) : reviewSheet(att, ExactGrouping());
    att.detach();
    return bytes;
}

MergeReport runSheet(const TestDatabase& db, const std::string& bytes, MergeOptions options = {})
{
    options.grouping = std::make_shared<SheetGrouping>(sheet::plan(sheet::decode(bytes)));
    return test::runOn(db, options);
}

// The sheet's rows by column name.
std::vector<std::map<std::string, std::string>> rowsOf(const std::string& bytes)
{
    const std::vector<sheet::Row> rows = sheet::decode(bytes);
    std::vector<std::map<std::string, std::string>> named;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string>& row = named.emplace_back();
        for (std::size_t i = 0; i < rows[0].fields.size(); ++i)
            row[rows[0].fields[i]] = i < rows[r].fields.size() ? rows[r].fields[i] : "";
    }
    return named;
}

// Back to a file, every column in the order written; `sep` between fields, no mark, no quotes
// beyond what the fields need.
std::string fileOf(const std::vector<std::map<std::string, std::string>>& rows, char sep = ';')
{
    std::vector<std::vector<std::string>> table{sheet::kColumns};
    for (const auto& row : rows) {
        std::vector<std::string>& fields = table.emplace_back();
        for (const std::string& c : sheet::kColumns)
            fields.push_back(row.count(c) ? row.at(c) : "");
    }
    std::string text = sheet::encode(table).substr(3);
    if (sep != ';')
        for (char& c : text)
            c = c == ';' ? sep : c;
    return text;
}

// Columns a business register adds to the supplier, for --fill-empty: a unique text, a BLOB, a
// number and a date, each held by some records only. Declared in the database's own dialect: on
// dialect 1 the number is a DOUBLE PRECISION and the date a timestamp.
void addRegisterColumns(const TestDatabase& db)
{
    db.execInOwnDialect("alter table FORNECEDOR add EMAIL varchar(60), add FOTO blob sub_type 0,"
                        " add LIMITE numeric(15, 2), add DESDE date");
    db.exec("alter table FORNECEDOR add constraint UQ_FORNECEDOR_EMAIL unique (EMAIL)");
    db.exec("update FORNECEDOR set EMAIL = 'f' || CODIGO || '@exemplo.com.br' where mod(CODIGO, 2) = 0");
    db.exec("update FORNECEDOR set FOTO = cast('foto ' || CODIGO || ascii_char(0) || ascii_char(255) as blob sub_type 0)"
            " where mod(CODIGO, 4) = 2");
    db.execInOwnDialect("update FORNECEDOR set LIMITE = CODIGO * 10.25 where mod(CODIGO, 5) in (1, 3)");
    db.execInOwnDialect("update FORNECEDOR set DESDE = dateadd(CODIGO day to cast('2020-01-01' as date)) where mod(CODIGO, 2) = 0");
}

// On a dialect-1 database too, whose DATE and NUMERIC(15,2) the register columns then are.
class SheetMergeAccess : public test::AccessAndLayoutWith<Dialect> {
protected:
    void editedSheetMerges(bool fill);
    Dialect dialect() const { return std::get<2>(GetParam()); }
};

std::string sheetMergeAccessName(const testing::TestParamInfo<SheetMergeAccess::ParamType>& info)
{
    return std::string(test::accessName(std::get<0>(info.param))) + test::layoutName(std::get<1>(info.param)) +
           (std::get<2>(info.param) == Dialect::One ? test::dialectName(Dialect::One) : "");
}

INSTANTIATE_TEST_SUITE_P(Access, SheetMergeAccess,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded),
                                          testing::Values(Layout::NoIndexes, Layout::Indexed),
                                          testing::Values(Dialect::Three)),
                         sheetMergeAccessName);
INSTANTIATE_TEST_SUITE_P(Dialect1, SheetMergeAccess,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded),
                                          testing::Values(Layout::Indexed), testing::Values(Dialect::One)),
                         sheetMergeAccessName);

// Given back unchanged, the sheet merges what the run it was written for merges, into the same
// survivors. The normalised run leaves its stock as the sheet's run does, so every row agrees;
// the exact run gives a name two groups share to the last of them, which the sheet's run leaves
// alone, so there every row but stock agrees.
TEST_P(SheetMergeAccess, UnchangedSheetMergesWhatItsRunMerges)
{
    for (const bool normalize : {false, true}) {
        TestDatabase expected(access(), dialect()), actual(access(), dialect());
        test::fillTwins(expected, actual, layout(), 5);
        const std::string bytes = sheetOf(actual, normalize);
        MergeOptions o;
        o.normalize = normalize;
        const MergeReport run = test::runOn(expected, o);
        const MergeReport fromSheet = runSheet(actual, bytes);
        EXPECT_EQ(fromSheet.list, run.list) << normalize;
        EXPECT_EQ(fromSheet.removed, run.removed) << normalize;
        EXPECT_GT(fromSheet.removed, 0u);
        if (normalize) {
            EXPECT_EQ(actual.dump(), expected.dump());
            EXPECT_EQ(fromSheet.stockLeft, run.stockLeft);
        } else {
            for (const char* q : {"select * from FORNECEDOR order by CODIGO", "select * from COMPRAS order by ID",
                                  "select * from ITECOTCOMPRA order by ID", "select * from PAGAR order by ID"})
                EXPECT_EQ(actual.rows(q), expected.rows(q)) << q;
        }
    }
}

// A sheet edited as a person would: a group deleted, another's survivor changed (not the lowest
// CODIGO), a suggestion joined, a group made by hand; saved as plain CSV (Windows-1252, commas).
// The run equals the literal per-record merge of exactly those groups.
// With --fill-empty (and the columns of a business register), the survivors' empty columns take
// the values the reference gives them, and the undo gives the database back byte for byte.
TEST_P(SheetMergeAccess, EditedSheetMergesExactlyWhatItSays)
{
    for (const bool fill : {false, true})
        editedSheetMerges(fill);
}

void SheetMergeAccess::editedSheetMerges(bool fill)
{
    SCOPED_TRACE(fill ? "--fill-empty" : "");
    TestDatabase expected(access(), dialect()), actual(access(), dialect());
    test::fillTwins(expected, actual, layout(), 6);
    if (fill) {
        addRegisterColumns(expected);
        addRegisterColumns(actual);
    }
    const std::string before = actual.dump();
    std::vector<std::map<std::string, std::string>> rows = rowsOf(sheetOf(actual, false));

    // Groups by number, and one suggestion with its target.
    std::map<std::string, std::vector<std::size_t>> byGroup;
    const std::map<std::string, std::string>* suggested = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        byGroup[rows[i]["grupo"]].push_back(i);
        if (!suggested && rows[i]["tipo"] == "sugestao")
            suggested = &rows[i];
    }
    ASSERT_NE(suggested, nullptr);
    const std::string joined = suggested->at("grupo"), target = suggested->at("juntar_a");
    ASSERT_GE(byGroup.size(), 4u);
    // Group 1 goes; group 2 keeps its last record; the suggestion joins its target.
    std::vector<std::map<std::string, std::string>> edited;
    std::vector<std::vector<long long>> groups;
    std::map<std::string, std::size_t> groupIndex;
    for (const auto& row : rows) {
        if (row.at("grupo") == "1")
            continue;
        std::map<std::string, std::string> r = row;
        if (r["grupo"] == "2")
            r["manter"] = &row == &rows[byGroup["2"].back()] ? "S" : "";
        if (r["grupo"] == joined)
            r["juntar"] = "S";
        edited.push_back(r);
    }
    // A group by hand: two records that no group holds, the higher kept; only grupo, manter and CODIGO.
    std::vector<std::string> lone;
    for (const auto& r : actual.rows("select CODIGO from FORNECEDOR order by CODIGO")) {
        bool inSheet = false;
        for (const auto& row : rows)
            inSheet = inSheet || row.at("CODIGO") == r[0];
        if (!inSheet)
            lone.push_back(r[0]);
    }
    ASSERT_GE(lone.size(), 2u);
    // Rows added by hand carry no fingerprint: the key columns of that group's survivor may be empty.
    if (fill)
        for (const TestDatabase* db : {&expected, &actual}) {
            db->exec("update FORNECEDOR set IE_RG = ' ', CNPJ_CNPF = null where CODIGO = " + lone[1]);
            db->exec("update FORNECEDOR set IE_RG = 'IE ' || CODIGO, CNPJ_CNPF = '11.222.333/0001-81' where CODIGO = " +
                     lone[0]);
        }
    edited.push_back({{"grupo", "900"}, {"CODIGO", lone[0]}});
    edited.push_back({{"grupo", "900"}, {"manter", "S"}, {"CODIGO", lone[1]}});

    // What that asks for, survivor first, in the order the groups first appear; the joined
    // records after their target's own.
    for (const bool joining : {false, true})
        for (const auto& r : edited) {
            if ((r.at("grupo") == joined) != joining)
                continue;
            const auto [at, added] = groupIndex.try_emplace(joining ? target : r.at("grupo"), groups.size());
            if (added)
                groups.emplace_back();
            std::vector<long long>& codes = groups[at->second];
            const long long codigo = std::stoll(r.at("CODIGO"));
            if (!joining && r.count("manter") && r.at("manter") == "S")
                codes.insert(codes.begin(), codigo);
            else
                codes.push_back(codigo);
        }
    std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
    ASSERT_NE(groups[0].front(), *std::min_element(groups[0].begin(), groups[0].end())) << "group 2's survivor";

    Attachment att = expected.attach();
    const std::vector<std::string> referenceList = test::chosenReferenceMerge(att, groups, fill);
    att.detach();

    const std::string plainCsv = platform::utf8ToAnsi(fileOf(edited, ','));
    const std::string nativeBefore = test::nativeDump(actual);
    test::MemoryJournal memory;
    std::unique_ptr<journal::JournalFile> file;
    MergeOptions o;
    o.fillEmpty = fill;
    if (fill) {
        const std::filesystem::path folder = std::filesystem::path(test::scratchDir()) /
                                             (std::string("sheet-fill-") + test::accessName(access()) +
                                              test::layoutName(layout()) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = journal::JournalFile::create(folder.string());
        o.journal = file.get();
    } else {
        o.journal = &memory;
    }
    const MergeReport report = runSheet(actual, plainCsv, o);
    EXPECT_EQ(report.list, referenceList);
    EXPECT_EQ(report.groups, groups.size());
    EXPECT_NE(actual.dump(), before);
    EXPECT_TRUE(test::nativeDump(actual) == test::nativeDump(expected)) << "the reference's rows differ";
    if (!fill) {
        EXPECT_TRUE(report.filled.empty());
        EXPECT_EQ(memory.calls, "begin removed changed pending committed");
        return;
    }
    // Every kind of column was filled somewhere, and a unique one from a record that went.
    std::set<std::string> kinds;
    std::string shown;
    for (const FilledColumn& f : report.filled) {
        kinds.insert(f.column);
        shown += f.codigo + " " + f.column + ": " + f.before + " -> " + f.after + " (de " + f.from + ")\n";
    }
    for (const char* c : {"EMAIL", "FOTO", "LIMITE", "DESDE", "IE_RG", "CNPJ_CNPF"})
        EXPECT_TRUE(kinds.count(c)) << c << "\n" << shown;
    const std::string path = file->path();
    file.reset();
    Attachment undoing = actual.attach();
    const journal::UndoReport undone = journal::undo(undoing, path);
    undoing.detach();
    EXPECT_TRUE(undone.committed);
    EXPECT_TRUE(undone.leftAlone.empty());
    EXPECT_TRUE(test::nativeDump(actual) == nativeBefore) << "the undo did not give the database back";
}

// A unique key that the repoint would repeat stops the run before it writes anything, naming the
// key and its rows, where the records that go fit one batch: from a sheet that keeps a record
// other than the lowest CODIGO, as by normalised keys.
TEST_P(SheetMergeAccess, RepeatedUniqueKeyStopsTheRunBeforeItWrites)
{
    struct Case {
        const char* name;
        bool fromSheet;
        const char* repeated;
    };
    for (const Case& c : {Case{"sheet", true, "1 | 11 (2 linhas)"}, Case{"normalised", false, "1 | 10 (2 linhas)"}}) {
        SCOPED_TRACE(c.name);
        TestDatabase db(access(), dialect());
        if (layout() != Layout::NoIndexes)
            test::indexSupplierColumns(db);
        db.exec("create table COTACAO_FORN (COTACAO integer not null, FORN integer not null references FORNECEDOR"
                " (CODIGO), constraint PK_COTACAO_FORN primary key (COTACAO, FORN))");
        for (const char* sql : {"insert into FORNECEDOR values (10, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (11, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (12, 'BETA', '11222333000181', 'X')",
                                "insert into COMPRAS values (1, 10)", "insert into COMPRAS values (2, 11)",
                                "insert into COTACAO_FORN values (1, 10)", "insert into COTACAO_FORN values (1, 11)",
                                "insert into COTACAO_FORN values (2, 10)"})
            db.exec(sql);
        test::MemoryJournal journal;
        MergeOptions o;
        o.journal = &journal;
        if (c.fromSheet) {
            // 10 goes into 11.
            std::vector<std::map<std::string, std::string>> rows = rowsOf(sheetOf(db, false));
            for (auto& r : rows)
                if (r.at("grupo") == "1")
                    r["manter"] = r.at("CODIGO") == "11" ? "S" : "";
            o.grouping = std::make_shared<SheetGrouping>(sheet::plan(sheet::decode(fileOf(rows))));
        } else {
            o.normalize = true;
        }
        const std::string before = db.dump();
        try {
            test::runOn(db, o);
            ADD_FAILURE() << "the run went on";
        } catch (const UniqueCollision& e) {
            ASSERT_EQ(e.collisions().size(), 1u) << e.what();
            EXPECT_EQ(e.collisions()[0].constraint, "PK_COTACAO_FORN");
            EXPECT_EQ(e.collisions()[0].rows, (std::vector<std::string>{c.repeated}));
            EXPECT_NE(std::string(e.what()).find("PK_COTACAO_FORN de COTACAO_FORN"), std::string::npos) << e.what();
        } catch (const DbError& e) {
            ADD_FAILURE() << "stopped by the server at the write: " << e.what();
        }
        EXPECT_EQ(journal.calls, ""); // stopped before its journal began: nothing was written
        EXPECT_EQ(db.dump(), before);
    }
}

// The records the sheet names are looked at again inside the run: one that went, and one that
// changed since the sheet was written, stop it with their lines and nothing written. The
// records are checked by one read of the register where they are most of it, and record by
// record where they are a few of many: both ways name the same records.
TEST(SheetMerge, RecordsGoneOrChangedSinceTheSheetStopTheRun)
{
    for (const int others : {0, 30}) {
        SCOPED_TRACE(others);
        TestDatabase db(Access::Embedded);
        for (const char* sql : {"insert into FORNECEDOR values (10, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (11, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (20, 'Gama', '11.444.777/0001-61', null)",
                                "insert into FORNECEDOR values (21, 'Gama', '11.444.777/0001-61', null)",
                                "insert into COMPRAS values (1, 11)"})
            db.exec(sql);
        for (int i = 0; i < others; ++i) // suppliers of their own, outside the sheet
            db.exec("insert into FORNECEDOR values (" + std::to_string(100 + i) + ", 'Outro " + std::to_string(i) +
                    "', 'sem " + std::to_string(i) + "', null)");
        const std::string bytes = sheetOf(db, false);
        db.exec("update FORNECEDOR set IE_RG = 'X ' where CODIGO = 11"); // a blank the server would not tell apart
        db.exec("delete from FORNECEDOR where CODIGO = 21");
        const std::string before = db.dump();
        try {
            runSheet(db, bytes);
            ADD_FAILURE() << "the run went on";
        } catch (const RunRefused& e) {
            EXPECT_EQ(std::string(e.what()), "A planilha não pode ser usada; nada foi gravado:\n"
                                             "  linha 3: CODIGO 11 alterado desde que a planilha foi gerada\n"
                                             "  linha 5: CODIGO 21 não existe em FORNECEDOR");
        }
        EXPECT_EQ(db.dump(), before);
    }
}

// Suggestions: a record with a group's CNPJ and another name may join that group; records of one
// CNPJ with names or IE beyond the exact run join the one holding the lowest CODIGO.
TEST(SheetMerge, WritesGroupsThenSuggestionsByTaxNumber)
{
    TestDatabase db(Access::Embedded);
    for (const char* sql : {"insert into FORNECEDOR values (10, 'Acme Comércio Ltda.', '12.345.678/0001-95', 'ISENTO')",
                            "insert into FORNECEDOR values (25, 'ACME COMERCIO LTDA', '12345678000195', null)",
                            "insert into FORNECEDOR values (31, 'Acme; Comercial', '12345678000195', '')",
                            "insert into FORNECEDOR values (50, 'Beta', '11.222.333/0001-81', 'X')",
                            "insert into FORNECEDOR values (51, 'Beta', '11.222.333/0001-81', 'X')",
                            "insert into FORNECEDOR values (52, 'Beta Ltda', '11.222.333/0001-81', 'X')",
                            "insert into FORNECEDOR values (60, 'Outra', '11.444.777/0001-61', null)",
                            "insert into FORNECEDOR values (61, 'Outra', '11.444.777/0001-61', null)",
                            "insert into FORNECEDOR values (70, 'Sozinho', '11.444.777/0001-61', null)",
                            "insert into FORNECEDOR values (80, 'Sem Documento', '', null)"})
        db.exec(sql);
    const std::string bytes = sheetOf(db, false);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
    std::vector<std::string> shown;
    for (const auto& r : rowsOf(bytes)) {
        shown.push_back(r.at("grupo") + " " + r.at("fundir") + " " + r.at("manter") + " " + r.at("CODIGO") + " " +
                        r.at("NOME") + " | " + r.at("tipo") + " " + r.at("juntar_a") + " " + r.at("semelhanca") + " " +
                        r.at("juntar"));
        EXPECT_EQ(r.at("conferencia").size(), 32u);
        EXPECT_EQ(r.at("conferencia").find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
    }
    // The run's groups in its order, then the records suggestions bring in, each target first.
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "1 S S 50 Beta | exato   ",
                         "1 S  51 Beta | exato   ",
                         "2 S S 60 Outra | exato   ",
                         "2 S  61 Outra | exato   ",
                         "3 S S 10 Acme Comércio Ltda. | exato   ",
                         "4 S S 25 ACME COMERCIO LTDA | sugestao 3 100 ",
                         "5 S S 31 Acme; Comercial | sugestao 3 67 ",
                         "6 S S 52 Beta Ltda | sugestao 1 44 ",
                         "7 S S 70 Sozinho | sugestao 2 14 ",
                     }))
        << testing::PrintToString(shown);
}

} // namespace
