#pragma once

#include "Groups.h"
#include "sheet/Sheet.h"
#include "db/Database.h"

#include <functional>
#include <string>
#include <vector>

namespace rfd {

// The review sheet (Sheet.h) of the run `grouping` makes: its groups in the run's order, then
// the records that suggestions by tax number bring in as groups of one. A suggestion: where a
// valid CPF or CNPJ is held by more than one group or single record, each of them but the one
// holding the lowest CODIGO may join that one. Reads only, in a snapshot of its own; gives the
// file's bytes. `planned` sees each statement's plan, as MergeOptions::planned does.
std::string reviewSheet(Attachment& att, const Grouping& grouping,
                        const std::function<void(const std::string& sql, const std::string& plan)>& planned = {});

// The same review as groups, for a window to show and change; sheet::rowsOf gives the sheet.
std::vector<sheet::ReviewGroup> reviewGroups(Attachment& att, const Grouping& grouping,
                                             const std::function<void(const std::string& sql, const std::string& plan)>& planned = {});

// The checks a run by `plan` makes against the database before it writes, in a read-only
// snapshot of their own: throws RunRefused naming every fault, as the run would.
void checkSheet(Attachment& att, const sheet::Plan& plan);

// The groups a review sheet asks for, each merged into the record it keeps (any one of the
// group's), checked against the database inside the run: a CODIGO that FORNECEDOR does not hold,
// or a record changed since the sheet was written, stops the run with every fault of the file
// by its line. Stock by name as in the normalised run. Only the program's batches carry the
// groups, so a repeated unique key is seen before the writes only where they fit one batch.
class SheetGrouping final : public Grouping {
public:
    explicit SheetGrouping(sheet::Plan plan) : plan_(std::move(plan)) {}

    Groups read(const Statements& db, Transaction& tra) const override;
    std::optional<Source> onServer() const override { return std::nullopt; }

private:
    sheet::Plan plan_;
};

} // namespace rfd
