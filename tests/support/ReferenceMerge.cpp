#include "ReferenceMerge.h"

#include "platform/Platform.h"

#include <optional>

namespace rfd::test {

namespace {

Param valueOf(const ResultSet& rs, const char* column)
{
    return rs.isNull(column) ? Param::null() : Param::bytes(rs.bytes(column));
}

struct Record {
    Param codigo;
    Param nome;
    std::string entry;
};

} // namespace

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

void RecordByRecord::merge(const Param& survivorCodigo, const Param& codigo, const Param& nome)
{
    for (Statement* u : {&u1_, &u2_, &u3_, &u4_, &u5_, &u6_})
        u->execute(tra_, {survivorCodigo, codigo});
    u8_.execute(tra_, {survivorCodigo, nome, codigo});
    d_.execute(tra_, {codigo});
}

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
        Statement g(att, tra,
                    "select count(*), cnpj_cnpf, nome, ie_rg, min(codigo) as primeiro from fornecedor"
                    " group by 2,3,4 having count(*) > 1 order by 1 desc, 5");
        ResultSet rs = g.open(tra);
        while (rs.next())
            groups.push_back({valueOf(rs, "CNPJ_CNPF"), valueOf(rs, "NOME"), valueOf(rs, "IE_RG")});
    }

    Statement r(att, tra,
                "select CODIGO, NOME, CNPJ_CNPF from FORNECEDOR where CNPJ_CNPF is not distinct from ?"
                " and NOME is not distinct from ? and IE_RG is not distinct from ? order by CODIGO");
    RecordByRecord statements(att, tra);

    for (const Group& g : groups) {
        std::vector<Record> records;
        {
            ResultSet rs = r.open(tra, {g.cnpj, g.nome, g.ie});
            while (rs.next())
                records.push_back({valueOf(rs, "CODIGO"), valueOf(rs, "NOME"),
                                   rs.text("CODIGO") + " | " + rs.text("NOME") + " | " +
                                       rs.text("CNPJ_CNPF")});
        }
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

} // namespace rfd::test
