/*
 * Groups register records by a text key, so that records whose normalised tax number, registration
 * and name agree fall together, and derives the removals, stock renames and preview from those
 * groups. The records must come in CODIGO order, because the first index of a group is taken as
 * its survivor throughout. Both NormalisedGrouping methods end in nearGroups, one after reading
 * the register, the other on records already read.
 */
#include "NearGroups.h"

#include "platform/Platform.h"

#include <unordered_map>
#include <unordered_set>

namespace rfd {

namespace {

using Text = std::optional<std::string>;

Text utf8(const Text& t, platform::CodePage codePage) { return t ? Text(platform::toUtf8(*t, codePage)) : Text(); }

// The key a record groups by. Neither the tax number nor the registration key holds '|', and
// the name comes last, so no two different triples give the same text.
std::string groupKey(const RegisterRecord& r, normalize::TaxNumberCheck check)
{
    // Exact twins carry the same lowest code: records 7 and 12, alike on all three columns, both
    // get "E7". The leading E or N keeps the two kinds of key apart.
    if (check != normalize::TaxNumberCheck::Valid)
        return "E" + r.exact;
    // T and U separate a name whose key is empty from a NULL name.
    return "N" + normalize::taxNumberKey(*r.cnpj) + "|" + normalize::registrationKey(r.ie) + "|" +
           (r.nome ? "T" + nameKeyOf(r) : std::string("U"));
}

} // namespace

NearRecord shown(const RegisterRecord& r, const RegisterRecord* survivor)
{
    NearRecord n{platform::toUtf8(r.codigo, r.sets.codigo), utf8(r.nome, r.sets.nome), utf8(r.cnpj, r.sets.cnpj),
                 utf8(r.ie, r.sets.ie)};
    if (survivor) {
        // The stored values are compared, not the UTF-8 copies made above.
        n.otherNome = !sameText(r.nome, survivor->nome);
        n.otherCnpj = !sameText(r.cnpj, survivor->cnpj);
        n.otherIe = !sameText(r.ie, survivor->ie);
    }
    return n;
}

void stockByName(const std::vector<RegisterRecord>& records, const std::vector<std::vector<std::size_t>>& groups,
                 Groups& out)
{
    // A name (as the server compares) goes to the survivor's only when every record that holds
    // it is in one group.
    constexpr std::size_t kOutside = SIZE_MAX, kMixed = SIZE_MAX - 1;
    std::vector<std::size_t> groupOf(records.size(), kOutside);
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::size_t i : groups[g])
            groupOf[i] = g;
    std::unordered_map<std::string, std::size_t> nameGroup;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].nome)
            continue;
        // A single holder outside the groups marks the name mixed, and no later record can undo
        // that.
        const std::size_t g = groupOf[i] == kOutside ? kMixed : groupOf[i];
        const auto [it, added] = nameGroup.try_emplace(records[i].sameName, g);
        if (!added && it->second != g)
            it->second = kMixed;
    }
    // Shared by all groups, so a name held in two of them is reported once.
    std::unordered_set<std::string> named;
    for (const std::vector<std::size_t>& g : groups) {
        const RegisterRecord& survivor = records[g.front()];
        for (std::size_t i : g) {
            const RegisterRecord& r = records[i];
            if (!r.nome || !named.insert(r.sameName).second)
                continue;
            // A survivor without a name would leave the stock without one: it is left as it is.
            if (nameGroup.at(r.sameName) == kMixed || !survivor.nome)
                out.stockLeft.push_back(platform::toUtf8(*r.nome, r.sets.nome));
            else
                out.renames.emplace_back(*r.nome, *survivor.nome);
        }
    }
}

Groups nearGroups(const std::vector<RegisterRecord>& records)
{
    // Both vectors run parallel to the records, by index.
    std::vector<normalize::TaxNumberCheck> checks;
    std::vector<std::string> keys;
    for (const RegisterRecord& r : records) {
        checks.push_back(normalize::checkTaxNumber(normalize::taxNumberKey(r.cnpj.value_or(""))));
        keys.push_back(groupKey(r, checks.back()));
    }

    const std::vector<std::vector<std::size_t>> groups = groupsByKey(records, [&keys](std::size_t i) { return keys[i]; });

    Groups near;
    near.count = groups.size();
    for (const std::vector<std::size_t>& g : groups) {
        const RegisterRecord& survivor = records[g.front()];
        // Exact codes 3, 3, 9 make a group worth showing; 3, 3 is merged as well but stays out of
        // the preview, since the exact run finds it too.
        bool beyondExact = false;
        for (std::size_t i : g) {
            addMember(near, records[i], survivor);
            beyondExact = beyondExact || records[i].exact != survivor.exact;
        }
        if (beyondExact) {
            std::vector<NearRecord>& shownGroup = near.near.groups.emplace_back();
            for (std::size_t i : g)
                shownGroup.push_back(shown(records[i], i == g.front() ? nullptr : &survivor));
        }
    }

    stockByName(records, groups, near);

    // Walks the whole register, so ungrouped records are listed too; an empty number is not
    // reported.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (checks[i] != normalize::TaxNumberCheck::Valid && checks[i] != normalize::TaxNumberCheck::Empty)
            near.near.invalid.push_back({shown(records[i], nullptr), checks[i]});
    return near;
}

Groups NormalisedGrouping::read(const Statements& db, Transaction& tra) const
{
    return nearGroups(readRegister(db, tra));
}

std::optional<Groups> NormalisedGrouping::ofRegister(const std::vector<RegisterRecord>& records) const
{
    return nearGroups(records);
}

} // namespace rfd
