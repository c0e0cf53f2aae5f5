#include "Batch.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace rfd {

namespace {

constexpr std::size_t kPackedBytes = 32000;
constexpr std::size_t kBatchRecords = 1000;

// A piece's length in front of it: four digits, as many as it takes beyond them.
void appendLength(std::string& out, std::size_t n)
{
    if (n >= 10000) {
        out += std::to_string(n);
        return;
    }
    const char digits[4] = {char('0' + n / 1000), char('0' + n / 100 % 10), char('0' + n / 10 % 10),
                            char('0' + n % 10)};
    out.append(digits, 4);
}

// Takes the records from `first` on that go into one batch, packed into `packed` where it is
// given, and moves `first` past them.
void takeBatch(const Records& records, std::size_t& first, std::string* packed)
{
    std::size_t bytes = 0;
    std::string record;
    for (std::size_t n = 0; first < records.count && n < kBatchRecords; ++first, ++n) {
        record.clear();
        for (const std::string& p : records.pieces(first)) {
            appendLength(record, p.size());
            record += p;
        }
        if (n > 0 && bytes + record.size() > kPackedBytes)
            break;
        bytes += record.size();
        if (packed)
            *packed += record;
    }
}

// A table's parts at most: the server reads a part of a BLOB by reading it from its start, so
// reading every part costs the square of their count.
constexpr std::size_t kTableParts = 64;

// Where each record's pieces lie in a table, the same for every table of the same records.
struct TableLayout {
    std::vector<std::size_t> widths; // the longest piece of each kind
    std::size_t record = 0;          // a record's bytes
    std::size_t perPart = 0;         // records in a part
};

TableLayout tableLayout(const Records& records)
{
    TableLayout l;
    for (std::size_t i = 0; i < records.count; ++i) {
        const std::vector<std::string> pieces = records.pieces(i);
        l.widths.resize(std::max(l.widths.size(), pieces.size()));
        for (std::size_t j = 0; j < pieces.size(); ++j)
            l.widths[j] = std::max(l.widths[j], pieces[j].size());
    }
    for (const std::size_t w : l.widths)
        l.record += 4 + w;
    l.perPart = std::clamp<std::size_t>(kPackedBytes / std::max<std::size_t>(l.record, 1), 1, kBatchRecords);
    return l;
}

// A table begins with its layout: a record's bytes, where its second and third pieces start (0
// where it has none), and a part's bytes, each in five digits.
constexpr std::size_t kTableHeader = 20;

// The records one table holds.
std::size_t perTable(const TableLayout& l) { return kTableParts * l.perPart; }

} // namespace

std::string packTable(const Records& records, std::size_t& first)
{
    const TableLayout l = tableLayout(records);
    char header[kTableHeader + 1];
    const std::size_t second = l.widths.empty() ? 0 : 4 + l.widths[0];
    const std::size_t third = l.widths.size() < 3 ? 0 : second + 4 + l.widths[1];
    std::snprintf(header, sizeof header, "%05zu%05zu%05zu%05zu", l.record, second, third, l.perPart * l.record);
    std::string packed = header;
    const std::size_t last = std::min(records.count, first + perTable(l));
    packed.reserve(packed.size() + (last - first) * l.record);
    for (; first < last; ++first) {
        const std::vector<std::string> pieces = records.pieces(first);
        for (std::size_t j = 0; j < l.widths.size(); ++j) {
            const std::string_view p = j < pieces.size() ? std::string_view(pieces[j]) : std::string_view();
            appendLength(packed, p.size());
            packed += p;
            packed.append(l.widths[j] - p.size(), ' ');
        }
    }
    return packed;
}

bool fitsOneTable(const Records& records) { return records.count <= perTable(tableLayout(records)); }

std::size_t tableCount(const Records& records)
{
    const std::size_t per = perTable(tableLayout(records));
    return (records.count + per - 1) / per;
}

std::string tableBlock(const std::string& outputs, const std::string& declarations, const std::string& body)
{
    const std::string returns = outputs.empty() ? "" : " returns (" + outputs + ")";
    return "execute block (LOTE blob sub_type text character set none = ?)" + returns + " as" + declarations +
           " begin" + body + " end";
}

namespace {

// One recursion reads the parts (T), each with the table's layout, and another counts a part's
// records (N): Firebird stops a recursion at 1,024 levels. The union that ends it gives the rows
// a record of their own: a hash join keeps the rows it joins against, and would keep each with
// its part's 32,000 bytes. `columns` are the derived table's columns (recordPiece reads them),
// `none` as many typed NULLs.
std::string rowsOfTable(const std::string& columns, const std::string& none)
{
    const std::string text = "varchar(" + std::to_string(kPackedBytes) + ") character set none";
    auto header = [](int at) {
        return "cast(cast(substring(:LOTE from " + std::to_string(at) + " for 5) as varchar(5)) as integer)";
    };
    return "with recursive N (I) as (select 0 from RDB$DATABASE union all select I + 1 from N where I < " +
           std::to_string(kBatchRecords - 1) +
           "), T (P, T, W, O, O3, L) as (select P, cast(substring(:LOTE from P for L) as " + text +
           "), W, O, O3, L from (select " + std::to_string(kTableHeader + 1) + " as P, " + header(1) +
           " as W, " + header(6) + " as O, " + header(11) + " as O3, " + header(16) + " as L from RDB$DATABASE)"
           " union all select P + L, cast(substring(:LOTE from P + L for L) as " + text + "), W, O, O3, L from T"
           " where P + L <= char_length(:LOTE)) select " + columns +
           " from T left join N on N.I * T.W < char_length(T.T) union all select " + none +
           " from RDB$DATABASE where 1 = 0";
}

// Where in its part the current record's piece starts that starts at `at` in a record (1, T.O + 1
// or T.O3 + 1), and that piece's length.
std::string pieceStart(const std::string& at) { return "N.I * T.W + " + at; }
std::string pieceLength(const std::string& at)
{
    return "cast(substring(T.T from " + pieceStart(at) + " for 4) as integer)";
}

// The piece that starts at `at` in a record, as `type`.
std::string recordPiece(const std::string& at, const std::string& type)
{
    return "cast(substring(T.T from " + pieceStart(at) + " + 4 for " + pieceLength(at) + ") as " + type + ")";
}

} // namespace

std::string tableRows(const std::string& type)
{
    return rowsOfTable(recordPiece("1", type) + " as C, " + recordPiece("T.O + 1", type) + " as S",
                       "cast(null as " + type + "), cast(null as " + type + ")");
}

std::string namedTableRows(const std::string& codeType, const std::string& nameType)
{
    const std::string name = "T.O3 + 1";
    return rowsOfTable(recordPiece("1", codeType) + " as C, " + recordPiece("T.O + 1", codeType) + " as S, iif(" +
                           pieceLength(name) + " = 0, null, cast(substring(T.T from " + pieceStart(name) + " + 5 for " +
                           pieceLength(name) + " - 1) as " + nameType + ")) as N",
                       "cast(null as " + codeType + "), cast(null as " + codeType + "), cast(null as " + nameType +
                           ")");
}

std::string namedPiece(const std::string* name) { return name ? "=" + *name : std::string(); }

std::string packBatch(const Records& records, std::size_t& first)
{
    std::string packed;
    takeBatch(records, first, &packed);
    return packed;
}

std::size_t batchCount(const Records& records)
{
    std::size_t batches = 0;
    for (std::size_t first = 0; first < records.count; ++batches)
        takeBatch(records, first, nullptr);
    return batches;
}

bool fitsOneBatch(const Records& records)
{
    std::size_t first = 0;
    takeBatch(records, first, nullptr);
    return first == records.count;
}

std::string batchBlock(const std::string& outputs, const std::string& declarations, const std::string& body)
{
    const std::string returns = outputs.empty() ? "" : " returns (" + outputs + ")";
    return "execute block (LOTE blob sub_type text character set none = ?)" + returns + " as declare PACOTE varchar(" +
           std::to_string(kPackedBytes) + ") character set none;" + declarations + " begin PACOTE = :LOTE;" + body +
           " end";
}

std::string nextPiece(const std::string& variable)
{
    return " k = cast(substring(:PACOTE from p for 4) as integer); " + variable +
           " = substring(:PACOTE from p + 4 for k); p = p + 4 + k;";
}

std::string nextNamedPiece(const std::string& variable)
{
    return " k = cast(substring(:PACOTE from p for 4) as integer); " + variable +
           " = iif(k = 0, null, substring(:PACOTE from p + 5 for k - 1)); p = p + 4 + k;";
}

std::string walkingBlock(const std::string& outputs, const std::string& declarations, const std::string& start,
                         const std::string& perRecord, const std::string& finally)
{
    return batchBlock(outputs, " declare p integer = 1; declare k integer;" + declarations,
                      start + " while (p < char_length(:PACOTE)) do begin" + perRecord + " end" + finally);
}

} // namespace rfd
