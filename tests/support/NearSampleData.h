#pragma once

#include "TestDatabase.h"

namespace rfd::test {

// Adds to the supplier tables (beside fillSampleData's rows, from CODIGO and ID 100000 on) the
// same suppliers typed in different ways: CNPJ (numeric and alphanumeric) and CPF with and
// without punctuation; names in other case, without accents, with dots, commas, dashes and
// doubled or trailing blanks; IE as NULL, empty, ISENTO in any case, or with punctuation. And
// the near misses that must not group: a check digit off by one, another branch of the same
// company, placeholders such as 000.000.000-00 and a CPF without its leading zero. Some names
// are held by records of other groups or by lone records, so their stock is left alone. Each
// record is referenced from every table.
void fillNearDuplicates(const TestDatabase& db, unsigned seed = 7);

} // namespace rfd::test
