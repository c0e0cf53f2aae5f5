#pragma once

#include "run/MergeReport.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// What a run reports, as the Portuguese lines a person reads: the command line prints them, the
// window shows them.
namespace rfd {

// Where the text goes, piece by piece. The writers below build no text of their own, so a
// program can print a summary once its run is over, where nothing may throw.
class TextOut {
public:
    using Write = void (*)(void* to, const char* text, std::size_t length);
    TextOut(Write write, void* to) : write_(write), to_(to) {}

    const TextOut& operator<<(std::string_view text) const;
    const TextOut& operator<<(std::uint64_t n) const;

private:
    Write write_;
    void* to_;
};

// Said after every failure of a run or an undo, which is one transaction rolled back: on the
// command line and in the windows alike.
inline constexpr char kNothingWritten[] = "Nenhuma alteração foi gravada no banco de dados.";

TextOut fileOut(std::FILE* file);
TextOut stringOut(std::string& text);

// Columns named for suppliers that the run leaves alone, with the rows of each that hold a
// record that goes; nothing when there are none.
void writeLoose(const TextOut& out, const std::vector<LooseColumn>& loose);

// The question a window asks before a run leaves such columns as they are: each column with its
// rows, then "Continuar?".
std::string looseQuestion(const std::vector<LooseColumn>& loose);

// The values each unique key would repeat.
void writeCollisions(const TextOut& out, const std::vector<Collision>& collisions);

// The server a journal's run was made on, as a list shows it: "Firebird 3.0.11"; empty where the
// journal does not say.
std::string serverName(const DatabaseFacts& facts);

// The line that says what the run found the database to be, as the dry run and --plans give it
// before the summary: "Banco de dados: Firebird 3.0.11, dialeto 3, ODS 12.0, conjunto de
// caracteres padrão NONE".
void writeDatabaseFacts(const TextOut& out, const DatabaseFacts& facts);

// The summary of a run or of a dry run: groups, records removed, rows repointed per table, and
// for a dry run the loose columns and the triggers; then the filled columns, the stock names
// left, and the closing line. `sheet` names the review sheet the groups came from, if they did.
void writeSummary(const TextOut& out, const MergeReport& report, bool dryRun, const std::string* sheet);

} // namespace rfd
