#pragma once

#include "db/Value.h"

#include <string>
#include <vector>

namespace rfd {

struct MergeReport;

// The rows one table had changed by a run, each found by a key: the table's primary key, else
// a unique key of columns that cannot be NULL, else every column that is not a BLOB (rows alike
// in all of them cannot be told apart, so undoing any one of them is undoing the one changed).
struct ChangedRows {
    std::string table;
    std::vector<std::string> keyColumns;
    std::vector<std::string> changedColumns;
    struct Row {
        std::vector<Value> keyBefore;  // one per key column
        std::vector<Value> keyAfter;   // the same, once changed (differs when a changed column is in the key)
        std::vector<Value> oldValues;  // one per changed column
        std::vector<Value> newValues;
    };
    std::vector<Row> rows;
    // Columns of records that stay, filled after the records that go were deleted: set back
    // before those records come back, so that a unique column never holds a value twice.
    bool filled = false;
};

// Keeps what a run that writes changes, so that the run can be taken back. The run calls it in
// this order, within its transaction; an exception from any call rolls the run back.
class RunJournal {
public:
    virtual ~RunJournal() = default;

    // Before the first write: the database, and the list of every record of every group.
    virtual void begin(const DatabaseIdentity& database, const std::vector<std::string>& list) = 0;
    // Every column of every FORNECEDOR record the run deletes, before it deletes them.
    virtual void removedRecords(const std::vector<std::string>& columns, const std::vector<std::vector<Value>>& rows) = 0;
    // Rows of one table, as the run changes them (a table may come in several parts).
    virtual void changedRows(const ChangedRows& rows) = 0;
    // The same, from a caller that has no more use for the rows.
    virtual void changedRows(ChangedRows&& rows) { changedRows(static_cast<const ChangedRows&>(rows)); }
    // Every write done, just before the commit: the journal must be whole on disk, "pendente".
    virtual void pending(const MergeReport& report) = 0;
    // The commit went through: "gravado".
    virtual void committed() = 0;
};

} // namespace rfd
