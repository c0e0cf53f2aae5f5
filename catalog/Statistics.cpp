#include "Statistics.h"

#include "FieldTypes.h"

namespace rfd {

std::map<std::pair<std::string, std::string>, std::int64_t> leadingColumns(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> q = db.prepare(
        tra, "select trim(i.RDB$RELATION_NAME) as TABELA, trim(s.RDB$FIELD_NAME) as COLUNA,"
             " max(cast(1 / nullif(s.RDB$STATISTICS, 0) as bigint)) as DISTINTOS"
             " from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
             " where s.RDB$FIELD_POSITION = 0 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0 group by 1, 2");
    std::map<std::pair<std::string, std::string>, std::int64_t> leading;
    ResultSet rs = q->open(tra);
    while (rs.next())
        leading[{rs.bytes("TABELA"), rs.bytes("COLUNA")}] = rs.integer("DISTINTOS");
    return leading;
}

std::map<std::string, std::int64_t> rowsByUniqueIndex(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> q = db.prepare(
        tra, "select trim(RDB$RELATION_NAME) as TABELA, max(cast(1 / nullif(RDB$STATISTICS, 0) as bigint)) as LINHAS"
             " from RDB$INDICES where RDB$UNIQUE_FLAG = 1 and coalesce(RDB$INDEX_INACTIVE, 0) = 0 group by 1");
    std::map<std::string, std::int64_t> rows;
    ResultSet rs = q->open(tra);
    while (rs.next())
        rows[rs.bytes("TABELA")] = rs.integer("LINHAS");
    return rows;
}

std::map<std::string, std::int64_t> pointerPages(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> q = db.prepare(
        tra, "select trim(r.RDB$RELATION_NAME) as TABELA, count(*) as PAGINAS from RDB$PAGES p"
             " join RDB$RELATIONS r on r.RDB$RELATION_ID = p.RDB$RELATION_ID where p.RDB$PAGE_TYPE = 4 group by 1");
    std::map<std::string, std::int64_t> pages;
    ResultSet rs = q->open(tra);
    while (rs.next())
        pages[rs.bytes("TABELA")] = rs.integer("PAGINAS");
    return pages;
}

std::map<std::string, DeclaredRow> declaredRows(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> q = db.prepare(
        tra, "select trim(rf.RDB$RELATION_NAME) as TABELA, sum(case when f.RDB$COMPUTED_BLR is not null then 0"
             " when f.RDB$FIELD_TYPE = " + typeCode(FieldType::Varchar) + " then f.RDB$FIELD_LENGTH + 2"
             " when f.RDB$FIELD_TYPE = " + typeCode(FieldType::Blob) + " then 8"
             " else f.RDB$FIELD_LENGTH end) as BYTES, count(*) as COLUNAS from RDB$RELATION_FIELDS rf"
             " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE group by 1");
    std::map<std::string, DeclaredRow> rows;
    ResultSet rs = q->open(tra);
    while (rs.next())
        rows[rs.bytes("TABELA")] = {rs.integer("BYTES"), rs.integer("COLUNAS")};
    return rows;
}

PageCache pageCache(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> q =
        db.prepare(tra, "select MON$PAGE_SIZE as PAGINA, MON$PAGE_BUFFERS as CACHE from MON$DATABASE");
    ResultSet rs = q->open(tra);
    if (!rs.next())
        return {};
    return {rs.integer("PAGINA"), rs.integer("CACHE")};
}

} // namespace rfd
