#pragma once

#include <stdexcept>
#include <string>

// The program's own reasons to stop, apart from the server's errors (db/DbError.h): each text is
// Portuguese and whole, ready to be shown.
namespace rfd {

// The program will not go on with what it was given: a setting that cannot be used, a sheet or a
// journal that cannot be read or used, a run that would do harm. Nothing was written.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run would not do what it is asked to without harm, or cannot tell what it would do to the
// database as it stands: nothing was written.
class RunRefused : public Refusal {
public:
    using Refusal::Refusal;
};

// Someone asked the work to stop, and it did before its commit: what it had done was rolled back.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Operação cancelada.") {}
};

} // namespace rfd
