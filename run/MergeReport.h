#pragma once

#include "NearReport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rfd {

// A column whose name says it refers to suppliers but that nothing tells the run to repoint,
// with the rows that hold the code (or, in a text column, the code or the name) of a record
// that goes.
struct LooseColumn {
    std::string table;
    std::string column;
    bool text = false;
    std::uint64_t rows = 0;
};

// Rows that one unique key would no longer allow once repointed.
struct Collision {
    std::string constraint;
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> rows; // the key's values after the repoint, and how many rows hold them
};

// Rows a run repointed (or would repoint) in one referencing table.
struct TableCount {
    std::string table;
    std::uint64_t rows = 0;
};

// A survivor's column that held nothing and took the value of another record of its group; as
// a person reads them, UTF-8.
struct FilledColumn {
    std::string codigo, column, before, after, from;
};

// The look, just before the commit, for rows other users committed while the run worked.
struct LastLook {
    bool made = false;   // false where no table needed it, or no one else could have written
    std::string reason;  // why it was made or not, for --plans; empty where no table needed it
};

// What the run found the database to be. Empty where it was not read: a journal written before
// journals kept it.
struct DatabaseFacts {
    std::string engineVersion;   // the server's, as rdb$get_context('SYSTEM', 'ENGINE_VERSION') gives it: "3.0.11"
    std::uint64_t dialect = 0;   // MON$SQL_DIALECT
    std::uint64_t odsMajor = 0;  // MON$ODS_MAJOR and MON$ODS_MINOR
    std::uint64_t odsMinor = 0;
    std::string characterSet;    // RDB$DATABASE.RDB$CHARACTER_SET_NAME; NONE where none is declared

    bool operator==(const DatabaseFacts&) const = default;
};

struct MergeReport {
    DatabaseFacts database;
    std::vector<std::string> list;       // every record of every group, survivor first
    std::uint64_t groups = 0;
    std::uint64_t removed = 0;           // FORNECEDOR records deleted
    std::vector<TableCount> repointed;   // COMPRAS ... PAGAR, in that order, then the others found
    std::vector<LooseColumn> loose;      // columns named for suppliers that the run leaves alone
    std::vector<std::string> triggers;   // "TABELA: GATILHO" on the tables the run writes
    bool committed = false;              // false for a dry run
    std::string warning;                 // what went wrong after the commit, which stands
    // A run by normalised keys only: names whose stock was left as it was (a record outside the
    // group holds them too), UTF-8; and the groups beyond the exact ones, for the preview.
    std::vector<std::string> stockLeft;
    NearReport near;
    std::vector<FilledColumn> filled; // --fill-empty: each column filled, survivor by survivor
    LastLook lastLook;
};

} // namespace rfd
