#include "NearWrites.h"

namespace rfd {

namespace {

// The length of the piece that starts at `at`, and its bytes.
std::string pieceLength(const std::string& at) { return "cast(substring(:PACOTE from " + at + " for 4) as integer)"; }
std::string piece(const std::string& at) { return "substring(:PACOTE from " + at + " + 4 for " + pieceLength(at) + ")"; }
std::string after(const std::string& at) { return at + " + 4 + " + pieceLength(at); }

} // namespace

// SQL has no arrays, and a recursive query reads one record per level (Firebird stops a
// recursion at 1,024 levels; a batch holds at most 1,000 records). P is where the next record
// starts.
std::string batchRows(const std::string& type)
{
    const std::string second = after("P");
    return "with recursive R (P, C, S) as (select 1, cast(null as " + type + "), cast(null as " + type +
           ") from RDB$DATABASE union all select " + after(second) + ", cast(" + piece("P") + " as " + type +
           "), cast(" + piece(second) + " as " + type + ")" +
           " from R where P < char_length(:PACOTE)) select P, C, S from R where P > 1";
}

} // namespace rfd
