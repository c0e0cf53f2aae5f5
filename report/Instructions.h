#pragma once

#include "run/MergeReport.h"
#include "undo/UndoReport.h"

#include <string>
#include <vector>

// What the user is told about a journal, an undo and the rows a unique key would repeat: lines
// ending in "\n", for the command line and the windows alike.
namespace rfd::journal {

// Where a committed run's journal is and how to undo the run.
std::string undoInstructions(const std::string& path);

// What the user is told when a commit lost its connection, so that the server may or may not have
// made it: it is not known.
inline constexpr const char* kOutcomeUnknown =
    "Não se sabe se a execução foi gravada no banco de dados: a conexão se perdeu durante a gravação.\n";

// The same for the commit of an undo.
inline constexpr const char* kUndoOutcomeUnknown =
    "Não se sabe se a execução foi desfeita no banco de dados: a conexão se perdeu durante a gravação.\n";

// Where the journal is and how to learn what became of its run (or of its undo) when that is not
// known: a dry run of its undo compares it with the database and says.
std::string settleInstruction(const std::string& path);

// What an undo did, or on a dry run would do, ending in the line that says which.
std::string reportText(const UndoReport& report, bool dryRun);

// The text of the file of the rows that unique keys would no longer allow (UTF-8).
std::string collisionsFileText(const std::vector<Collision>& collisions);

} // namespace rfd::journal
