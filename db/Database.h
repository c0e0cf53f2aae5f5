#pragma once

#include "AttachOptions.h"
#include "DbError.h"
#include "Value.h"
#include "platform/Platform.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Firebird {
class IReferenceCounted;
class IDisposable;
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class IBlob;
} // namespace Firebird

namespace rfd {

namespace fb {

// The one owning holder of a Firebird interface. Reference-counted interfaces are released;
// the status vector and the XPB builder, which count nothing, are disposed. Defined beside the
// client interface (FbApi.cpp), so that this header needs no more than the declarations above.
struct Releaser {
    void operator()(Firebird::IReferenceCounted* p) const noexcept;
    void operator()(Firebird::IDisposable* p) const noexcept;
};

template <typename T>
using Ptr = std::unique_ptr<T, Releaser>;

} // namespace fb

// A server's version, as far as the tool needs it.
struct ServerVersion {
    int major = 0;
    int minor = 0;
};

// "4.0.5", as the server gives its ENGINE_VERSION, is {4, 0}; a text that is no version is nothing.
std::optional<ServerVersion> parseServerVersion(std::string_view text);

// The version the server gave (nothing when it could not be asked), if the tool works with it:
// Firebird 3.0 or later. Any other is a Refusal that names it and tells how to upgrade it.
ServerVersion acceptedServerVersion(const std::optional<std::string>& given);

// One attachment to a database. Move-only; detaches (rolling back nothing: end every
// transaction first) when destroyed. Once attached, the server's version is asked: one the tool
// does not work with is refused (acceptedServerVersion) before anything is read, and a 4.0 or
// later server is asked to describe its new types as the 3.0 client library can read them.
class Attachment {
public:
    static Attachment open(const AttachOptions& options);
    // A new database, page size 8192, in SQL dialect `dialect` (1: as the old InterBase releases
    // made them).
    static Attachment create(const AttachOptions& options, unsigned dialect = 3);

    Attachment(Attachment&&) noexcept;
    Attachment& operator=(Attachment&&) noexcept;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment();

    // Detaching an attachment that is already closed does nothing; every other use of a closed
    // or moved-from attachment is a DbError.
    void detach();
    void dropDatabase();

    // Asks the server to cancel what runs on this attachment. Safe from another thread; a call
    // while nothing runs is lost, so callers keep a stop flag of their own too.
    void cancelOperation() noexcept;

    Firebird::IAttachment* handle() const { return att_.get(); }
    ServerVersion serverVersion() const { return version_; }

    // The database's SQL dialect, read once when attached: 1 for a database made under the old
    // InterBase releases and never migrated (no BIGINT, DATE holds a time too), else 3.
    unsigned dialect() const { return dialect_; }

private:
    explicit Attachment(fb::Ptr<Firebird::IAttachment> att);
    void settle();

    fb::Ptr<Firebird::IAttachment> att_;
    ServerVersion version_;
    unsigned dialect_ = 3;
};

// Transactions come in a few kinds, each named below; nobody spells out the fields.
struct TransactionOptions {
    bool write = true;
    bool readCommitted = true; // false: snapshot
    bool recVersion = true;
    bool wait = false;

    // Reads what others have committed, writes, and fails at once on a lock instead of waiting.
    static constexpr TransactionOptions writing() { return {}; }
    // As writing(), but waits for a lock held by another transaction to be let go.
    static constexpr TransactionOptions writingThatWaits() { return {.wait = true}; }
    // Every statement sees the database as it was when the transaction began, and a row someone
    // else changed since then fails with a conflict instead of being overwritten: the run and the
    // undo.
    static constexpr TransactionOptions snapshot() { return {.readCommitted = false}; }
    // One consistent view that writes nothing.
    static constexpr TransactionOptions readOnlySnapshot() { return {.write = false, .readCommitted = false}; }
    // Each statement sees what is committed when it runs, and writes nothing.
    static constexpr TransactionOptions latestReadOnly() { return {.write = false}; }
};

// A transaction that is destroyed before commit rolls back. A commit that fails is rolled back at
// once: where the rollback goes through, the transaction was still alive and nothing of it was
// written (the commit's DbError); where it fails too, the connection is gone and nobody here knows
// whether the server committed (CommitOutcomeUnknown). Once ended, rolling back again does
// nothing and every other use is a DbError.
class Transaction {
public:
    explicit Transaction(Attachment& att, const TransactionOptions& options = TransactionOptions::writing());
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();
    void rollback();
    bool active() const { return tra_ != nullptr; }
    Firebird::ITransaction* handle() const { return tra_.get(); }

    // The number the server gave this transaction when it began.
    std::uint64_t number() const;
    // For a snapshot: the oldest transaction that was active when this one began (its own number
    // where there was none). A read-only read-committed transaction never counts as active: the
    // server holds it as committed from its start, since it can write nothing.
    std::uint64_t oldestActiveAtStart() const;

private:
    fb::Ptr<Firebird::ITransaction> tra_;
};

// A statement parameter: UTF-8 text (converted to the parameter's character set, the ANSI code
// page where it has none), raw bytes, or NULL.
struct Param {
    Param(std::string text) : value(std::move(text)) {}
    Param(const char* text) : value(std::string(text)) {}
    static Param null() { return Param(); }
    static Param bytes(std::string raw)
    {
        Param p(std::move(raw));
        p.raw = true;
        return p;
    }

    std::optional<std::string> value;
    bool raw = false;

private:
    Param() = default;
};
using Params = std::vector<Param>;

class ResultSet;

// How a statement's columns reach the client. Text: every column as text, converted by the
// server (what the run reads). Native: every column in the type the server describes, read
// whole with ResultSet::value, so that it can be written back exactly as it was.
enum class Columns { Text, Native };

// A prepared statement, executed as often as needed. Its text is UTF-8 like every other text;
// it goes in the ANSI code page but for its quoted names, which go as they are (statementBytes).
// Params are sent as text, and the server converts them to the parameters' types. A text
// parameter takes as many bytes (in its own character set) as the server describes for it, a blob
// 32765 and any other parameter 64. A longer value is a DbError, unless what is over is blanks,
// which the server drops as well. Values are sent in their own types, converted by the server
// where a parameter's type differs.
class Statement {
public:
    Statement(Attachment& att, Transaction& tra, std::string_view sql, Columns columns = Columns::Text);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Runs a statement that returns no rows; gives the number of rows it inserted, updated or
    // deleted.
    std::uint64_t execute(Transaction& tra, const Params& params = {});

    // Opens a cursor; the statement and the transaction must stay alive while the result set
    // is read.
    ResultSet open(Transaction& tra, const Params& params = {});

    // The same with values in their own types. A NULL value goes in the parameter's described
    // type; a BLOB value is written as a new blob in `tra` and its id sent. (Templates, so that
    // a braced list of texts always means Params.)
    template <std::same_as<std::vector<Value>> Values>
    std::uint64_t execute(Transaction& tra, const Values& values)
    {
        return executeValues(tra, values);
    }
    template <std::same_as<std::vector<Value>> Values>
    ResultSet open(Transaction& tra, const Values& values);

    const std::string& sql() const { return sql_; }

    // The optimizer's plan, as the server words it (several lines for a PSQL block).
    std::string plan() const;

private:
    friend class ResultSet;

    // Where one field of a message lies, its type, and how many bytes it holds (a VARCHAR: at
    // most, without the length in front).
    struct Field {
        unsigned data = 0;
        unsigned null = 0;
        unsigned length = 0;
        unsigned type = 0; // without the NULL bit
        int subType = 0;
        int scale = 0;
        unsigned charSet = 0; // as described, also where the field is laid out as text of none
    };
    // A message laid out once at prepare: VARCHAR fields of character set NONE, or the described
    // types.
    struct Layout {
        fb::Ptr<Firebird::IMessageMetadata> meta; // empty when there are no fields
        unsigned length = 0;
        std::vector<Field> fields;
    };
    // A message built for one execution from the values' own types.
    struct Message {
        fb::Ptr<Firebird::IMessageMetadata> meta;
        std::vector<unsigned char> data;
    };

    static Layout layout(Firebird::IMessageMetadata* described, Columns columns);
    std::vector<unsigned char> inputMessage(const Params& params) const;
    Message valueMessage(Transaction& tra, const std::vector<Value>& values) const;
    std::uint64_t executeValues(Transaction& tra, const std::vector<Value>& values);
    ResultSet openValues(Transaction& tra, const std::vector<Value>& values);
    std::uint64_t run(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, unsigned char* in);
    ResultSet cursor(Transaction& tra, Firebird::IMessageMetadata* inMeta, unsigned char* in);

    std::string sql_;
    Firebird::IAttachment* att_ = nullptr; // for blobs; the attachment outlives its statements
    fb::Ptr<Firebird::IStatement> stmt_;
    fb::Ptr<Firebird::IMessageMetadata> inDescribed_;
    Layout in_;
    Layout out_;
    std::vector<std::string> columnNames_; // aliases, upper case as the server reports them
};

// Rows of an open cursor. Move-only; closes the cursor when destroyed or assigned over. Columns
// are read only while next() stands on a row; otherwise reading is a DbError.
class ResultSet {
public:
    ResultSet(ResultSet&&) noexcept;
    ResultSet& operator=(ResultSet&&) noexcept;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet();

    // Moves to the next row; false once the rows are over.
    bool next();
    void close();

    // Column of the current row by name (case-insensitive) or position.
    // UTF-8, read in the column's own character set (codePage); NULL reads as empty text.
    std::string text(std::string_view column) const;
    std::string text(std::size_t index) const;
    platform::CodePage codePage(std::size_t index) const;
    std::string bytes(std::string_view column) const;  // as stored; NULL reads as empty
    bool isNull(std::string_view column) const;
    std::int64_t integer(std::string_view column) const; // NULL reads as 0
    std::size_t columnIndex(std::string_view column) const;
    std::string bytes(std::size_t index) const;
    bool isNull(std::size_t index) const;
    std::size_t columnCount() const;
    const std::string& columnName(std::size_t index) const;

    // The column in the type the statement lays it out in (Columns::Native: as described),
    // with its exact bytes; a BLOB's whole contents are read.
    Value value(std::size_t index) const;

private:
    friend class Statement;
    ResultSet(const Statement* stmt, Firebird::ITransaction* tra, fb::Ptr<Firebird::IResultSet> rs);
    void closeQuietly() noexcept;
    const Statement::Field& field(std::size_t index) const; // of the current row

    const Statement* stmt_ = nullptr;
    Firebird::ITransaction* tra_ = nullptr; // for blobs
    fb::Ptr<Firebird::IResultSet> rs_;
    std::vector<unsigned char> row_;
    bool onRow_ = false;
};

template <std::same_as<std::vector<Value>> Values>
ResultSet Statement::open(Transaction& tra, const Values& values)
{
    return openValues(tra, values);
}

// Runs one statement in `tra` and frees it; gives the affected row count.
std::uint64_t execute(Attachment& att, Transaction& tra, std::string_view sql,
                      const Params& params = {});


} // namespace rfd
