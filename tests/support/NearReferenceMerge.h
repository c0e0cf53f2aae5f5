#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace rfd::test {

// The merge by normalised keys done the slow, literal way, beside referenceMerge: every record
// read, its keys computed (normalize/SupplierKey.h) and grouped in a map: a valid CPF or CNPJ by
// the three keys, anything else by its exact values (trailing spaces dropped, NULL apart).
// Then for every group (largest first, ties by the lowest CODIGO) and every record after the
// one with the lowest CODIGO, the statements U1..U6, U8 and D with that record's own values;
// and for every name a record of the group holds that no record outside the group holds
// (asked of the server before anything is written), U7 from that name to the survivor's. One
// transaction, committed at the end. Gives the list of the records, in order.
std::vector<std::string> nearReferenceMerge(Attachment& att);

} // namespace rfd::test
