#pragma once

#include <cstddef>
#include <string>

namespace rfd {

// Blocks for a run by normalised keys, where the program, not the server, knows which record
// goes into which. Each takes one batch of records in one packed text parameter, in MergeRun's
// packing (each piece its length in four digits, then its bytes), at most 1,000 records, and
// returns one row with N0, the rows it changed.

// Records (code, survivor) into a table whose supplier column leads no index: one MERGE that
// reads the table once per batch. PAGAR also takes the name of the record it pointed at.
std::string repointFromBatch(const std::string& table, std::size_t packedBytes);

// Records (name, survivor's name): stock rows that hold the name as the server compares text
// take the survivor's, unless they hold those very bytes already. By index lookups when
// ESTOQUE's supplier column leads one, else one MERGE per batch.
std::string renameStockFromBatch(bool indexed, std::size_t packedBytes);

} // namespace rfd
