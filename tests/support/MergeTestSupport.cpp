/*
 * Fills test databases, starts merge runs on them and shows how a run reached its rows. The fill
 * functions send SQL blocks that loop on the server, and fillTwins puts them and the index
 * creation in the order each layout needs. A run feeds PlanLog and ChoiceLog through the callables
 * their recorders give, and the tests question the logs once it is over.
 */
#include "MergeTestSupport.h"

#include "NearSampleData.h"
#include "SampleData.h"

#include <cctype>
#include <cstdlib>
#include <regex>

namespace rfd::test {

bool skipWithoutServer(Access access)
{
    if (serverAvailable(access))
        return false;
    // Only the presence of the variable counts, not its value. ADD_FAILURE records the failure
    // without leaving the function, so the caller still gets true and skips.
    if (access == Access::Server4 ? std::getenv("RFD_REQUIRE_SERVER4") : std::getenv("RFD_REQUIRE_SERVER"))
        ADD_FAILURE() << "no Firebird server on 127.0.0.1:" << (access == Access::Server4 ? "3051" : "3050");
    return true;
}

MergeReport runOn(const TestDatabase& db, const MergeOptions& options)
{
    Attachment att = db.attach();
    MergeRun run(att);
    MergeReport report = run.run(options);
    att.detach();
    return report;
}

void fillPairs(const TestDatabase& db, int pairs)
{
    // For i = 3 this writes suppliers 7 and 8, both named F3, and purchase 3 pointing at 8. The
    // inserts name no columns, so they depend on the column order of both tables.
    db.exec("execute block (n integer = ?) as declare i integer = 0; begin"
            " while (i < n) do begin"
            "   insert into FORNECEDOR values (:i * 2 + 1, 'F' || :i, :i, 'X');"
            "   insert into FORNECEDOR values (:i * 2 + 2, 'F' || :i, :i, 'X');"
            "   insert into COMPRAS values (:i, :i * 2 + 2);"
            "   i = i + 1; end end",
            {std::to_string(pairs)});
}

void indexSupplierColumns(const TestDatabase& db)
{
    // Index names are unique in a Firebird database, so a second call on the same one fails.
    for (const char* t : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA", "ESTOQUE"})
        db.exec(std::string("create index IX_") + t + " on " + t + " (FORNECEDOR)");
    db.exec("create index IX_PAGAR on PAGAR (COD_FORNECEDOR)");
}

// The callable keeps the address of this log, so the log must outlive the run and must not be
// moved meanwhile.
std::function<void(const std::string&, const std::string&)> PlanLog::recorder()
{
    return [this](const std::string& sql, const std::string& plan) { planned_.emplace_back(sql, plan); };
}

std::vector<std::string> PlanLog::passesOver(const std::string& table) const
{
    // For update "COMPRAS" as c the captured word is c, and the names sought in the plan become
    // COMPRAS|C. The table name enters the pattern as it is, so it must be in upper case and free
    // of regex operators.
    const std::regex named("\"" + table + "\"\\s+(?:as\\s+)?(\\w+)", std::regex::icase);
    std::vector<std::string> plans;
    for (const auto& [sql, plan] : planned_) {
        // Plans give names in upper case; a word after the name that is no alias (set, where)
        // is never read NATURAL.
        std::string names = table;
        for (std::sregex_iterator m(sql.begin(), sql.end(), named), end; m != end; ++m) {
            std::string alias = (*m)[1].str();
            for (char& c : alias)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            names += "|" + alias;
        }
        if (std::regex_search(plan, std::regex("\\b(" + names + ") NATURAL\\b")))
            plans.push_back(plan);
    }
    return plans;
}

std::vector<std::string> PlanLog::through(const std::string& index) const
{
    // The word boundaries keep COMPRAS from matching inside IX_COMPRAS, as the underscore counts
    // as a letter here.
    const std::regex name("\\b" + index + "\\b");
    std::vector<std::string> plans;
    for (const auto& entry : planned_)
        if (std::regex_search(entry.second, name))
            plans.push_back(entry.second);
    return plans;
}

std::vector<std::string> PlanLog::naming(const std::string& name) const
{
    std::vector<std::string> statements;
    for (const auto& entry : planned_)
        if (entry.first.find(name) != std::string::npos)
            statements.push_back(entry.first);
    return statements;
}

ReachChoice ChoiceLog::of(const std::string& table) const
{
    for (const ReachChoice& c : chosen)
        if (c.table == table)
            return c;
    // The failure does not stop the test, which goes on with an empty choice.
    ADD_FAILURE() << "no way chosen for " << table;
    return {};
}

void fillUnrelatedRows(const TestDatabase& db, int rows)
{
    // IDs from 1000000 and codes from 5000000 stay clear of those the sample data uses.
    const std::string n = std::to_string(rows);
    for (const char* t : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"})
        db.exec(std::string("execute block as declare i integer = 0; begin while (i < ") + n +
                ") do begin insert into " + t + " (ID, FORNECEDOR) values (1000000 + :i, 5000000 + :i); i = i + 1; end end");
    db.exec("execute block as declare i integer = 0; begin while (i < " + n +
            ") do begin insert into ESTOQUE (ID, FORNECEDOR) values (1000000 + :i, 'Sem cadastro ' || :i); i = i + 1; end end");
    db.exec("execute block as declare i integer = 0; begin while (i < " + n +
            ") do begin insert into PAGAR (ID, COD_FORNECEDOR, NOM_FORNECEDOR) values (1000000 + :i, 5000000 + :i,"
            " 'Sem cadastro ' || :i); i = i + 1; end end");
}

void fillTwins(const TestDatabase& expected, const TestDatabase& actual, Layout layout, unsigned seed)
{
    // Firebird works out an index's selectivity when the index is created, not as rows arrive, so
    // these indexes must come before the data.
    if (layout == Layout::IndexedUncounted)
        indexSupplierColumns(actual);
    for (const TestDatabase* db : {&expected, &actual}) {
        fillSampleData(*db, seed);
        fillNearDuplicates(*db, seed);
        if (layout == Layout::Indexed)
            fillUnrelatedRows(*db);
    }
    // Created after the rows, the indexes get a selectivity that reflects them. Only the actual
    // database is indexed.
    if (layout == Layout::Indexed || layout == Layout::IndexedCounted)
        indexSupplierColumns(actual);
}

} // namespace rfd::test
