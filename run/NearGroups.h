#pragma once

#include "Groups.h"
#include "NearReport.h"
#include "Register.h"

#include <cstddef>
#include <vector>

namespace rfd {

// A record as the preview shows it, with the columns in which it differs from `survivor`
// (none given: it is the survivor).
NearRecord shown(const RegisterRecord& r, const RegisterRecord* survivor);

// Stock by name for groups the program found (indices into `records`, the survivor first,
// whichever record it is): a name that a group's record holds goes to the survivor's name
// where no record outside the group holds it, and is left as it is, in `out.stockLeft`,
// where one does (or the survivor has no name). Fills out.renames and out.stockLeft.
void stockByName(const std::vector<RegisterRecord>& records, const std::vector<std::vector<std::size_t>>& groups,
                 Groups& out);

// The groups of a run by normalised keys (normalize/SupplierKey.h), found in the program from
// the register as readRegister gives it, since Firebird's SQL can neither strip punctuation by
// pattern nor check a CNPJ. A record with a valid CPF or CNPJ groups by the three keys; any
// other record only with its exact twins, as the exact run groups them. Stock by name: a name
// of a group's record goes to the survivor's only where no record outside the group holds it.
Groups nearGroups(const std::vector<RegisterRecord>& records);

} // namespace rfd
