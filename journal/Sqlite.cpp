/*
 * Runs the journal's SQLite calls and turns their failures into a Failure that holds the path, the
 * statement or action, and SQLite's reason. Transactions and queries keep a plain pointer to their
 * Connection, so it must stay in place and outlive them. A query is bound, stepped and then reset
 * before it is bound again, because SQLite refuses to bind a statement that is still running.
 */
#include "Sqlite.h"

#include "JournalError.h"

#include <sqlite3.h>

namespace rfd::journal::sqlite {

// With statements still open, the v2 close defers freeing the handle until the last one is
// finalized.
void Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void Closer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

Connection Connection::openWith(const std::string& path, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Owned before rc is looked at: a failed open usually still yields a handle, which holds the
    // message and must be closed.
    Connection c(path, db);
    if (rc != SQLITE_OK)
        c.fail("não foi possível abrir o arquivo");
    sqlite3_extended_result_codes(db, 1);
    return c;
}

Connection Connection::open(const std::string& path)
{
    Connection c = openWith(path, SQLITE_OPEN_READWRITE);
    c.exec("pragma synchronous = full");
    return c;
}

Connection Connection::openForReading(const std::string& path)
{
    Connection c = openWith(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(c.handle(), 2000);
    return c;
}

void Connection::exec(std::string_view sql)
{
    if (sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(sql);
}

void Connection::close()
{
    // Unlike the deleter's call, this close fails while statements are open. The handle is
    // released only after success, so after a failure the destructor still closes it.
    if (db_ && sqlite3_close(db_.get()) != SQLITE_OK)
        fail("não foi possível fechar o arquivo");
    (void)db_.release();
}

void Connection::fail(std::string_view what) const
{
    const char* reason = db_ ? sqlite3_errmsg(db_.get()) : "sem memória";
    throw Failure("Diário " + path_ + ": " + std::string(what) + ": " + reason, reason);
}

Transaction::Transaction(Connection& db, Begin begin) : db_(&db)
{
    db.exec(begin == Begin::Immediate ? "begin immediate" : "begin");
}

Transaction::~Transaction()
{
    // Quietly: a connection already closed, or a failed commit SQLite rolled back itself, leaves
    // nothing to roll back.
    sqlite3* const db = db_->handle();
    if (!committed_ && db && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    db_->exec("commit");
    // Set only once the commit has succeeded, so that the destructor rolls back a transaction a
    // failed commit left open.
    committed_ = true;
}

Query::Query(Connection& db, std::string_view sql) : db_(&db)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        db.fail(sql);
    stmt_.reset(stmt);
}

Query& Query::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK)
        db_->fail(sqlite3_sql(stmt_.get()));
    return *this;
}

Query& Query::bind(int index, std::string_view text)
{
    if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        db_->fail(sqlite3_sql(stmt_.get()));
    return *this;
}

Query& Query::bindBlob(int index, std::string_view bytes)
{
    // A zero-length blob rather than NULL: the empty text of a value that is not NULL.
    const int rc = bytes.empty() ? sqlite3_bind_zeroblob(stmt_.get(), index, 0)
                                 : sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        db_->fail(sqlite3_sql(stmt_.get()));
    return *this;
}

Query& Query::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK)
        db_->fail(sqlite3_sql(stmt_.get()));
    return *this;
}

bool Query::step()
{
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail(sqlite3_sql(stmt_.get()));
}

void Query::run()
{
    step();
    reset();
}

void Query::reset()
{
    sqlite3_reset(stmt_.get());
    // A reset keeps the bound values; clearing them makes a parameter left unbound next time NULL
    // rather than the previous run's value.
    sqlite3_clear_bindings(stmt_.get());
}

int Query::columnCount() const { return sqlite3_column_count(stmt_.get()); }

int Query::columnType(int column) const { return sqlite3_column_type(stmt_.get(), column); }

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string Query::bytes(int column) const
{
    // Both NULL and a zero-length blob give a null pointer and so an empty string; columnType
    // tells them apart.
    const void* p = sqlite3_column_blob(stmt_.get(), column);
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return p ? std::string(static_cast<const char*>(p), std::size_t(n)) : std::string();
}

} // namespace rfd::journal::sqlite
