#pragma once

#include <string>
#include <vector>

namespace rfd::sheet {

// A fingerprint, in capital letters only (a spreadsheet turns digit strings into numbers), of
// pieces of bytes: each piece counts with its length, so no two lists give the same text. The
// sheet's `conferencia` of a record is the fingerprint of its stored columns.
std::string fingerprint(const std::vector<std::string>& pieces);

} // namespace rfd::sheet
