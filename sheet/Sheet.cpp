/*
 * Turns review groups into delimited text and reads an edited sheet back. Going out, rowsOf lays
 * the groups out as rows and encode makes bytes of them; coming back, readFile fetches the bytes
 * and decode cuts them into rows that carry their line. Those rows feed two readers that find
 * columns by header name: plan, which joins suggested groups and gathers faults, and reviewOf,
 * which restores the groups without reporting faults. Both take the first row as the header and
 * throw SheetError when it is absent or lacks a required column.
 */
#include "Sheet.h"

#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

namespace rfd::sheet {

namespace {

bool needsQuotes(const std::string& field)
{
    // Both separators count, so a field with a comma is quoted too although encode writes
    // semicolons.
    return field.find_first_of(";,\"\r\n") != std::string::npos;
}

std::string quotedField(const std::string& field)
{
    if (!needsQuotes(field))
        return field;
    std::string q = "\"";
    for (char c : field) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

// `;` unless the header holds none: a spreadsheet saving plain CSV may use either.
char separatorOf(std::string_view text)
{
    // Without a line break find_first_of gives npos, and substr then takes the whole text as the
    // header.
    const std::string_view header = text.substr(0, text.find_first_of("\r\n"));
    return header.find(';') != std::string_view::npos ? ';' : ',';
}

std::string trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    // A text of blanks only must leave here: substr from npos would throw.
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// The columns a row is read by, by name as written in the header (case does not count).
class Header {
public:
    explicit Header(const Row& header)
    {
        // try_emplace keeps the first of two columns with the same name; a later one is ignored.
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
        const auto i = index_.find(platform::upperAscii(column));
        // A row may be shorter than the header, so the index is checked against the row's own
        // fields; optional columns missing from the header also read as empty.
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
    // A faulty value is reported and then counts as blank, so the caller goes on and further
    // faults are still found.
    faults.push_back({line, std::string(column) + " deve ser " + (no ? "S, N" : "S") + " ou vazio, não \"" + value + "\""});
    return std::nullopt;
}

// A group as the file writes it, before suggestions are joined.
struct Written {
    std::string number;
    std::vector<Member> members;
    std::vector<bool> keep;
    std::optional<bool> merge;
    std::size_t mergeLine = 0;
    std::optional<std::string> joins; // the group it joins
    std::size_t joinLine = 0;
};

} // namespace

std::string encode(const std::vector<std::vector<std::string>>& rows)
{
    std::string bytes = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            bytes += (i ? ";" : "") + quotedField(row[i]);
        bytes += "\r\n";
    }
    return bytes;
}

std::string readFile(const std::string& path)
{
    std::FILE* f = platform::openForReading(path);
    if (!f)
        throw std::runtime_error("Não foi possível abrir a planilha \"" + path + "\".");
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    // fread gives 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose ends the stream.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        throw std::runtime_error("Não foi possível ler a planilha \"" + path + "\".");
    return bytes;
}

// Walks the text once, byte by byte, with `quoted` telling whether separators and line breaks are
// content or structure. endField closes a field, endRow closes the row and keeps it only if some
// field held more than blanks.
std::vector<Row> decode(std::string_view bytes)
{
    // Left in place, the mark would become part of the first column's name and Header would not
    // find it.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    const std::string text = platform::isUtf8(bytes) ? std::string(bytes) : platform::ansiToUtf8(bytes);
    const char sep = separatorOf(text);

    std::vector<Row> rows;
    Row row{1, {}};
    std::string field;
    std::size_t line = 1;
    bool quoted = false, filled = false;
    auto endField = [&] {
        filled = filled || !trimmed(field).empty();
        row.fields.push_back(std::move(field));
        // A moved-from string has no promised content, so it is cleared before the next field
        // grows in it.
        field.clear();
    };
    auto endRow = [&] {
        endField();
        if (filled)
            rows.push_back(std::move(row));
        // The next row takes its number from `line`, so the caller must have counted the line
        // break before calling endRow.
        row = Row{line, {}};
        filled = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: the bytes "a""b" give a"b. A single
            // quote ends the quoted stretch.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                line += c == '\n';
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == sep) {
            endField();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            endRow();
        } else {
            field += c;
        }
    }
    // Closes a last row that has no line break after it. After a final break both are empty, and
    // no extra row is made.
    if (!field.empty() || !row.fields.empty())
        endRow();
    return rows;
}

// Works in three passes: rows are gathered into groups, the wishes to join are checked, and the
// final groups are built. Faults are collected rather than thrown, so one call reports them
// together; only an empty sheet or a bad header throws.
Plan plan(const std::vector<Row>& rows)
{
    if (rows.empty())
        throw SheetError("A planilha está vazia; nada foi gravado.");
    const Header column(rows.front());
    Plan result;
    std::vector<Fault>& faults = result.faults;

    std::vector<Written> written;
    std::unordered_map<std::string, std::size_t> byNumber;
    std::unordered_map<std::string, std::size_t> lineOfCode;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const std::string number = column(row, "grupo"), codigo = column(row, "CODIGO");
        if (number.empty() || codigo.empty()) {
            faults.push_back({row.line, number.empty() ? "sem grupo" : "sem CODIGO"});
            continue;
        }
        // A repeated CODIGO keeps its first row. The later row is dropped before its group is
        // looked up, so it neither creates a group nor adds a flag.
        if (const auto [at, added] = lineOfCode.try_emplace(codigo, row.line); !added) {
            faults.push_back({row.line, "CODIGO " + codigo + " repetido (já na linha " + std::to_string(at->second) + ")"});
            continue;
        }
        // The map holds positions in `written`, not pointers, because the vector moves its
        // elements as it grows.
        const auto [at, added] = byNumber.try_emplace(number, written.size());
        if (added)
            written.push_back({number, {}, {}, {}, 0, {}, 0});
        Written& g = written[at->second];
        g.members.push_back({codigo, column(row, "conferencia"), row.line});
        // Pushed together with the member, so keep[m] speaks of members[m].
        g.keep.push_back(flag(column(row, "manter"), "manter", false, row.line, faults).value_or(false));
        if (const std::optional<bool> merge = flag(column(row, "fundir"), "fundir", true, row.line, faults)) {
            // A blank says nothing and the first filled value stands: with blank, N, S the group
            // gets N, and the row with S is a fault.
            if (g.merge && *g.merge != *merge)
                faults.push_back({row.line, "fundir difere das outras linhas do grupo " + number});
            else if (!g.merge)
                g.merge = merge, g.mergeLine = row.line;
        }
        if (flag(column(row, "juntar"), "juntar", false, row.line, faults).value_or(false)) {
            const std::string target = column(row, "juntar_a");
            if (target.empty())
                faults.push_back({row.line, "juntar S sem juntar_a"});
            else if (g.joins && *g.joins != target)
                faults.push_back({row.line, "juntar_a difere das outras linhas do grupo " + number});
            else if (!g.joins)
                g.joins = target, g.joinLine = row.line;
        }
    }

    // Suggestions joined: the joined group's records go into the target, whose survivor stays.
    std::vector<bool> joined(written.size(), false);
    // A join holds only if its target exists, is another group and asks for no join itself. That
    // rules out chains and cycles, so one round of appending below is enough.
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Written& g = written[i];
        if (!g.joins)
            continue;
        const auto target = byNumber.find(*g.joins);
        if (target == byNumber.end())
            faults.push_back({g.joinLine, "juntar_a " + *g.joins + " não é grupo da planilha"});
        else if (target->second == i)
            faults.push_back({g.joinLine, "o grupo " + g.number + " não pode juntar-se a si mesmo"});
        else if (written[target->second].joins)
            faults.push_back({g.joinLine, "o grupo " + *g.joins + ", a que este se juntaria, também se junta a outro"});
        else
            joined[i] = true;
    }
    // A joined group gives no group of its own; its members appear under its target instead.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (joined[i])
            continue;
        const Written& g = written[i];
        Group group{g.number, g.merge.value_or(true), {}};
        std::vector<std::size_t> keepers;
        for (std::size_t m = 0; m < g.members.size(); ++m)
            if (g.keep[m])
                keepers.push_back(m);
        // The group's own members come first and joined ones are appended, so the positions in
        // `keepers` stay valid in `members`. The manter flags of joined groups are not consulted.
        std::vector<Member> members = g.members;
        for (std::size_t j = 0; j < written.size(); ++j)
            if (joined[j] && byNumber.at(*written[j].joins) == i)
                members.insert(members.end(), written[j].members.begin(), written[j].members.end());
        // The size includes joined members, so a group of one that takes in another needs its
        // manter S as well. A group with fundir N, or with a single record, needs none.
        if (group.merge && members.size() > 1 && keepers.size() != 1) {
            if (keepers.empty())
                faults.push_back({g.members.front().line, "o grupo " + g.number + " não tem registro com manter S"});
            else
                faults.push_back({g.members[keepers[1]].line, "o grupo " + g.number +
                                                                  " tem mais de um registro com manter S (linhas " +
                                                                  std::to_string(g.members[keepers[0]].line) + " e " +
                                                                  std::to_string(g.members[keepers[1]].line) + ")"});
        }
        // Brings the keeper to the front and leaves the others in order: with keeper 2, A B C D
        // becomes C A B D.
        if (keepers.size() == 1)
            std::rotate(members.begin(), members.begin() + std::ptrdiff_t(keepers[0]),
                        members.begin() + std::ptrdiff_t(keepers[0]) + 1);
        group.members = std::move(members);
        result.groups.push_back(std::move(group));
    }
    // The passes find faults out of line order; the stable sort keeps those of one line in the
    // order found.
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.line < b.line; });
    return result;
}

std::string kindOf(const ReviewGroup& group)
{
    // A group that may join another is a suggestion whatever its records say, so this test comes
    // first.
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
            // The values must follow the order of kColumns, the header above; a new column has to
            // be added in both places. Absent optionals are written as empty fields.
            rows.push_back({g.number, g.merge ? "S" : "N", i == g.keep ? "S" : "", r.codigo, r.nome.value_or(""),
                            r.cnpj.value_or(""), r.ie.value_or(""), r.kind, g.joinTo, r.similarity,
                            g.join ? "S" : "", r.conferencia});
        }
    return rows;
}

std::vector<Row> numbered(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<Row> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        out.push_back({i + 1, rows[i]});
    return out;
}

// Reads the same rows as plan but skips a row without grupo or CODIGO silently, keeps repeated
// codes and leaves joins as wishes.
std::vector<ReviewGroup> reviewOf(const std::vector<Row>& rows)
{
    if (rows.empty())
        throw SheetError("A planilha está vazia; nada foi gravado.");
    const Header column(rows.front());
    std::vector<ReviewGroup> groups;
    std::unordered_map<std::string, std::size_t> byNumber;
    // Parallel to `groups`: tells a keeper chosen by a row from the default 0, which is also a
    // valid position.
    std::vector<bool> kept;
    auto optional = [](std::string value) { return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value)); };
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const std::string number = column(row, "grupo"), codigo = column(row, "CODIGO");
        if (number.empty() || codigo.empty())
            continue;
        const auto [at, added] = byNumber.try_emplace(number, groups.size());
        if (added) {
            groups.push_back({number, true, {}, false, 0, {}});
            kept.push_back(false);
        }
        ReviewGroup& g = groups[at->second];
        const std::string yes = "S";
        if (platform::upperAscii(column(row, "fundir")) == "N")
            g.merge = false;
        if (platform::upperAscii(column(row, "manter")) == yes && !kept[at->second]) {
            // Taken before the record is pushed, so the size is the position this record will get.
            g.keep = g.records.size();
            kept[at->second] = true;
        }
        // The first filled juntar_a stands, even where juntar is not S, so an undecided suggestion
        // keeps its target.
        if (g.joinTo.empty())
            g.joinTo = column(row, "juntar_a");
        if (platform::upperAscii(column(row, "juntar")) == yes)
            g.join = true;
        g.records.push_back({codigo, optional(column(row, "NOME")), optional(column(row, "CNPJ_CNPF")),
                             optional(column(row, "IE_RG")), column(row, "tipo"), column(row, "semelhanca"),
                             column(row, "conferencia")});
    }
    return groups;
}

PlanCounts counts(const Plan& plan)
{
    PlanCounts c;
    for (const Group& g : plan.groups)
        if (g.merge && g.members.size() > 1) {
            ++c.groups;
            // One record of each merged group stays: a group of 4 counts as 1 group and 3 removed.
            c.removed += g.members.size() - 1;
        }
    return c;
}

std::string fingerprint(const std::vector<std::string>& pieces)
{
    // FNV-1a, 64 bits, twice over with other offsets: a change slips by one time in 2^128.
    std::uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    auto add = [&h](unsigned char byte) {
        for (std::uint64_t& x : h)
            x = (x ^ byte) * 0x100000001b3ull;
    };
    for (const std::string& p : pieces) {
        // The length goes in first, lowest byte first, so {"ab", "c"} and {"a", "bc"} feed
        // different bytes.
        for (int shift = 0; shift < 64; shift += 8)
            add(static_cast<unsigned char>(std::uint64_t(p.size()) >> shift));
        for (char c : p)
            add(static_cast<unsigned char>(c));
    }
    std::string letters;
    // Each 4 bits give a letter from A to P, highest first: the byte 0x2F reads CP. Two hashes of
    // 16 letters make 32.
    for (std::uint64_t x : h)
        for (int shift = 60; shift >= 0; shift -= 4)
            letters += char('A' + ((x >> shift) & 0xF));
    return letters;
}

int similarity(std::string_view a, std::string_view b)
{
    const std::size_t n = std::max(a.size(), b.size());
    if (n == 0)
        return 100;
    // Two rows of the distance table suffice, since a cell depends only on its left, upper and
    // upper-left neighbours. previous[j] starts as the cost of building j bytes of `b` from
    // nothing.
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    // After the last swap the result lies in `previous`. MARIA and MARIO differ by 1 in 5 bytes,
    // which gives 80.
    return int(std::lround(100.0 * (1.0 - double(previous[b.size()]) / double(n))));
}

} // namespace rfd::sheet
