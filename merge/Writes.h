#pragma once

#include "Census.h"
#include "Groups.h"
#include "RunJournal.h"
#include "Statements.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace rfd {

// How the run reaches a table: by index lookups, record by record, where an index leads the
// column and the records that go hold few of its rows; elsewhere by one pass that reads the
// table once. Left to itself, the optimizer would join through the index for every supplier,
// changed or not.
class Reach {
public:
    // Reads which columns lead an active index, and the distinct values the server last
    // counted in them.
    Reach(Attachment& att, Transaction& tra);

    bool indexed(const std::string& table, const std::string& column) const;
    bool byLookups(const Target& t, std::size_t lookups) const;

private:
    // The most distinct values over the indexes a column leads; 0 where none was ever counted.
    std::map<std::pair<std::string, std::string>, std::int64_t> leading_;
};

// Points one target's rows at the survivors, the way `reach` chooses, and gives the rows it
// changed. With a journal, every changed row is handed to it as the write returns it.
std::uint64_t repoint(const Statements& db, Transaction& tra, const Target& t, const Groups& groups,
                      const Source& source, const Reach& reach, RunJournal* journal);

// Locks every record of every group, survivors included.
void lockGroups(const Statements& db, Transaction& tra, const Groups& groups);

// Hands every column of the records that go to the journal.
void journalRemovedRecords(const Statements& db, Transaction& tra, RunJournal& journal, const Groups& groups);

// Deletes the records that go; gives how many were.
std::uint64_t deleteRemoved(const Statements& db, Transaction& tra, const Groups& groups);

// The codes of the records that go, one piece each.
Records removedCodes(const Groups& groups);

// The code of a source's column as the target column compares it: a code kept in a text column
// is compared as text, so that no other text in it has to convert to a number.
std::string codeAs(const Target& t, const std::string& code);

// Declarations of the variables the per-record blocks read the pieces into.
extern const char* const kCodeVariables;

} // namespace rfd
