/*
 * Performs merges with one plain SQL statement per step, as a result to compare other merges with.
 * referenceMerge finds its groups by exact values, while chosenReferenceMerge is given them and
 * reads all it needs of the old state before its first write. Both pass each record that goes to
 * RecordByRecord, inside a single transaction that is committed only at the end.
 */
#include "ReferenceMerge.h"

#include "catalog/FieldTypes.h"
#include "platform/Platform.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace rfd::test {

namespace {

// Takes the raw bytes, so that what is bound later is what was stored, and keeps NULL apart from
// empty text.
Param valueOf(const ResultSet& rs, const char* column)
{
    return rs.isNull(column) ? Param::null() : Param::bytes(rs.bytes(column));
}

// The first two fields are bound to statements; entry is the list line, such as 12 | ACME | 99,
// built before the record is deleted.
struct Record {
    Param codigo;
    Param nome;
    std::string entry;
};

} // namespace

// The transaction is kept by reference and must outlive this object.
RecordByRecord::RecordByRecord(Attachment& att, Transaction& tra)
    : tra_(tra),
      u1_(att, tra, "update COMPRAS set FORNECEDOR = ? where FORNECEDOR = ?"),
      u2_(att, tra, "update ITECOMPRAS set FORNECEDOR = ? where FORNECEDOR = ?"),
      u3_(att, tra, "update PEDCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?"),
      u4_(att, tra, "update ITEPEDCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?"),
      u5_(att, tra, "update FORCOTCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?"),
      u6_(att, tra, "update ITECOTCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?"),
      u7_(att, tra, "update ESTOQUE set FORNECEDOR = ? where FORNECEDOR = ?"),
      u8_(att, tra, "update PAGAR set COD_FORNECEDOR = ?, NOM_FORNECEDOR = ? where COD_FORNECEDOR = ?"),
      d_(att, tra, "delete from FORNECEDOR where CODIGO = ?")
{
}

// The delete comes last, when the rows of these seven tables no longer point at the code. PAGAR
// rows take the survivor's code but the name passed for the record that goes: merging 7, named
// Beta, into 3 leaves them with 3 and Beta.
void RecordByRecord::merge(const Param& survivorCodigo, const Param& codigo, const Param& nome)
{
    for (Statement* u : {&u1_, &u2_, &u3_, &u4_, &u5_, &u6_})
        u->execute(tra_, {survivorCodigo, codigo});
    u8_.execute(tra_, {survivorCodigo, nome, codigo});
    d_.execute(tra_, {codigo});
}

// A NULL name matches no stock, since an equals comparison with NULL is never true.
void RecordByRecord::renameStock(const Param& survivorNome, const Param& nome) { u7_.execute(tra_, {survivorNome, nome}); }

std::vector<std::string> referenceMerge(Attachment& att)
{
    std::vector<std::string> list;
    Transaction tra(att);

    struct Group {
        Param cnpj, nome, ie;
    };
    std::vector<Group> groups;
    {
        // The numbers are positions in the select list: grouping is by the three key columns,
        // order by the count and then by the lowest code. The groups are read to the end before
        // any record changes.
        Statement g(att, tra,
                    "select count(*), cnpj_cnpf, nome, ie_rg, min(codigo) as primeiro from fornecedor"
                    " group by 2,3,4 having count(*) > 1 order by 1 desc, 5");
        ResultSet rs = g.open(tra);
        while (rs.next())
            groups.push_back({valueOf(rs, "CNPJ_CNPF"), valueOf(rs, "NOME"), valueOf(rs, "IE_RG")});
    }

    // An equals sign would lose the groups with a NULL in their key, which group by does form.
    Statement r(att, tra,
                "select CODIGO, NOME, CNPJ_CNPF from FORNECEDOR where CNPJ_CNPF is not distinct from ?"
                " and NOME is not distinct from ? and IE_RG is not distinct from ? order by CODIGO");
    RecordByRecord statements(att, tra);

    for (const Group& g : groups) {
        std::vector<Record> records;
        {
            // The records are collected and the cursor closed before the loop below deletes from
            // the same table.
            ResultSet rs = r.open(tra, {g.cnpj, g.nome, g.ie});
            while (rs.next())
                records.push_back({valueOf(rs, "CODIGO"), valueOf(rs, "NOME"),
                                   rs.text("CODIGO") + " | " + rs.text("NOME") + " | " +
                                       rs.text("CNPJ_CNPF")});
        }
        // The first record by CODIGO survives: with 3, 7 and 9, first 7 and then 9 go into 3. The
        // survivor is listed too.
        std::optional<Record> survivor;
        for (const Record& rec : records) {
            list.push_back(rec.entry);
            if (!survivor) {
                survivor = rec;
                continue;
            }
            const Param& sCodigo = survivor->codigo;
            const Param& sNome = survivor->nome;
            statements.merge(sCodigo, rec.codigo, rec.nome);
            statements.renameStock(sNome, rec.nome);
        }
    }
    tra.commit();
    return list;
}

namespace {

// FORNECEDOR's columns that hold values of their own, but CODIGO, each with whether it holds text.
std::vector<std::pair<std::string, bool>> fillableColumns(Attachment& att, Transaction& tra)
{
    std::vector<std::pair<std::string, bool>> columns;
    // Computed columns cannot be written, so they are left out.
    Statement q(att, tra,
                "select trim(rf.RDB$FIELD_NAME) as NOME, f.RDB$FIELD_TYPE as TIPO, f.RDB$FIELD_SUB_TYPE as SUBTIPO"
                " from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                " where rf.RDB$RELATION_NAME = 'FORNECEDOR' and f.RDB$COMPUTED_BLR is null"
                " and rf.RDB$FIELD_NAME <> 'CODIGO' order by rf.RDB$FIELD_POSITION");
    for (ResultSet rs = q.open(tra); rs.next();) {
        const long long type = rs.integer("TIPO");
        // A BLOB of subtype 1 is text and can be compared with ''; other BLOBs are only tested for
        // NULL.
        columns.emplace_back(rs.bytes("NOME"), isTextType(int(type)) || (type == int(FieldType::Blob) && rs.integer("SUBTIPO") == 1));
    }
    return columns;
}

std::string holdsNothing(const std::string& column, bool text)
{
    // The outer parentheses let callers put not or and in front of the whole condition.
    return "(\"" + column + "\" is null" + (text ? " or \"" + column + "\" = ''" : "") + ")";
}

} // namespace

// Each group needs at least one code, as the first is taken for the survivor without a check.
std::vector<std::string> chosenReferenceMerge(Attachment& att, const std::vector<std::vector<long long>>& groups,
                                              bool fillEmpty)
{
    std::vector<std::string> list;
    Transaction tra(att);
    // Before anything is written: what every record that goes holds, column by column.
    const std::vector<std::pair<std::string, bool>> columns =
        fillEmpty ? fillableColumns(att, tra) : std::vector<std::pair<std::string, bool>>{};
    // The second part of the key is a position in columns. A missing entry means that the record
    // held nothing there.
    std::map<std::pair<long long, std::size_t>, Value> held; // (CODIGO, column)
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const auto& [column, text] = columns[c];
        Statement q(att, tra,
                    "select \"" + column + "\" from FORNECEDOR where CODIGO = ? and not " + holdsNothing(column, text),
                    Columns::Native);
        // Starts at 1 because the survivor is never a donor.
        for (const auto& group : groups)
            for (std::size_t i = 1; i < group.size(); ++i)
                if (ResultSet rs = q.open(tra, {std::to_string(group[i])}); rs.next())
                    held[{group[i], c}] = rs.value(0);
    }

    Statement one(att, tra, "select CODIGO, NOME, CNPJ_CNPF from FORNECEDOR where CODIGO = ?");
    Statement holders(att, tra, "select CODIGO from FORNECEDOR where NOME = ?");

    // The records as they were, and which names each group may rename.
    std::vector<std::vector<Record>> records(groups.size());
    std::vector<std::vector<Param>> renamed(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::set<long long> inGroup(groups[g].begin(), groups[g].end());
        for (long long codigo : groups[g]) {
            ResultSet rs = one.open(tra, {std::to_string(codigo)});
            if (!rs.next())
                throw DbError("no record " + std::to_string(codigo));
            records[g].push_back({valueOf(rs, "CODIGO"), valueOf(rs, "NOME"),
                                  rs.text("CODIGO") + " | " + rs.text("NOME") + " | " + rs.text("CNPJ_CNPF")});
            if (rs.isNull("NOME"))
                continue;
            // Copied before the cursor closes, since the name is still needed for the next query
            // and for the renames.
            const Param nome = valueOf(rs, "NOME");
            rs.close();
            // If 3 and 7 form the group and the lone record 20 shares the name of 7, stock under
            // that name stays as it is. A name held twice within the group is added twice, and the
            // second rename changes nothing more.
            bool onlyTheGroup = true;
            ResultSet h = holders.open(tra, {nome});
            while (h.next())
                onlyTheGroup = onlyTheGroup && inGroup.count(std::stoll(h.bytes("CODIGO")));
            if (onlyTheGroup)
                renamed[g].push_back(nome);
        }
    }

    RecordByRecord statements(att, tra);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Record& survivor = records[g].front();
        for (const Record& rec : records[g]) {
            list.push_back(rec.entry);
            // Compares addresses, which works because records no longer grows at this point.
            if (&rec != &survivor)
                statements.merge(survivor.codigo, rec.codigo, rec.nome);
        }
        // Without this test a survivor with no name would set the stock's supplier to NULL.
        if (survivor.nome.value)
            for (const Param& nome : renamed[g])
                statements.renameStock(survivor.nome, nome);
    }
    for (const auto& group : groups) {
        std::vector<long long> newestFirst(group.begin() + 1, group.end());
        // Sorting through reverse iterators gives descending order: 7, 20, 9 becomes 20, 9, 7.
        std::sort(newestFirst.rbegin(), newestFirst.rend());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto& [column, text] = columns[c];
            // Firebird names the unnamed count COUNT. Zero means that the survivor already has a
            // value here, which is kept.
            Statement empty(att, tra,
                            "select count(*) from FORNECEDOR where CODIGO = ? and " + holdsNothing(column, text));
            ResultSet rs = empty.open(tra, {std::to_string(group[0])});
            if (!rs.next() || rs.integer("COUNT") == 0)
                continue;
            rs.close();
            // The donors' rows are deleted by now, so their values come from held. If 20 held
            // nothing in this column and 9 held IE4, the survivor gets IE4.
            for (long long donor : newestFirst)
                if (const auto v = held.find({donor, c}); v != held.end()) {
                    // Bound as a Value rather than a Param, so it goes back with the type it was
                    // read in.
                    Statement(att, tra, "update FORNECEDOR set \"" + column + "\" = ? where CODIGO = " +
                                            std::to_string(group[0]))
                        .execute(tra, std::vector<Value>{v->second});
                    break;
                }
        }
    }
    tra.commit();
    return list;
}

} // namespace rfd::test
