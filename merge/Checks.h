#pragma once

#include "Census.h"
#include "Groups.h"
#include "MergeRun.h"
#include "Statements.h"
#include "Writes.h"

#include <vector>

namespace rfd {

// Counts the rows of the loose columns that hold a record that goes: by its code, or in a text
// column by its code or its name.
void countLoose(const Statements& db, Transaction& tra, std::vector<LooseColumn>& loose, const Groups& groups,
                const Source& source, const Reach& reach);

// Unique keys that two rows would share once repointed, where one of them was repointed. Needs
// the records that go as the server finds them: every key is then seen whole.
std::vector<Collision> collisions(const Statements& db, Transaction& tra, const std::vector<Target>& targets,
                                  const Source& server);

// A ConcurrentChange when other users have committed, while the run worked, rows pointing at a
// record that goes, in a table the run reached by lookups (`byLookups`, one flag per target).
void checkNoNewReferences(const Statements& db, const std::vector<Target>& targets,
                          const std::vector<TableCount>& repointed, const std::vector<bool>& byLookups,
                          const Groups& groups);

} // namespace rfd
