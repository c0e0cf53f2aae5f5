#pragma once

#include "platform/Errors.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The review sheet as a file: the groups a run would merge, one row per record, for people to
// edit in a spreadsheet and give back. Text only: no database here (SheetGroups.h reads and
// checks the records).
namespace rfd::sheet {

// The columns, in the order they are written.
inline const std::vector<std::string> kColumns = {"grupo",      "fundir",   "manter", "CODIGO",    "NOME",
                                                  "CNPJ_CNPF",  "IE_RG",    "tipo",   "juntar_a", "semelhanca",
                                                  "juntar",     "conferencia"};

// The file's bytes: UTF-8 with a byte-order mark, `;` between fields, CR LF after every row, a
// field quoted (its quotes doubled) where it holds `;`, `,`, a quote or a line break.
std::string encode(const std::vector<std::vector<std::string>>& rows);

// The bytes of a sheet file; a file that cannot be read is named.
std::string readFile(const std::string& path);

// One row of a sheet file: its fields in UTF-8, and the line of the file it starts on (the
// header is line 1).
struct Row {
    std::size_t line = 0;
    std::vector<std::string> fields;
};

// The rows of a file, header first: UTF-8 (with or without the mark) or, when the bytes are not
// valid UTF-8, Windows-1252 (a spreadsheet's plain "CSV"); fields between `;` or, when the
// header holds none, `,`. Rows with no field filled are dropped.
std::vector<Row> decode(std::string_view bytes);

// A file that cannot be a review sheet at all.
class SheetError : public Refusal {
public:
    using Refusal::Refusal;
};

// One record a sheet puts in a group.
struct Member {
    std::string codigo;      // UTF-8, as written (blanks around it dropped)
    std::string conferencia; // empty in a row added by hand: nothing to compare
    std::size_t line = 0;
};

// A group as the sheet leaves it once suggestions are joined: the record that stays first.
struct Group {
    std::string number;
    bool merge = true;
    std::vector<Member> members;
};

// What is wrong with a row, on its line.
struct Fault {
    std::size_t line = 0;
    std::string what;
};

struct Plan {
    std::vector<Group> groups; // by where each first appears in the file
    std::vector<Fault> faults; // every fault the file shows by itself, by line
};

// The groups a sheet asks for, with every fault the file shows without the database: a row
// without grupo or CODIGO, a CODIGO listed twice, a `juntar` whose target is not in the file or
// is itself joined, a group that merges two or more records without exactly one `manter`.
// Throws SheetError when the header lacks grupo, manter or CODIGO.
Plan plan(const std::vector<Row>& rows);

// One record of a review as the sheet writes it: UTF-8, NULL apart from empty text where it is
// known (a file cannot tell them apart, and gives an empty column as NULL).
struct ReviewRecord {
    std::string codigo;
    std::optional<std::string> nome, cnpj, ie;
    std::string kind;        // tipo: "exato", "normalizado" or "sugestao"
    std::string similarity;  // semelhanca to the group it may join; empty when none
    std::string conferencia;
};

// One group of a review as the sheet writes it, before suggestions are joined.
struct ReviewGroup {
    std::string number;
    bool merge = true;      // fundir
    std::string joinTo;     // juntar_a: the group it may join, empty for none
    bool join = false;      // juntar
    std::size_t keep = 0;   // the record with manter S
    std::vector<ReviewRecord> records;
};

// The kind a group shows: "sugestao" when it may join another, else "normalizado" when one of
// its records is no exact twin of the one it keeps, else "exato".
std::string kindOf(const ReviewGroup& group);

// The sheet's rows, header first, one row per record.
std::vector<std::vector<std::string>> rowsOf(const std::vector<ReviewGroup>& groups);

// Rows as decode would give them back from encode(rows): the header on line 1.
std::vector<Row> numbered(const std::vector<std::vector<std::string>>& rows);

// The groups a sheet writes, in the order each first appears, with what it says of each: the
// first record with manter S is the one kept (the first record where none is), and fundir is N
// only where a row says so. plan() tells whether the file can be used.
std::vector<ReviewGroup> reviewOf(const std::vector<Row>& rows);

// What a plan merges: the groups of two or more records it merges, and the records that go.
struct PlanCounts {
    std::size_t groups = 0, removed = 0;
};
PlanCounts counts(const Plan& plan);

// A fingerprint, in capital letters only (a spreadsheet turns digit strings into numbers), of
// pieces of bytes: each piece counts with its length, so no two lists give the same text.
std::string fingerprint(const std::vector<std::string>& pieces);

// How alike two names are, 0 to 100: 100 * (1 - d / n), rounded, where d is the Levenshtein
// distance of the two texts (the fewest insertions, deletions and substitutions of one byte that
// turn one into the other) and n the length of the longer; two empty texts are alike (100).
int similarity(std::string_view a, std::string_view b);

} // namespace rfd::sheet
