#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace rfd::test {

enum class Access {
    Server,   // through the Firebird server on 127.0.0.1:3050
    Embedded, // the local engine inside the test process
};

const char* accessName(Access access);

// A fresh database with the supplier tables, dropped when the guard goes away.
class TestDatabase {
public:
    struct Existing {};

    // `file` is the database file; empty picks a new file under the tests' scratch folder.
    // `characterSet` is the database's default character set, which its texts are declared in
    // (as `create database ... default character set UTF8` makes it); empty for none.
    explicit TestDatabase(Access access, std::string file = {}, const std::string& characterSet = {});
    // A database that is already there, left in place when the guard goes away.
    TestDatabase(Access access, std::string file, Existing);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Access access() const { return access_; }
    const std::string& file() const { return file_; }
    std::string attachmentName() const; // "127.0.0.1/3050:file" or "file"
    AttachOptions options() const;
    Attachment attach() const;

    // Runs statements, each in a transaction of its own that is committed.
    void exec(const std::string& sql, const Params& params = {}) const;

    // Every row of a query, each column as stored ("<NULL>" for NULL), for comparisons.
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;

    // Every row of the nine tables the merge touches, in a fixed order, as one text.
    std::string dump() const;

    // The file outlives the guard: for a program that fills a database another one opens.
    void keep() { owned_ = false; }

private:
    Access access_;
    std::string file_;
    bool owned_ = true;
};

// Folder for test databases and files, created on first use.
std::string scratchDir();

// FORNECEDOR, COMPRAS, ITECOMPRAS, PEDCOMPRA, ITEPEDCOMPRA, FORCOTCOMPRA, ITECOTCOMPRA, ESTOQUE
// and PAGAR, their texts in the database's default character set.
void createSupplierSchema(Attachment& att);

// Whether the server on 127.0.0.1:3050 answers (tests through it skip when it does not).
bool serverAvailable();

} // namespace rfd::test
