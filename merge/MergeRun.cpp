#include "MergeRun.h"

#include "db/FbApi.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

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

// Locks the records by code through the primary key, a thousand at a time: well inside the
// server's limit on an IN list, and one prepared statement for all but the last batch.
void lockRecords(Attachment& att, Transaction& tra, const std::vector<std::string>& codes)
{
    constexpr std::size_t kBatch = 1000;
    auto lockSql = [](std::size_t n) {
        std::string sql = "select CODIGO from FORNECEDOR where CODIGO in (?";
        for (std::size_t i = 1; i < n; ++i)
            sql += ", ?";
        return sql + ") with lock";
    };
    std::unique_ptr<Statement> full;
    for (std::size_t first = 0; first < codes.size(); first += kBatch) {
        const std::size_t n = std::min(kBatch, codes.size() - first);
        Params params;
        for (std::size_t i = first; i < first + n; ++i)
            params.push_back(Param::bytes(codes[i]));
        std::unique_ptr<Statement> last;
        if (n == kBatch && !full)
            full = std::make_unique<Statement>(att, tra, lockSql(n));
        if (n < kBatch)
            last = std::make_unique<Statement>(att, tra, lockSql(n));
        ResultSet rows = (n == kBatch ? *full : *last).open(tra, params);
        while (rows.next()) { // a record is locked as its row is fetched
        }
    }
}

// The supplier column of each table the run repoints by code.
const char* codeColumn(const std::string& table) { return table == "PAGAR" ? "COD_FORNECEDOR" : "FORNECEDOR"; }

// Tables whose supplier column leads an active index: only there can a look at the rows that
// point at the records that go reach just those rows.
std::set<std::string> tablesIndexedBySupplier(Attachment& att, Transaction& tra)
{
    Statement q(att, tra,
                "select trim(i.RDB$RELATION_NAME) as TABELA, trim(s.RDB$FIELD_NAME) as COLUNA"
                " from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
                " where s.RDB$FIELD_POSITION = 0 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0");
    std::set<std::string> tables;
    ResultSet rs = q.open(tra);
    while (rs.next())
        if (rs.bytes("COLUNA") == codeColumn(rs.bytes("TABELA")))
            tables.insert(rs.bytes("TABELA"));
    return tables;
}

// Codes travel to the server as one text of pieces, each its length in four digits and then its
// bytes, so that any code survives; a thousand make at most some 24 kB.
std::string packCodes(const std::vector<std::string>& codes, std::size_t& first)
{
    std::string packed;
    for (std::size_t n = 0; first < codes.size() && n < 1000 && (n == 0 || packed.size() + 4 + codes[first].size() <= 32000);
         ++first, ++n) {
        char len[8];
        std::snprintf(len, sizeof len, "%04zu", codes[first].size());
        packed += len + codes[first];
    }
    return packed;
}

// One block that walks the packed codes and, for each table, adds up the rows holding each code:
// an index lookup per code and table. Column Ni is the count of the i-th table.
std::string countPointingBlock(const std::vector<const TableCount*>& tables, std::size_t packedLength)
{
    std::string outputs, zero, sums;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string n = "N" + std::to_string(i);
        const std::string& table = tables[i]->table;
        outputs += (i ? ", " : "") + n + " bigint";
        zero += " " + n + " = 0;";
        sums += " " + n + " = " + n + " + (select count(*) from " + table + " where " + codeColumn(table) + " = :c);";
    }
    return "execute block (CODIGOS varchar(" + std::to_string(std::max<std::size_t>(packedLength, 1)) +
           ") character set none = ?) returns (" + outputs +
           ") as declare p integer = 1; declare k integer; declare c type of column FORNECEDOR.CODIGO; begin" + zero +
           " while (p < char_length(:CODIGOS)) do begin k = cast(substring(:CODIGOS from p for 4) as integer);"
           " c = substring(:CODIGOS from p + 4 for k);" + sums + " p = p + 4 + k; end suspend; end";
}

bool isConflict(const DbError& e)
{
    return e.hasCode(isc_update_conflict) || e.hasCode(isc_deadlock) || e.hasCode(isc_lock_conflict) ||
           e.hasCode(isc_concurrent_transaction);
}

} // namespace

std::string listEntry(const std::string& codigo, const std::string& nome, const std::string& cnpj)
{
    return codigo + " | " + nome + " | " + cnpj;
}

ConcurrentChange::ConcurrentChange(const std::string& what, std::vector<std::intptr_t> codes)
    : DbError(what, std::move(codes))
{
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
        // One snapshot: every statement sees FORNECEDOR as it was when the run began, and a row
        // someone else changed since then fails with a conflict instead of being overwritten.
        TransactionOptions snapshot;
        snapshot.readCommitted = false;
        Transaction tra(conexao_, snapshot);

        std::vector<std::string> codes;
        {
            std::set<std::string> seen, survivors;
            removed_.clear();
            Statement qrForn(conexao_, tra, recordsQuery());
            ResultSet records = qrForn.open(tra);
            while (records.next()) {
                // Merging by code is only sound when each record has a code of its own.
                if (records.isNull("CODIGO") || !seen.insert(records.bytes("CODIGO")).second)
                    throw DbError("FORNECEDOR tem CODIGO nulo ou repetido (" + records.text("CODIGO") +
                                  "); nada foi alterado.");
                codes.push_back(records.bytes("CODIGO"));
                if (records.bytes("CODIGO") != records.bytes("SOBREVIVENTE"))
                    removed_.push_back(records.bytes("CODIGO"));
                survivors.insert(records.bytes("SOBREVIVENTE"));
                report.list.push_back(
                    listEntry(records.text("CODIGO"), records.text("NOME"), records.text("CNPJ_CNPF")));
            }
            report.groups = survivors.size();
        }
        if (options.listed)
            options.listed(report.list);

        // The snapshot keeps the records the run only reads as they were, but not from others:
        // locked, a survivor cannot be deleted or moved out of its group under the run.
        step("Bloqueando os fornecedores dos grupos");
        lockRecords(conexao_, tra, codes);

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

        step("Conferindo o que outros usuários gravaram");
        checkNoNewReferences(report.repointed);

        if (options.dryRun) {
            step("Desfazendo (simulação)");
            tra.rollback();
        } else {
            step("Gravando");
            tra.commit();
            report.committed = true;
        }
    } catch (const ConcurrentChange&) {
        throw;
    } catch (const DbError& e) {
        if (cancelled_)
            throw RunCancelled();
        if (isConflict(e))
            throw ConcurrentChange(
                "Outro usuário alterou fornecedores ou registros que esta execução altera; nada foi gravado;"
                " execute novamente.\n" + std::string(e.what()),
                e.codes());
        throw;
    }
    return report;
}

// Rows that other users point at a record being removed while the run works are invisible to
// its snapshot. A read-committed look just before the commit sees what they have committed so
// far: a table then holds more rows pointing at the records that go than the run repointed.
// The look is made where an index leads to just those rows; elsewhere it would read the whole
// table again, as long as the repoint itself took.
void MergeRun::checkNoNewReferences(const std::vector<TableCount>& repointed)
{
    TransactionOptions latest;
    latest.write = false;
    Transaction tra(conexao_, latest);
    const std::set<std::string> indexed = tablesIndexedBySupplier(conexao_, tra);
    std::vector<const TableCount*> looked;
    for (const TableCount& t : repointed)
        if (t.table != "ESTOQUE" && indexed.count(t.table))
            looked.push_back(&t);
    if (looked.empty() || removed_.empty())
        return;

    std::vector<std::uint64_t> pointing(looked.size(), 0);
    for (std::size_t first = 0; first < removed_.size();) {
        const std::string codes = packCodes(removed_, first);
        Statement count(conexao_, tra, countPointingBlock(looked, codes.size()));
        ResultSet rs = count.open(tra, {Param::bytes(codes)});
        if (rs.next())
            for (std::size_t i = 0; i < looked.size(); ++i)
                pointing[i] += std::uint64_t(rs.integer("N" + std::to_string(i)));
    }
    tra.rollback();

    std::string tables;
    for (std::size_t i = 0; i < looked.size(); ++i)
        if (pointing[i] != looked[i]->rows)
            tables += (tables.empty() ? "" : ", ") + looked[i]->table;
    if (!tables.empty())
        throw ConcurrentChange("Outro usuário gravou, durante a execução, registros que apontam para"
                               " fornecedores que seriam removidos (" + tables +
                               "); nada foi gravado; execute novamente.");
}

} // namespace rfd
