#pragma once

#include "Sqlite.h"

#include "db/Value.h"
#include "run/MergeReport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QCryptographicHash;

// The file layout shared by the writer and the reader (journal/README.md describes it).
namespace rfd::journal::format {

// What new runs write. Format 2 (no server facts in `run`) and format 1 (a row per value, the
// checksum over the finished file) are still read and undone.
inline constexpr int kVersion = 3;
inline constexpr int kSecondVersion = 2;
inline constexpr int kFirstVersion = 1;

// Whether the program reads a journal of `format`.
inline bool known(int format) { return format >= kFirstVersion && format <= kVersion; }

// The tables of an empty journal and its one row in `run`, state "iniciado".
void create(sqlite::Connection& db, const std::string& started);

// SHA-256, in hex, of every table but the state and the checksum itself, read back from the file
// as its format defines it: what the reader checks a journal against.
std::string digest(sqlite::Connection& db);

// The format a journal's run row names.
int formatOf(sqlite::Connection& db);

// What the run found the database to be, from the run row; empty before format 3.
DatabaseFacts databaseFacts(sqlite::Connection& db, int format);

// The cells of a table's rows as the checksum takes them (SQLite type, length, bytes), into one
// SHA-256 of that table, row after row in the order written.
class TableSum {
public:
    TableSum();
    ~TableSum();

    void integer(std::int64_t v);
    void text(std::string_view bytes);
    void blob(std::string_view bytes);
    void null();
    // The cell a query holds, by its SQLite type.
    void cell(const sqlite::Query& q, int column);
    void endRow() { ++rows_; }

    // Format 1 counts each table's rows into the one sum of every table.
    void count(std::uint64_t n);
    std::string hex();
    // The table's count and its digest, as the journal's checksum takes them; ends the sum.
    std::string close();

private:
    void add(int sqliteType, std::string_view bytes);
    void flush();

    std::unique_ptr<QCryptographicHash> hash_;
    std::string buffer_;
    std::uint64_t rows_ = 0;
};

// The tables the checksum of format 2 covers, in its order.
enum Covered { Run, List, Part, PartColumn, RemovedRecord, PartRow, Counts, kCoveredTables };

// The checksum of a format-2 journal, kept as its rows are written (or read back in that order).
class Checksum {
public:
    TableSum& operator[](Covered t) { return tables_[t]; }
    // Hex SHA-256 of every table's count and digest, in the order of Covered.
    std::string result();

private:
    std::array<TableSum, kCoveredTables> tables_;
};

// How each column's values are described unless a value says otherwise: its type, sub_type,
// scale, length and char_set (part_column).
struct Description {
    unsigned type = 0;
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charSet = 0;

    static Description of(const Value& v) { return {v.type, v.subType, v.scale, v.length, v.charSet}; }
    bool describes(const Value& v) const
    {
        return type == v.type && subType == v.subType && scale == v.scale && length == v.length &&
               charSet == v.charSet;
    }
};

// The descriptions of a role's columns, from the first row's values (zeros without one).
std::vector<Description> describe(std::size_t columns, const std::vector<Value>* first);

// A role's values in one BLOB: each a tag (bit 0: not NULL, bytes follow; bit 1: a description of
// its own follows), then that description's five numbers as 4-byte little-endian integers, then,
// not NULL, the length of its bytes (4 bytes) and the bytes.
std::string encode(const std::vector<Value>& values, const std::vector<Description>& columns);
// The values again; false when the BLOB does not hold exactly one value per column.
bool decode(std::string_view blob, const std::vector<Description>& columns, std::vector<Value>& values);

} // namespace rfd::journal::format
