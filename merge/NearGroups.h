#pragma once

#include "Groups.h"
#include "NearReport.h"
#include "db/Database.h"

#include <optional>
#include <string>
#include <vector>

namespace rfd {

// One FORNECEDOR record as nearRecordsQuery gives it, as stored; NULL apart from empty text.
struct RegisterRecord {
    std::string codigo;
    std::string exact;    // EXATO
    std::string sameName; // MESMO_NOME
    std::optional<std::string> nome, cnpj, ie;
};

// Every record of nearRecordsQuery, in its order; a NULL or repeated CODIGO stops the run.
std::vector<RegisterRecord> readRegister(Statement& query, Transaction& tra);

// As the server compares text of no character set: trailing spaces do not count, NULL matches
// only NULL.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b);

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
