#include "MergeRun.h"

#include "db/FbApi.h"

#include <set>

namespace rfd {

namespace {

// Groups of records that agree on the three columns as the server compares them (trailing
// spaces do not count, case does); NULL groups with NULL. The survivor is the lowest CODIGO.
constexpr const char* kGroups =
    "select count(*) as N, CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as SOBREVIVENTE"
    " from FORNECEDOR group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1";

constexpr const char* kSameGroup =
    "f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME"
    " and f.IE_RG is not distinct from g.IE_RG";

std::string groupsQuery() { return std::string(kGroups) + " order by N desc, SOBREVIVENTE"; }

std::string recordsQuery()
{
    return std::string("select f.CODIGO, f.NOME, f.CNPJ_CNPF, g.SOBREVIVENTE from FORNECEDOR f join (") +
           kGroups + ") g on " + kSameGroup + " order by g.N desc, g.SOBREVIVENTE, f.CODIGO";
}

// Every record that goes, with the record it goes into. A window over one scan rather than a
// join back to FORNECEDOR: joined, the optimizer reaches FORNECEDOR by its primary key once per
// row of the table being repointed.
std::string mapping()
{
    return "select CODIGO, NOME, SOBREVIVENTE from (select CODIGO, NOME, min(CODIGO) over ("
           "partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE from FORNECEDOR)"
           " where CODIGO <> SOBREVIVENTE";
}

std::string repointByCode(const std::string& table)
{
    return "merge into " + table + " t using (" + mapping() +
           ") m on t.FORNECEDOR = m.CODIGO when matched then update set t.FORNECEDOR = m.SOBREVIVENTE";
}

// Stock holds the supplier's name. Merging record by record rewrites every row that carries a
// group's name to its survivor's name, group after group, so where several groups share a name
// the last of them in the run's order (largest first, then by survivor) decides the final value.
std::string repointStock()
{
    return std::string("merge into ESTOQUE t using (select NOME_GRUPO, NOME_SOBREVIVENTE from ("
                       "select g.NOME as NOME_GRUPO, s.NOME as NOME_SOBREVIVENTE, row_number() over ("
                       "partition by g.NOME order by g.N, g.SOBREVIVENTE desc) as ORDEM from (") +
           kGroups +
           ") g join FORNECEDOR s on s.CODIGO = g.SOBREVIVENTE where g.NOME is not null)"
           " where ORDEM = 1) m on t.FORNECEDOR = m.NOME_GRUPO"
           " when matched then update set t.FORNECEDOR = m.NOME_SOBREVIVENTE";
}

// Payables keep the name of the record they were written against, with the survivor's code.
std::string repointPayables()
{
    return "merge into PAGAR t using (" + mapping() +
           ") m on t.COD_FORNECEDOR = m.CODIGO when matched then update set"
           " t.COD_FORNECEDOR = m.SOBREVIVENTE, t.NOM_FORNECEDOR = m.NOME";
}

std::string deleteMerged()
{
    return "merge into FORNECEDOR t using (" + mapping() +
           ") m on t.CODIGO = m.CODIGO when matched then delete";
}

struct Write {
    const char* table;
    std::string sql;
};

std::vector<Write> writes()
{
    std::vector<Write> w;
    for (const char* t : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"})
        w.push_back({t, repointByCode(t)});
    w.push_back({"ESTOQUE", repointStock()});
    w.push_back({"PAGAR", repointPayables()});
    return w;
}

} // namespace

std::string listEntry(const std::string& codigo, const std::string& nome, const std::string& cnpj)
{
    return codigo + " | " + nome + " | " + cnpj;
}

void MergeRun::cancel() noexcept
{
    cancelled_ = true;
    conexao_.cancelOperation();
}

void MergeRun::checkCancelled() const
{
    if (cancelled_)
        throw RunCancelled();
}

MergeReport MergeRun::run(const MergeOptions& options)
{
    auto step = [&](const std::string& what) {
        if (options.progress)
            options.progress(what);
        checkCancelled();
    };
    MergeReport report;
    try {
        step("Procurando fornecedores duplicados");
        Transaction tra(conexao_);

        std::uint64_t expectedRecords = 0;
        {
            Statement QR(conexao_, tra, groupsQuery());
            ResultSet groups = QR.open(tra);
            while (groups.next()) {
                ++report.groups;
                expectedRecords += std::uint64_t(groups.integer("N"));
            }
        }

        std::set<std::string> codes;
        {
            Statement qrForn(conexao_, tra, recordsQuery());
            ResultSet records = qrForn.open(tra);
            while (records.next()) {
                // Merging by code is only sound when each record has a code of its own.
                if (records.isNull("CODIGO") || !codes.insert(records.bytes("CODIGO")).second)
                    throw DbError("FORNECEDOR tem CODIGO nulo ou repetido (" + records.text("CODIGO") +
                                  "); nada foi alterado.");
                report.list.push_back(
                    listEntry(records.text("CODIGO"), records.text("NOME"), records.text("CNPJ_CNPF")));
            }
        }
        if (report.list.size() != expectedRecords)
            throw DbError("FORNECEDOR foi alterado durante a leitura; execute novamente.");
        if (options.listed)
            options.listed(report.list);

        for (const Write& w : writes()) {
            step(std::string("Atualizando ") + w.table);
            Statement qrUpdate(conexao_, tra, w.sql);
            report.repointed.push_back({w.table, qrUpdate.execute(tra)});
        }

        step("Excluindo fornecedores duplicados");
        {
            Statement qrUpdate(conexao_, tra, deleteMerged());
            report.removed = qrUpdate.execute(tra);
        }
        // Records added or changed by someone else since the list was read would make the
        // writes disagree with it: better to write nothing.
        if (report.removed != report.list.size() - report.groups)
            throw DbError("FORNECEDOR foi alterado durante a execução; execute novamente.");

        if (options.dryRun) {
            step("Desfazendo (simulação)");
            tra.rollback();
        } else {
            step("Gravando");
            tra.commit();
            report.committed = true;
        }
    } catch (const DbError&) {
        if (cancelled_)
            throw RunCancelled();
        throw;
    }
    return report;
}

} // namespace rfd
