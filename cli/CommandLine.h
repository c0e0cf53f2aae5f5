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
    kExportFailed = 4,  // the run finished (committed, or simulated with --dry-run); the export failed
    kOutcomeUnknown = 5, // the connection was lost during the commit: the journal tells what became of it
    kHungUp = 129,       // SIGHUP
    kCancelled = 130,    // Ctrl-C
    kTerminated = 143,   // SIGTERM; on Windows, the console closed, the user logging off, the system shutting down
};

// Runs the command line with UTF-8 arguments (the program name first); writes the list to
// `out` and everything else to `err`. Never throws.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Ctrl-C, SIGTERM and SIGHUP (on Windows, Ctrl-C and the console's close, logoff and shutdown)
// for the program: the first asks the run to stop (it is rolled back, and the program exits with
// kCancelled, kTerminated or kHungUp), a second one ends the program at once; so does the first
// while the connection is being made, when nothing can have been written. From the commit on they
// change nothing: a second one then ends the program with the run's own outcome. Call before
// anything else touches Firebird.
void installInterruptHandler();

// Asks a run in progress (or the next one) to stop; safe from a signal handler.
void requestCancel() noexcept;
void clearCancelRequest() noexcept;
bool cancelRequested() noexcept;

} // namespace rfd::cli
