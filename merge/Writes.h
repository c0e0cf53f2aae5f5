#pragma once

#include "Census.h"
#include "Groups.h"
#include "MergeReport.h"
#include "RunJournal.h"
#include "Statements.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Every stored column of some FORNECEDOR records, in their own types; one row per code, in the
// codes' order.
struct SupplierRows {
    std::vector<std::string> columns; // as the catalog names them
    std::vector<std::vector<Value>> rows;
};

// The records of these codes, each of which FORNECEDOR must hold.
SupplierRows readRecords(const Statements& db, Transaction& tra, const std::vector<std::string>& codes);

// The records that go, in Groups::removed's order.
SupplierRows readRemovedRecords(const Statements& db, Transaction& tra, const Groups& groups);

// Hands the records that go to the journal.
void journalRemovedRecords(RunJournal& journal, const SupplierRows& removed);

// Once the records that go are deleted: every column but CODIGO that a survivor holds nothing in
// (NULL or blank text) takes the value of the first of the group's records, the newest first,
// that holds one. Gives each column filled; with a journal, the rows written go to it as a part
// of their own (ChangedRows::filled).
std::vector<FilledColumn> fillEmpty(const Statements& db, Transaction& tra, const Groups& groups,
                                    const SupplierRows& removed, RunJournal* journal);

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
