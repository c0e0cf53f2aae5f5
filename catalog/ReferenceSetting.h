#pragma once

#include <string>

namespace rfd {

// A column the run repoints beside those it knows (PLOVIK.INI, section "REFERENCIAS"): it holds
// a supplier's code, or with holdsName its name. The names are checked against the database
// before anything is written.
struct ReferenceSetting {
    std::string table;
    std::string column;
    bool holdsName = false;
};

} // namespace rfd
