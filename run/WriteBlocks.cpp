#include "WriteBlocks.h"

#include "db/SqlText.h"
#include "platform/Text.h"

#include <algorithm>

namespace rfd {

const char* const kCodeVariables =
    " declare c type of column FORNECEDOR.CODIGO; declare s type of column FORNECEDOR.CODIGO;"
    " declare nm type of column FORNECEDOR.NOME; declare ct varchar(32); declare st varchar(32);";

namespace {

// The target column as a pass joins on it. Where an index begins with it, as an expression
// that leaves it unchanged, so that the server reads the table once rather than going through
// the index for every record.
std::string passColumn(const Target& t, const std::string& alias, bool indexed)
{
    const std::string c = alias + quoted(t.column);
    if (!indexed)
        return c;
    return t.holdsName || t.textCode ? c + " || ''" : c + " + 0";
}

// A row's text differs in its bytes from what the write gives it: case, trailing spaces and
// accents count, whatever the columns' collation. The value is put in the column's own type first,
// as the write puts it: a name from FORNECEDOR goes into a column of another character set
// converted. A row that already holds the new bytes is not written: the write would change
// nothing and cost a lock.
std::string differentBytes(const Target& t, const std::string& column, const std::string& value)
{
    return "cast(" + column + " as varchar(32765) character set octets) is distinct from cast(cast(" + value +
           " as type of column " + quoted(t.table) + "." + quoted(t.column) + ") as varchar(32765) character set octets)";
}

// ---- What a journaled write returns: each changed row with its key, the values it had and
// those it was given. Columns K0... hold the key, O0... the old values of the changed columns
// and W0... the new ones.

struct Returned {
    std::string outputs;  // K0 type of column ..., O0 ..., W0 ...
    std::string selected; // the key columns and the kept ones, prefixed with `alias`
    std::string into;     // :K0, ..., :O0, ...
};

// `suffix` follows every output's name: a message that holds several rows has one set of
// outputs a row (K0_0 ..., K0_1 ...).
Returned returned(const std::string& table, const RowShape& shape, const std::string& alias,
                  const std::string& suffix = "")
{
    std::vector<std::string> outputs, selected, into;
    auto add = [&](const std::string& base, const std::string& column, bool select) {
        const std::string name = base + suffix;
        outputs.push_back(name + " type of column " + quoted(table) + "." + quoted(column));
        if (select) {
            // Named after the outputs: a key may hold a changed column too, and a cursor's
            // columns must differ.
            selected.push_back(alias + quoted(column) + " as " + name);
            into.push_back(":" + name);
        }
    };
    for (std::size_t i = 0; i < shape.key.size(); ++i)
        add("K" + std::to_string(i), shape.key[i], true);
    for (std::size_t i = 0; i < shape.columns.size(); ++i)
        add("O" + std::to_string(i), shape.columns[i], true);
    for (std::size_t i = 0; i < shape.columns.size(); ++i)
        add("W" + std::to_string(i), shape.columns[i], false);
    return {platform::joined(outputs, ", "), platform::joined(selected, ", "), platform::joined(into, ", ")};
}

// The assignments of a write from PSQL variables: `value` in the target column, and the name of
// the record pointed at (:nm) in its name column.
std::string assignments(const Target& t, const std::string& value)
{
    std::string set = quoted(t.column) + " = " + value;
    if (!t.nameColumn.empty())
        set += ", " + quoted(t.nameColumn) + " = :nm";
    return set;
}

// A whole row as it stands once written, whatever its triggers did to it, read again by its
// record key :chave into W0... (each name followed by `suffix`).
std::string rowReadAgain(const std::string& table, const RowShape& shape, const std::string& suffix = "")
{
    std::vector<std::string> columns, into;
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        columns.push_back(quoted(shape.columns[i]));
        into.push_back(":W" + std::to_string(i) + suffix);
    }
    return " select " + platform::joined(columns, ", ") + " from " + quoted(table) +
           " where RDB$DB_KEY = :chave into " + platform::joined(into, ", ") + ";";
}

// The new values a journaled write returns, once it has written the row :chave: those it gave
// or, for a whole row, the row as it stands now.
std::string newValues(const Target& t, const RowShape& shape, const std::string& value, const std::string& suffix = "")
{
    if (!shape.whole)
        return " W0" + suffix + " = " + value + ";" + (t.nameColumn.empty() ? "" : " W1" + suffix + " = :nm;");
    return rowReadAgain(t.table, shape, suffix);
}

// How many changed rows a journaled pass gives in one message. Each message costs the server
// about as much as the rows in it, and a pass may change hundreds of thousands; but each row's
// outputs take contexts of the request, which holds at most 255.
constexpr std::size_t kRowsPerMessage = 8;
constexpr std::size_t kMessageContexts = 120;

std::size_t rowsPerMessage(const RowShape& shape)
{
    const std::size_t row = shape.key.size() + 2 * shape.columns.size();
    return std::clamp<std::size_t>(kMessageContexts / row, 1, kRowsPerMessage);
}

// A whole row is read again once written, by its record key: a cursor over the rows declares
// :chave and selects the key into it first. The columns the write gave need no key.
struct RecordKey {
    std::string declared, selected, into;
};

RecordKey recordKey(const RowShape& shape, const std::string& alias)
{
    if (!shape.whole)
        return {};
    return {" declare chave char(8) character set octets;", alias + "RDB$DB_KEY as DK, ", ":chave, "};
}

// ---- One generator per way of reaching a table. `shape` is what the journal keeps of the table's
// rows; without a journal (nullptr) a write returns only its count, as cheaply as the server
// gives it.

// Lookups over one batch: for each record, the rows `where` reaches take `value`. Plain, a
// searched update and its row count; journaled, a cursor that updates each row and returns it.
std::string lookupBlock(const Target& t, const RowShape* shape, const std::string& count, const std::string& declarations,
                        const std::string& perRecord, const std::string& where, const std::string& value)
{
    const std::string table = quoted(t.table), set = assignments(t, value);
    if (!shape)
        return walkingBlock("N0 " + count, declarations, " N0 = 0;",
                            perRecord + " update " + table + " set " + set + " where " + where + "; N0 = N0 + row_count;");
    const Returned r = returned(t.table, *shape, "");
    const RecordKey dk = recordKey(*shape, "");
    return walkingBlock(r.outputs, declarations + dk.declared, "",
                        perRecord + " for select " + dk.selected + r.selected + " from " + table + " where " + where +
                            " into " + dk.into + r.into + " as cursor alvo do begin update " + table + " set " + set +
                            " where current of alvo;" + newValues(t, *shape, value) + " suspend; end",
                        "");
}

} // namespace

// Records (code, survivor): the rows that hold the code take the survivor's; with a name column
// they also take the name of the record they pointed at, the third piece (removedWithNames:
// empty for NULL, else the name behind one byte). One index lookup per record.
std::string byLookups(const Target& t, const RowShape* shape, const std::string& count)
{
    const std::string pieces = t.textCode ? nextPiece("ct") + nextPiece("st") + " c = ct; s = st;"
                                          : nextPiece("c") + nextPiece("s");
    const std::string named = t.nameColumn.empty() ? "" : nextNamedPiece("nm");
    return lookupBlock(t, shape, count, kCodeVariables, pieces + named, quoted(t.column) + " = " + (t.textCode ? ":ct" : ":c"),
                       t.textCode ? ":st" : ":s");
}

// Stock by name. Name pairs (a name as the server compares it, the name it becomes), one for
// each such name: rows that hold the first take the second unless they hold those very bytes.
std::string renameByLookups(const Target& t, const RowShape* shape, const std::string& count)
{
    const std::string c = quoted(t.column);
    return lookupBlock(t, shape, count, kCodeVariables + std::string(" declare sn type of column FORNECEDOR.NOME;"),
                       nextPiece("nm") + nextPiece("sn"), c + " = :nm and " + differentBytes(t, c, ":sn"), ":sn");
}

// One pass over the table against the records that go (codes) or the name pairs (names). Plain,
// a MERGE and its row count, once per table where the source is the program's; journaled, a
// cursor over the join whose rows are written where it stands (the server reads each row again
// before it writes it), and given back rowsPerMessage() to a message: R says how many of its
// rows are filled. The cursor lists the table and the records apart: Firebird finds the table a
// `where current of` writes among a cursor's listed tables, not inside a JOIN ("Relation ... is
// not found in cursor").
std::string byPass(const Target& t, const Source& from, bool indexed, const RowShape* shape, const std::string& count)
{
    const bool key = shape != nullptr;
    const std::string table = quoted(t.table), alias = key ? "x" : "t", c = alias + "." + quoted(t.column);
    const std::string on = passColumn(t, alias + ".", indexed) + " = " +
                           (t.holdsName ? std::string("m.NOME_GRUPO") : codeAs(t, "m.CODIGO"));
    const bool named = t.writesName();
    const std::string& rows = t.holdsName ? from.names : named ? from.named : from.codes;
    const std::string changes = t.holdsName ? differentBytes(t, c, "m.NOME_SOBREVIVENTE") : "";
    if (!key) {
        std::string set = c + " = " + (t.holdsName ? "m.NOME_SOBREVIVENTE" : "m.SOBREVIVENTE");
        if (named)
            set += ", t." + quoted(t.nameColumn) + " = m.NOME"; // the name of the record it was written against
        const std::string merge = "merge into " + table + " " + alias + " using (" + rows + ") m on " + on +
                                  " when matched" + (changes.empty() ? "" : " and " + changes) +
                                  " then update set " + set;
        if (!from.batched)
            return merge;
        return tableBlock("N0 " + count, "", " " + merge + "; N0 = row_count; suspend;");
    }
    const Returned r = returned(t.table, *shape, "x.");
    const RecordKey dk = recordKey(*shape, "x.");
    const std::string set = assignments(t, ":s");
    // The new value into :s and, where a name column takes it, the name of the record that goes
    // into :nm.
    const std::string values = t.holdsName ? ", m.NOME_SOBREVIVENTE" : named ? ", m.SOBREVIVENTE, m.NOME" : ", m.SOBREVIVENTE";
    const std::string into = named ? ", :s, :nm" : ", :s";
    const std::string declarations = dk.declared + " declare s type of column " + table + "." +
                                     quoted(t.column) + "; declare nm type of column FORNECEDOR.NOME;" +
                                     " declare linhas cursor for (select " + dk.selected + r.selected + values +
                                     " from " + table + " " + alias + ", (" + rows + ") m where " + on +
                                     (changes.empty() ? "" : " and " + changes) + ");";
    std::vector<std::string> outputs{"R integer"};
    std::string fetches;
    const std::size_t perMessage = rowsPerMessage(*shape);
    for (std::size_t k = 0; k < perMessage; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        const Returned row = returned(t.table, *shape, "", suffix);
        outputs.push_back(row.outputs);
        fetches += " fetch linhas into " + dk.into + row.into + into + "; if (row_count = 0) then leave;" +
                   " update " + table + " set " + set + " where current of linhas;" +
                   newValues(t, *shape, ":s", suffix) + " R = " + std::to_string(k + 1) + ";";
    }
    // A message goes once its rows are filled, and the last one with those left.
    const std::string body = " R = 0; open linhas; while (1 = 1) do begin" + fetches +
                             " suspend; R = 0; end if (R > 0) then suspend; close linhas;";
    const std::string returns = platform::joined(outputs, ", ");
    if (from.batched)
        return tableBlock(returns, declarations, body);
    return "execute block returns (" + returns + ") as" + declarations + " begin" + body + " end";
}

// Every stored column of the records of a batch of codes, in their own types.
std::string recordsBlock(const std::vector<std::string>& columns)
{
    std::vector<std::string> outputs, selected, into;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string v = "V" + std::to_string(i);
        outputs.push_back(v + " type of column FORNECEDOR." + quoted(columns[i]));
        selected.push_back(quoted(columns[i]));
        into.push_back(":" + v);
    }
    return walkingBlock(platform::joined(outputs, ", "), kCodeVariables, "",
                        nextPiece("c") + " for select " + platform::joined(selected, ", ") +
                            " from FORNECEDOR where CODIGO = :c into " + platform::joined(into, ", ") + " do suspend;",
                        "");
}

// One survivor's row, found by its CODIGO (:FC), takes F0... in `columns`; gives, as the other
// journaled writes do, its key, the values it had and those it holds now.
std::string fillBlock(const std::vector<std::string>& columns, const RowShape& shape)
{
    std::vector<std::string> params, sets;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string f = "F" + std::to_string(i);
        params.push_back(f + " type of column FORNECEDOR." + quoted(columns[i]) + " = ?");
        sets.push_back(quoted(columns[i]) + " = :" + f);
    }
    params.push_back("FC type of column FORNECEDOR.CODIGO = ?");
    std::string written;
    if (shape.whole) {
        written = rowReadAgain("FORNECEDOR", shape);
    } else {
        for (std::size_t i = 0; i < columns.size(); ++i)
            written += " W" + std::to_string(i) + " = :F" + std::to_string(i) + ";";
    }
    const Returned r = returned("FORNECEDOR", shape, "");
    const RecordKey dk = recordKey(shape, "");
    return "execute block (" + platform::joined(params, ", ") + ") returns (" + r.outputs + ") as" + dk.declared +
           " begin for select " + dk.selected + r.selected + " from FORNECEDOR where CODIGO = :FC into " + dk.into +
           r.into + " as cursor alvo do begin update FORNECEDOR set " + platform::joined(sets, ", ") +
           " where current of alvo;" + written + " suspend; end end";
}

std::string lockingBlock(const std::string& count)
{
    return walkingBlock("N0 " + count, kCodeVariables, " N0 = 0;",
                        nextPiece("c") + " for select CODIGO from FORNECEDOR where CODIGO = :c with lock into :s do"
                                         " N0 = N0 + 1;");
}

std::string deletingBlock(const std::string& count)
{
    return walkingBlock("N0 " + count, kCodeVariables, " N0 = 0;",
                        nextPiece("c") + " delete from FORNECEDOR where CODIGO = :c; N0 = N0 + row_count;");
}

std::string codeAs(const Target& t, const std::string& code)
{
    return t.textCode ? "cast(" + code + " as varchar(32))" : code;
}

} // namespace rfd
