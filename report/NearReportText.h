#pragma once

#include "run/NearReport.h"

#include <cstdio>

namespace rfd {

// The preview of near duplicates as plain UTF-8 lines, for a terminal or a file.
void printNearReport(std::FILE* out, const NearReport& report);

// The groups a review sheet merges, each survivor first, the same way.
void printSheetGroups(std::FILE* out, const NearReport& report);

} // namespace rfd
