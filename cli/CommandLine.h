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
    kExportFailed = 4, // the run finished (committed, or simulated with --dry-run); the export failed
    kCancelled = 130,
};

// Runs the command line with UTF-8 arguments (the program name first); writes the list to
// `out` and everything else to `err`. Never throws.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Ctrl-C for the program: the first asks the run to stop (it is rolled back), a second one ends
// the program at once with kCancelled; so does the first while the connection is being made,
// when nothing can have been written. Call before anything else touches Firebird.
void installInterruptHandler();

// Asks a run in progress (or the next one) to stop; safe from a signal handler.
void requestCancel() noexcept;
void clearCancelRequest() noexcept;
bool cancelRequested() noexcept;

} // namespace rfd::cli
