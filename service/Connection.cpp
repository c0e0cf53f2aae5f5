/*
 * Attaches to the database by name, or from the ini settings where no name is given, and owns the
 * attachment; a failure on the way is rethrown as ConnectionFailed with its text.
 */
#include "Connection.h"

#include "config/Startup.h"
#include "db/Database.h"

#include <exception>
#include <utility>

namespace rfd::service {

Connection Connection::open(const Where& where)
{
    try {
        const AttachOptions options =
            where.database ? startup::optionsForDatabase(*where.database) : startup::optionsFromIni(where.iniPath);
        return Connection(std::make_unique<Attachment>(Attachment::open(options)));
    } catch (const std::exception& e) {
        throw ConnectionFailed(e.what());
    }
}

Connection::Connection(std::unique_ptr<Attachment> attachment) : attachment_(std::move(attachment)) {}
// Defaulted here, where Attachment is complete, because unique_ptr must be able to destroy it.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

void Connection::detach()
{
    // A moved-from connection holds no attachment.
    if (attachment_)
        attachment_->detach();
}

} // namespace rfd::service
