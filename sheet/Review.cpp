/*
 * Converts between a sheet's rows and the typed review, in both directions. Reading finds columns
 * by header name, gathers rows into groups by their number wherever they stand in the file, and
 * settles each group's fundir, kept record and join target after the last row. A sheet that cannot
 * be read at all throws, while a bad row or flag becomes a fault and reading goes on. Groups,
 * their lines and what their rows have said are held in parallel vectors under one index, so they
 * must grow together.
 */
#include "Review.h"

#include "platform/Text.h"

#include <unordered_map>

namespace rfd::sheet {

namespace {

// The columns a row is read by, by name as written in the header (case does not count).
class Header {
public:
    explicit Header(const Row& header)
    {
        // When a column name is repeated, the first one is used.
        for (std::size_t i = 0; i < header.fields.size(); ++i)
            index_.try_emplace(platform::upperAscii(trimmed(header.fields[i])), i);
        for (const char* required : {"grupo", "manter", "CODIGO"})
            if (!index_.count(platform::upperAscii(required)))
                throw SheetError(std::string("A planilha não tem a coluna ") + required +
                                 " na primeira linha; nada foi gravado.");
    }

    // The field of `column`, blanks around it dropped; empty where the row lacks it.
    std::string operator()(const Row& row, const char* column) const
    {
        // A column that is not required may be missing altogether: its fields then read as empty,
        // as do those of a row shorter than the header.
        const auto i = index_.find(platform::upperAscii(column));
        if (i == index_.end() || i->second >= row.fields.size())
            return {};
        return trimmed(row.fields[i->second]);
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
};

// A flag column holds S, N (where `no` allows it) or nothing; anything else is a fault.
std::optional<bool> flag(const std::string& value, const char* column, bool no, std::size_t line,
                         std::vector<Fault>& faults)
{
    const std::string v = platform::upperAscii(value);
    if (v.empty())
        return std::nullopt;
    if (v == "S")
        return true;
    if (no && v == "N")
        return false;
    // After the fault the flag counts as not given, so the caller falls back on its default. An N
    // in manter or juntar ends here too, since `no` is false for them.
    faults.push_back({line, std::string(column) + " deve ser " + (no ? "S, N" : "S") + " ou vazio, não \"" + value + "\""});
    return std::nullopt;
}

std::optional<std::string> unlessEmpty(std::string value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

} // namespace

std::string kindOf(const ReviewGroup& group)
{
    // A group that names a target is a suggestion whether or not its join has been accepted.
    if (!group.joinTo.empty())
        return "sugestao";
    for (const ReviewRecord& r : group.records)
        if (r.kind == "normalizado")
            return "normalizado";
    return "exato";
}

std::vector<std::vector<std::string>> rowsOf(const std::vector<ReviewGroup>& groups)
{
    std::vector<std::vector<std::string>> rows{kColumns};
    for (const ReviewGroup& g : groups)
        for (std::size_t i = 0; i < g.records.size(); ++i) {
            const ReviewRecord& r = g.records[i];
            // The fields stand in the order of kColumns. Group values repeat on each record's row;
            // a group without records leaves no row, and a `keep` out of range leaves manter blank
            // throughout.
            rows.push_back({g.number, g.merge ? "S" : "N", i == g.keep ? "S" : "", r.codigo, r.nome.value_or(""),
                            r.cnpj.value_or(""), r.ie.value_or(""), r.kind, g.joinTo, r.similarity,
                            g.join ? "S" : "", r.conferencia});
        }
    return rows;
}

Review readReview(const std::vector<Row>& rows)
{
    if (rows.empty())
        throw SheetError("A planilha está vazia; nada foi gravado.");
    const Header column(rows.front());
    Review review;
    std::vector<Fault>& faults = review.faults;
    // What the rows of each group have said so far of fundir, and of the group it joins.
    std::vector<std::optional<bool>> merges;
    std::vector<std::optional<std::string>> joins;

    std::unordered_map<std::string, std::size_t> byNumber;
    std::unordered_map<std::string, std::size_t> lineOfCode;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const std::string number = column(row, "grupo"), codigo = column(row, "CODIGO");
        // Rows turned away here or as repeats go before the group is looked up, so each group made
        // below gets at least one record.
        if (number.empty() || codigo.empty()) {
            faults.push_back({row.line, number.empty() ? "sem grupo" : "sem CODIGO"});
            continue;
        }
        // Codes are compared across the whole sheet, not within a group: the first row to list one
        // keeps it.
        if (const auto [at, added] = lineOfCode.try_emplace(codigo, row.line); !added) {
            faults.push_back({row.line, "CODIGO " + codigo + " repetido (já na linha " + std::to_string(at->second) + ")"});
            continue;
        }
        const auto [at, added] = byNumber.try_emplace(number, review.groups.size());
        // The four vectors grow together, before the references below are taken; growing them
        // later in the pass would leave those dangling.
        if (added) {
            review.groups.push_back({number, true, {}, false, 0, {}});
            review.lines.emplace_back();
            merges.emplace_back();
            joins.emplace_back();
        }
        const std::size_t g = at->second;
        ReviewGroup& group = review.groups[g];
        GroupLines& lines = review.lines[g];
        // The size before the push below is the index this record is about to get.
        if (flag(column(row, "manter"), "manter", false, row.line, faults).value_or(false))
            lines.kept.push_back(group.records.size());
        // The first value given holds, and blanks say nothing: rows with blank, N, S give N and a
        // fault on the third.
        if (const std::optional<bool> merge = flag(column(row, "fundir"), "fundir", true, row.line, faults)) {
            if (merges[g] && *merges[g] != *merge)
                faults.push_back({row.line, "fundir difere das outras linhas do grupo " + number});
            else if (!merges[g])
                merges[g] = merge;
        }
        const std::string target = column(row, "juntar_a");
        // Without a juntar_a the group is still marked `join`, but its join line stays 0, so no
        // join is made. Otherwise the first row with both sets the target and the line that later
        // join faults are reported on.
        if (flag(column(row, "juntar"), "juntar", false, row.line, faults).value_or(false)) {
            group.join = true;
            if (target.empty())
                faults.push_back({row.line, "juntar S sem juntar_a"});
            else if (joins[g] && *joins[g] != target)
                faults.push_back({row.line, "juntar_a difere das outras linhas do grupo " + number});
            else if (!joins[g])
                joins[g] = target, lines.join = row.line;
        }
        // Provisional: the first juntar_a seen, flagged or not. If row 2 shows 5 without juntar
        // and row 3 shows 7 with S, the last loop turns it into 7.
        if (group.joinTo.empty())
            group.joinTo = target;
        // Pushed along with the record, so both lists share their indexes; planOf relies on that.
        lines.records.push_back(row.line);
        group.records.push_back({codigo, unlessEmpty(column(row, "NOME")), unlessEmpty(column(row, "CNPJ_CNPF")),
                                 unlessEmpty(column(row, "IE_RG")), column(row, "tipo"), column(row, "semelhanca"),
                                 column(row, "conferencia")});
    }
    // Needs all rows read, since a group's rows may be scattered and a later one may be the first
    // to give a value.
    for (std::size_t g = 0; g < review.groups.size(); ++g) {
        ReviewGroup& group = review.groups[g];
        group.merge = merges[g].value_or(true);
        if (!review.lines[g].kept.empty())
            group.keep = review.lines[g].kept.front();
        // The group a juntar S joins is the one it shows.
        if (joins[g])
            group.joinTo = *joins[g];
    }
    return review;
}

std::vector<ReviewGroup> reviewOf(const std::vector<Row>& rows)
{
    return readReview(rows).groups;
}

} // namespace rfd::sheet
