#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rfd {

// What the server or the client library reported: its own text and its error codes. The program's
// own reasons to stop are platform/Errors.h's.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string& text, std::vector<std::intptr_t> codes = {});

    const std::vector<std::intptr_t>& codes() const noexcept { return codes_; }
    bool hasCode(std::intptr_t code) const noexcept;
    // Another transaction holds or has changed what this one wanted to write (a lock or update
    // conflict, a deadlock): starting again may well succeed, where any other error would recur.
    bool isConflict() const noexcept;

private:
    std::vector<std::intptr_t> codes_;
};

// A commit failed and so did the rollback after it: the connection went with them, and the server
// may have committed before its answer was lost. The text is the commit's failure.
class CommitOutcomeUnknown : public DbError {
public:
    using DbError::DbError;
};

} // namespace rfd
