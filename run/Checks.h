#pragma once

#include "catalog/Census.h"
#include "Groups.h"
#include "MergeRun.h"
#include "statements/Statements.h"
#include "Writes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rfd {

// Counts the rows of the loose columns that hold a record that goes: by its code, or in a text
// column by its code or its name.
void countLoose(const Statements& db, Transaction& tra, std::vector<LooseColumn>& loose, const Groups& groups,
                const Source& source, const Reach& reach);

// Unique keys that two rows would share once repointed, where one of them was repointed. Needs
// every record that goes in one statement, so that every key is seen whole: as the server finds
// them, or as the program's source where one table holds them all (seenWhole).
std::vector<Collision> collisions(const Statements& db, Transaction& tra, const std::vector<Target>& targets,
                                  const Source& source, const Groups& groups);

// The source through which collisions sees every record that goes, where there is one: the
// program's where one table holds the records, else the server's.
std::optional<Source> seenWhole(const Grouping& grouping, const Groups& groups, const Source& written);

// The other transactions that can write, as the monitoring tables show them just before the run
// begins its own: what the last look needs to know of those that were open when the run began.
struct OthersBefore {
    std::uint64_t asOf = 0;             // the number of the transaction that looked
    std::vector<std::uint64_t> writers; // open and not read-only
    bool seesAll = false;               // the user sees every user's transactions, not only their own
};
OthersBefore othersBefore(const Statements& db);

// A ConcurrentChange when other users have committed, while the run worked, rows pointing at a
// record that goes, in a table the run reached by lookups (`byLookups`, one flag per target).
// `run` is the run's own snapshot, begun after `before` was taken. Where every other transaction
// that could write while the run worked is still open, none has committed anything the run did
// not see, and nothing is read again.
LastLook checkNoNewReferences(const Statements& db, const Transaction& run, const OthersBefore& before,
                              const std::vector<Target>& targets, const std::vector<TableCount>& repointed,
                              const std::vector<bool>& byLookups, const Groups& groups);

} // namespace rfd
