#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace rfd {

// One column of a table, as the catalog describes it.
struct TableColumn {
    std::string name;
    bool computed = false; // COMPUTED BY: it holds no value of its own
    bool blob = false;
};

// Every column of a table, in the table's order; none for a table that does not exist.
std::vector<TableColumn> tableColumns(Attachment& att, Transaction& tra, const std::string& table);

// Every stored (not computed) column of a table, in the table's order.
std::vector<std::string> storedColumns(Attachment& att, Transaction& tra, const std::string& table);

// What a trigger fires on.
enum class TriggerAction { Insert = 1, Update = 2, Delete = 3 };

// The active triggers of a table that fire on `action`, before or after it, by name.
std::vector<std::string> firingTriggers(Attachment& att, Transaction& tra, const std::string& table,
                                        TriggerAction action);

} // namespace rfd
