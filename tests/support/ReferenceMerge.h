#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace rfd::test {

// The merge done the slow, literal way, one record at a time: for every group (largest first,
// ties by the lowest CODIGO) and every record after the one with the lowest CODIGO, the nine
// statements U1..U8 and D with that record's own values. Groups match NULL to NULL. Everything
// runs in one transaction, committed at the end. Gives the list of the records, in order.
std::vector<std::string> referenceMerge(Attachment& att);

} // namespace rfd::test
