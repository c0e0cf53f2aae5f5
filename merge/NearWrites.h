#pragma once

#include <string>

namespace rfd {

// Where the program, not the server, knows which record goes into which (a run by normalised
// keys, or one whose records that go fit one batch): one batch of records in one packed text
// parameter :PACOTE (MergeRun's packing, each piece its length in four digits, then its bytes,
// at most 1,000 records of two pieces), as the rows (P, C, S) of a derived table, P giving their
// order, each value cast to `type`: left as the parameter's text, every key of a hash join
// against it would be 32,000 bytes long.
std::string batchRows(const std::string& type);

} // namespace rfd
