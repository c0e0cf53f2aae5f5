#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace rfd::test {

enum class Access {
    Server,   // through the Firebird server on 127.0.0.1:3050
    Embedded, // the local engine inside the test process
    Server4,  // through the Firebird 4.0 server on 127.0.0.1:3051 (scripts/firebird4-server), whose
              // files are under its chroot's data folder
};

const char* accessName(Access access);

// The SQL dialect a test database is made in: 3, as Firebird makes them, or 1, as the old
// InterBase releases did (DATE holds a time too, NUMERIC of more than 9 digits is a DOUBLE
// PRECISION, no BIGINT).
enum class Dialect { Three = 3, One = 1 };

const char* dialectName(Dialect dialect);

// A fresh database with the supplier tables, dropped when the guard goes away.
class TestDatabase {
public:
    struct Existing {};

    // `file` is the database file; empty picks a new file under the tests' scratch folder.
    explicit TestDatabase(Access access, std::string file = {}, Dialect dialect = Dialect::Three,
                          const std::string& characterSet = {});
    TestDatabase(Access access, Dialect dialect) : TestDatabase(access, {}, dialect) {}
    // `characterSet` is the database's default character set, which its texts are declared in
    // (as `create database ... default character set UTF8` makes it); empty for none.
    TestDatabase(Access access, std::string file, const std::string& characterSet)
        : TestDatabase(access, std::move(file), Dialect::Three, characterSet)
    {
    }
    // A database that is already there, left in place when the guard goes away.
    TestDatabase(Access access, std::string file, Existing);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Access access() const { return access_; }
    Dialect dialect() const { return dialect_; }
    const std::string& file() const { return file_; }
    // "127.0.0.1/3050:file", "file", or for Server4 "127.0.0.1/3051:/data/name" for the file
    // "<chroot>/data/name".
    std::string attachmentName() const;
    AttachOptions options() const;
    Attachment attach() const;

    // Runs statements, each in a transaction of its own that is committed.
    void exec(const std::string& sql, const Params& params = {}) const;
    // The same, prepared as a client of the database's own dialect: on dialect 1 the only way
    // to declare its DATE and its NUMERIC of more than 9 digits. Double quotes are strings there.
    void execInOwnDialect(const std::string& sql) const;

    // Every row of a query, each column as stored ("<NULL>" for NULL), for comparisons.
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;

    // Every row of the nine tables the merge touches, in a fixed order, as one text.
    std::string dump() const;

    // The file outlives the guard: for a program that fills a database another one opens.
    void keep() { owned_ = false; }

private:
    Access access_;
    Dialect dialect_ = Dialect::Three;
    std::string file_;
    bool owned_ = true;
};

// Folder for test databases and files, created on first use.
std::string scratchDir();

// FORNECEDOR, COMPRAS, ITECOMPRAS, PEDCOMPRA, ITEPEDCOMPRA, FORCOTCOMPRA, ITECOTCOMPRA, ESTOQUE
// and PAGAR, their texts in the database's default character set.
void createSupplierSchema(Attachment& att);

// Whether the server that `access` goes through answers (tests through it skip when it does not);
// the local engine always does.
bool serverAvailable(Access access = Access::Server);

// Where the Firebird 4.0 server's chroot is on this machine: RFD_SERVER4_ROOT, or what
// scripts/firebird4-server names.
const std::string& server4Root();

} // namespace rfd::test
