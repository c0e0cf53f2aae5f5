#pragma once

#include "support/TestDatabase.h"

namespace rfd::test {

// A small database whose merge journals a value of every type a column can have, in the records
// that go and in the key of a table without a primary key: three groups, a few rows in each
// table the run reaches, and HISTORICO, which points at FORNECEDOR by a foreign key.
// format1-journal.sqlite is this sample's merge as the program wrote it in journal format 1
// (make-format1-fixture.sh): change this and make that again.
void fillFormat1Sample(const TestDatabase& db);

} // namespace rfd::test
