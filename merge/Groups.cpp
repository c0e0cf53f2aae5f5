#include "Groups.h"

#include "platform/Platform.h"

namespace rfd {

namespace {

// Groups of records that agree on the three columns as the server compares them (trailing
// spaces do not count, case does); NULL groups with NULL. The survivor is the lowest CODIGO.
constexpr const char* kGroups =
    "select count(*) as N, CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as SOBREVIVENTE"
    " from FORNECEDOR group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1";

// The records of every group with their group's size and survivor. One grouped scan finds the
// groups and a hash join of FORNECEDOR against them their records, at half the cost of a window
// over the whole register. The keys are compared as expressions, so that no index leads the
// join to FORNECEDOR record by record; IS NOT DISTINCT FROM keeps NULL with NULL, as the
// grouping does.
std::string groupRecords(const std::string& groups, const std::string& columns, const std::string& rest)
{
    return "select " + columns + " from (" + groups +
           ") g join FORNECEDOR f on f.CNPJ_CNPF || '' is not distinct from g.CNPJ_CNPF"
           " and f.NOME || '' is not distinct from g.NOME and f.IE_RG || '' is not distinct from g.IE_RG" + rest;
}

// Every record of every group, with its survivor, in the run's order.
std::string recordsQuery()
{
    // ORDEM_NOME is 1 for the group whose survivor's name stock takes where several groups share
    // a name: the last of them in the run's order.
    return groupRecords("select g.*, row_number() over (partition by NOME order by N, SOBREVIVENTE desc) as ORDEM_NOME"
                        " from (" + std::string(kGroups) + ") g",
                        "f.CODIGO, f.NOME, f.CNPJ_CNPF, g.SOBREVIVENTE, g.ORDEM_NOME",
                        " order by g.N desc, g.SOBREVIVENTE, f.CODIGO");
}

// Every record that goes, with the record it goes into. Its code is an expression: joined to a
// table being repointed, the optimizer would otherwise reach FORNECEDOR by its primary key once
// per row of that table.
std::string mapping()
{
    return groupRecords(kGroups, "f.CODIGO + 0 as CODIGO, f.NOME, g.SOBREVIVENTE", " where f.CODIGO <> g.SOBREVIVENTE");
}

// Merging record by record rewrites every row that carries a group's name to its survivor's
// name, group after group, so where several groups share a name the last of them in the run's
// order (largest first, then by survivor) decides the final value.
std::string nameMapping()
{
    return std::string("select NOME_GRUPO, NOME_SOBREVIVENTE from (select g.NOME as NOME_GRUPO, s.NOME as"
                       " NOME_SOBREVIVENTE, row_number() over (partition by g.NOME order by g.N, g.SOBREVIVENTE desc)"
                       " as ORDEM from (") +
           kGroups + ") g join FORNECEDOR s on s.CODIGO = g.SOBREVIVENTE where g.NOME is not null) where ORDEM = 1";
}

} // namespace

Groups ExactGrouping::read(const Statements& db, Transaction& tra) const
{
    Groups groups;
    OwnCodes own;
    const std::unique_ptr<Statement> query = db.prepare(tra, recordsQuery());
    ResultSet records = query->open(tra);
    const std::size_t cCodigo = records.columnIndex("CODIGO"), cNome = records.columnIndex("NOME"),
                      cCnpj = records.columnIndex("CNPJ_CNPF"), cSobrevivente = records.columnIndex("SOBREVIVENTE");
    while (records.next()) {
        std::string codigo = records.bytes(cCodigo);
        own.check(records.isNull(cCodigo), codigo);
        std::string survivor = records.bytes(cSobrevivente);
        std::string nome = records.bytes(cNome);
        groups.list.push_back(listEntry(platform::ansiToUtf8(codigo), platform::ansiToUtf8(nome),
                                        platform::ansiToUtf8(records.bytes(cCnpj))));
        if (codigo == survivor) {
            ++groups.count; // the survivor comes first in its group
            // Its group's name is its own, as the server compares names; stock rows take it
            // once, from the last group of that name.
            if (!records.isNull(cNome) && records.integer("ORDEM_NOME") == 1)
                groups.renames.emplace_back(nome, nome);
        } else {
            groups.removed.push_back({codigo, std::move(survivor), std::move(nome)});
        }
        groups.codes.push_back(std::move(codigo));
    }
    return groups;
}

std::string exactTwinsQuery() { return groupRecords(kGroups, "f.CODIGO, g.SOBREVIVENTE", ""); }

std::optional<Source> ExactGrouping::onServer() const { return Source{mapping(), mapping(), nameMapping(), false}; }

Records removedRecords(const Groups& groups)
{
    return {groups.removed.size(),
            [&groups](std::size_t i) { return std::vector<std::string>{groups.removed[i].code, groups.removed[i].survivor}; }};
}

Records renamedNames(const Groups& groups)
{
    return {groups.renames.size(),
            [&groups](std::size_t i) { return std::vector<std::string>{groups.renames[i].first, groups.renames[i].second}; }};
}

Source writeSource(const Grouping& grouping, const Groups& groups)
{
    const Records removed = removedRecords(groups), renamed = renamedNames(groups);
    std::optional<Source> server = grouping.onServer();
    if (server && !(fitsOneTable(removed) && fitsOneTable(renamed)))
        return *server;
    // The name of each record that goes is read where a write needs it: one lookup per record.
    const std::string codes = tableRows("type of column FORNECEDOR.CODIGO");
    return {"select C as CODIGO, S as SOBREVIVENTE from (" + codes + ")",
            "select m.C as CODIGO, f.NOME, m.S as SOBREVIVENTE from (" + codes + ") m join FORNECEDOR f on f.CODIGO = m.C",
            "select C as NOME_GRUPO, S as NOME_SOBREVIVENTE from (" + tableRows("type of column FORNECEDOR.NOME") + ")",
            true};
}

std::string listEntry(const std::string& codigo, const std::string& nome, const std::string& cnpj)
{
    return codigo + " | " + nome + " | " + cnpj;
}

void OwnCodes::check(bool null, const std::string& codigo)
{
    if (null || !seen_.insert(codigo).second)
        refuse(codigo);
}

void OwnCodes::refuse(const std::string& codigo)
{
    throw DbError("FORNECEDOR tem CODIGO nulo ou repetido (" + platform::ansiToUtf8(codigo) + "); nada foi alterado.");
}

} // namespace rfd
