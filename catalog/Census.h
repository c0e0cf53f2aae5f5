#pragma once

#include "run/MergeReport.h"
#include "ReferenceSetting.h"
#include "Catalog.h"
#include "db/Database.h"
#include "statements/Statements.h"
#include "db/SqlText.h"

#include <string>
#include <vector>

namespace rfd {

// A column the run points at the surviving record of each group.
struct Target {
    std::string table{};       // as the catalog spells it
    std::string column{};
    bool holdsName = false;    // it holds the supplier's name rather than its code
    bool textCode = false;     // a code held in a text column
    std::string nameColumn{};  // set with the code: the name of the record the row pointed at
    std::string why{};         // empty for the tables every database of the system has

    // Its rows take the name of the record they pointed at, as well as the survivor's code.
    bool writesName() const { return !holdsName && !nameColumn.empty(); }

    // The name the run's report gives it, for a person to read.
    std::string label() const
    {
        return why.empty() ? readableName(table) : readableName(table) + "." + readableName(column);
    }
};

// What the catalog says the run must reach, found inside the run's transaction.
struct Census {
    std::vector<Target> targets;      // the known columns first, in the run's order, then the others
    std::vector<LooseColumn> loose;   // every other column whose name holds FORN
    std::vector<std::string> triggers; // "TABELA: GATILHO", on every table the run writes
    bool referencedByKeys = false;     // a foreign key references FORNECEDOR
};

// Known columns, then every foreign key that references FORNECEDOR, then the settings. A foreign
// key to another key of FORNECEDOR than CODIGO is a DbError, a setting that names no column of a
// base table (or one that cannot hold a supplier) a SettingRefused: the run cannot know what such
// a column holds.
Census takeCensus(const Statements& db, Transaction& tra, const std::vector<ReferenceSetting>& settings);

} // namespace rfd
