#include "Batch.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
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

// Each part begins with its layout: a record's bytes, where its second and third pieces start (0
// where it has none), and the bytes of its records, each in five digits. The server reads each
// part together with the next one's layout, so that it reads the BLOB once for each part.
constexpr std::size_t kPartHeader = 20;
constexpr std::size_t kPartRecords = kPackedBytes - kPartHeader;

// The bytes of a record whose pieces are padded to `widths`, each behind its length.
std::size_t recordBytes(const std::vector<std::size_t>& widths)
{
    std::size_t bytes = 0;
    for (const std::size_t w : widths)
        bytes += 4 + w;
    return bytes;
}

using Pieces = std::vector<std::string>;

// Widens `widths` to the pieces of a record.
void widen(std::vector<std::size_t>& widths, const Pieces& pieces)
{
    for (std::size_t j = 0; j < pieces.size(); ++j)
        widths[j] = std::max(widths[j], pieces[j].size());
}

// How many records a part of the widest records holds; a table takes kTableParts such parts.
// Parts of narrower records hold more, so that a table never needs more parts.
std::size_t perPart(const Records& records)
{
    std::vector<std::size_t> widths;
    for (std::size_t i = 0; i < records.count; ++i) {
        const Pieces pieces = records.pieces(i);
        widths.resize(std::max(widths.size(), pieces.size()));
        widen(widths, pieces);
    }
    return std::clamp<std::size_t>(kPartRecords / std::max<std::size_t>(recordBytes(widths), 1), 1, kBatchRecords);
}

// The records one table holds.
std::size_t perTable(const Records& records) { return kTableParts * perPart(records); }

// Appends a part of records with its layout, each piece padded to `widths`.
void appendPart(std::string& packed, const std::vector<const Pieces*>& part, const std::vector<std::size_t>& widths)
{
    const std::size_t record = recordBytes(widths);
    const std::size_t second = widths.size() < 2 ? 0 : 4 + widths[0];
    const std::size_t third = widths.size() < 3 ? 0 : second + 4 + widths[1];
    char header[kPartHeader + 1];
    std::snprintf(header, sizeof header, "%05zu%05zu%05zu%05zu", record, second, third, part.size() * record);
    packed += header;
    for (const Pieces* pieces : part)
        for (std::size_t j = 0; j < widths.size(); ++j) {
            const std::string_view p = j < pieces->size() ? std::string_view((*pieces)[j]) : std::string_view();
            appendLength(packed, p.size());
            packed += p;
            packed.append(widths[j] - p.size(), ' ');
        }
}

} // namespace

std::string packTable(const Records& records, std::size_t& first)
{
    const std::size_t last = std::min(records.count, first + perTable(records));
    std::vector<Pieces> table;
    std::vector<std::size_t> bytes;
    table.reserve(last - first);
    bytes.reserve(last - first);
    std::size_t kinds = 0, total = 0;
    for (; first < last; ++first) {
        table.push_back(records.pieces(first));
        bytes.push_back(0);
        for (const std::string& p : table.back())
            bytes.back() += p.size();
        kinds = std::max(kinds, table.back().size());
        total += bytes.back() + 4 * table.back().size();
    }
    // Shortest first, so that each part holds records of about one length and pads them to the
    // longest of its own, not of the table's: names differ in length far more than codes.
    std::vector<std::size_t> order(table.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bytes[a] < bytes[b]; });

    std::string packed;
    packed.reserve(total + total / 8 + kTableParts * kPartHeader); // and a little padding
    std::vector<const Pieces*> part;
    std::vector<std::size_t> widths(kinds, 0), wider;
    for (const std::size_t r : order) {
        wider = widths;
        widen(wider, table[r]);
        if (!part.empty() && (part.size() == kBatchRecords || (part.size() + 1) * recordBytes(wider) > kPartRecords)) {
            appendPart(packed, part, widths);
            part.clear();
            wider.assign(kinds, 0);
            widen(wider, table[r]);
        }
        widths.swap(wider);
        part.push_back(&table[r]);
    }
    if (!part.empty())
        appendPart(packed, part, widths);
    return packed;
}

bool fitsOneTable(const Records& records) { return records.count <= perTable(records); }

std::size_t tableCount(const Records& records)
{
    const std::size_t per = perTable(records);
    return (records.count + per - 1) / per;
}

std::string tableBlock(const std::string& outputs, const std::string& declarations, const std::string& body)
{
    const std::string returns = outputs.empty() ? "" : " returns (" + outputs + ")";
    return "execute block (LOTE blob sub_type text character set none = ?)" + returns + " as" + declarations +
           " begin" + body + " end";
}

namespace {

// One recursion reads the parts (T), each with its layout, and another counts a part's records
// (N): Firebird stops a recursion at 1,024 levels. A part's text ends with the next part's
// layout, which the recursion reads from it. The union that ends it gives the rows a record of
// their own: a hash join keeps the rows it joins against, and would keep each with its part's
// 32,000 bytes. `columns` are the derived table's columns (recordPiece reads them), `none` as
// many typed NULLs.
std::string rowsOfTable(const std::string& columns, const std::string& none)
{
    const std::string text = "varchar(" + std::to_string(kPackedBytes) + ") character set none";
    const std::string header = std::to_string(kPartHeader);
    auto first = [](int at) {
        return "cast(cast(substring(:LOTE from " + std::to_string(at) + " for 5) as varchar(5)) as integer)";
    };
    auto next = [](int at) { return "cast(substring(T.T from L + " + std::to_string(at) + " for 5) as integer)"; };
    const std::string anchor = "select P, cast(substring(:LOTE from P for L + " + header + ") as " + text +
                               "), W, O, O3, L from (select " + std::to_string(kPartHeader + 1) + " as P, " +
                               first(1) + " as W, " + first(6) + " as O, " + first(11) + " as O3, " + first(16) +
                               " as L from RDB$DATABASE)";
    const std::string step = "select P + L + " + header + ", cast(substring(:LOTE from P + L + " + header + " for " +
                             next(16) + " + " + header + ") as " + text + "), " + next(1) + ", " + next(6) + ", " +
                             next(11) + ", " + next(16) + " from T where P + L + " + header + " <= char_length(:LOTE)";
    return "with recursive N (I) as (select 0 from RDB$DATABASE union all select I + 1 from N where I < " +
           std::to_string(kBatchRecords - 1) + "), T (P, T, W, O, O3, L) as (" + anchor + " union all " + step +
           ") select " + columns + " from T left join N on N.I * T.W < T.L union all select " + none +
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

const char* countType(unsigned dialect) { return dialect == 1 ? "integer" : "bigint"; }

std::string walkingBlock(const std::string& outputs, const std::string& declarations, const std::string& start,
                         const std::string& perRecord, const std::string& finally)
{
    return batchBlock(outputs, " declare p integer = 1; declare k integer;" + declarations,
                      start + " while (p < char_length(:PACOTE)) do begin" + perRecord + " end" + finally);
}

} // namespace rfd
