#include "Statements.h"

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

} // namespace rfd
