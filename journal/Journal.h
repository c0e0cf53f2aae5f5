#pragma once

#include "run/MergeReport.h"
#include "run/RunJournal.h"
#include "platform/FileLock.h"

#include <cstdint>
#include <string>
#include <vector>

class QFile;

namespace rfd::journal {

// A journal's state, as its file says it (run.state).
inline constexpr const char* kStarted = "iniciado";         // the run has not reached its commit
inline constexpr const char* kPending = "pendente";         // whole on disk, the commit under way
inline constexpr const char* kCommitted = "gravado";        // the run was committed
inline constexpr const char* kNotCommitted = "não gravado"; // found pending and not committed; looked at again each time
inline constexpr const char* kUndone = "desfeito";          // taken back by an undo

// Everything a journal file holds, read back and checked.
struct Journal {
    std::string path;
    DatabaseIdentity database;
    std::string started; // local time, ISO 8601
    std::string state;
    std::vector<std::string> list;
    std::vector<std::string> removedColumns;         // of FORNECEDOR
    std::vector<std::vector<Value>> removedRecords;  // one value per column
    std::vector<ChangedRows> changed;                // in the order the run gave them
    std::uint64_t groups = 0;
    std::uint64_t removed = 0;
    std::vector<TableCount> repointed;
    DatabaseFacts facts; // empty in journals written before they were kept
};

// A journal as a list shows it, from its run row alone: read without checking the rest, without
// keeping its lock and without settling it, so that looking at it changes nothing.
struct JournalEntry {
    std::string path;
    DatabaseIdentity database;
    std::string started; // local time, ISO 8601
    std::string state;   // as the file says it, or kInUse
    std::uint64_t groups = 0;
    std::uint64_t removed = 0;
    DatabaseFacts facts;    // empty in journals written before they were kept, and while "iniciado"
    std::string unreadable; // why the file could not be read; then only `path` is known
};

// What a list shows for a journal whose lock someone holds: a run that may still commit it, or an
// undo under way.
inline constexpr const char* kInUse = "em uso";

// The file name of every journal starts so.
inline constexpr const char* kJournalPrefix = "fusao-";

JournalEntry peekJournal(const std::string& path);

// The journals in `folder` of `database`, and those whose run row cannot be read, newest first.
std::vector<JournalEntry> listJournals(const std::string& folder, const DatabaseIdentity& database);

// Newest run first; runs of one second as their names number them, the last first.
void sortNewestFirst(std::vector<JournalEntry>& entries);

// Reads a journal. A file that is not a journal, that SQLite finds damaged, or whose contents no
// longer match the checksum kept with them (truncated, edited by hand) is a JournalError. A
// journal that never reached "pendente" holds nothing beyond its state and start time.
Journal readJournal(const std::string& path);

// Sets the state of the journal at `path` from `from` to `to`, durably; a JournalError when the
// file no longer says `from`.
void markState(const std::string& path, const std::string& from, const std::string& to);

// The lock a run holds on its journal from the journal's creation until the file says the run
// was committed, or is removed: whoever holds it may decide the journal's state, since no run can
// still commit it. Waits a few seconds for it, then refuses with a JournalError ("em uso por
// outra execução").
platform::FileLock holdJournal(const std::string& path);

// Where journals go unless told otherwise: the user's application data folder for
// "remover-fornecedores" (the window and the command line share it), created owner-only if
// missing.
std::string defaultJournalDir();

// The folder for the journals: the one PLOVIK.INI names ([DIARIO] PASTA), which must not be the
// program's LOG folder, else the default.
std::string journalDir(const std::string& configured, const std::string& programDir);

// Creates `file` (by the name it has) owner-only and exclusively, and leaves it open for writing:
// two programs never get one file, and a file or a link already there is neither written nor
// followed. False when the name is taken; any other failure is a JournalError whose text is the
// reason alone.
bool createExclusively(QFile& file);

// `folder`/`prefix`AAAAMMDD-HHMMSS, the local time now: the name a new journal or collisions file
// starts from.
std::string timestampedBase(const std::string& folder, const char* prefix);

// Creates the first free of base + extension, base_02 + extension ... base_99 + extension ("_NN"
// sorts after ".") into `file`, as createExclusively does; false when all are taken.
bool createNew(QFile& file, const std::string& base, const std::string& extension);

} // namespace rfd::journal
