#pragma once

#include "catalog/Census.h"
#include "Groups.h"
#include "statements/Batch.h"

#include <string>
#include <vector>

// The PSQL of the run's writes: a block for each way of reaching a table, and those that read,
// lock, delete and fill FORNECEDOR's records. What each write does with them is in Writes.h.
namespace rfd {

// Declarations of the variables the per-record blocks read the pieces into.
extern const char* const kCodeVariables;

// The code of a source's column as the target column compares it: a code kept in a text column
// is compared as text, so that no other text in it has to convert to a number.
std::string codeAs(const Target& t, const std::string& code);

// A row's columns a journaled write keeps, beside its key: those it changes or, on a table whose
// update triggers may change more of the row (a timestamp), every column but computed ones and
// BLOBs, read again once written. A row too wide for one request's contexts keeps the changed
// columns alone.
struct RowShape {
    std::vector<std::string> key;
    std::vector<std::string> columns;
    bool whole = false;
};

// A target's writes. `shape` is what the journal keeps of the table's rows; without a journal
// (nullptr) a write returns only its count, as cheaply as the server gives it, in `count`
// (Statements::countType).
// By index lookups over a batch of records (code, survivor, and the name where the target has
// a name column), one lookup per record.
std::string byLookups(const Target& t, const RowShape* shape, const std::string& count);
// Stock by name, by index lookups over a batch of name pairs.
std::string renameByLookups(const Target& t, const RowShape* shape, const std::string& count);
// By one pass over the table against the records that go (or the name pairs) of `from`;
// `indexed`: an index begins with the column, which the pass must not go through.
std::string byPass(const Target& t, const Source& from, bool indexed, const RowShape* shape,
                   const std::string& count);

// Every stored column (`columns`) of the records of a batch of codes, in their own types.
std::string recordsBlock(const std::vector<std::string>& columns);

// Locks the record of each code of a batch; N0, of type `count`, counts them.
std::string lockingBlock(const std::string& count);

// Deletes the record of each code of a batch; N0, of type `count`, counts them.
std::string deletingBlock(const std::string& count);

// One survivor's row, found by its CODIGO (the last parameter), takes the first parameters in
// `columns`; gives its key, the values it had and those it holds now, as a journaled write does.
std::string fillBlock(const std::vector<std::string>& columns, const RowShape& shape);

} // namespace rfd
