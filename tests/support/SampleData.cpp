#include "SampleData.h"

#include <algorithm>
#include <optional>
#include <random>

namespace rfd::test {

namespace {

using Value = std::optional<std::string>;

struct Identity {
    Value cnpj, nome, ie;
};

Param asParam(const Value& v) { return v ? Param(*v) : Param::null(); }

// Key values that the merge must tell apart or bring together.
std::vector<Identity> identities(int count, std::mt19937& rng)
{
    static const char* const names[] = {
        "ACME Comércio Ltda", "D'Ávila & Filhos", "O'Brien Importação", "x'); delete from FORNECEDOR; --",
        "José da Silva ME", "Ação Distribuidora", "acme comércio ltda", "Padaria Pão Quente", "",
    };
    std::vector<Identity> ids;
    for (int i = 0; i < count; ++i) {
        Identity id{std::to_string(10000000000000LL + i * 7919LL), names[i % std::size(names)],
                    "IE" + std::to_string(i % 5)};
        switch (i % 12) {
        case 3: id.cnpj.reset(); break;
        case 4: id.nome.reset(); break;
        case 5: id.ie.reset(); break;
        case 6: id.ie = ""; break; // beside case 5's NULL with otherwise different values
        default: break;
        }
        ids.push_back(id);
    }
    // Same name and registration, other tax numbers: several groups share a name.
    ids.push_back({"99", "ACME Comércio Ltda", "IE0"});
    ids.push_back({"98", "ACME Comércio Ltda   ", "IE0"});
    // NULL and empty text in the same column, otherwise equal: two different groups.
    ids.push_back({"77", "Vazio ou Nulo", Value{}});
    ids.push_back({"77", "Vazio ou Nulo", ""});
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
}

} // namespace

void fillSampleData(const TestDatabase& db, unsigned seed, int identityCount)
{
    std::mt19937 rng(seed);
    const auto ids = identities(identityCount, rng);

    struct Supplier {
        int codigo;
        Identity id;
    };
    std::vector<Supplier> suppliers;
    for (const Identity& id : ids) {
        const int copies = 1 + int(rng() % 4); // 1 to 4 records; 1 means no duplicate
        for (int c = 0; c < copies; ++c) {
            Identity rec = id;
            // A trailing space does not make another group, as the server compares.
            if (rec.nome && c == 2)
                *rec.nome += "  ";
            suppliers.push_back({0, rec});
        }
    }
    std::vector<int> codes(suppliers.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = int(i) * 3 + 1;
    std::shuffle(codes.begin(), codes.end(), rng);
    for (std::size_t i = 0; i < suppliers.size(); ++i)
        suppliers[i].codigo = codes[i];

    Attachment att = db.attach();
    {
        Transaction tra(att);
        Statement ins(att, tra, "insert into FORNECEDOR (CODIGO, NOME, CNPJ_CNPF, IE_RG) values (?, ?, ?, ?)");
        for (const Supplier& s : suppliers)
            ins.execute(tra, {std::to_string(s.codigo), asParam(s.id.nome), asParam(s.id.cnpj), asParam(s.id.ie)});

        const int maxCode = codes.empty() ? 0 : *std::max_element(codes.begin(), codes.end());
        auto someCode = [&]() -> Param {
            const unsigned r = rng() % 20;
            if (r == 0)
                return Param::null();
            if (r == 1)
                return std::to_string(maxCode + 1 + int(rng() % 50)); // no such supplier
            return std::to_string(suppliers[rng() % suppliers.size()].codigo);
        };
        auto someName = [&]() -> Param {
            const unsigned r = rng() % 10;
            if (r == 0)
                return Param::null();
            if (r == 1)
                return "Fornecedor Avulso";
            const auto& nome = suppliers[rng() % suppliers.size()].id.nome;
            return nome ? Param(*nome + (r == 2 ? " " : "")) : Param::null();
        };
        int id = 1;
        for (const char* table :
             {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"}) {
            Statement s(att, tra, std::string("insert into ") + table + " (ID, FORNECEDOR) values (?, ?)");
            for (int i = 0; i < 150; ++i)
                s.execute(tra, {std::to_string(id++), someCode()});
        }
        Statement estoque(att, tra, "insert into ESTOQUE (ID, FORNECEDOR) values (?, ?)");
        for (int i = 0; i < 150; ++i)
            estoque.execute(tra, {std::to_string(id++), someName()});
        Statement pagar(att, tra, "insert into PAGAR (ID, COD_FORNECEDOR, NOM_FORNECEDOR) values (?, ?, ?)");
        for (int i = 0; i < 150; ++i)
            pagar.execute(tra, {std::to_string(id++), someCode(), someName()});
        tra.commit();
    }
    att.detach();
}

// The sample data, with FORNECEDOR grown by columns a merge must carry over untouched (text
// with trailing spaces, Windows-1252 bytes, blobs, one past 64 KiB, a double, a timestamp,
// NULLs) and two more tables that point at it: one by a foreign key, one with no primary key
// and rows alike in every column.
void fillExtendedSampleData(const TestDatabase& db)
{
    fillSampleData(db);
    db.exec("alter table FORNECEDOR add APELIDO varchar(30), add OBS char(12) character set win1252,"
            " add NOTAS blob sub_type text, add FOTO blob sub_type binary, add LIMITE double precision,"
            " add CADASTRO timestamp");
    db.exec("update FORNECEDOR set APELIDO = 'ap ' || CODIGO || '   ', OBS = 'só ' || mod(CODIGO, 7),"
            " NOTAS = 'nota ' || CODIGO || ' ', LIMITE = CODIGO / 3.0e0,"
            " CADASTRO = dateadd(CODIGO minute to timestamp '2020-01-01 10:00:00.1234') where mod(CODIGO, 4) <> 0");
    std::string photo(70000, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = char((i * 31) & 0xFF);
    {
        Attachment att = db.attach();
        Transaction tra(att);
        Statement s(att, tra, "update FORNECEDOR set FOTO = ? where mod(CODIGO, 5) = 1");
        s.execute(tra, std::vector<rfd::Value>{{rfd::Value::Blob, 0, 0, 8, 0, false, photo}});
        tra.commit();
    }
    if (db.dialect() == Dialect::One) {
        // What only the old dialect declares: a DATE that holds a time too, and a NUMERIC(15,2)
        // kept as a DOUBLE PRECISION, with values that no two decimals hold.
        db.execInOwnDialect("alter table FORNECEDOR add DESDE date, add SALDO numeric(15, 2)");
        db.execInOwnDialect("update FORNECEDOR set DESDE = cast('2019-03-04 05:06:07.8901' as date) + CODIGO / 7.0,"
                            " SALDO = CODIGO / 7.0 - 1000000 where mod(CODIGO, 3) <> 0");
    }
    db.exec("create table CONTATO (ID integer not null primary key, FORNECEDOR integer not null"
            " references FORNECEDOR (CODIGO), NOME varchar(30))");
    db.exec("create table NOTA_AVULSA (FORNECEDOR integer, TEXTO varchar(20), ANEXO blob sub_type text)");
    db.exec("insert into CONTATO select CODIGO * 10, CODIGO, 'contato ' || CODIGO from FORNECEDOR");
    db.exec("insert into NOTA_AVULSA select CODIGO, 'igual ', 'anexo' from FORNECEDOR");
    db.exec("insert into NOTA_AVULSA select CODIGO, 'igual ', 'anexo' from FORNECEDOR");
    db.exec("insert into NOTA_AVULSA select CODIGO, null, null from FORNECEDOR where mod(CODIGO, 2) = 0");
}

} // namespace rfd::test
