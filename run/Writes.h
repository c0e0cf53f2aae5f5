#pragma once

#include "catalog/Census.h"
#include "Groups.h"
#include "MergeReport.h"
#include "catalog/Reach.h"
#include "RunJournal.h"
#include "statements/Statements.h"
#include "WriteBlocks.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rfd {

// The values the lookups of a target would look up: the codes that go, or for stock the names.
Records lookedUp(const Target& t, const Groups& groups);

// Points one target's rows at the survivors, the way chosen for it, and gives the rows it
// changed. With a journal, every changed row is handed to it as the write returns it.
std::uint64_t repoint(const Statements& db, Transaction& tra, const Target& t, const Groups& groups,
                      const Source& source, const ReachChoice& way, RunJournal* journal);

// Locks every record of every group, survivors included, or the survivors alone where the
// records that go are deleted first.
void lockGroups(const Statements& db, Transaction& tra, const Groups& groups, bool survivorsOnly);

// Whether the records that go can be deleted before any row is repointed: their delete then
// locks them as the lock would. Only where no foreign key references FORNECEDOR (the delete
// would cascade, blank or be refused), no trigger fires on deleting from FORNECEDOR or on
// updating a table the run writes (it might read the record that goes), and every write takes
// the records that go, with their names, from the program rather than from FORNECEDOR.
bool deletesFirst(const Statements& db, Transaction& tra, const Census& census, const Source& source);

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

} // namespace rfd
