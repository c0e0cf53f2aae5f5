#include "Catalog.h"

namespace rfd {

std::vector<TableColumn> tableColumns(Attachment& att, Transaction& tra, const std::string& table)
{
    Statement q(att, tra,
                "select trim(rf.RDB$FIELD_NAME) as COLUNA, iif(f.RDB$COMPUTED_BLR is null, 0, 1) as CALCULADA,"
                " f.RDB$FIELD_TYPE as TIPO from RDB$RELATION_FIELDS rf"
                " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                " where rf.RDB$RELATION_NAME = ? order by rf.RDB$FIELD_POSITION");
    constexpr std::int64_t kBlobFieldType = 261; // RDB$FIELD_TYPE, not the message's SQL_BLOB
    std::vector<TableColumn> columns;
    ResultSet rs = q.open(tra, {Param::bytes(table)});
    while (rs.next())
        columns.push_back({rs.bytes("COLUNA"), rs.integer("CALCULADA") != 0,
                           rs.integer("TIPO") == kBlobFieldType});
    return columns;
}

std::vector<std::string> storedColumns(Attachment& att, Transaction& tra, const std::string& table)
{
    std::vector<std::string> stored;
    for (const TableColumn& c : tableColumns(att, tra, table))
        if (!c.computed)
            stored.push_back(c.name);
    return stored;
}

std::vector<std::string> firingTriggers(Attachment& att, Transaction& tra, const std::string& table,
                                        TriggerAction action)
{
    Statement q(att, tra,
                "select trim(RDB$TRIGGER_NAME) as GATILHO, RDB$TRIGGER_TYPE as TIPO from RDB$TRIGGERS"
                " where RDB$RELATION_NAME = ? and coalesce(RDB$TRIGGER_INACTIVE, 0) = 0 order by 1");
    std::vector<std::string> names;
    ResultSet rs = q.open(tra, {Param::bytes(table)});
    while (rs.next()) {
        // A trigger's type plus one keeps its phase in bit 0 and up to three actions above it,
        // two bits each.
        const std::int64_t slots = rs.integer("TIPO") + 1;
        for (int slot = 1; slot <= 3; ++slot)
            if (((slots >> (2 * slot - 1)) & 3) == std::int64_t(action)) {
                names.push_back(rs.bytes("GATILHO"));
                break;
            }
    }
    return names;
}

} // namespace rfd
