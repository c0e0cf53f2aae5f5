/*
 * Prints groups of near-duplicate suppliers, and for the full preview the records with invalid tax
 * numbers after them. Both public functions go through printGroups, which takes the first record
 * of each group as the one kept and describes the others by how they differ from it. The small
 * helpers above it build the pieces of a line.
 */
#include "NearReportText.h"

#include "platform/Text.h"

#include <string>

namespace rfd {

namespace {

// A null reads "(nulo)" while an empty text prints as nothing, so the two stay distinguishable.
std::string shown(const std::optional<std::string>& value) { return value ? *value : "(nulo)"; }

std::string counted(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string entry(const NearRecord& r)
{
    return r.codigo + " | " + shown(r.nome) + " | " + shown(r.cnpj) + " | " + shown(r.ie);
}

std::string differences(const NearRecord& r)
{
    std::vector<std::string> columns;
    // The first pair spells out the element type, which the bare braces after it rely on.
    for (const auto& [differs, name] : {std::pair{r.otherNome, "NOME"}, {r.otherCnpj, "CNPJ_CNPF"}, {r.otherIe, "IE_RG"}})
        if (differs)
            columns.push_back(name);
    return columns.empty() ? "igual ao mantido" : "difere em " + platform::joined(columns, ", ");
}

const char* reason(normalize::TaxNumberCheck check)
{
    switch (check) {
    case normalize::TaxNumberCheck::WrongLength:
        return "não tem 11 dígitos (CPF) nem 14 caracteres (CNPJ)";
    case normalize::TaxNumberCheck::Placeholder:
        return "um só dígito repetido";
    // Every value without a case of its own gets this wording, so a new kind of failure needs its
    // own case above.
    default:
        return "dígitos verificadores não conferem";
    }
}

// A heading with the groups and records counted, then each group, survivor first.
void printGroups(std::FILE* out, const char* heading, const std::vector<std::vector<NearRecord>>& groups)
{
    std::size_t records = 0;
    for (const auto& g : groups)
        records += g.size();
    if (groups.empty())
        std::fprintf(out, "%s: nenhum\n", heading);
    else
        std::fprintf(out, "%s: %s, %s\n", heading, counted(groups.size(), "grupo", "grupos").c_str(),
                     counted(records, "fornecedor", "fornecedores").c_str());
    // Each group must hold at least one record, since front() is read for the heading. Numbering
    // starts at 1.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::vector<NearRecord>& g = groups[i];
        std::fprintf(out, "Grupo %zu (%s, mantido %s):\n", i + 1, counted(g.size(), "fornecedor", "fornecedores").c_str(),
                     g.front().codigo.c_str());
        // The survivor is recognised by its address, so r must stay a reference: a copy would
        // never match front().
        for (const NearRecord& r : g)
            std::fprintf(out, "  %s | %s\n", entry(r).c_str(), &r == &g.front() ? "mantido" : differences(r).c_str());
    }
    // Written even when there are no groups, to set off whatever follows.
    std::fputs("\n", out);
}

} // namespace

void printSheetGroups(std::FILE* out, const NearReport& report) { printGroups(out, "Grupos da planilha", report.groups); }

void printNearReport(std::FILE* out, const NearReport& report)
{
    printGroups(out, "Quase duplicados além dos exatos", report.groups);
    if (report.invalid.empty()) {
        std::fputs("CNPJ/CPF inválidos (só se juntam aos gêmeos exatos): nenhum\n", out);
        return;
    }
    std::fprintf(out, "CNPJ/CPF inválidos (só se juntam aos gêmeos exatos): %zu\n", report.invalid.size());
    for (const InvalidTaxNumber& i : report.invalid)
        std::fprintf(out, "  %s | %s\n", entry(i.record).c_str(), reason(i.check));
}

} // namespace rfd
