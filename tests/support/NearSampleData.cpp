/*
 * Builds a list of suppliers in memory, spelled in several ways and mixed with near misses, then
 * inserts them and rows that refer to them in one transaction. Every choice draws from a single
 * generator started from the seed, so equal seeds give equal data. An extra draw anywhere shifts
 * all the later ones, the shuffled codes included.
 */
#include "NearSampleData.h"

#include "normalize/SupplierKey.h"

#include <algorithm>
#include <optional>
#include <random>

namespace rfd::test {

namespace {

using Text = std::optional<std::string>;

// Twelve (or nine) characters and the two check digits that make them valid.
std::string withCheckDigits(const std::string& base)
{
    // Tries the endings 00 to 99 in turn (7 gives "07") until the checker accepts one. A base the
    // checker accepts with no ending, such as one of the wrong length, comes back with "00".
    for (int dv = 0; dv < 100; ++dv) {
        const std::string n = base + char('0' + dv / 10) + char('0' + dv % 10);
        if (normalize::checkTaxNumber(n) == normalize::TaxNumberCheck::Valid)
            return n;
    }
    return base + "00";
}

std::string formattedCnpj(const std::string& k)
{
    // Expects 14 characters: 12345678000195 becomes 12.345.678/0001-95.
    return k.substr(0, 2) + "." + k.substr(2, 3) + "." + k.substr(5, 3) + "/" + k.substr(8, 4) + "-" + k.substr(12);
}

std::string formattedCpf(const std::string& k)
{
    return k.substr(0, 3) + "." + k.substr(3, 3) + "." + k.substr(6, 3) + "-" + k.substr(9);
}

std::string lower(std::string s)
{
    // Changes ASCII letters only and leaves the bytes of any other character as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Spellings of one name that normalise alike (UTF-8; the database gets Windows-1252). The
// first of each appears in fillSampleData too.
const std::vector<std::vector<std::string>> kNames = {
    {"ACME Comércio Ltda", "Acme Comércio Ltda.", "ACME COMERCIO LTDA", "acme  comércio, ltda", "ACME COMÉRCIO LTDA - "},
    {"D'Ávila & Filhos", "D'AVILA & FILHOS", "d'ávila  & filhos.", "D'Ávila & Filhos   "},
    {"José da Silva ME", "JOSE DA SILVA ME", "José da Silva - ME", " José  da Silva ME "},
    {"Ação Distribuidora", "ACAO DISTRIBUIDORA", "Ação Distribuidora.", "AÇÃO DISTRIBUIDORA"},
    {"Ferragens S/A", "FERRAGENS SA", "Ferragens S.A.", "ferragens s/a"},
};

struct Identity {
    std::vector<std::string> cnpj; // spellings of one valid number
    std::vector<std::string> nome;
    std::vector<Text> ie;
};

std::vector<Text> isento() { return {Text(), Text(""), Text("ISENTO"), Text("Isento"), Text(" isento ")}; }

} // namespace

void fillNearDuplicates(const TestDatabase& db, unsigned seed)
{
    std::mt19937 rng(seed);
    // Draws exactly once per call and needs a list that is not empty.
    auto pick = [&](const auto& v) { return v[rng() % v.size()]; };

    struct Supplier {
        Text cnpj, nome, ie;
    };
    std::vector<Supplier> suppliers;
    for (int i = 0; i < 24; ++i) {
        Identity id;
        // The cuts below count on eight digits here, which holds for small seeds: i = 2 with seed
        // 7 gives 10015651.
        const std::string root = std::to_string(10000000 + i * 7717 + int(seed) * 31);
        std::string key;
        switch (i % 3) {
        case 0: // CNPJ
            key = withCheckDigits(root + "0001");
            id.cnpj = {key, formattedCnpj(key), " " + formattedCnpj(key) + " "};
            break;
        case 1: // alphanumeric CNPJ
            // Twelve characters in all: root 10007934 with i = 1 gives 100AB0790CB1. The root's
            // last two digits are dropped; the letter taken from i still keeps the suppliers
            // apart.
            key = withCheckDigits(root.substr(0, 3) + "AB" + root.substr(3, 3) + "0C" + char('A' + i % 26) + "1");
            id.cnpj = {key, formattedCnpj(key), lower(formattedCnpj(key))};
            break;
        default: // CPF
            // Repeating the first digit makes the nine a CPF needs: 10015651 becomes 110015651.
            key = withCheckDigits(root.substr(0, 1) + root);
            id.cnpj = {key, formattedCpf(key), key.substr(0, 9) + "-" + key.substr(9)};
            break;
        }
        // Most names are this supplier's own; every fifth is shared with another supplier.
        const std::string suffix = i % 5 == 0 ? "" : " " + std::to_string(i);
        // kNames has five entries, so the suppliers without a suffix (0, 5, 10, 15 and 20) all
        // take the first one, and that is how they share names.
        for (const std::string& n : kNames[i % kNames.size()])
            id.nome.push_back(n + suffix);
        const std::string ie = std::to_string(100200300 + i);
        id.ie = i % 2 ? isento() : std::vector<Text>{ie.substr(0, 3) + "." + ie.substr(3, 3) + "." + ie.substr(6), ie, " " + ie};

        // One to four copies, so some suppliers have a single record here.
        const int copies = 1 + int(rng() % 4);
        for (int c = 0; c < copies; ++c)
            suppliers.push_back({pick(id.cnpj), pick(id.nome), pick(id.ie)});

        const Supplier first = suppliers.back();
        switch (i % 4) {
        case 0: { // a check digit off by one, and its exact twin
            std::string off = key;
            // A final 9 wraps round to 0, which keeps the length and still breaks the check.
            off.back() = char('0' + (off.back() - '0' + 1) % 10);
            suppliers.push_back({off, first.nome, first.ie});
            if (rng() % 2)
                suppliers.push_back({off, first.nome, first.ie});
            break;
        }
        case 1: // another branch of the same company, typed in two ways
            // Only numbers built as root + "0001" have a branch to match, which leaves i = 9 and i
            // = 21. The two records form a group of their own, apart from the first branch's.
            if (i % 3 == 0) {
                const std::string branch = withCheckDigits(root + "0002");
                suppliers.push_back({branch, first.nome, first.ie});
                suppliers.push_back({formattedCnpj(branch), id.nome[1], first.ie});
            }
            break;
        case 2: // a lone record under a name of the group
            // Its number starts from another range and its IE is 9, so it shares nothing with the
            // group but the name. That outside holder is what stops chosenReferenceMerge from
            // renaming the stock under that name.
            suppliers.push_back({withCheckDigits(std::to_string(90000000 + i) + "0001"), id.nome[2], Text("9")});
            break;
        default:
            break;
        }
    }
    // Placeholders and a CPF without its leading zero: exact twins only.
    for (const char* placeholder : {"000.000.000-00", "00000000000", "11111111111111", "11.111.111/1111-11"}) {
        suppliers.push_back({Text(placeholder), Text("Sem Documento"), Text()});
        suppliers.push_back({Text(placeholder), Text("SEM DOCUMENTO"), Text()});
    }
    // Matches the first placeholder record in every column; the eight above differ from one
    // another in digits, punctuation or the case of the name.
    suppliers.push_back({Text("000.000.000-00"), Text("Sem Documento"), Text()});
    const std::string cpf = withCheckDigits("012345678");
    suppliers.push_back({cpf.substr(1), Text("Zero à Esquerda"), Text()});
    suppliers.push_back({cpf, Text("Zero à Esquerda"), Text()});
    suppliers.push_back({cpf, Text("ZERO A ESQUERDA"), Text("ISENTO")});

    std::vector<int> codes(suppliers.size());
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = 100000 + int(i) * 3;
    // Shuffled so that the lowest code of a group, the one that survives, can fall on any of its
    // spellings.
    std::shuffle(codes.begin(), codes.end(), rng);

    auto asParam = [](const Text& t) { return t ? Param(*t) : Param::null(); };
    Attachment att = db.attach();
    {
        Transaction tra(att);
        Statement ins(att, tra, "insert into FORNECEDOR (CODIGO, NOME, CNPJ_CNPF, IE_RG) values (?, ?, ?, ?)");
        for (std::size_t i = 0; i < suppliers.size(); ++i)
            ins.execute(tra, {std::to_string(codes[i]), asParam(suppliers[i].nome), asParam(suppliers[i].cnpj),
                              asParam(suppliers[i].ie)});

        // Runs on through all the tables without a reset, so no two of these rows share an ID.
        int id = 100000;
        for (const char* table :
             {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"}) {
            Statement s(att, tra, std::string("insert into ") + table + " (ID, FORNECEDOR) values (?, ?)");
            for (int code : codes)
                s.execute(tra, {std::to_string(id++), std::to_string(code)});
        }
        Statement estoque(att, tra, "insert into ESTOQUE (ID, FORNECEDOR) values (?, ?)");
        Statement pagar(att, tra, "insert into PAGAR (ID, COD_FORNECEDOR, NOM_FORNECEDOR) values (?, ?, ?)");
        for (std::size_t i = 0; i < suppliers.size(); ++i) {
            const Text& nome = suppliers[i].nome;
            estoque.execute(tra, {std::to_string(id++), asParam(nome)});
            if (nome && rng() % 3 == 0) // the same name as the server compares, other bytes
                estoque.execute(tra, {std::to_string(id++), *nome + "  "});
            // The merge overwrites this name when it repoints the row, so "avulso" remains only
            // where the record itself survived.
            pagar.execute(tra, {std::to_string(id++), std::to_string(codes[i]), "avulso"});
        }
        tra.commit();
    }
    att.detach();
}

} // namespace rfd::test
