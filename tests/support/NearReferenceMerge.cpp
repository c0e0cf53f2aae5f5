/*
 * Groups the suppliers in memory by a computed key and hands the groups, as lists of codes, to
 * chosenReferenceMerge, which does the writing. The order matters on both levels: the first code
 * of a group survives, and the groups are merged in the order given.
 */
#include "NearReferenceMerge.h"

#include "ReferenceMerge.h"
#include "normalize/SupplierKey.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace rfd::test {

namespace {

using Text = std::optional<std::string>;

struct Record {
    long long codigo;
    Text nome, cnpj, ie;
    std::string entry;
};

Text column(const ResultSet& rs, const char* name) { return rs.isNull(name) ? Text() : Text(rs.bytes(name)); }

Text withoutTrailingSpaces(const Text& t)
{
    if (!t)
        return t;
    // Text of spaces alone finds no position, and npos + 1 wraps to 0, so it becomes empty text
    // and not NULL.
    return t->substr(0, t->find_last_not_of(' ') + 1);
}

using Key = std::tuple<bool, Text, Text, Text>; // normalised?, then the three values

// The flag keeps a normalised key from ever equaling a key of exact values that happens to hold
// the same text.
Key keyOf(const Record& r)
{
    using namespace normalize;
    const std::string tax = taxNumberKey(r.cnpj.value_or(""));
    if (checkTaxNumber(tax) == TaxNumberCheck::Valid)
        return {true, tax, r.nome ? Text(nameKey(*r.nome)) : Text(), registrationKey(r.ie)};
    return {false, withoutTrailingSpaces(r.cnpj), withoutTrailingSpaces(r.nome), withoutTrailingSpaces(r.ie)};
}

} // namespace

std::vector<std::string> nearReferenceMerge(Attachment& att)
{
    Transaction tra(att);

    std::map<Key, std::vector<Record>> byKey;
    {
        Statement all(att, tra, "select CODIGO, NOME, CNPJ_CNPF, IE_RG from FORNECEDOR");
        ResultSet rs = all.open(tra);
        while (rs.next()) {
            Record r{std::stoll(rs.bytes("CODIGO")), column(rs, "NOME"), column(rs, "CNPJ_CNPF"), column(rs, "IE_RG"),
                     rs.text("CODIGO") + " | " + rs.text("NOME") + " | " + rs.text("CNPJ_CNPF")};
            byKey[keyOf(r)].push_back(std::move(r));
        }
    }
    std::vector<std::vector<Record>> groups;
    for (auto& [key, records] : byKey) {
        if (records.size() < 2)
            continue;
        std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.codigo < b.codigo; });
        groups.push_back(records);
    }
    // Groups of 2 from code 10, 3 from code 50 and 2 from code 4 come out as 50, 4, 10.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() > b.size() : a.front().codigo < b.front().codigo;
    });

    // Ends this reading before chosenReferenceMerge starts a transaction of its own on the same
    // attachment.
    tra.rollback();
    std::vector<std::vector<long long>> codes;
    for (const auto& g : groups) {
        std::vector<long long>& c = codes.emplace_back();
        for (const Record& r : g)
            c.push_back(r.codigo);
    }
    return chosenReferenceMerge(att, codes);
}

} // namespace rfd::test
