#pragma once

#include "Census.h"
#include "statements/Statements.h"
#include "db/Database.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace rfd {

// How a run reaches the tables an index leads: by the way that costs less, or always one way.
enum class Way { Cheaper, Lookups, Pass };

// Why a table goes one way or the other, with the figures it was chosen on (`--plans` shows
// them). Pages and rows are the server's own counts where it keeps them, estimates elsewhere;
// costs are in microseconds of this machine's kind, for comparing, not for the clock.
struct ReachChoice {
    std::string table, column;
    bool indexed = false;      // an index begins with the column
    bool lookups = false;
    std::string noEstimate;    // set when the figures could not be had: then one pass
    bool imposed = false;      // the way was set by the caller, not by the figures
    std::size_t values = 0;    // what the lookups look up: codes, or names for stock
    double rows = 0;           // the table's rows: counted, or from its pages
    double fewestRows = 0;     // set where the rows are only known to lie between this and `rows`,
                               // both of which give this choice (the figures are for `rows`)
    double distinct = 0;       // the values the column's index last counted
    double reached = 0;        // rows the lookups would reach
    double pages = 0;          // the table's data pages
    double touched = 0;        // pages those rows lie on, spread over the table
    double cache = 0;          // the server's page buffers for this database
    double lookupCost = 0, passCost = 0;

    // One line for a person: which way, and why.
    std::string text() const;
};

// How the run reaches a table: by index lookups, record by record, where an index leads the
// column and the lookups cost less than a pass; elsewhere by one pass that reads the table once.
// Left to itself, the optimizer would join through the index for every supplier, changed or not.
class Reach {
public:
    // Reads which columns lead an active index and the distinct values the server last counted
    // in them, each table's pointer pages and widest row, and the server's page cache.
    Reach(const Statements& db, Transaction& tra);

    bool indexed(const std::string& table, const std::string& column) const;
    // `values`: how many codes (or names) the lookups would look up. A table that one pointer
    // page lists, whose rows no counted unique index gives, and for which the fewest and the
    // most rows it can hold would choose differently, has its rows counted: at most that
    // page's data pages, read in order.
    ReachChoice choose(const Statements& db, Transaction& tra, const Target& t, std::size_t values,
                       Way way = Way::Cheaper);

private:
    ReachChoice weighed(const Statements& db, Transaction& tra, const Target& t, std::size_t values);
    // Fills the figures and the choice for a table of `rows` rows.
    void weigh(ReachChoice& c, double rows, double distinct, double rowBytes, double pointerPages) const;

    struct Table {
        double rows = 0;         // 0 until known: a counted unique index, or a count
        double pointerPages = 0;
        double rowBytes = 0;     // a row as its columns' declared sizes make it, at most
    };

    // The most distinct values over the indexes a column leads; 0 where none was ever counted.
    std::map<std::pair<std::string, std::string>, std::int64_t> leading_;
    std::map<std::string, Table> tables_;
    double pageSize_ = 0, cache_ = 0;
};

} // namespace rfd
