#pragma once

#include "JournalError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLite for the journal's file: one owning holder, and every failure a
// JournalError that names the file.
namespace rfd::journal::sqlite {

// What SQLite said, after the file's name and what was being done.
class Failure : public JournalError {
public:
    Failure(const std::string& text, std::string reason) : JournalError(text), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

struct Closer {
    void operator()(sqlite3* db) const noexcept;
    void operator()(sqlite3_stmt* stmt) const noexcept;
};

class Connection {
public:
    // An existing file (SQLite makes an empty one a database); synchronous=FULL, so that a
    // commit is on disk when it returns.
    static Connection open(const std::string& path);
    // An existing file, read only: waits a moment for a writer's commit rather than failing.
    static Connection openForReading(const std::string& path);

    void exec(std::string_view sql);
    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_.get(); }
    void close(); // the destructor closes quietly

    [[noreturn]] void fail(std::string_view what) const;

private:
    Connection(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    static Connection openWith(const std::string& path, int flags);

    std::string path_;
    std::unique_ptr<sqlite3, Closer> db_;
};

// A transaction on a connection: begun when made, rolled back when destroyed before commit().
// Its statements must go before it does.
class Transaction {
public:
    // Deferred takes the file's lock at the first read or write; Immediate takes the write lock
    // at once, so that a writer that cannot have it fails before it has done anything.
    enum class Begin { Deferred, Immediate };

    explicit Transaction(Connection& db, Begin begin = Begin::Deferred);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

private:
    Connection* db_;
    bool committed_ = false;
};

// One prepared statement: bind from 1, read columns from 0.
class Query {
public:
    Query(Connection& db, std::string_view sql);

    Query& bind(int index, std::int64_t value);
    Query& bind(int index, std::string_view text);
    Query& bindBlob(int index, std::string_view bytes);
    Query& bindNull(int index);

    bool step(); // true on a row
    void run();  // steps once, expecting no row, and resets
    void reset();

    int columnCount() const;
    int columnType(int column) const; // SQLITE_INTEGER, SQLITE_TEXT, ...
    std::int64_t integer(int column) const;
    std::string bytes(int column) const; // text or blob as stored

private:
    Connection* db_;
    std::unique_ptr<sqlite3_stmt, Closer> stmt_;
};

} // namespace rfd::journal::sqlite
