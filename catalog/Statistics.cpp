/*
 * Asks the Firebird system tables for the figures that index lookups and a full pass are weighed
 * on. Each function runs one query in the caller's transaction and returns the result by value, so
 * they share no state and need no order of calls. A table the query does not return is absent from
 * the map.
 */
#include "Statistics.h"

#include "FieldTypes.h"

namespace rfd {

namespace {

// A number for each table, as the column TABELA and the column `figure` of `sql` give them.
std::map<std::string, std::int64_t> byTable(const Statements& db, Transaction& tra, const std::string& sql,
                                            const char* figure)
{
    std::map<std::string, std::int64_t> figures;
    db.eachRow(tra, sql, {}, [&](const ResultSet& rs) { figures[rs.bytes("TABELA")] = rs.integer(figure); });
    return figures;
}

} // namespace

std::map<std::pair<std::string, std::string>, std::int64_t> leadingColumns(const Statements& db, Transaction& tra)
{
    std::map<std::pair<std::string, std::string>, std::int64_t> leading;
    // The server keeps selectivity, 1 / distinct values, so its inverse is the count: 0.005 gives
    // 200. An uncounted 0 becomes null, which avoids a division by zero and is skipped by max. The
    // segment's own figure is used because the index's covers all its columns together.
    db.eachRow(tra,
               "select trim(i.RDB$RELATION_NAME) as TABELA, trim(s.RDB$FIELD_NAME) as COLUNA,"
               " max(cast(1 / nullif(s.RDB$STATISTICS, 0) as " + db.countType() + ")) as DISTINTOS"
               " from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
               " where s.RDB$FIELD_POSITION = 0 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0 group by 1, 2",
               {}, [&](const ResultSet& rs) { leading[{rs.bytes("TABELA"), rs.bytes("COLUNA")}] = rs.integer("DISTINTOS"); });
    return leading;
}

std::map<std::string, std::int64_t> rowsByUniqueIndex(const Statements& db, Transaction& tra)
{
    // Here the whole index's selectivity fits: a unique key may span several columns that only
    // together tell rows apart.
    return byTable(db, tra,
                   "select trim(RDB$RELATION_NAME) as TABELA, max(cast(1 / nullif(RDB$STATISTICS, 0) as " +
                       db.countType() + ")) as LINHAS"
                   " from RDB$INDICES where RDB$UNIQUE_FLAG = 1 and coalesce(RDB$INDEX_INACTIVE, 0) = 0 group by 1",
                   "LINHAS");
}

std::map<std::string, std::int64_t> pointerPages(const Statements& db, Transaction& tra)
{
    // Page type 4 is the pointer page.
    return byTable(db, tra,
                   "select trim(r.RDB$RELATION_NAME) as TABELA, count(*) as PAGINAS from RDB$PAGES p"
                   " join RDB$RELATIONS r on r.RDB$RELATION_ID = p.RDB$RELATION_ID where p.RDB$PAGE_TYPE = 4 group by 1",
                   "PAGINAS");
}

std::map<std::string, DeclaredRow> declaredRows(const Statements& db, Transaction& tra)
{
    std::map<std::string, DeclaredRow> rows;
    // Computed columns are tested first, since case takes the first match: they add no bytes but
    // still count in COLUNAS. A VARCHAR of 60 bytes, an INTEGER and a BLOB make 62 + 4 + 8 = 74.
    db.eachRow(tra,
               "select trim(rf.RDB$RELATION_NAME) as TABELA, sum(case when f.RDB$COMPUTED_BLR is not null then 0"
               " when f.RDB$FIELD_TYPE = " + typeCode(FieldType::Varchar) + " then f.RDB$FIELD_LENGTH + 2"
               " when f.RDB$FIELD_TYPE = " + typeCode(FieldType::Blob) + " then 8"
               " else f.RDB$FIELD_LENGTH end) as BYTES, count(*) as COLUNAS from RDB$RELATION_FIELDS rf"
               " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE group by 1",
               {}, [&](const ResultSet& rs) { rows[rs.bytes("TABELA")] = {rs.integer("BYTES"), rs.integer("COLUNAS")}; });
    return rows;
}

PageCache pageCache(const Statements& db, Transaction& tra)
{
    // Keeps its zeros if the query yields no row.
    PageCache cache;
    db.eachRow(tra, "select MON$PAGE_SIZE as PAGINA, MON$PAGE_BUFFERS as CACHE from MON$DATABASE", {},
               [&](const ResultSet& rs) { cache = {rs.integer("PAGINA"), rs.integer("CACHE")}; });
    return cache;
}

} // namespace rfd
