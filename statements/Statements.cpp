#include "Statements.h"

#include "db/SqlText.h"
#include "platform/Text.h"

namespace rfd {

std::vector<Value> batchInput(std::string packed)
{
    // Text of character set NONE, as the block's parameter is: a binary BLOB would lose every
    // byte above 127 on its way into the block's text.
    Value v;
    v.type = Value::Blob;
    v.subType = 1;
    v.length = 8; // a BLOB's id
    v.null = false;
    v.bytes = std::move(packed);
    return {std::move(v)};
}

std::vector<std::uint64_t> walk(const Statements& db, Transaction& tra, const std::string& block, std::size_t columns,
                                const Records& records, Packing packing)
{
    std::vector<std::uint64_t> sums(columns, 0);
    if (records.count == 0)
        return sums;
    const std::unique_ptr<Statement> stmt = db.prepare(tra, block);
    db.eachBatch(
        records,
        [&](const std::vector<Value>& batch) {
            ResultSet rs = stmt->open(tra, batch);
            if (rs.next())
                for (std::size_t i = 0; i < columns; ++i)
                    sums[i] += std::uint64_t(rs.integer("N" + std::to_string(i)));
        },
        packing);
    return sums;
}

std::uint64_t walkCount(const Statements& db, Transaction& tra, const std::string& block, const Records& records,
                        Packing packing)
{
    return walk(db, tra, block, 1, records, packing)[0];
}

namespace {

// Messages stay well inside the server's limits, and so do a request's 256 contexts: each
// statement takes one, and so does each parameter typed after a column.
std::size_t itemsPerBlock(const PerItem& items)
{
    std::size_t rowBytes = 0;
    for (const Value& v : items.values(0))
        rowBytes += v.length + 8;
    return std::clamp<std::size_t>(
        std::min(48000 / std::max<std::size_t>(rowBytes, 1), 250 / (items.columns.size() + 1)), 1, 200);
}

// An execute block of the statements of `count` items, which returns the place of each item
// whose statement changed no row.
std::string perItemBlock(const PerItem& items, std::size_t count)
{
    std::vector<std::string> params;
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::string> names;
        for (std::size_t c = 0; c < items.columns.size(); ++c) {
            const std::string name = "P" + std::to_string(i * items.columns.size() + c);
            params.push_back(name + " type of column " + quoted(items.table) + "." + quoted(items.columns[c]) + " = ?");
            names.push_back(":" + name);
        }
        body += " " + items.statement(names) + "; if (row_count = 0) then begin I = " + std::to_string(i) +
                "; suspend; end";
    }
    return "execute block (" + platform::joined(params, ", ") + ") returns (I integer) as begin" + body + " end";
}

} // namespace

std::vector<std::size_t> unchangedItems(const Statements& db, Transaction& tra, const PerItem& items)
{
    std::vector<std::size_t> unchanged;
    if (items.count == 0)
        return unchanged;
    const std::size_t perBlock = itemsPerBlock(items);
    std::unique_ptr<Statement> full, last;
    inBlocks(items.count, perBlock, db.progress, [&](std::size_t first, std::size_t count) {
        std::unique_ptr<Statement>& stmt = count == perBlock ? full : last;
        if (!stmt)
            stmt = db.prepare(tra, perItemBlock(items, count));
        std::vector<Value> params;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<Value> v = items.values(first + i);
            params.insert(params.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
        }
        ResultSet rs = stmt->open(tra, params);
        while (rs.next())
            unchanged.push_back(first + std::size_t(rs.integer("I")));
    });
    return unchanged;
}

} // namespace rfd
