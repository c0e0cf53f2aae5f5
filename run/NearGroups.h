#pragma once

#include "Groups.h"
#include "NearReport.h"
#include "statements/Statements.h"
#include "db/Database.h"

#include <optional>
#include <string>
#include <vector>

namespace rfd {

// One FORNECEDOR record as readRegister gives it, as stored; NULL apart from empty text.
struct RegisterRecord {
    std::string codigo;
    std::string exact;    // the lowest CODIGO of the records that agree with it on the three columns
    std::string sameName; // the lowest CODIGO of the records with its NOME (its own where none other)
    std::optional<std::string> nome, cnpj, ie;
};

// Every FORNECEDOR record, by CODIGO, so that the first record of each group is its survivor;
// a NULL or repeated CODIGO stops the run. One plain read of the register; which records share
// their three columns or their name with another (as the server compares them) the program
// tells where the columns are text of no character set, and the server's grouped scans
// elsewhere (a window over the whole register costs several times as much).
std::vector<RegisterRecord> readRegister(const Statements& db, Transaction& tra);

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
// the register as readRegister gives it, since Firebird's SQL can neither strip punctuation by
// pattern nor check a CNPJ. A record with a valid CPF or CNPJ groups by the three keys; any
// other record only with its exact twins, as the exact run groups them. Stock by name: a name
// of a group's record goes to the survivor's only where no record outside the group holds it.
Groups nearGroups(const std::vector<RegisterRecord>& records);

// Codes as the server writes them as text: the shorter number is the smaller, a sign apart.
bool codeLess(const std::string& a, const std::string& b);

// The preview alone: reads FORNECEDOR once in a read-only transaction and writes nothing.
NearReport previewNear(Attachment& att);

} // namespace rfd
