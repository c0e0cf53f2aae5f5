#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace rfd::test {

// The merge by normalised keys done the slow, literal way, beside referenceMerge: every record
// read, its keys computed (normalize/SupplierKey.h) and grouped in a map: a valid CPF or CNPJ by
// the three keys, anything else by its exact values (trailing spaces dropped, NULL apart).
// Then the groups (largest first, ties by the lowest CODIGO, the lowest CODIGO surviving) go to
// chosenReferenceMerge. Gives the list of the records, in order.
std::vector<std::string> nearReferenceMerge(Attachment& att);

} // namespace rfd::test
