#include "Groups.h"

#include "catalog/FieldTypes.h"

#include "platform/Errors.h"
#include "platform/Platform.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace rfd {

const std::string kWholeNumberCode = "(rf.RDB$FIELD_NAME = 'CODIGO' and f.RDB$FIELD_TYPE in (" +
                                     typeCodes(kIntegerTypes) + ") and coalesce(f.RDB$FIELD_SCALE, 0) = 0)";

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

// Every record of every group, with its group's size and survivor; in the run's order where
// `ordered`.
std::string recordsQuery(bool ordered)
{
    // ORDEM_NOME is 1 for the group whose survivor's name stock takes where several groups share
    // a name: the last of them in the run's order.
    return groupRecords("select g.*, row_number() over (partition by NOME order by N, SOBREVIVENTE desc) as ORDEM_NOME"
                        " from (" + std::string(kGroups) + ") g",
                        "f.CODIGO, f.NOME, f.CNPJ_CNPF, g.N, g.SOBREVIVENTE, g.ORDEM_NOME",
                        ordered ? " order by g.N desc, g.SOBREVIVENTE, f.CODIGO" : "");
}

// A record of a group as the records query gives it.
struct GroupRecord {
    std::string codigo, nome, cnpj, survivor;
    std::string entry; // as the list shows it, each column read in its own set
    std::int64_t size = 0;
    bool noName = false;     // NOME is NULL
    bool namesStock = false; // ORDEM_NOME is 1
};

std::int64_t wholeNumber(const std::string& code)
{
    std::int64_t v = 0;
    const char* const end = code.data() + code.size();
    const auto [ptr, ec] = std::from_chars(code.data(), end, v);
    if (ec != std::errc() || ptr != end)
        throw RunRefused("FORNECEDOR tem um CODIGO que não se lê como número: " + platform::ansiToUtf8(code));
    return v;
}

// The run's order, where the codes are whole numbers: the largest groups first, then by
// survivor, each group's records by code (its survivor, the lowest, first).
void sortAsTheServer(std::vector<GroupRecord>& records)
{
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::size_t>> order; // -size, survivor, code
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        order.emplace_back(-records[i].size, wholeNumber(records[i].survivor), wholeNumber(records[i].codigo), i);
    std::sort(order.begin(), order.end());
    std::vector<GroupRecord> sorted;
    sorted.reserve(records.size());
    for (const auto& o : order)
        sorted.push_back(std::move(records[std::get<3>(o)]));
    records = std::move(sorted);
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

bool wholeNumberCodes(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> query = db.prepare(
        tra, "select count(*) as N from RDB$RELATION_FIELDS rf"
             " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
             " where rf.RDB$RELATION_NAME = 'FORNECEDOR' and " + kWholeNumberCode);
    ResultSet rs = query->open(tra);
    return rs.next() && rs.integer("N") == 1;
}

Groups ExactGrouping::read(const Statements& db, Transaction& tra) const
{
    // Whole-number codes are put in the run's order here, which spares the server sorting every
    // record of every group; other codes the server orders by its own rules.
    const bool sortHere = wholeNumberCodes(db, tra);
    std::vector<GroupRecord> read;
    {
        OwnCodes own;
        const std::unique_ptr<Statement> query = db.prepare(tra, recordsQuery(!sortHere));
        ResultSet rs = query->open(tra);
        const std::size_t cCodigo = rs.columnIndex("CODIGO"), cNome = rs.columnIndex("NOME"),
                          cCnpj = rs.columnIndex("CNPJ_CNPF"), cN = rs.columnIndex("N"),
                          cSobrevivente = rs.columnIndex("SOBREVIVENTE"), cOrdem = rs.columnIndex("ORDEM_NOME");
        while (rs.next()) {
            const bool noName = rs.isNull(cNome);
            GroupRecord r{rs.bytes(cCodigo), rs.bytes(cNome), rs.bytes(cCnpj), rs.bytes(cSobrevivente),
                          listEntry(rs.text(cCodigo), rs.text(cNome), rs.text(cCnpj)), wholeNumber(rs.bytes(cN)),
                          noName, !noName && wholeNumber(rs.bytes(cOrdem)) == 1};
            own.check(rs.isNull(cCodigo), r.codigo);
            read.push_back(std::move(r));
        }
    }
    if (sortHere)
        sortAsTheServer(read);

    Groups groups;
    groups.list.reserve(read.size());
    groups.codes.reserve(read.size());
    for (GroupRecord& r : read) {
        groups.list.push_back(std::move(r.entry));
        if (r.codigo == r.survivor) {
            ++groups.count; // the survivor comes first in its group
            // Its group's name is its own, as the server compares names; stock rows take it
            // once, from the last group of that name.
            if (r.namesStock)
                groups.renames.emplace_back(r.nome, r.nome);
        } else {
            groups.removed.push_back({r.codigo, std::move(r.survivor), std::move(r.nome), r.noName});
        }
        groups.codes.push_back(std::move(r.codigo));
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

Records removedWithNames(const Groups& groups)
{
    return {groups.removed.size(), [&groups](std::size_t i) {
                const Removal& r = groups.removed[i];
                return std::vector<std::string>{r.code, r.survivor, namedPiece(r.noName ? nullptr : &r.name)};
            }};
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
    const std::string code = "type of column FORNECEDOR.CODIGO", name = "type of column FORNECEDOR.NOME";
    const std::string codes = tableRows(code);
    // The name of each record that goes travels with it where the records with their names fit
    // one table too; else it is read where a write needs it, one lookup per record.
    const bool namesInTable = fitsOneTable(removedWithNames(groups));
    return {"select C as CODIGO, S as SOBREVIVENTE from (" + codes + ")",
            namesInTable ? "select C as CODIGO, N as NOME, S as SOBREVIVENTE from (" + namedTableRows(code, name) + ")"
                         : "select m.C as CODIGO, f.NOME, m.S as SOBREVIVENTE from (" + codes +
                               ") m join FORNECEDOR f on f.CODIGO = m.C",
            "select C as NOME_GRUPO, S as NOME_SOBREVIVENTE from (" + tableRows(name) + ")", true, namesInTable};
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
    throw RunRefused("FORNECEDOR tem CODIGO nulo ou repetido (" + platform::ansiToUtf8(codigo) + "); nada foi alterado.");
}

} // namespace rfd
