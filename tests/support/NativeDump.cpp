/*
 * Writes a database out as text that can be compared with another's. Table names come from the
 * catalog, each table's columns from a second query, and its rows from a select built out of those
 * columns. All of it is read in one snapshot, so commits made meanwhile by others do not show.
 */
#include "NativeDump.h"

#include "catalog/FieldTypes.h"
#include "platform/Text.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace rfd::test {

namespace {

// The unsigned loop variable prevents sign extension: byte E9 gives E9, not FFFFFFE9.
std::string hex(const std::string& bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

} // namespace

std::string nativeDump(const TestDatabase& db)
{
    std::ostringstream out;
    Attachment att = db.attach();
    {
        Transaction tra(att, TransactionOptions::readOnlySnapshot());
        std::vector<std::string> tables;
        {
            Statement s(att, tra,
                        "select trim(RDB$RELATION_NAME) as N from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0"
                        " and RDB$VIEW_BLR is null order by RDB$RELATION_NAME");
            for (ResultSet rs = s.open(tra); rs.next();)
                tables.push_back(rs.bytes("N"));
        }
        // Prepared once and opened again for each table.
        Statement columns(att, tra,
                          "select trim(rf.RDB$FIELD_NAME) as N, f.RDB$FIELD_TYPE as T from RDB$RELATION_FIELDS rf"
                          " join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                          " where rf.RDB$RELATION_NAME = ? order by rf.RDB$FIELD_POSITION");
        for (const std::string& table : tables) {
            std::vector<std::string> names, ordered;
            for (ResultSet rs = columns.open(tra, {Param::bytes(table)}); rs.next();) {
                names.push_back("\"" + rs.bytes("N") + "\"");
                // Firebird sorts a BLOB by its internal id, not its content, and ids may differ
                // between databases with equal data.
                if (rs.integer("T") != int(FieldType::Blob))
                    ordered.push_back(names.back());
            }
            const std::string list = platform::joined(names, ", "), order = platform::joined(ordered, ", ");
            // Written before the rows, so an empty table still shows up in the dump.
            out << table << " (" << list << ")\n";
            // A table with nothing but BLOB columns gets no order by, and its rows come as the
            // server gives them.
            Statement rows(att, tra, "select " + list + " from \"" + table + "\"" + (order.empty() ? "" : " order by " + order),
                           Columns::Native);
            for (ResultSet rs = rows.open(tra); rs.next();) {
                for (std::size_t i = 0; i < rs.columnCount(); ++i) {
                    const Value v = rs.value(i);
                    // The type description precedes the bytes, so equal bytes in differently
                    // declared columns still differ. Empty text leaves nothing after the space,
                    // while NULL is spelled out.
                    out << '[' << v.type << '/' << v.subType << '/' << v.scale << '/' << v.length << '/' << v.charSet
                        << (v.null ? " NULL" : " " + hex(v.bytes)) << ']';
                }
                out << '\n';
            }
        }
        tra.commit();
    }
    att.detach();
    return out.str();
}

} // namespace rfd::test
