#pragma once

#include "FieldTypes.h"
#include "run/MergeReport.h"
#include "statements/Statements.h"
#include "db/Database.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// What the catalog says of the tables, in the program's own types: each read of it is one
// statement, prepared as the run's are, so that --plans shows it too.
namespace rfd {

// One column of a table, as the catalog describes it.
struct TableColumn {
    std::string name;
    bool computed = false; // COMPUTED BY: it holds no value of its own
    bool blob = false;
};

// Every column of a table, in the table's order; none for a table that does not exist.
// The database attached to, as MON$DATABASE names it.
DatabaseIdentity databaseIdentity(const Statements& db, Transaction& tra);

// Its server's version, dialect, on-disk structure and default character set.
DatabaseFacts databaseFacts(const Statements& db, Transaction& tra);

std::vector<TableColumn> tableColumns(const Statements& db, Transaction& tra, const std::string& table);

// Every stored (not computed) column of a table, in the table's order.
std::vector<std::string> storedColumns(const Statements& db, Transaction& tra, const std::string& table);

// A column of a base table (not a view, an external, temporary or system table).
struct BaseColumn {
    int type = 0; // a FieldType's number, or another the catalog knows
    int scale = 0;
    bool computed = false;

    bool holdsText() const { return isTextType(type); }
    bool holdsWholeNumber() const { return isIntegerType(type) && scale == 0; }
};
// By table and column, as the catalog spells them.
using BaseColumns = std::map<std::pair<std::string, std::string>, BaseColumn>;

BaseColumns baseTableColumns(const Statements& db, Transaction& tra);

// A foreign key whose table refers to FORNECEDOR: its columns and those of FORNECEDOR it refers
// to, in the key's order.
struct SupplierForeignKey {
    std::string name, table;
    std::vector<std::string> columns, referred;
};

// Every such key, by table and name.
std::vector<SupplierForeignKey> foreignKeysToSuppliers(const Statements& db, Transaction& tra);

// An active unique index of any table: a primary key's, a unique constraint's or a unique
// index of its own. `name` is the constraint's where there is one, else the index's.
struct UniqueKey {
    std::string index, table, name;
    std::vector<std::string> columns; // in the index's order
};

// Every one, by index name.
std::vector<UniqueKey> uniqueKeys(const Statements& db, Transaction& tra);

// The columns that tell one row of a table from the others: its primary key, else a unique key
// whose columns cannot be NULL, else every stored column that is not a BLOB (rows alike in all of
// them cannot be told apart, and one stands for another).
std::vector<std::string> rowKey(const Statements& db, Transaction& tra, const std::string& table);

// What a trigger fires on.
enum class TriggerAction { Insert = 1, Update = 2, Delete = 3 };

// The active triggers of a table that fire on `action`, before or after it, by name.
std::vector<std::string> firingTriggers(const Statements& db, Transaction& tra, const std::string& table,
                                        TriggerAction action);

struct TableTrigger {
    std::string table, name;
};

// Every active trigger of a table that is not the system's, by table and name.
std::vector<TableTrigger> activeTriggers(const Statements& db, Transaction& tra);

} // namespace rfd
