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

// The merge of groups chosen beforehand (each a list of CODIGOs, the survivor first, whichever
// it is), done the same literal way: for every group, in the order given, and every record after
// the survivor, U1..U6, U8 and D with that record's own values; and for every name a record of
// the group holds that no record outside the group holds (asked of the server before anything
// is written), U7 from that name to the survivor's, where the survivor has a name. One
// transaction, committed at the end. Gives the list of the records, in order.
// `fillEmpty`: once every group is merged, for every group and every column of FORNECEDOR but
// CODIGO that is NULL (or, for text, equal to '') on the survivor, one update with the value the
// first of the group's other records, by descending CODIGO, held in it before the merge.
std::vector<std::string> chosenReferenceMerge(Attachment& att, const std::vector<std::vector<long long>>& groups,
                                              bool fillEmpty = false);

// The nine statements, prepared once in the reference's transaction.
class RecordByRecord {
public:
    RecordByRecord(Attachment& att, Transaction& tra);
    // U1..U6, U8 and D: one record's rows go to the survivor, the record goes.
    void merge(const Param& survivorCodigo, const Param& codigo, const Param& nome);
    // U7: the stock under one name takes another.
    void renameStock(const Param& survivorNome, const Param& nome);

private:
    Transaction& tra_;
    Statement u1_, u2_, u3_, u4_, u5_, u6_, u7_, u8_, d_;
};

} // namespace rfd::test
