#include "MergeTestSupport.h"

#include <cstdlib>

namespace rfd::test {

bool skipWithoutServer(Access access)
{
    if (access != Access::Server || serverAvailable())
        return false;
    if (std::getenv("RFD_REQUIRE_SERVER"))
        ADD_FAILURE() << "no Firebird server on 127.0.0.1:3050";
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
    for (const char* t : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA", "ESTOQUE"})
        db.exec(std::string("create index IX_") + t + " on " + t + " (FORNECEDOR)");
    db.exec("create index IX_PAGAR on PAGAR (COD_FORNECEDOR)");
}

} // namespace rfd::test
