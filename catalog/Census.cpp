#include "Census.h"

#include "config/SettingRefused.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>

namespace rfd {

namespace {

// Field types of the catalog that can hold a code or a name.
constexpr int kSmallint = 7, kInteger = 8, kBigint = 16, kChar = 14, kVarchar = 37;

bool isInteger(int type) { return type == kSmallint || type == kInteger || type == kBigint; }
bool isText(int type) { return type == kChar || type == kVarchar; }

std::vector<Target> knownTargets()
{
    std::vector<Target> t;
    for (const char* table : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"})
        t.push_back({.table = table, .column = "FORNECEDOR"});
    t.push_back({.table = "ESTOQUE", .column = "FORNECEDOR", .holdsName = true});
    t.push_back({.table = "PAGAR", .column = "COD_FORNECEDOR", .nameColumn = "NOM_FORNECEDOR"});
    return t;
}

// A column of a base table (not a view, an external, temporary or system table).
struct Column {
    int type = 0;
    int scale = 0;
    bool computed = false;
};
using CatalogColumns = std::map<std::pair<std::string, std::string>, Column>;

CatalogColumns baseTableColumns(Attachment& att, Transaction& tra)
{
    Statement q(att, tra,
                "select trim(rf.RDB$RELATION_NAME) as TABELA, trim(rf.RDB$FIELD_NAME) as COLUNA,"
                " f.RDB$FIELD_TYPE as TIPO, coalesce(f.RDB$FIELD_SCALE, 0) as ESCALA,"
                " iif(f.RDB$COMPUTED_BLR is null, 0, 1) as CALCULADA"
                " from RDB$RELATION_FIELDS rf join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME"
                " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                " where coalesce(r.RDB$SYSTEM_FLAG, 0) = 0 and r.RDB$VIEW_BLR is null"
                " and coalesce(r.RDB$RELATION_TYPE, 0) = 0");
    CatalogColumns columns;
    ResultSet rs = q.open(tra);
    while (rs.next())
        columns[{rs.bytes("TABELA"), rs.bytes("COLUNA")}] =
            Column{int(rs.integer("TIPO")), int(rs.integer("ESCALA")), rs.integer("CALCULADA") != 0};
    return columns;
}

bool sameColumn(const Target& t, const std::string& table, const std::string& column)
{
    return t.table == table && (t.column == column || t.nameColumn == column);
}

bool handled(const std::vector<Target>& targets, const std::string& table, const std::string& column)
{
    return std::any_of(targets.begin(), targets.end(),
                       [&](const Target& t) { return sameColumn(t, table, column); });
}

// Every foreign key whose table refers to FORNECEDOR, with its columns and those it refers to.
void addForeignKeys(Attachment& att, Transaction& tra, const CatalogColumns& columns, Census& census)
{
    std::vector<Target>& targets = census.targets;
    Statement q(att, tra,
                "select trim(fk.RDB$CONSTRAINT_NAME) as CHAVE, trim(fk.RDB$RELATION_NAME) as TABELA,"
                " (select list(trim(s.RDB$FIELD_NAME), ',') from RDB$INDEX_SEGMENTS s"
                "  where s.RDB$INDEX_NAME = fk.RDB$INDEX_NAME) as COLUNAS,"
                " (select list(trim(s.RDB$FIELD_NAME), ',') from RDB$INDEX_SEGMENTS s"
                "  where s.RDB$INDEX_NAME = uq.RDB$INDEX_NAME) as REFERIDAS"
                " from RDB$RELATION_CONSTRAINTS fk"
                " join RDB$REF_CONSTRAINTS r on r.RDB$CONSTRAINT_NAME = fk.RDB$CONSTRAINT_NAME"
                " join RDB$RELATION_CONSTRAINTS uq on uq.RDB$CONSTRAINT_NAME = r.RDB$CONST_NAME_UQ"
                " where fk.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' and uq.RDB$RELATION_NAME = 'FORNECEDOR'"
                " order by 2, 1");
    ResultSet rs = q.open(tra);
    while (rs.next()) {
        census.referencedByKeys = true;
        const std::string key = rs.bytes("CHAVE"), table = rs.bytes("TABELA"), column = rs.bytes("COLUNAS");
        if (rs.bytes("REFERIDAS") != "CODIGO" || column.find(',') != std::string::npos)
            throw DbError("A chave estrangeira " + readableName(key) + " de " + readableName(table) +
                          " aponta para FORNECEDOR (" + readableName(rs.bytes("REFERIDAS")) +
                          ") por outra chave que não CODIGO; nada foi alterado.");
        if (handled(targets, table, column))
            continue;
        const auto c = columns.find({table, column});
        Target t{.table = table, .column = column};
        t.textCode = c != columns.end() && isText(c->second.type);
        t.why = "chave estrangeira " + key;
        targets.push_back(std::move(t));
    }
}

// The name as the catalog keeps it: as written, else as an unquoted name is kept (upper case);
// in UTF-8, else, for a catalog that keeps its names in the ANSI code page, in those bytes.
// `written` is UTF-8, as PLOVIK.INI's text is read.
std::string catalogName(const std::string& written, auto exists)
{
    for (const std::string& name : {written, platform::utf8ToAnsi(written)}) {
        if (exists(name))
            return name;
        if (const std::string upper = platform::upperAscii(name); exists(upper))
            return upper;
    }
    return {};
}

void addSettings(const std::vector<ReferenceSetting>& settings, const CatalogColumns& columns, std::vector<Target>& targets)
{
    for (const ReferenceSetting& s : settings) {
        const std::string line = s.table + "." + s.column + "=" + (s.holdsName ? "NOME" : "CODIGO");
        const std::string table = catalogName(s.table, [&](const std::string& name) {
            auto it = columns.lower_bound({name, std::string()});
            return it != columns.end() && it->first.first == name;
        });
        const std::string column = table.empty() ? std::string()
                                                 : catalogName(s.column, [&](const std::string& name) {
                                                       return columns.count({table, name}) > 0;
                                                   });
        if (column.empty())
            throw SettingRefused("PLOVIK.INI, seção [REFERENCIAS]: " + line +
                                 " não é uma coluna de uma tabela do banco de dados; nada foi alterado.");
        const Column& c = columns.at({table, column});
        const bool fits = !c.computed && (isText(c.type) || (!s.holdsName && isInteger(c.type) && c.scale == 0));
        if (!fits)
            throw SettingRefused("PLOVIK.INI, seção [REFERENCIAS]: " + line + " não pode guardar " +
                                 (s.holdsName ? "o nome" : "o código") + " de um fornecedor; nada foi alterado.");
        if (handled(targets, table, column))
            continue;
        Target t{.table = table, .column = column, .holdsName = s.holdsName, .textCode = !s.holdsName && isText(c.type)};
        t.why = "PLOVIK.INI";
        targets.push_back(std::move(t));
    }
}

std::vector<LooseColumn> looseColumns(const CatalogColumns& columns, const std::vector<Target>& targets)
{
    std::vector<LooseColumn> loose;
    for (const auto& [name, c] : columns) {
        if (platform::upperAscii(name.second).find("FORN") == std::string::npos || c.computed ||
            handled(targets, name.first, name.second))
            continue;
        if ((isInteger(c.type) && c.scale == 0) || isText(c.type))
            loose.push_back({name.first, name.second, isText(c.type)});
    }
    return loose;
}

std::vector<std::string> triggersOn(Attachment& att, Transaction& tra, const std::vector<Target>& targets)
{
    Statement q(att, tra,
                "select trim(RDB$RELATION_NAME) as TABELA, trim(RDB$TRIGGER_NAME) as GATILHO from RDB$TRIGGERS"
                " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0"
                " and RDB$RELATION_NAME is not null order by 1, 2");
    std::vector<std::string> triggers;
    ResultSet rs = q.open(tra);
    while (rs.next()) {
        const std::string table = rs.bytes("TABELA");
        const bool touched = table == "FORNECEDOR" || std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
                                 return t.table == table;
                             });
        if (touched)
            triggers.push_back(readableName(table) + ": " + readableName(rs.bytes("GATILHO")));
    }
    return triggers;
}

} // namespace

std::vector<std::string> rowKey(Attachment& att, Transaction& tra, const std::string& table)
{
    // Primary key first, then unique constraints, then unique indexes; only keys whose columns
    // are all declared NOT NULL, since NULLs do not repeat a unique key.
    Statement q(att, tra,
                "select trim(i.RDB$INDEX_NAME) as INDICE, trim(s.RDB$FIELD_NAME) as COLUNA,"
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
    ResultSet rs = q.open(tra, {Param::bytes(table)});
    while (rs.next()) {
        if (rs.bytes("INDICE") != index) {
            if (usable && !key.empty())
                return key;
            index = rs.bytes("INDICE");
            key.clear();
            usable = true;
        }
        usable = usable && rs.integer("OBRIGATORIA") == 1;
        key.push_back(rs.bytes("COLUNA"));
    }
    if (usable && !key.empty())
        return key;
    rs.close();

    key.clear();
    for (const TableColumn& c : tableColumns(att, tra, table))
        if (!c.computed && !c.blob)
            key.push_back(c.name);
    return key;
}

Census takeCensus(Attachment& att, Transaction& tra, const std::vector<ReferenceSetting>& settings)
{
    Census census;
    const CatalogColumns columns = baseTableColumns(att, tra);
    census.targets = knownTargets();
    addForeignKeys(att, tra, columns, census);
    addSettings(settings, columns, census.targets);
    census.loose = looseColumns(columns, census.targets);
    census.triggers = triggersOn(att, tra, census.targets);
    return census;
}

} // namespace rfd
