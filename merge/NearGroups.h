#pragma once

#include "Groups.h"
#include "NearReport.h"
#include "db/Database.h"

namespace rfd {

// The groups of a run by normalised keys (normalize/SupplierKey.h), found in the program from
// one read of FORNECEDOR, since Firebird's SQL can neither strip punctuation by pattern nor
// check a CNPJ. A record with a valid CPF or CNPJ groups by the three keys; any other record
// only with its exact twins, as the exact run groups them. Stock by name: a name of a group's
// record goes to the survivor's only where no record outside the group holds it.
Groups readNearGroups(Statement& query, Transaction& tra);

// Every FORNECEDOR record with what the server says of it: EXATO, the lowest CODIGO of its
// exact group; MESMO_NOME, the lowest CODIGO of the records with its NOME. readNearGroups reads it.
std::string nearRecordsQuery();

// The preview alone: reads FORNECEDOR once in a read-only transaction and writes nothing.
NearReport previewNear(Attachment& att);

} // namespace rfd
