#pragma once

#include <stdexcept>
#include <string>

namespace rfd::journal {

// Every failure of a journal: its file cannot be made, written or read, or it refuses an undo.
// The text is Portuguese and whole, ready to be shown.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace rfd::journal
