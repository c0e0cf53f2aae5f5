#pragma once

#include "NearReport.h"
#include "db/Database.h"

namespace rfd {

// The preview of a run by normalised keys alone (NearGroups.h): reads FORNECEDOR once in a
// read-only transaction and writes nothing.
NearReport previewNear(Attachment& att);

} // namespace rfd
