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

} // namespace rfd::test
