#pragma once

#include "Groups.h"
#include "statements/Statements.h"
#include "db/Database.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rfd {

// One FORNECEDOR record as readRegister gives it, as stored; NULL apart from empty text.
struct RegisterRecord {
    std::string codigo;
    std::string exact;    // the lowest CODIGO of the records that agree with it on the three columns
    std::string sameName; // the lowest CODIGO of the records with its NOME (its own where none other)
    std::optional<std::string> nome, cnpj, ie;
    // The code pages its columns are read in, as FORNECEDOR declares them.
    struct {
        platform::CodePage codigo = platform::kAnsiCodePage, nome = platform::kAnsiCodePage,
                           cnpj = platform::kAnsiCodePage, ie = platform::kAnsiCodePage;
    } sets;
};

// Every FORNECEDOR record, by CODIGO as the server orders it (whole numbers by value, which the
// program sorts itself; text codes as the server ranks them, by its collation or its bytes), so
// that the first record of each group is its survivor and a record's place is its code's rank;
// a NULL or repeated CODIGO stops the run. One plain read of the register (text codes add a read
// of their ranks); which records share their three columns or their name with another (as the
// server compares them) the program tells where the columns are text of no character set, and
// the server's grouped scans elsewhere (a window over the whole register costs several times as
// much).
std::vector<RegisterRecord> readRegister(const Statements& db, Transaction& tra);

// As the server compares text of no character set: trailing spaces do not count, NULL matches
// only NULL.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Codes as the server writes them as text: the shorter number is the smaller, a sign apart.
bool codeLess(const std::string& a, const std::string& b);

// Finds a record of a register as readRegister gives it by its code as stored: by halves where
// the codes are in the program's order, through a table of the codes where the server ordered
// them.
class CodeIndex {
public:
    static constexpr std::size_t kNone = SIZE_MAX;

    explicit CodeIndex(const std::vector<RegisterRecord>& records);
    std::size_t find(const std::string& code) const; // kNone for none

private:
    const std::vector<RegisterRecord>& records_;
    std::unordered_map<std::string, std::size_t> at_; // empty where the codes are in codeLess order
};

// The records of `records` that share their key with another, each group in CODIGO order, in
// the run's order: largest first, then by survivor (its place in CODIGO order).
std::vector<std::vector<std::size_t>> groupsByKey(const std::vector<RegisterRecord>& records,
                                                  const std::function<std::string(std::size_t)>& keyOf);

// The normalised key of a record's name (normalize::nameKey), the same whichever character set
// NOME is declared in; a NULL name's is empty.
std::string nameKeyOf(const RegisterRecord& r);

// A group's record into the run's list, codes and removals.
void addMember(Groups& groups, const RegisterRecord& r, const RegisterRecord& survivor);

} // namespace rfd
