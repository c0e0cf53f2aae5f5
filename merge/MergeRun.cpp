#include "MergeRun.h"

#include "NearGroups.h"
#include "NearWrites.h"
#include "db/FbApi.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

namespace rfd {

namespace {

// Where the run's statements are prepared, so that each one's plan can be shown.
struct Session {
    Attachment& att;
    const MergeOptions& options;

    std::unique_ptr<Statement> prepare(Transaction& tra, const std::string& sql) const
    {
        auto stmt = std::make_unique<Statement>(att, tra, sql);
        if (options.planned)
            options.planned(sql, stmt->plan());
        return stmt;
    }
};

// Groups of records that agree on the three columns as the server compares them (trailing
// spaces do not count, case does); NULL groups with NULL. The survivor is the lowest CODIGO.
constexpr const char* kGroups =
    "select count(*) as N, CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as SOBREVIVENTE"
    " from FORNECEDOR group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1";

// Every record of every group, with its survivor, in the run's order: largest groups first,
// then by survivor, the survivor first in its group. One scan of FORNECEDOR.
std::string recordsQuery()
{
    return "select CODIGO, NOME, CNPJ_CNPF, SOBREVIVENTE from (select CODIGO, NOME, CNPJ_CNPF,"
           " min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE,"
           " count(*) over (partition by CNPJ_CNPF, NOME, IE_RG) as N"
           " from FORNECEDOR) where N > 1 order by N desc, SOBREVIVENTE, CODIGO";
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

// Two texts differ in their bytes: case, trailing spaces and accents count, whatever the
// columns' collation. A row that already holds the new bytes is not written: the write would
// change nothing and cost a lock.
std::string differentBytes(const std::string& a, const std::string& b)
{
    return "cast(" + a + " as varchar(32765) character set octets) is distinct from cast(" + b +
           " as varchar(32765) character set octets)";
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
           " when matched and " + differentBytes("t.FORNECEDOR", "m.NOME_SOBREVIVENTE") +
           " then update set t.FORNECEDOR = m.NOME_SOBREVIVENTE";
}

// Payables keep the name of the record they were written against, with the survivor's code.
std::string repointPayables()
{
    return "merge into PAGAR t using (" + mapping() +
           ") m on t.COD_FORNECEDOR = m.CODIGO when matched then update set"
           " t.COD_FORNECEDOR = m.SOBREVIVENTE, t.NOM_FORNECEDOR = m.NOME";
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

// Values travel to the server as one text parameter of pieces, each its length in four digits
// and then its bytes, so that any value survives. A batch takes at most a thousand records and
// fits the parameter's 32,000 bytes.
constexpr std::size_t kPackedBytes = 32000;

template <typename Pieces>
std::string packBatch(std::size_t count, std::size_t& first, Pieces piecesOf)
{
    std::string packed;
    for (std::size_t n = 0; first < count && n < 1000; ++first, ++n) {
        std::string record;
        for (const std::string& piece : piecesOf(first)) {
            char len[8];
            std::snprintf(len, sizeof len, "%04zu", piece.size());
            record += len + piece;
        }
        if (n > 0 && packed.size() + record.size() > kPackedBytes)
            break;
        packed += record;
    }
    return packed;
}

// PSQL that takes the next piece of the packed text into `variable`.
std::string nextPiece(const std::string& variable)
{
    return " k = cast(substring(:PACOTE from p for 4) as integer); " + variable +
           " = substring(:PACOTE from p + 4 for k); p = p + 4 + k;";
}

// A block that walks the packed records of one batch and runs `perRecord` for each; it returns
// one row with the `outputs`, which `start` sets before the walk.
std::string walkingBlock(const std::string& outputs, const std::string& declarations, const std::string& start,
                         const std::string& perRecord)
{
    return "execute block (PACOTE varchar(" + std::to_string(kPackedBytes) + ") character set none = ?) returns (" +
           outputs + ") as declare p integer = 1; declare k integer;" + declarations + " begin" + start +
           " while (p < char_length(:PACOTE)) do begin" + perRecord + " end suspend; end";
}

constexpr const char* kCodeVariables =
    " declare c type of column FORNECEDOR.CODIGO; declare s type of column FORNECEDOR.CODIGO;"
    " declare nm type of column FORNECEDOR.NOME;";

// Records (code, survivor): the rows of `table` that hold the code take the survivor's; payables
// also take the name of the record they pointed at. One index lookup per record.
std::string repointByLookup(const std::string& table)
{
    std::string update = " update " + table + " set " + codeColumn(table) + " = :s";
    if (table == "PAGAR")
        update = " select NOME from FORNECEDOR where CODIGO = :c into :nm;" + update + ", NOM_FORNECEDOR = :nm";
    return walkingBlock("N0 bigint", kCodeVariables, " N0 = 0;",
                        nextPiece("c") + nextPiece("s") + update + " where " + codeColumn(table) +
                            " = :c; N0 = N0 + row_count;");
}

// Survivors, group by group in the run's order: stock rows that hold the group's name (as the
// server compares it) take the survivor's, so where groups share a name the last one decides.
// A row that holds those very bytes already is left unwritten.
std::string repointStockByLookup()
{
    return walkingBlock(
        "N0 bigint", kCodeVariables, " N0 = 0;",
        nextPiece("s") +
            " select NOME from FORNECEDOR where CODIGO = :s into :nm; if (nm is not null) then begin"
            " update ESTOQUE set FORNECEDOR = :nm where FORNECEDOR = :nm and " +
            differentBytes("FORNECEDOR", ":nm") + "; N0 = N0 + row_count; end");
}

// The snapshot keeps the records the run only reads as they were, but not from others: locked,
// a survivor cannot be deleted or moved out of its group under the run.
std::string lockByLookup()
{
    return walkingBlock("N0 bigint", kCodeVariables, " N0 = 0;",
                        nextPiece("c") + " for select CODIGO from FORNECEDOR where CODIGO = :c with lock into :s do"
                                         " N0 = N0 + 1;");
}

std::string deleteByLookup()
{
    return walkingBlock("N0 bigint", kCodeVariables, " N0 = 0;",
                        nextPiece("c") + " delete from FORNECEDOR where CODIGO = :c; N0 = N0 + row_count;");
}

// For each table, adds up the rows that hold each record's code. Column Ni counts the i-th table.
std::string countPointingBlock(const std::vector<const TableCount*>& tables)
{
    std::string outputs, zero, sums;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string n = "N" + std::to_string(i);
        const std::string& table = tables[i]->table;
        outputs += (i ? ", " : "") + n + " bigint";
        zero += " " + n + " = 0;";
        sums += " " + n + " = " + n + " + (select count(*) from " + table + " where " + codeColumn(table) + " = :c);";
    }
    return walkingBlock(outputs, kCodeVariables, zero, nextPiece("c") + sums);
}

// Runs a walking block over every batch of `count` records; gives the sum of each output column.
template <typename Pieces>
std::vector<std::uint64_t> walk(const Session& db, Transaction& tra, const std::string& block, std::size_t columns,
                                std::size_t count, Pieces piecesOf)
{
    std::vector<std::uint64_t> sums(columns, 0);
    if (count == 0)
        return sums;
    const std::unique_ptr<Statement> stmt = db.prepare(tra, block);
    for (std::size_t first = 0; first < count;) {
        ResultSet rs = stmt->open(tra, {Param::bytes(packBatch(count, first, piecesOf))});
        if (rs.next())
            for (std::size_t i = 0; i < columns; ++i)
                sums[i] += std::uint64_t(rs.integer("N" + std::to_string(i)));
    }
    return sums;
}

// The records of a walk that takes one value each: those of `values`.
auto eachOf(const std::vector<std::string>& values)
{
    return [&values](std::size_t i) { return std::vector<std::string>{values[i]}; };
}

// The one count of a block with a single output.
template <typename Pieces>
std::uint64_t walkCount(const Session& db, Transaction& tra, const std::string& block, std::size_t count,
                        Pieces piecesOf)
{
    return walk(db, tra, block, 1, count, piecesOf)[0];
}

// Rows that other users point at a record being removed while the run works are invisible to
// its snapshot. A read-committed look just before the commit sees what they have committed so
// far: a table then holds more rows pointing at the records that go than the run repointed.
// The look is made where an index leads to just those rows; elsewhere it would read the whole
// table again, as long as the repoint itself took.
void checkNoNewReferences(const Session& db, const std::vector<TableCount>& repointed,
                           const std::vector<std::string>& removed, const std::set<std::string>& indexed)
{
    TransactionOptions latest;
    latest.write = false;
    Transaction tra(db.att, latest);
    std::vector<const TableCount*> looked;
    for (const TableCount& t : repointed)
        if (t.table != "ESTOQUE" && indexed.count(t.table))
            looked.push_back(&t);
    if (looked.empty())
        return;

    const std::vector<std::uint64_t> pointing =
        walk(db, tra, countPointingBlock(looked), looked.size(), removed.size(), eachOf(removed));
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
    const Session db{conexao_, options};
    MergeReport report;
    try {
        step("Procurando fornecedores duplicados");
        // One snapshot: every statement sees FORNECEDOR as it was when the run began, and a row
        // someone else changed since then fails with a conflict instead of being overwritten.
        TransactionOptions snapshot;
        snapshot.readCommitted = false;
        Transaction tra(conexao_, snapshot);

        std::vector<std::string> codes;            // every record of every group
        std::vector<std::string> survivors;        // one per group, in the list's order
        std::vector<std::string> removed;          // the records that go, in the list's order
        std::vector<std::string> removedSurvivor;  // the record each of them goes into
        NearGroups near;                           // a run by normalised keys: the program's groups
        if (options.normalize) {
            near = readNearGroups(*db.prepare(tra, nearRecordsQuery()), tra);
            report.list = std::move(near.list);
            report.groups = near.groups;
            codes = std::move(near.codes);
            removed = std::move(near.removed);
            removedSurvivor = std::move(near.removedSurvivor);
            report.stockLeft = std::move(near.stockLeft);
            report.near = std::move(near.report);
        } else {
            std::set<std::string> seen;
            const std::unique_ptr<Statement> qrForn = db.prepare(tra, recordsQuery());
            ResultSet records = qrForn->open(tra);
            const std::size_t cCodigo = records.columnIndex("CODIGO"), cNome = records.columnIndex("NOME"),
                              cCnpj = records.columnIndex("CNPJ_CNPF"),
                              cSobrevivente = records.columnIndex("SOBREVIVENTE");
            while (records.next()) {
                // Merging by code is only sound when each record has a code of its own.
                std::string codigo = records.bytes(cCodigo);
                if (records.isNull(cCodigo) || !seen.insert(codigo).second)
                    throw DbError("FORNECEDOR tem CODIGO nulo ou repetido (" + platform::ansiToUtf8(codigo) +
                                  "); nada foi alterado.");
                std::string survivor = records.bytes(cSobrevivente);
                report.list.push_back(listEntry(platform::ansiToUtf8(codigo), platform::ansiToUtf8(records.bytes(cNome)),
                                                platform::ansiToUtf8(records.bytes(cCnpj))));
                if (codigo == survivor) {
                    survivors.push_back(survivor); // the survivor comes first in its group
                } else {
                    removed.push_back(codigo);
                    removedSurvivor.push_back(std::move(survivor));
                }
                codes.push_back(std::move(codigo));
            }
            report.groups = survivors.size();
        }
        if (options.listed)
            options.listed(report.list);

        step("Bloqueando os fornecedores dos grupos");
        walkCount(db, tra, lockByLookup(), codes.size(), eachOf(codes));

        // Where an index leads to the rows that point at a record, the run goes there record by
        // record; elsewhere one statement reads the table once. Even where half the register goes
        // the lookups cost less than the optimizer's join, which probes the index for every
        // supplier, changed or not.
        const std::set<std::string> indexed = tablesIndexedBySupplier(conexao_, tra);
        auto removedPair = [&](std::size_t i) { return std::vector<std::string>{removed[i], removedSurvivor[i]}; };
        for (const Write& w : writes()) {
            step(std::string("Atualizando ") + w.table);
            std::uint64_t rows = 0;
            if (options.normalize && std::string(w.table) == "ESTOQUE") {
                auto rename = [&](std::size_t i) {
                    return std::vector<std::string>{near.stockRenames[i].first, near.stockRenames[i].second};
                };
                rows = walkCount(db, tra, renameStockFromBatch(indexed.count(w.table), kPackedBytes),
                                 near.stockRenames.size(), rename);
            } else if (options.normalize && !indexed.count(w.table)) {
                rows = walkCount(db, tra, repointFromBatch(w.table, kPackedBytes), removed.size(), removedPair);
            } else if (!indexed.count(w.table)) {
                rows = db.prepare(tra, w.sql)->execute(tra);
            } else if (std::string(w.table) == "ESTOQUE") {
                rows = walkCount(db, tra, repointStockByLookup(), survivors.size(), eachOf(survivors));
            } else {
                rows = walkCount(db, tra, repointByLookup(w.table), removed.size(), removedPair);
            }
            report.repointed.push_back({w.table, rows});
        }

        step("Excluindo fornecedores duplicados");
        report.removed = walkCount(db, tra, deleteByLookup(), removed.size(), eachOf(removed));

        step("Conferindo o que outros usuários gravaram");
        checkNoNewReferences(db, report.repointed, removed, indexed);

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

} // namespace rfd
