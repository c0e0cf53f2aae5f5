#pragma once

#include "statements/Batch.h"
#include "NearReport.h"
#include "statements/Statements.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace rfd {

// A record that goes, the record it goes into, and its own NOME (empty for NULL); as stored.
struct Removal {
    std::string code, survivor, name;
    bool noName = false; // NOME is NULL
};

// The groups a run merges, in its order: largest first, then by survivor (the lowest CODIGO),
// the survivor first in its group. Values are as stored unless noted.
struct Groups {
    std::uint64_t count = 0;
    std::vector<std::string> list;  // listEntry of every record of every group, UTF-8
    std::vector<std::string> codes; // every record of every group, in the list's order
    std::vector<Removal> removed;   // the records that go, in the list's order
    // Columns that hold names (stock): (a name as the server compares it, the name it becomes),
    // one pair for each such name.
    std::vector<std::pair<std::string, std::string>> renames;
    // Names of a group's records that a record outside the group holds too, UTF-8: the stock
    // under them cannot be told apart and is left as it is.
    std::vector<std::string> stockLeft;
    NearReport near; // what normalised keys find beyond the exact groups, for the preview
};

// Where a write finds the records that go: derived tables of (CODIGO, SOBREVIVENTE), of the same
// with NOME, the name of the record that goes, and of (NOME_GRUPO, NOME_SOBREVIVENTE). Batched:
// they are the program's, one table at a time (Batch.h; codes as Groups::removed, names as
// Groups::renames). With namesInTable (batched only), `named` takes tables of removedWithNames;
// else those of the codes, and reads each name where it is needed.
struct Source {
    std::string codes;
    std::string named;
    std::string names;
    bool batched = false;
    bool namesInTable = false;
};

struct RegisterRecord;

// One way of telling which FORNECEDOR records are one supplier.
class Grouping {
public:
    virtual ~Grouping() = default;

    // Reads the groups inside the run's transaction.
    virtual Groups read(const Statements& db, Transaction& tra) const = 0;

    // The groups found in the whole register already read (Register.h), where this grouping
    // finds them there, so that who needs both reads the register once.
    virtual std::optional<Groups> ofRegister(const std::vector<RegisterRecord>&) const { return std::nullopt; }

    // The records that go as the server finds them again on its own, where it can. Where it
    // cannot, only the program's batches carry them, and a unique key is seen whole only where
    // they fit one.
    virtual std::optional<Source> onServer() const = 0;
};

// Records that agree on CNPJ_CNPF, NOME and IE_RG as the server compares text: case counts,
// trailing spaces do not, NULL matches NULL only.
class ExactGrouping final : public Grouping {
public:
    Groups read(const Statements& db, Transaction& tra) const override;
    std::optional<Groups> ofRegister(const std::vector<RegisterRecord>& records) const override;
    std::optional<Source> onServer() const override;
};

// Records by normalised keys (NearGroups.h).
class NormalisedGrouping final : public Grouping {
public:
    Groups read(const Statements& db, Transaction& tra) const override;
    std::optional<Groups> ofRegister(const std::vector<RegisterRecord>& records) const override;
    std::optional<Source> onServer() const override { return std::nullopt; }
};

// The source the writes take: the program's batches where the records that go fit one (the
// server then need not group the register again for every table) or the server cannot find
// them itself.
Source writeSource(const Grouping& grouping, const Groups& groups);

// The records that go and the name pairs as the program packs them into batches.
Records removedRecords(const Groups& groups);
Records renamedNames(const Groups& groups);

// The records that go with their own names, as namedTableRows reads them.
Records removedWithNames(const Groups& groups);

// The condition on RDB$RELATION_FIELDS rf and RDB$FIELDS f that holds for a CODIGO column of
// whole numbers (SMALLINT, INTEGER or BIGINT).
extern const std::string kWholeNumberCode;

// Whether FORNECEDOR.CODIGO holds whole numbers, which the program orders as the server does.
// Text codes only the server can order: a collation may fold case or accents.
bool wholeNumberCodes(const Statements& db, Transaction& tra);

// Every record of every exact group (CODIGO) with its group's lowest CODIGO (SOBREVIVENTE).
std::string exactTwinsQuery();

// CODIGO + " | " + NOME + " | " + CNPJ_CNPF.
std::string listEntry(const std::string& codigo, const std::string& nome, const std::string& cnpj);

// Merging by code is only sound when each record has a code of its own: a NULL or repeated
// CODIGO stops the run before it writes.
class OwnCodes {
public:
    void check(bool null, const std::string& codigo);
    // Stops the run for a NULL (empty) or repeated code found another way.
    [[noreturn]] static void refuse(const std::string& codigo);

private:
    std::unordered_set<std::string> seen_;
};

} // namespace rfd
