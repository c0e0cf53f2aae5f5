/*
 * Builds the review sheet from a run's groups and turns an edited sheet back into groups to merge.
 * On the way out, reviewGroups reads the register, arranges it into units, adds suggestions by tax
 * number and stamps each listed record with a fingerprint of its stored columns. On the way back,
 * SheetGrouping::read finds each CODIGO again, compares the fingerprints and throws with the
 * faults gathered before it builds a Groups. Both directions share fingerprints(), so a stamp
 * matches as long as the record's columns are unchanged. Records are handled throughout as
 * positions in the vector that readRegister gave, so positions from different reads must not be
 * mixed.
 */
#include "SheetGroups.h"

#include "MergeRun.h"
#include "NearGroups.h"
#include "Writes.h"

#include "catalog/Catalog.h"
#include "db/SqlText.h"
#include "normalize/SupplierKey.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace rfd {

namespace {

// Stands for no unit in the joins, and is also what SheetGrouping::read compares with the result
// of CodeIndex::find to tell that a code is absent; both uses rest on this one value.
constexpr std::size_t kNone = SIZE_MAX;

// The fingerprint (sheet::fingerprint) of every stored column of each record, by its code as
// the server writes it: name, NULL or not, and the exact bytes, BLOBs included. Where the codes
// are most of a register of `registerSize` records, one read of the whole table costs less
// than looking each record up by its code.
std::unordered_map<std::string, std::string> fingerprints(const Statements& db, Transaction& tra,
                                                          const std::vector<std::string>& codes, std::size_t registerSize)
{
    std::unordered_map<std::string, std::string> found;
    // Leaves before any statement is prepared; with an empty register too, the test 0 * 2 >= 0
    // below would otherwise choose the whole-table read.
    if (codes.empty())
        return found;
    const std::vector<std::string> columns = storedColumns(db, tra, "FORNECEDOR");
    // These three lists grow in step: the code comes first, then V0, V1 and so on. Both statements
    // below select in this order, so one reader serves both, and column i is found at value i + 1.
    std::vector<std::string> outputs{"CODIGO_TEXTO varchar(32)"}, selected{"cast(CODIGO as varchar(32))"}, into{":CODIGO_TEXTO"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string v = "V" + std::to_string(i);
        outputs.push_back(v + " type of column FORNECEDOR." + quoted(columns[i]));
        selected.push_back(quoted(columns[i]));
        into.push_back(":" + v);
    }
    // Given a set, skips the rows whose code is not in it, as the whole-table read needs; given
    // nullptr, takes every row, since the lookups return only what was asked for.
    auto take = [&](ResultSet& rs, const std::unordered_set<std::string>* wanted) {
        while (rs.next()) {
            std::string code = rs.value(0).bytes;
            if (wanted && !wanted->count(code))
                continue;
            std::vector<std::string> pieces;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const Value v = rs.value(i + 1);
                pieces.push_back(columns[i]);
                // The leading letter keeps NULL apart from text: NULL gives "N", an empty string
                // "V", and the text N gives "VN". Without it, a change from NULL to empty would go
                // unnoticed.
                pieces.push_back(v.null ? "N" : "V" + v.bytes);
            }
            found[std::move(code)] = sheet::fingerprint(pieces);
        }
    };
    // With 1000 records, 500 codes already take the whole-table read, while 499 (998 < 1000) are
    // looked up one by one.
    if (codes.size() * 2 >= registerSize) {
        const std::unordered_set<std::string> wanted(codes.begin(), codes.end());
        const std::unique_ptr<Statement> stmt =
            db.prepare(tra, "select " + platform::joined(selected, ", ") + " from FORNECEDOR", Columns::Native);
        ResultSet rs = stmt->open(tra);
        take(rs, &wanted);
        return found;
    }
    const std::unique_ptr<Statement> stmt = db.prepare(
        tra,
        walkingBlock(platform::joined(outputs, ", "), kCodeVariables, "",
                     nextPiece("c") + " for select " + platform::joined(selected, ", ") +
                         " from FORNECEDOR where CODIGO = :c into " + platform::joined(into, ", ") + " do suspend;",
                     ""),
        Columns::Native);
    // One piece a record, to match the single nextPiece in the block: a second piece here would
    // need a second one there.
    const Records records{codes.size(), [&codes](std::size_t i) { return std::vector<std::string>{codes[i]}; }};
    db.eachBatch(records, [&](const std::vector<Value>& batch) {
        ResultSet rs = stmt->open(tra, batch);
        take(rs, nullptr);
    });
    return found;
}

// NULL stays nullopt instead of becoming an empty string, so the sheet can tell the two apart.
std::optional<std::string> utf8(const std::optional<std::string>& t, platform::CodePage codePage)
{
    return t ? std::optional<std::string>(platform::toUtf8(*t, codePage)) : std::nullopt;
}


// The sheet's units: the run's groups (the survivor first) in the run's order, then every
// record outside them, as a group of one, by CODIGO.
std::vector<std::vector<std::size_t>> unitsOf(const Groups& groups, const std::vector<RegisterRecord>& records,
                                              std::size_t& runGroups)
{
    const CodeIndex index(records);
    std::vector<bool> goes(records.size(), false);
    for (const Removal& r : groups.removed)
        goes[index.find(r.code)] = true;
    std::vector<std::vector<std::size_t>> units;
    std::vector<bool> grouped(records.size(), false);
    // Relies on each survivor standing right before the records merged into it. Codes 7, 9, 3, 4
    // with 9 and 4 removed give the units {7, 9} and {3, 4}; the first code must be a survivor,
    // for there is no unit to append to before one opens.
    for (const std::string& code : groups.codes) {
        const std::size_t i = index.find(code);
        if (!goes[i])
            units.emplace_back(); // a survivor opens its group
        units.back().push_back(i);
        grouped[i] = true;
    }
    // Taken before the single records are added, so units below this number are the run's groups
    // and those from it on are groups of one.
    runGroups = units.size();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!grouped[i])
            units.push_back({i});
    return units;
}

// For each unit, the unit it is suggested to join (kNone for none): among the units whose
// survivor holds one valid CPF or CNPJ, the one holding the lowest CODIGO takes the others.
// A record's place in the register is its code's rank.
std::vector<std::size_t> suggestions(const std::vector<std::vector<std::size_t>>& units,
                                     const std::vector<RegisterRecord>& records)
{
    // The survivor stands first in a unit but need not hold its lowest code, so all members are
    // looked at: a unit {5, 2} ranks as 2 and comes before {3}.
    auto lowest = [&](std::size_t u) { return *std::min_element(units[u].begin(), units[u].end()); };
    std::unordered_map<std::string, std::vector<std::size_t>> byTaxNumber;
    std::vector<std::string> keys; // in the order first met, so that the result does not hang on hashing
    for (std::size_t u = 0; u < units.size(); ++u) {
        const std::string key = normalize::taxNumberKey(records[units[u].front()].cnpj.value_or(""));
        if (normalize::checkTaxNumber(key) != normalize::TaxNumberCheck::Valid)
            continue;
        std::vector<std::size_t>& holders = byTaxNumber[key];
        if (holders.empty())
            keys.push_back(key);
        holders.push_back(u);
    }
    // A unit has one key at most, and the target of a key gets no join itself, so suggestions are
    // one step deep. The ordering in reviewGroups counts on that: it follows a join only once.
    std::vector<std::size_t> joins(units.size(), kNone);
    for (const std::string& key : keys) {
        const std::vector<std::size_t>& holders = byTaxNumber.at(key);
        if (holders.size() < 2)
            continue;
        std::size_t target = holders.front();
        for (std::size_t u : holders)
            if (lowest(u) < lowest(target))
                target = u;
        for (std::size_t u : holders)
            if (u != target)
                joins[u] = target;
    }
    return joins;
}

// Sorts by line; faults on the same line keep the order in which they were found.
std::string refusal(std::vector<sheet::Fault> faults)
{
    std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    std::string text = "A planilha não pode ser usada; nada foi gravado:";
    for (const sheet::Fault& f : faults)
        text += "\n  linha " + std::to_string(f.line) + ": " + f.what;
    return text;
}

} // namespace

std::vector<sheet::ReviewGroup> reviewGroups(Attachment& att, const Grouping& grouping,
                                             const std::function<void(const std::string& sql, const std::string& plan)>& planned)
{
    // Register, groups and fingerprints are all read in this one snapshot, so each stamp belongs
    // to the very values the sheet shows.
    Transaction tra(att, TransactionOptions::readOnlySnapshot());
    const Statements db{att, planned};
    const std::vector<RegisterRecord> records = readRegister(db, tra);
    // A grouping that can work from the records already read gives its groups here; otherwise it
    // reads them in the same transaction.
    std::optional<Groups> found = grouping.ofRegister(records);
    const Groups groups = found ? std::move(*found) : grouping.read(db, tra);

    std::size_t runGroups = 0;
    const std::vector<std::vector<std::size_t>> units = unitsOf(groups, records, runGroups);
    const std::vector<std::size_t> joins = suggestions(units, records);

    // Groups of one appear where a suggestion names them: beside the run's groups, each target
    // before the records suggested to join it.
    std::vector<bool> target(units.size(), false);
    for (std::size_t j : joins)
        if (j != kNone)
            target[j] = true;
    std::vector<std::size_t> shown;
    for (std::size_t u = 0; u < runGroups; ++u)
        shown.push_back(u);
    // Single records that neither join a unit nor are joined stay out of the review.
    std::vector<std::size_t> singles;
    for (std::size_t u = runGroups; u < units.size(); ++u)
        if (target[u] || joins[u] != kNone)
            singles.push_back(u);
    auto codeOf = [&](std::size_t u) { return units[u].front(); }; // its rank
    auto clusterOf = [&](std::size_t u) { return joins[u] == kNone ? u : joins[u]; };
    // Orders by cluster first, the target leading and its joiners following by code. Targets 4 and
    // 6, with 9 and 12 joining 4 and 7 joining 6, come out as 4, 9, 12, 6, 7; sorting by code
    // alone would mix the clusters.
    std::stable_sort(singles.begin(), singles.end(), [&](std::size_t a, std::size_t b) {
        const std::size_t ca = clusterOf(a), cb = clusterOf(b);
        if (ca != cb)
            return codeOf(ca) < codeOf(cb);
        return (joins[a] == kNone) != (joins[b] == kNone) ? joins[a] == kNone : codeOf(a) < codeOf(b);
    });
    shown.insert(shown.end(), singles.begin(), singles.end());

    // Numbers are all given out before any group is built, because a run's group may join a single
    // record listed after it. A unit that is not shown keeps 0, which no join refers to, as every
    // target is shown.
    std::vector<std::size_t> number(units.size(), 0);
    std::vector<std::string> codes;
    for (std::size_t n = 0; n < shown.size(); ++n) {
        number[shown[n]] = n + 1;
        for (std::size_t i : units[shown[n]])
            codes.push_back(records[i].codigo);
    }
    const std::unordered_map<std::string, std::string> conferencia = fingerprints(db, tra, codes, records.size());
    tra.rollback();

    std::vector<sheet::ReviewGroup> review;
    review.reserve(shown.size());
    for (std::size_t u : shown) {
        const RegisterRecord& survivor = records[units[u].front()];
        const std::size_t to = joins[u];
        const std::string targetName = to == kNone ? std::string() : nameKeyOf(records[units[to].front()]);
        sheet::ReviewGroup& g = review.emplace_back();
        g.number = std::to_string(number[u]);
        g.joinTo = to == kNone ? "" : std::to_string(number[to]);
        for (std::size_t i : units[u]) {
            const RegisterRecord& r = records[i];
            // Compared with the survivor of the record's own unit, not with the target; in a unit
            // that is suggested to join another, "sugestao" takes precedence over this result.
            const bool exact = sameText(r.nome, survivor.nome) && sameText(r.cnpj, survivor.cnpj) &&
                               sameText(r.ie, survivor.ie);
            g.records.push_back({platform::toUtf8(r.codigo, r.sets.codigo), utf8(r.nome, r.sets.nome),
                                 utf8(r.cnpj, r.sets.cnpj), utf8(r.ie, r.sets.ie),
                                 to != kNone ? "sugestao" : exact ? "exato" : "normalizado",
                                 to == kNone ? "" : std::to_string(sheet::similarity(nameKeyOf(r), targetName)),
                                 conferencia.at(r.codigo)});
        }
    }
    return review;
}

std::string reviewSheet(Attachment& att, const Grouping& grouping,
                        const std::function<void(const std::string& sql, const std::string& plan)>& planned)
{
    return sheet::encode(sheet::rowsOf(reviewGroups(att, grouping, planned)));
}

void checkSheet(Attachment& att, const sheet::Plan& plan)
{
    Transaction tra(att, TransactionOptions::readOnlySnapshot());
    // Runs the same read as the real run and drops the groups; only the exception matters.
    SheetGrouping(plan).read(Statements{att}, tra);
    tra.rollback();
}

Groups SheetGrouping::read(const Statements& db, Transaction& tra) const
{
    const std::vector<RegisterRecord> records = readRegister(db, tra);
    const CodeIndex index(records);

    // Starts from the faults found when the sheet was parsed, so that one refusal lists those
    // along with the ones found here.
    std::vector<sheet::Fault> faults = plan_.faults;
    // Codes in the sheet are UTF-8 and must be turned into the character set of CODIGO before the
    // lookup. An empty register has no record to tell the set, and there no code will be found
    // anyway.
    const platform::CodePage codeSet = records.empty() ? platform::kAnsiCodePage : records.front().sets.codigo;
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::string> checkedCodes;
    std::vector<const sheet::Member*> checked;
    for (const sheet::Group& g : plan_.groups) {
        if (!g.merge || g.members.size() < 2)
            continue; // a group of one, or one left as it is, merges nothing
        std::vector<std::size_t> found;
        for (const sheet::Member& m : g.members) {
            const std::size_t i = index.find(platform::fromUtf8(m.codigo, codeSet));
            // Goes on after a missing code to gather the remaining faults. The group may be left
            // short or even empty, which is harmless only because the throw below comes before the
            // members are used.
            if (i == kNone) {
                faults.push_back({m.line, "CODIGO " + m.codigo + " não existe em FORNECEDOR"});
                continue;
            }
            found.push_back(i);
            // A member whose conferencia is blank is not compared. The two lists are filled
            // together, so entry k of one belongs to entry k of the other.
            if (!m.conferencia.empty()) {
                checkedCodes.push_back(records[i].codigo);
                checked.push_back(&m);
            }
        }
        members.push_back(std::move(found));
    }
    const std::unordered_map<std::string, std::string> now = fingerprints(db, tra, checkedCodes, records.size());
    // Only the sheet's side is put in upper case, so the comparison needs sheet::fingerprint to
    // give capital letters.
    for (std::size_t k = 0; k < checked.size(); ++k)
        if (platform::upperAscii(checked[k]->conferencia) != now.at(checkedCodes[k]))
            faults.push_back({checked[k]->line, "CODIGO " + checked[k]->codigo + " alterado desde que a planilha foi gerada"});
    if (!faults.empty())
        throw RunRefused(refusal(std::move(faults)));

    Groups groups;
    groups.count = members.size();
    // The first member is the one kept, and its code goes into the list before the others, the
    // order unitsOf depends on.
    for (const std::vector<std::size_t>& g : members) {
        const RegisterRecord& survivor = records[g.front()];
        std::vector<NearRecord>& preview = groups.near.groups.emplace_back();
        for (std::size_t i : g) {
            const RegisterRecord& r = records[i];
            groups.list.push_back(listEntry(platform::toUtf8(r.codigo, r.sets.codigo), utf8(r.nome, r.sets.nome).value_or(""),
                                            utf8(r.cnpj, r.sets.cnpj).value_or("")));
            groups.codes.push_back(r.codigo);
            // Compares addresses, as both refer into the same vector. The last field of the
            // removal marks a NULL name, which the empty text beside it could not tell from an
            // empty one.
            if (&r != &survivor)
                groups.removed.push_back({r.codigo, survivor.codigo, r.nome.value_or(""), !r.nome});
            preview.push_back(shown(r, &r == &survivor ? nullptr : &survivor));
        }
    }
    stockByName(records, members, groups);
    return groups;
}

} // namespace rfd
