#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace rfd {
class Attachment;
}

// What the front ends hold of the database: a connection, opened from the installation's settings
// or from a name, handed to each operation (Operations.h). Nothing of the Firebird layer shows
// through it.
namespace rfd::service {

// Where the database is: PLOVIK.INI's [BASE] (DIR and LOCAL), unless a name is given, as the
// command line's --database gives one ("host/port:path" for a server, a plain path for the local
// engine).
struct Where {
    std::string iniPath;
    std::optional<std::string> database;
};

// The attach failed; the text is the reason, as the server or the client library gives it.
class ConnectionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One attachment, open until it is detached or destroyed. Move-only. End every operation on it
// before it goes.
class Connection {
public:
    static Connection open(const Where& where);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Detaching a connection that is already closed does nothing; a failure to close is a
    // std::runtime_error whose text is the server's, and leaves it closed all the same.
    void detach();

    // For the operations; the front ends have no use for it.
    Attachment& attachment() const { return *attachment_; }

private:
    explicit Connection(std::unique_ptr<Attachment> attachment);

    std::unique_ptr<Attachment> attachment_;
};

} // namespace rfd::service
