#include "Register.h"

#include "catalog/FieldTypes.h"
#include "db/SqlText.h"
#include "normalize/SupplierKey.h"
#include "platform/Platform.h"

#include <algorithm>
#include <unordered_map>

namespace rfd {

namespace {

using Text = std::optional<std::string>;

Text column(const ResultSet& rs, std::size_t i) { return rs.isNull(i) ? Text() : Text(rs.bytes(i)); }

// Whether the server compares FORNECEDOR's three key columns as the program can: text of no
// character set (its bytes, trailing spaces apart), and codes that are whole numbers. Another
// character set or a collation may fold case or accents, and only the server knows how.
bool comparedAsStored(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> query = db.prepare(
        tra, "select count(*) as N from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
             " where rf.RDB$RELATION_NAME = 'FORNECEDOR' and ((rf.RDB$FIELD_NAME in ('NOME', 'CNPJ_CNPF', 'IE_RG')"
             " and f.RDB$FIELD_TYPE in (" + typeCodes(kTextTypes) + ") and f.RDB$CHARACTER_SET_ID = 0"
             " and coalesce(rf.RDB$COLLATION_ID, f.RDB$COLLATION_ID, 0) = 0 and f.RDB$COMPUTED_BLR is null)"
             " or " + kWholeNumberCode + ")");
    ResultSet rs = query->open(tra);
    return rs.next() && rs.integer("N") == 4;
}

std::size_t mixedHash(std::size_t h, const Text& t)
{
    const std::size_t v = t ? std::hash<std::string_view>()(withoutTrailingBlanks(*t)) : 0x5bd1e995;
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// For each of `order`'s records, the code of the first record in CODIGO order among those that
// `equal` finds equal to it, given to `set`. The records are in CODIGO order; sorted by the hash
// of their key and then by place, the first of each key met in a run of one hash holds its
// lowest code. Sorting pairs of numbers spares walking the records at every comparison.
template <typename Hash, typename Equal, typename Set>
void lowestOfEqual(std::vector<RegisterRecord>& records, const std::vector<std::size_t>& order, Hash hashOf,
                   Equal equal, Set set)
{
    std::vector<std::pair<std::size_t, std::size_t>> keyed;
    keyed.reserve(order.size());
    for (std::size_t i : order)
        keyed.emplace_back(hashOf(records[i]), i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> firsts; // of each key within one hash: nearly always one
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        if (k == 0 || keyed[k].first != keyed[k - 1].first)
            firsts.clear();
        const std::size_t i = keyed[k].second;
        auto f = std::find_if(firsts.begin(), firsts.end(), [&](std::size_t j) { return equal(records[j], records[i]); });
        if (f == firsts.end())
            f = firsts.insert(firsts.end(), i);
        set(records[i], records[*f].codigo);
    }
}

// Each record's lowest code among the records that agree with it on the three columns, and among
// those with its NOME, as the server compares them: NULL only with NULL, trailing spaces apart.
void lowestInProgram(std::vector<RegisterRecord>& records)
{
    std::vector<std::size_t> all(records.size()), named;
    for (std::size_t i = 0; i < records.size(); ++i) {
        all[i] = i;
        if (records[i].nome)
            named.push_back(i);
        else
            records[i].sameName = records[i].codigo;
    }
    lowestOfEqual(
        records, all, [](const RegisterRecord& r) { return mixedHash(mixedHash(mixedHash(0, r.cnpj), r.nome), r.ie); },
        [](const RegisterRecord& a, const RegisterRecord& b) {
            return sameText(a.cnpj, b.cnpj) && sameText(a.nome, b.nome) && sameText(a.ie, b.ie);
        },
        [](RegisterRecord& r, const std::string& lowest) { r.exact = lowest; });
    lowestOfEqual(
        records, named, [](const RegisterRecord& r) { return mixedHash(0, r.nome); },
        [](const RegisterRecord& a, const RegisterRecord& b) { return sameText(a.nome, b.nome); },
        [](RegisterRecord& r, const std::string& lowest) { r.sameName = lowest; });
}

// Text codes in the order the server gives CODIGO's type, its collation's where it has one,
// which the program cannot tell from the bytes. Two codes the server holds equal (trailing
// spaces apart, or case under a collation that ignores it) are one code to every statement by
// CODIGO, so they stop the run as a repeated code does.
void inServerOrder(const Statements& db, Transaction& tra, std::vector<RegisterRecord>& records)
{
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!at.emplace(records[i].codigo, i).second)
            OwnCodes::refuse(records[i].codigo);
    std::vector<RegisterRecord> ordered;
    ordered.reserve(records.size());
    const std::unique_ptr<Statement> query =
        db.prepare(tra, "select CODIGO, dense_rank() over (order by CODIGO) as ORDEM from FORNECEDOR order by 2");
    ResultSet rs = query->open(tra);
    const std::size_t cCodigo = rs.columnIndex("CODIGO");
    std::int64_t previous = 0;
    while (rs.next()) {
        const std::int64_t rank = rs.integer("ORDEM");
        const std::string code = rs.bytes(cCodigo);
        if (rank == previous)
            OwnCodes::refuse(code);
        previous = rank;
        // Both reads see the run's snapshot: every code is met once.
        ordered.push_back(std::move(records[at.at(code)]));
    }
    records = std::move(ordered);
}

} // namespace

// As the server compares text of no character set: trailing spaces do not count.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (!a || !b)
        return !a && !b;
    return withoutTrailingBlanks(*a) == withoutTrailingBlanks(*b);
}

bool codeLess(const std::string& a, const std::string& b)
{
    const bool negativeA = !a.empty() && a[0] == '-', negativeB = !b.empty() && b[0] == '-';
    if (negativeA != negativeB)
        return negativeA;
    if (a.size() != b.size())
        return negativeA ? a.size() > b.size() : a.size() < b.size();
    return negativeA ? b < a : a < b;
}

std::vector<std::vector<std::size_t>> groupsByKey(const std::vector<RegisterRecord>& records,
                                                  const std::function<std::string(std::size_t)>& keyOf)
{
    std::vector<std::vector<std::size_t>> byKey;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto [it, added] = index.try_emplace(keyOf(i), byKey.size());
        if (added)
            byKey.emplace_back();
        byKey[it->second].push_back(i);
    }
    std::erase_if(byKey, [](const std::vector<std::size_t>& g) { return g.size() < 2; });
    std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
    });
    return byKey;
}

std::string nameKeyOf(const RegisterRecord& r)
{
    const std::string nome = r.nome.value_or("");
    // Names of no set or of Windows-1252 are folded byte by byte, as they always were.
    if (r.sets.nome == platform::kAnsiCodePage)
        return normalize::nameKey(nome);
    return normalize::nameKeyOfText(platform::toUtf8(nome, r.sets.nome));
}

void addMember(Groups& groups, const RegisterRecord& r, const RegisterRecord& survivor)
{
    groups.list.push_back(listEntry(platform::toUtf8(r.codigo, r.sets.codigo),
                                    platform::toUtf8(r.nome.value_or(""), r.sets.nome),
                                    platform::toUtf8(r.cnpj.value_or(""), r.sets.cnpj)));
    groups.codes.push_back(r.codigo);
    if (&r != &survivor)
        groups.removed.push_back({r.codigo, survivor.codigo, r.nome.value_or(""), !r.nome});
}

std::vector<RegisterRecord> readRegister(const Statements& db, Transaction& tra)
{
    std::vector<RegisterRecord> records;
    {
        const std::unique_ptr<Statement> query = db.prepare(tra, "select CODIGO, NOME, CNPJ_CNPF, IE_RG from FORNECEDOR");
        ResultSet rs = query->open(tra);
        const std::size_t cCodigo = rs.columnIndex("CODIGO"), cNome = rs.columnIndex("NOME"),
                          cCnpj = rs.columnIndex("CNPJ_CNPF"), cIe = rs.columnIndex("IE_RG");
        while (rs.next()) {
            RegisterRecord r;
            if (rs.isNull(cCodigo))
                OwnCodes::refuse("");
            r.codigo = rs.bytes(cCodigo);
            r.nome = column(rs, cNome);
            r.cnpj = column(rs, cCnpj);
            r.ie = column(rs, cIe);
            r.sets = {rs.codePage(cCodigo), rs.codePage(cNome), rs.codePage(cCnpj), rs.codePage(cIe)};
            records.push_back(std::move(r));
        }
    }
    const bool asStored = comparedAsStored(db, tra);
    if (asStored || wholeNumberCodes(db, tra)) {
        std::sort(records.begin(), records.end(),
                  [](const RegisterRecord& a, const RegisterRecord& b) { return codeLess(a.codigo, b.codigo); });
        // In CODIGO order a repeated code lies beside its twin.
        for (std::size_t i = 1; i < records.size(); ++i)
            if (records[i].codigo == records[i - 1].codigo)
                OwnCodes::refuse(records[i].codigo);
    } else {
        inServerOrder(db, tra, records);
    }

    if (asStored) {
        lowestInProgram(records);
        return records;
    }

    // The lowest code of each record's exact group and of its name's records, where others share them.
    std::unordered_map<std::string, std::string> exact, sameName;
    auto lowest = [&](const std::string& sql, const char* of, std::unordered_map<std::string, std::string>& into) {
        const std::unique_ptr<Statement> query = db.prepare(tra, sql);
        ResultSet rs = query->open(tra);
        const std::size_t cCodigo = rs.columnIndex("CODIGO"), cLowest = rs.columnIndex(of);
        while (rs.next())
            into.emplace(rs.bytes(cCodigo), rs.bytes(cLowest));
    };
    lowest(exactTwinsQuery(), "SOBREVIVENTE", exact);
    lowest("select f.CODIGO, n.MESMO_NOME from (select NOME, min(CODIGO) as MESMO_NOME from FORNECEDOR where NOME is not"
           " null group by NOME having count(*) > 1) n join FORNECEDOR f on f.NOME || '' = n.NOME",
           "MESMO_NOME", sameName);
    for (RegisterRecord& r : records) {
        const auto e = exact.find(r.codigo), n = sameName.find(r.codigo);
        r.exact = e == exact.end() ? r.codigo : e->second;
        r.sameName = n == sameName.end() ? r.codigo : n->second;
    }
    return records;
}

CodeIndex::CodeIndex(const std::vector<RegisterRecord>& records) : records_(records)
{
    const bool programOrder = std::is_sorted(records.begin(), records.end(), [](const RegisterRecord& a, const RegisterRecord& b) {
        return codeLess(a.codigo, b.codigo);
    });
    if (programOrder)
        return;
    at_.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        at_.emplace(records[i].codigo, i);
}

std::size_t CodeIndex::find(const std::string& code) const
{
    if (!at_.empty()) {
        const auto it = at_.find(code);
        return it == at_.end() ? kNone : it->second;
    }
    const auto it = std::lower_bound(records_.begin(), records_.end(), code,
                                     [](const RegisterRecord& r, const std::string& c) { return codeLess(r.codigo, c); });
    return it != records_.end() && it->codigo == code ? std::size_t(it - records_.begin()) : kNone;
}

std::optional<Groups> ExactGrouping::ofRegister(const std::vector<RegisterRecord>& records) const
{
    // The register already carries each record's exact group, as the server found it: the
    // groups are the records that share their lowest code with another.
    const std::vector<std::vector<std::size_t>> members =
        groupsByKey(records, [&records](std::size_t i) { return records[i].exact; });

    // Where several groups share a name, stock takes it from the last of them in the run's order.
    std::unordered_map<std::string, std::size_t> lastOfName;
    for (std::size_t g = 0; g < members.size(); ++g)
        if (const RegisterRecord& survivor = records[members[g].front()]; survivor.nome)
            lastOfName[survivor.sameName] = g;

    Groups groups;
    groups.count = members.size();
    for (std::size_t g = 0; g < members.size(); ++g) {
        const RegisterRecord& survivor = records[members[g].front()];
        if (survivor.nome && lastOfName.at(survivor.sameName) == g)
            groups.renames.emplace_back(*survivor.nome, *survivor.nome);
        for (std::size_t i : members[g])
            addMember(groups, records[i], survivor);
    }
    return groups;
}

} // namespace rfd
