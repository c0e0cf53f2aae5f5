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
    Statement u1(att, tra, "update COMPRAS set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u2(att, tra, "update ITECOMPRAS set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u3(att, tra, "update PEDCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u4(att, tra, "update ITEPEDCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u5(att, tra, "update FORCOTCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u6(att, tra, "update ITECOTCOMPRA set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u7(att, tra, "update ESTOQUE set FORNECEDOR = ? where FORNECEDOR = ?");
    Statement u8(att, tra,
                 "update PAGAR set COD_FORNECEDOR = ?, NOM_FORNECEDOR = ? where COD_FORNECEDOR = ?");
    Statement d(att, tra, "delete from FORNECEDOR where CODIGO = ?");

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
            for (Statement* u : {&u1, &u2, &u3, &u4, &u5, &u6})
                u->execute(tra, {sCodigo, rec.codigo});
            u7.execute(tra, {sNome, rec.nome});
            u8.execute(tra, {sCodigo, rec.nome, rec.codigo});
            d.execute(tra, {rec.codigo});
        }
    }
    tra.commit();
    return list;
}

} // namespace rfd::test
