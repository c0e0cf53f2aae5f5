#include "Reach.h"

#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace rfd {

namespace {

// What each way costs, in microseconds of a run on a machine like bench/'s (2 cores, forced
// writes, the database file in the system's cache), for weighing one against the other. What
// both ways do alike, writing the rows that change and the pages they lie on, is left out.
// bench/ways.sh times both ways on the same rows; these are fitted to what it measured.
// - A pass reads every data page in order and matches every row against the table of records
//   that go, which the program sends.
// - Lookups walk the index once per value and fetch each row they reach. Where the table is
//   larger than the page cache, a page they come back to after it left the cache is read again
//   and, changed, written back once more: with forced writes, the most of what lookups cost.
constexpr double kPageInOrder = 20;
constexpr double kRowMatched = 0.15;
constexpr double kIndexWalk = 1;
constexpr double kRowReached = 2;
constexpr double kPageAgain = 100;

// A data page, filled as the server fills it, holds about this share of its bytes in rows;
// each row carries a header and its place in the page's index besides its columns.
constexpr double kPageFill = 0.8;
constexpr double kRowOverhead = 17;

// Data pages one pointer page lists: a 4-byte page number and 4 bits of state each, beside
// its header.
double dataPagesPerPointerPage(double pageSize)
{
    return std::floor((pageSize - 32) * 8 / 36);
}

// Cardenas: the pages that `rows` rows, each on any of `pages` pages alike, lie on.
double pagesTouched(double rows, double pages)
{
    if (rows <= 0)
        return 0;
    if (pages <= 1)
        return 1;
    return pages * (1 - std::exp(rows * std::log1p(-1 / pages)));
}

std::string figure(double v)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.0f", v);
    return s;
}

std::string seconds(double microseconds)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.2f s", microseconds / 1e6);
    return s;
}

} // namespace

std::string ReachChoice::text() const
{
    const std::string way = lookups ? "consultas pelo índice" : "uma passada pela tabela";
    const std::string where = "Caminho de " + readableName(table) + "." + readableName(column) + ": " + way;
    const std::string by = imposed ? "imposto; " : "";
    if (!noEstimate.empty())
        return where + " (" + by + "sem estimativa: " + noEstimate + ")";
    const std::string of = fewestRows > 0 ? "entre " + figure(fewestRows) + " e " + figure(rows) : figure(rows);
    return where + " (" + by + figure(double(values)) + " valores procurados alcançariam cerca de " + figure(reached) +
           " de " + of + " linhas, em " + figure(touched) + " de " + figure(pages) +
           " páginas de dados; cache do servidor: " + figure(cache) + " páginas; custo estimado: consultas " +
           seconds(lookupCost) + ", passada " + seconds(passCost) + ")";
}

Reach::Reach(const Statements& db, Transaction& tra) : leading_(leadingColumns(db, tra))
{
    for (const auto& [table, rows] : rowsByUniqueIndex(db, tra))
        tables_[table].rows = double(rows);
    for (const auto& [table, pages] : pointerPages(db, tra))
        tables_[table].pointerPages = double(pages);
    for (const auto& [table, row] : declaredRows(db, tra))
        tables_[table].rowBytes = kRowOverhead + double(row.bytes) + 4 * std::ceil(double(row.columns) / 32);
    const PageCache cache = pageCache(db, tra);
    pageSize_ = double(cache.pageSize);
    cache_ = double(cache.buffers);
}

bool Reach::indexed(const std::string& table, const std::string& column) const
{
    return leading_.count({table, column}) > 0;
}

ReachChoice Reach::choose(const Statements& db, Transaction& tra, const Target& t, std::size_t values, Way way)
{
    ReachChoice c = weighed(db, tra, t, values);
    if (way != Way::Cheaper && c.indexed) {
        c.imposed = true;
        c.lookups = way == Way::Lookups;
    }
    return c;
}

ReachChoice Reach::weighed(const Statements& db, Transaction& tra, const Target& t, std::size_t values)
{
    ReachChoice c;
    c.table = t.table;
    c.column = t.column;
    c.values = values;
    c.cache = cache_;
    const auto index = leading_.find({t.table, t.column});
    c.indexed = index != leading_.end();
    if (!c.indexed)
        c.noEstimate = "nenhum índice começa pela coluna";
    else if (index->second <= 0)
        c.noEstimate = "o servidor nunca contou o índice da coluna";
    else if (pageSize_ <= 0)
        c.noEstimate = "o tamanho das páginas do banco de dados não pôde ser lido";
    if (!c.noEstimate.empty())
        return c;

    Table& tab = tables_[t.table];
    const double rowBytes = std::max(tab.rowBytes, kRowOverhead), pointerPages = std::max(1.0, tab.pointerPages);
    const double perPointerPage = dataPagesPerPointerPage(pageSize_);
    if (tab.rows <= 0 && pointerPages > 1) {
        // Listed by several pointer pages, all full but the last, half full on the average.
        tab.rows = (pointerPages - 0.5) * perPointerPage * pageSize_ * kPageFill / rowBytes;
    } else if (tab.rows <= 0) {
        // Within one pointer page: at least a row for each value the index counted, at most its
        // data pages full. Counted only where the two ends disagree.
        const double fewest = std::max(1.0, double(index->second));
        const double most = std::max(fewest, perPointerPage * pageSize_ * kPageFill / rowBytes);
        ReachChoice least = c;
        weigh(least, fewest, double(index->second), rowBytes, pointerPages);
        weigh(c, most, double(index->second), rowBytes, pointerPages);
        if (least.lookups == c.lookups) {
            c.fewestRows = fewest;
            return c;
        }
        const std::unique_ptr<Statement> count = db.prepare(tra, "select count(*) as N from " + quoted(t.table));
        ResultSet rs = count->open(tra);
        tab.rows = rs.next() ? double(rs.integer("N")) : 0;
    }
    weigh(c, tab.rows, double(index->second), rowBytes, pointerPages);
    return c;
}

void Reach::weigh(ReachChoice& c, double rows, double distinct, double rowBytes, double pointerPages) const
{
    const double perPointerPage = dataPagesPerPointerPage(pageSize_);
    c.rows = rows;
    c.distinct = distinct;
    c.reached = std::min(c.rows, double(c.values) * c.rows / c.distinct);
    // The rows at their widest, within the data pages the pointer pages can list.
    c.pages = std::clamp(std::ceil(c.rows * rowBytes / (pageSize_ * kPageFill)), (pointerPages - 1) * perPointerPage + 1,
                         pointerPages * perPointerPage);
    c.touched = pagesTouched(c.reached, c.pages);

    const double leftTheCache = c.pages > c.cache ? 1 - c.cache / c.pages : 0;
    const double readAgain = (c.reached - c.touched) * leftTheCache;
    c.lookupCost = double(c.values) * kIndexWalk + c.reached * kRowReached + readAgain * kPageAgain;
    c.passCost = c.pages * kPageInOrder + c.rows * kRowMatched;
    c.lookups = c.lookupCost < c.passCost;
}

} // namespace rfd
