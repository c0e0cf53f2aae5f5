#pragma once

#include "SheetFile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The review a sheet holds, typed: its groups and records as a window shows and changes them.
// A file's rows are read into it once (readReview), and the plan a run reads (Plan.h) comes
// from it.
namespace rfd::sheet {

// One record of a review as the sheet writes it: UTF-8, NULL apart from empty text where it is
// known (a file cannot tell them apart, and gives an empty column as NULL).
struct ReviewRecord {
    std::string codigo;
    std::optional<std::string> nome, cnpj, ie;
    std::string kind;        // tipo: "exato", "normalizado" or "sugestao"
    std::string similarity;  // semelhanca to the group it may join; empty when none
    std::string conferencia;
};

// One group of a review as the sheet writes it, before suggestions are joined. In a review each
// group's number and each CODIGO appear once.
struct ReviewGroup {
    std::string number;
    bool merge = true;      // fundir
    std::string joinTo;     // juntar_a: the group it may join, empty for none
    bool join = false;      // juntar; it joins only where joinTo names a group
    std::size_t keep = 0;   // the record with manter S
    std::vector<ReviewRecord> records;
};

// The kind a group shows: "sugestao" when it may join another, else "normalizado" when one of
// its records is no exact twin of the one it keeps, else "exato".
std::string kindOf(const ReviewGroup& group);

// The sheet's rows, header first, one row per record.
std::vector<std::vector<std::string>> rowsOf(const std::vector<ReviewGroup>& groups);

// What is wrong with a row, on its line.
struct Fault {
    std::size_t line = 0;
    std::string what;
};

// Where a group of a review stands in its file, with what the file says of it that a group as
// a window holds it cannot: no record or more than one with manter S, a juntar S that joins
// nothing.
struct GroupLines {
    std::vector<std::size_t> records; // the line of each record
    std::vector<std::size_t> kept;    // the records with manter S, in order
    std::size_t join = 0;             // the line whose juntar S joins the group to joinTo; 0: it joins none
};

// A review as a file gives it.
struct Review {
    std::vector<ReviewGroup> groups; // in the order each first appears in the file
    std::vector<GroupLines> lines;   // of each group
    std::vector<Fault> faults;       // of single rows, by line
};

// The rows of a file read once: the groups in the order each first appears, each with what the
// rows say of it, and the faults a row shows by itself: no grupo or CODIGO, a CODIGO listed
// twice (the row is left out), a flag other than S, N (fundir only) or empty, fundir or
// juntar_a told two ways in one group, juntar S without juntar_a. The first record with
// manter S is the one kept (the first where none is); fundir is N only where a row says so.
// Throws SheetError when there are no rows or the header lacks grupo, manter or CODIGO.
Review readReview(const std::vector<Row>& rows);

// The groups alone; plan() tells whether the file can be used.
std::vector<ReviewGroup> reviewOf(const std::vector<Row>& rows);

} // namespace rfd::sheet
