#pragma once

#include "TestDatabase.h"

#include <string>

namespace rfd::test {

// Every row of every user table, every column in its own type and its exact bytes (BLOBs whole),
// tables by name and rows ordered by their columns that are not BLOBs: equal dumps are equal
// databases, byte for byte.
std::string nativeDump(const TestDatabase& db);

} // namespace rfd::test
