#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rfd::journal {

// A row the undo left alone: changed or deleted since the run.
struct RowLeftAlone {
    std::string table;
    std::string key; // "COLUNA = valor, ..."
};

// A row the undo set back that does not read back as the journal has it: an update trigger of
// its table changed it again as it was set (a timestamp).
struct RowDiffering {
    std::string table;
    std::string key;                  // "COLUNA = valor, ..."
    std::vector<std::string> columns; // those that differ from the journal
};

struct UndoReport {
    std::uint64_t records = 0; // FORNECEDOR records inserted again
    std::uint64_t rows = 0;    // rows set back
    std::vector<RowLeftAlone> leftAlone;
    std::vector<RowDiffering> differing;
    // "TABELA: GATILHO" for each trigger the undo fires: what they write in other tables stays.
    std::vector<std::string> triggers;
    bool committed = false;    // false for a dry run
};

} // namespace rfd::journal
