#pragma once

#include "platform/Errors.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The review sheet as a file: the groups a run would merge, one row per record, for people to
// edit in a spreadsheet and give back. Text only: no database here (run/SheetGroups.h reads and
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

// Rows as decode would give them back from encode(rows): the header on line 1.
std::vector<Row> numbered(const std::vector<std::vector<std::string>>& rows);

// A field as the sheet reads it: the blanks around it do not count.
std::string trimmed(std::string_view field);

// A file that cannot be a review sheet at all.
class SheetError : public Refusal {
public:
    using Refusal::Refusal;
};

} // namespace rfd::sheet
