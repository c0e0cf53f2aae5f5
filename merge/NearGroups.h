#pragma once

#include "NearReport.h"
#include "db/Database.h"

#include <string>
#include <utility>
#include <vector>

namespace rfd {

// The groups of a run by normalised keys (normalize/SupplierKey.h), found in the program from
// one read of FORNECEDOR, since Firebird's SQL can neither strip punctuation by pattern nor
// check a CNPJ. A record with a valid CPF or CNPJ groups by the three keys; any other record
// only with its exact twins, as the exact run groups them. Values are as stored unless noted.
struct NearGroups {
    std::uint64_t groups = 0;
    std::vector<std::string> list;            // listEntry of every record of every group, UTF-8
    std::vector<std::string> codes;           // every record of every group, in the list's order
    std::vector<std::string> removed;         // the records that go, in the list's order
    std::vector<std::string> removedSurvivor; // the record each of them goes into
    std::vector<std::string> removedNames;    // the NOME of each of them, empty for NULL
    // Stock by name: (a name of a group's record, the survivor's name), one per name as the
    // server compares text, for names no record outside the group holds.
    std::vector<std::pair<std::string, std::string>> stockRenames;
    // Names of a group's records that a record outside the group holds too, UTF-8: the stock
    // under them cannot be told apart and is left as it is.
    std::vector<std::string> stockLeft;
    NearReport report;
};

// Every FORNECEDOR record with what the server says of it: EXATO, the lowest CODIGO of its
// exact group; MESMO_NOME, the lowest CODIGO of the records with its NOME.
std::string nearRecordsQuery();

// Reads the records (a prepared nearRecordsQuery) and groups them.
NearGroups readNearGroups(Statement& query, Transaction& tra);

// The preview alone: reads FORNECEDOR once in a read-only transaction and writes nothing.
NearReport previewNear(Attachment& att);

} // namespace rfd
