#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rfd::cli {

enum ExitStatus : int {
    kDone = 0,
    kRunFailed = 1,
    kBadUsage = 2,
    kNoConnection = 3,
    kExportFailed = 4, // the run was committed; only the list file is missing
    kCancelled = 130,
};

// Runs the command line with UTF-8 arguments (the program name first); writes the list to
// `out` and everything else to `err`.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Asks a run in progress (or the next one) to stop; safe from a signal handler.
void requestCancel() noexcept;
void clearCancelRequest() noexcept;

} // namespace rfd::cli
