/*
 * Asks the Firebird system and monitoring tables fixed questions and turns the rows into plain
 * structs, keeping no state between calls: what a caller gets is what its transaction sees at that
 * moment. Queries that gather a list hand their rows to a callback through eachRow, while those
 * that need a single row or may stop early open a ResultSet themselves. Object names are trimmed
 * in the SQL because the system tables keep them blank-padded, and callers compare them as exact
 * strings. Where rows of one key must be put together, the code leans on the query's order by, so
 * the ordering is part of the logic.
 */
#include "Catalog.h"

namespace rfd {

namespace {

// The names a LIST(..., ',') of names gives; none for NULL.
std::vector<std::string> listed(const std::string& list)
{
    // With "A,B" the first turn takes "A" and moves to 2; find then gives npos, which min turns
    // into the size 3, so "B" is taken and from becomes 4, ending the loop. Empty text yields no
    // names, and a trailing comma adds no empty one.
    std::vector<std::string> names;
    for (std::size_t from = 0; from < list.size();) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        names.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return names;
}

} // namespace

DatabaseIdentity databaseIdentity(const Statements& db, Transaction& tra)
{
    const std::unique_ptr<Statement> s =
        db.prepare(tra, "select MON$DATABASE_NAME as NAME, cast(MON$CREATION_DATE as varchar(32)) as CREATED"
                        " from MON$DATABASE");
    ResultSet rs = s->open(tra);
    // The row must be fetched before any column is read; a result without one becomes a DbError
    // rather than an empty identity.
    if (!rs.next())
        throw DbError("MON$DATABASE não tem linhas");
    return {rs.bytes("NAME"), rs.bytes("CREATED")};
}

DatabaseFacts databaseFacts(const Statements& db, Transaction& tra)
{
    // Both tables hold a single row, so the cross join gives one row as well. A database without a
    // default character set has NULL there, which is reported as NONE.
    const std::unique_ptr<Statement> s =
        db.prepare(tra, "select rdb$get_context('SYSTEM', 'ENGINE_VERSION') as VERSAO, m.MON$SQL_DIALECT as DIALETO,"
                        " m.MON$ODS_MAJOR as ODS_MAIOR, m.MON$ODS_MINOR as ODS_MENOR,"
                        " coalesce(trim(r.RDB$CHARACTER_SET_NAME), 'NONE') as CONJUNTO"
                        " from MON$DATABASE m cross join RDB$DATABASE r");
    ResultSet rs = s->open(tra);
    if (!rs.next())
        throw DbError("MON$DATABASE não tem linhas");
    return {rs.bytes("VERSAO"), std::uint64_t(rs.integer("DIALETO")), std::uint64_t(rs.integer("ODS_MAIOR")),
            std::uint64_t(rs.integer("ODS_MENOR")), rs.bytes("CONJUNTO")};
}

std::vector<TableColumn> tableColumns(const Statements& db, Transaction& tra, const std::string& table)
{
    std::vector<TableColumn> columns;
    // Whether a column is computed, and its type, are kept with its domain in RDB$FIELDS, hence
    // the join through RDB$FIELD_SOURCE. An unknown table simply matches no row, so the result is
    // empty and nothing is thrown.
    db.eachRow(tra,
               "select trim(rf.RDB$FIELD_NAME) as COLUNA, iif(f.RDB$COMPUTED_BLR is null, 0, 1) as CALCULADA,"
               " f.RDB$FIELD_TYPE as TIPO from RDB$RELATION_FIELDS rf"
               " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
               " where rf.RDB$RELATION_NAME = ? order by rf.RDB$FIELD_POSITION",
               {Param::bytes(table)}, [&](const ResultSet& rs) {
                   columns.push_back({rs.bytes("COLUNA"), rs.integer("CALCULADA") != 0,
                                      rs.integer("TIPO") == int(FieldType::Blob)});
               });
    return columns;
}

std::vector<std::string> storedColumns(const Statements& db, Transaction& tra, const std::string& table)
{
    std::vector<std::string> stored;
    for (const TableColumn& c : tableColumns(db, tra, table))
        if (!c.computed)
            stored.push_back(c.name);
    return stored;
}

BaseColumns baseTableColumns(const Statements& db, Transaction& tra)
{
    BaseColumns columns;
    // The where clause leaves persistent user tables only: a view has a RDB$VIEW_BLR, and
    // external, virtual and temporary tables have a RDB$RELATION_TYPE other than 0. A NULL flag or
    // type counts as 0, so tables that never had one set are kept.
    db.eachRow(tra,
               "select trim(rf.RDB$RELATION_NAME) as TABELA, trim(rf.RDB$FIELD_NAME) as COLUNA,"
               " f.RDB$FIELD_TYPE as TIPO, coalesce(f.RDB$FIELD_SCALE, 0) as ESCALA,"
               " iif(f.RDB$COMPUTED_BLR is null, 0, 1) as CALCULADA"
               " from RDB$RELATION_FIELDS rf join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME"
               " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
               " where coalesce(r.RDB$SYSTEM_FLAG, 0) = 0 and r.RDB$VIEW_BLR is null"
               " and coalesce(r.RDB$RELATION_TYPE, 0) = 0",
               {}, [&](const ResultSet& rs) {
                   // Keyed by table and then column, so a table's columns lie side by side in the
                   // map; addSettings relies on that to find a table by its first column. The
                   // scale is zero or negative: a NUMERIC(10,2) gives -2 and so does not count as
                   // a whole number.
                   columns[{rs.bytes("TABELA"), rs.bytes("COLUNA")}] =
                       BaseColumn{int(rs.integer("TIPO")), int(rs.integer("ESCALA")), rs.integer("CALCULADA") != 0};
               });
    return columns;
}

std::vector<SupplierForeignKey> foreignKeysToSuppliers(const Statements& db, Transaction& tra)
{
    std::vector<SupplierForeignKey> keys;
    // A foreign key names the constraint it refers to in RDB$REF_CONSTRAINTS, and that constraint
    // is looked up again to learn its table. Each side's columns come from the segments of its own
    // index, gathered into one comma-separated text so that a key stays one row.
    db.eachRow(tra,
               "select trim(fk.RDB$CONSTRAINT_NAME) as CHAVE, trim(fk.RDB$RELATION_NAME) as TABELA,"
               " (select list(trim(s.RDB$FIELD_NAME), ',') from RDB$INDEX_SEGMENTS s"
               "  where s.RDB$INDEX_NAME = fk.RDB$INDEX_NAME) as COLUNAS,"
               " (select list(trim(s.RDB$FIELD_NAME), ',') from RDB$INDEX_SEGMENTS s"
               "  where s.RDB$INDEX_NAME = uq.RDB$INDEX_NAME) as REFERIDAS"
               " from RDB$RELATION_CONSTRAINTS fk"
               " join RDB$REF_CONSTRAINTS r on r.RDB$CONSTRAINT_NAME = fk.RDB$CONSTRAINT_NAME"
               " join RDB$RELATION_CONSTRAINTS uq on uq.RDB$CONSTRAINT_NAME = r.RDB$CONST_NAME_UQ"
               " where fk.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' and uq.RDB$RELATION_NAME = 'FORNECEDOR'"
               " order by 2, 1",
               {}, [&](const ResultSet& rs) {
                   keys.push_back({rs.bytes("CHAVE"), rs.bytes("TABELA"), listed(rs.bytes("COLUNAS")),
                                   listed(rs.bytes("REFERIDAS"))});
               });
    return keys;
}

std::vector<UniqueKey> uniqueKeys(const Statements& db, Transaction& tra)
{
    std::vector<UniqueKey> keys;
    // One row arrives per index column. An index on an expression has no segments, so the inner
    // join leaves it out. The left join keeps unique indexes that no constraint owns, and those
    // take the index's name as NOME.
    db.eachRow(tra,
               "select trim(i.RDB$INDEX_NAME) as INDICE, trim(i.RDB$RELATION_NAME) as TABELA,"
               " trim(coalesce(rc.RDB$CONSTRAINT_NAME, i.RDB$INDEX_NAME)) as NOME, trim(s.RDB$FIELD_NAME) as COLUNA"
               " from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
               " left join RDB$RELATION_CONSTRAINTS rc on rc.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
               " where i.RDB$UNIQUE_FLAG = 1 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0"
               " order by 1, s.RDB$FIELD_POSITION",
               {}, [&](const ResultSet& rs) {
                   // Starts a new key when the index name changes. This works only because the
                   // rows are ordered by index name and then position; in another order one index
                   // would be split into several keys.
                   if (keys.empty() || rs.bytes("INDICE") != keys.back().index)
                       keys.push_back({rs.bytes("INDICE"), rs.bytes("TABELA"), rs.bytes("NOME"), {}});
                   keys.back().columns.push_back(rs.bytes("COLUNA"));
               });
    return keys;
}

std::vector<std::string> rowKey(const Statements& db, Transaction& tra, const std::string& table)
{
    // Primary key first, then unique constraints, then unique indexes; only keys whose columns
    // are all declared NOT NULL, since NULLs do not repeat a unique key.
    const std::unique_ptr<Statement> q = db.prepare(
        tra, "select trim(i.RDB$INDEX_NAME) as INDICE, trim(s.RDB$FIELD_NAME) as COLUNA,"
             " iif(coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) = 1, 1, 0) as OBRIGATORIA,"
             " case rc.RDB$CONSTRAINT_TYPE when 'PRIMARY KEY' then 0 when 'UNIQUE' then 1 else 2 end as ORDEM"
             " from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
             " join RDB$RELATION_FIELDS rf on rf.RDB$RELATION_NAME = i.RDB$RELATION_NAME"
             "  and rf.RDB$FIELD_NAME = s.RDB$FIELD_NAME"
             " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
             " left join RDB$RELATION_CONSTRAINTS rc on rc.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
             " where i.RDB$RELATION_NAME = ? and i.RDB$UNIQUE_FLAG = 1 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0"
             " order by 4, 1, s.RDB$FIELD_POSITION");
    std::vector<std::string> key;
    std::string index;
    bool usable = false;
    ResultSet rs = q->open(tra, {Param::bytes(table)});
    while (rs.next()) {
        if (rs.bytes("INDICE") != index) {
            // The first row of the next index shows that the previous one is complete, so it is
            // judged here. On the very first row usable is still false and nothing is returned.
            if (usable && !key.empty())
                return key;
            index = rs.bytes("INDICE");
            key.clear();
            usable = true;
        }
        // One nullable column rules out the whole index, and usable stays false until the next
        // index resets it. The columns are still collected, which is harmless because the key is
        // cleared before it is used again.
        usable = usable && rs.integer("OBRIGATORIA") == 1;
        key.push_back(rs.bytes("COLUNA"));
    }
    // No later row follows the last index, so it has to be judged after the loop.
    if (usable && !key.empty())
        return key;
    rs.close();

    // The last index may have left its columns here after being ruled out; without the clear they
    // would be mixed into the fallback list.
    key.clear();
    for (const TableColumn& c : tableColumns(db, tra, table))
        if (!c.computed && !c.blob)
            key.push_back(c.name);
    return key;
}

std::vector<std::string> firingTriggers(const Statements& db, Transaction& tra, const std::string& table,
                                        TriggerAction action)
{
    std::vector<std::string> names;
    // System triggers are not filtered out here, unlike in activeTriggers, so those on the table
    // are named too when they fire on the action.
    db.eachRow(tra,
               "select trim(RDB$TRIGGER_NAME) as GATILHO, RDB$TRIGGER_TYPE as TIPO from RDB$TRIGGERS"
               " where RDB$RELATION_NAME = ? and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0 order by 1",
               {Param::bytes(table)}, [&](const ResultSet& rs) {
                   // A trigger's type plus one keeps its phase in bit 0 and up to three actions
                   // above it, two bits each.
                   const std::int64_t slots = rs.integer("TIPO") + 1;
                   // Slot 1 is read from bits 1-2, slot 2 from bits 3-4 and slot 3 from bits 5-6.
                   // Type 17, before insert or update, gives 18, binary 10010: slot 1 holds 1
                   // (Insert), slot 2 holds 2 (Update) and slot 3 holds 0, which matches no
                   // action.
                   for (int slot = 1; slot <= 3; ++slot)
                       if (((slots >> (2 * slot - 1)) & 3) == std::int64_t(action)) {
                           names.push_back(rs.bytes("GATILHO"));
                           // Stops at the first match, so a trigger is named once at most.
                           break;
                       }
               });
    return names;
}

std::vector<TableTrigger> activeTriggers(const Statements& db, Transaction& tra)
{
    std::vector<TableTrigger> triggers;
    // Triggers on database events belong to no table and have a NULL relation name, so the last
    // condition drops them.
    db.eachRow(tra,
               "select trim(RDB$RELATION_NAME) as TABELA, trim(RDB$TRIGGER_NAME) as GATILHO from RDB$TRIGGERS"
               " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0"
               " and RDB$RELATION_NAME is not null order by 1, 2",
               {}, [&](const ResultSet& rs) { triggers.push_back({rs.bytes("TABELA"), rs.bytes("GATILHO")}); });
    return triggers;
}

} // namespace rfd
