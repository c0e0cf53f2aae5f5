#pragma once

#include "platform/Errors.h"

namespace rfd::journal {

// Every failure of a journal: its file cannot be made, written or read, or it refuses an undo.
// The text is Portuguese and whole, ready to be shown.
class JournalError : public Refusal {
public:
    using Refusal::Refusal;
};

} // namespace rfd::journal
