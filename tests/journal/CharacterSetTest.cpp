#include "export/ListExport.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "platform/Platform.h"
#include "report/NearReportText.h"
#include "report/ReportText.h"
#include "run/Groups.h"
#include "run/MergeRun.h"
#include "run/SheetGroups.h"
#include "sheet/SheetFile.h"
#include "undo/Undo.h"
#include "support/NativeDump.h"
#include "support/TestDatabase.h"
#include "JournalTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>

using namespace rfd;
using test::Access;
using test::TestDatabase;

namespace {

// A database whose names are declared in a character set of their own. `accented` and `plain`
// (UTF-8) are one supplier typed two ways; `exported` is `accented` as the list file holds it,
// in Windows-1252.
struct CharacterSetCase {
    const char* name;
    const char* databaseSet;  // the database's default, which every text takes
    const char* nameSet;      // FORNECEDOR.NOME's own, where it differs; else nullptr
    platform::CodePage nameCodePage, stockCodePage; // FORNECEDOR.NOME's; PAGAR's and ESTOQUE's names'
    const char* accented;
    const char* plain;
    const char* exported;
};

const CharacterSetCase kCases[] = {
    {"Utf8", "UTF8", nullptr, platform::kUtf8CodePage, platform::kUtf8CodePage, "JOSÉ DA CONCEIÇÃO",
     "Jose da Conceicao", "JOS\xC9 DA CONCEI\xC7\xC3O"},
    // Letters outside Windows-1252 keep their base letter in the key, and their best fit in the file.
    {"Utf8BeyondWindows1252", "UTF8", nullptr, platform::kUtf8CodePage, platform::kUtf8CodePage,
     "ŁÓDŹ COMÉRCIO", "Lodz Comercio", "L\xD3" "DZ COM\xC9RCIO"},
    {"UnicodeFss", "UNICODE_FSS", nullptr, platform::kUtf8CodePage, platform::kUtf8CodePage, "JOSÉ DA CONCEIÇÃO",
     "Jose da Conceicao", "JOS\xC9 DA CONCEI\xC7\xC3O"},
    {"Iso8859_2", "ISO8859_2", nullptr, 28592, 28592, "ŁÓDŹ COMÉRCIO", "Lodz Comercio", "L\xD3" "DZ COM\xC9RCIO"},
    {"Win1250", "WIN1250", nullptr, 1250, 1250, "ŁÓDŹ COMÉRCIO", "Lodz Comercio", "L\xD3" "DZ COM\xC9RCIO"},
    // The names move from a Windows-1252 FORNECEDOR.NOME into UTF8 columns, and are compared there.
    {"Win1252NamesIntoUtf8", "UTF8", "WIN1252", platform::kAnsiCodePage, platform::kUtf8CodePage,
     "JOSÉ DA CONCEIÇÃO", "Jose da Conceicao", "JOS\xC9 DA CONCEI\xC7\xC3O"},
};

constexpr const char* kTaxNumber = "11.222.333/0001-81";
constexpr const char* kOtherTaxNumber = "11.444.777/0001-61";

class CharacterSets : public testing::TestWithParam<std::tuple<Access, CharacterSetCase>> {
protected:
    void SetUp() override
    {
        if (access() == Access::Server && !test::serverAvailable()) {
            if (std::getenv("RFD_REQUIRE_SERVER"))
                ADD_FAILURE() << "no Firebird server on 127.0.0.1:3050";
            GTEST_SKIP();
        }
    }
    Access access() const { return std::get<0>(GetParam()); }
    const CharacterSetCase& c() const { return std::get<1>(GetParam()); }

    std::string name(const char* utf8) const { return platform::fromUtf8(utf8, c().nameCodePage); }
    std::string stockName(const char* utf8) const { return platform::fromUtf8(utf8, c().stockCodePage); }

    // The database of the case; texts are written as the bytes of their columns' sets.
    void declare(const TestDatabase& db) const
    {
        if (c().nameSet) {
            db.exec("alter table FORNECEDOR drop NOME");
            db.exec(std::string("alter table FORNECEDOR add NOME varchar(60) character set ") + c().nameSet);
        }
    }
    void addSupplier(const TestDatabase& db, int code, const char* nome, const char* cnpj) const
    {
        db.exec("insert into FORNECEDOR (CODIGO, NOME, CNPJ_CNPF) values (?, ?, ?)",
                {std::to_string(code), Param::bytes(name(nome)), cnpj});
    }
    void addBill(const TestDatabase& db, int id, int code, const char* nome) const
    {
        db.exec("insert into PAGAR (ID, COD_FORNECEDOR, NOM_FORNECEDOR) values (?, ?, ?)",
                {std::to_string(id), std::to_string(code), Param::bytes(stockName(nome))});
    }
    void addStock(const TestDatabase& db, int id, const char* nome) const
    {
        db.exec("insert into ESTOQUE (ID, FORNECEDOR) values (?, ?)", {std::to_string(id), Param::bytes(stockName(nome))});
    }
};

std::string entry(int code, const char* nome, const char* cnpj)
{
    return std::to_string(code) + " | " + nome + " | " + cnpj;
}

std::string nearText(const NearReport& near)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    printNearReport(out, near);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

INSTANTIATE_TEST_SUITE_P(Sets, CharacterSets,
                         testing::Combine(testing::Values(Access::Server, Access::Embedded), testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(test::accessName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// By normalised keys: the two spellings are one supplier, as the same names are in a database of
// no character set; the list, the file, the preview, the summary and the review sheet read the
// names as they are; the names move into the bills' and the stock's columns, converted to their set;
// and the undo gives back every byte.
TEST_P(CharacterSets, NormalisedRunReadsMovesAndUndoesNamesInTheirSet)
{
    TestDatabase db(access(), {}, c().databaseSet);
    declare(db);
    addSupplier(db, 1, c().accented, kTaxNumber);
    addSupplier(db, 2, c().accented, kTaxNumber);
    addSupplier(db, 3, c().plain, kTaxNumber);
    addSupplier(db, 4, c().accented, kOtherTaxNumber); // holds the group's name outside it
    // A bill takes the name of the record it was written against, the stock its survivor's.
    addBill(db, 1, 2, c().plain);
    addBill(db, 2, 4, c().accented);
    addStock(db, 1, c().plain);
    addStock(db, 2, c().accented);
    const std::string before = test::nativeDump(db);

    const std::vector<std::string> expected = {entry(1, c().accented, kTaxNumber), entry(2, c().accented, kTaxNumber),
                                               entry(3, c().plain, kTaxNumber)};
    {
        Attachment att = db.attach();
        const std::string sheet = reviewSheet(att, NormalisedGrouping(), nullptr);
        att.detach();
        EXPECT_NE(sheet.find(std::string(";") + c().accented + ";"), std::string::npos) << sheet;
        EXPECT_NE(sheet.find(std::string(";") + c().plain + ";"), std::string::npos) << sheet;
    }

    const std::string folder = test::freshFolder(std::string("charsets-") + test::accessName(access()) + c().name);
    std::unique_ptr<journal::JournalFile> journal = journal::JournalFile::create(folder);
    const std::string path = journal->path();
    MergeReport report;
    {
        Attachment att = db.attach();
        MergeOptions o;
        o.normalize = true;
        o.journal = journal.get();
        report = MergeRun(att).run(o);
        att.detach();
    }
    journal.reset();
    ASSERT_TRUE(report.committed);
    EXPECT_EQ(report.list, expected);
    EXPECT_EQ(report.stockLeft, std::vector<std::string>{c().accented});
    const std::string e = c().exported;
    EXPECT_EQ(encodeList(report.list), "1 | " + e + " | " + kTaxNumber + "\r\n2 | " + e + " | " + kTaxNumber + "\r\n3 | " +
                                           c().plain + " | " + kTaxNumber + "\r\n");
    const std::string near = nearText(report.near);
    EXPECT_NE(near.find(entry(1, c().accented, kTaxNumber)), std::string::npos) << near;
    std::string summary;
    writeSummary(stringOut(summary), report, false, nullptr);
    EXPECT_NE(summary.find(c().accented), std::string::npos) << summary;

    const std::string moved = stockName(c().accented);
    EXPECT_EQ(db.rows("select COD_FORNECEDOR, NOM_FORNECEDOR from PAGAR order by ID"),
              (std::vector<std::vector<std::string>>{{"1", moved}, {"4", moved}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from ESTOQUE order by ID"),
              (std::vector<std::vector<std::string>>{{moved}, {moved}}));

    Attachment att = db.attach();
    const journal::UndoReport r = journal::undo(att, path);
    att.detach();
    EXPECT_TRUE(r.committed);
    EXPECT_TRUE(r.differing.empty());
    EXPECT_EQ(test::nativeDump(db), before);
}

// By the exact columns: a row of the stock that holds the group's own name already holds what the
// survivor would give it, in its own set, and is left alone.
TEST_P(CharacterSets, ExactRunLeavesTheStockThatHoldsTheNameAlone)
{
    TestDatabase db(access(), {}, c().databaseSet);
    declare(db);
    addSupplier(db, 1, c().accented, kTaxNumber);
    addSupplier(db, 2, c().accented, kTaxNumber);
    addBill(db, 1, 2, c().accented);
    addStock(db, 1, c().accented);

    Attachment att = db.attach();
    const MergeReport report = MergeRun(att).run({});
    att.detach();
    ASSERT_TRUE(report.committed);
    EXPECT_EQ(report.list, (std::vector<std::string>{entry(1, c().accented, kTaxNumber), entry(2, c().accented, kTaxNumber)}));
    for (const TableCount& t : report.repointed)
        EXPECT_EQ(t.rows, t.table == "PAGAR" ? 1u : 0u) << t.table;
    EXPECT_EQ(db.rows("select COD_FORNECEDOR, NOM_FORNECEDOR from PAGAR"),
              (std::vector<std::vector<std::string>>{{"1", stockName(c().accented)}}));
}

} // namespace
