#pragma once

#include "TestDatabase.h"

namespace rfd::test {

// Fills the supplier tables with deterministic data that exercises every awkward case of the
// merge: groups of 2, 3 and 4 records in shuffled code order; NULL in each key column and empty
// text beside NULL; names with quotes, accents and SQL-looking text; names that differ only by
// case or by trailing spaces; suppliers no one refers to; references to codes that do not exist;
// and many references to suppliers that have no duplicates.
void fillSampleData(const TestDatabase& db, unsigned seed = 7, int identities = 60);

// The sample data, with FORNECEDOR grown by columns a merge must carry over untouched (text
// with trailing spaces, Windows-1252 bytes, blobs, one past 64 KiB, a double, a timestamp,
// NULLs; on a dialect-1 database its DATE and NUMERIC(15,2) too) and two more tables that point
// at it: CONTATO by a foreign key, NOTA_AVULSA with no primary key and rows alike in every column.
void fillExtendedSampleData(const TestDatabase& db);

} // namespace rfd::test
