#pragma once

#include "statements/Statements.h"
#include "db/Database.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// What the server last counted of the tables and their indexes, and how it keeps their pages:
// the figures the run weighs its ways of reaching a table on (Reach).
namespace rfd {

// For each column that leads an active index, by table and column: the most distinct values
// over those indexes, as the server last counted them; 0 where none was ever counted.
std::map<std::pair<std::string, std::string>, std::int64_t> leadingColumns(const Statements& db, Transaction& tra);

// For each table with an active unique index: the rows the server last counted in it (the
// most over its unique indexes); 0 where none was ever counted. A unique index holds one value
// per row.
std::map<std::string, std::int64_t> rowsByUniqueIndex(const Statements& db, Transaction& tra);

// The pointer pages of each table.
std::map<std::string, std::int64_t> pointerPages(const Statements& db, Transaction& tra);

// A row of a table at its widest: the bytes its columns' declared sizes make, text at its
// declared length and a BLOB as its 8-byte id, and how many columns it has.
struct DeclaredRow {
    std::int64_t bytes = 0;
    std::int64_t columns = 0;
};
std::map<std::string, DeclaredRow> declaredRows(const Statements& db, Transaction& tra);

// The database's page size and the server's page buffers for it; 0 where they cannot be read.
struct PageCache {
    std::int64_t pageSize = 0;
    std::int64_t buffers = 0;
};
PageCache pageCache(const Statements& db, Transaction& tra);

} // namespace rfd
