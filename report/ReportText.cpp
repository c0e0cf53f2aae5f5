/*
 * Writes the summary of a merge run and its related notices, piece by piece, through a TextOut
 * that hides whether the text lands in a file or a string. A TextOut is a function pointer plus an
 * untyped target, and fileOut and stringOut pair each function with the target type it casts back
 * to. The write functions take such an output, while looseQuestion and serverName return strings.
 * The dryRun flag selects the conditional wording and adds the sections on loose columns and
 * triggers.
 */
#include "ReportText.h"

#include "db/SqlText.h"

#include <cinttypes>

namespace rfd {

namespace {

void toFile(void* to, const char* text, std::size_t length) { std::fwrite(text, 1, length, static_cast<std::FILE*>(to)); }

void toString(void* to, const char* text, std::size_t length) { static_cast<std::string*>(to)->append(text, length); }

constexpr std::string_view kServer = "Firebird ";

} // namespace

// Const and returning itself, so that a temporary from fileOut can be passed to a writer and the
// calls still chain.
const TextOut& TextOut::operator<<(std::string_view text) const
{
    write_(to_, text.data(), text.size());
    return *this;
}

const TextOut& TextOut::operator<<(std::uint64_t n) const
{
    // The largest 64-bit value has 20 digits, so the number and its terminator fit.
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%" PRIu64, n);
    write_(to_, digits, std::size_t(length));
    return *this;
}

TextOut fileOut(std::FILE* file) { return {toFile, file}; }

// Keeps the address of the string, which must outlive the returned object.
TextOut stringOut(std::string& text) { return {toString, &text}; }

void writeLoose(const TextOut& out, const std::vector<LooseColumn>& loose)
{
    if (loose.empty())
        return;
    out << "Colunas com FORN no nome que esta execução não altera, e quantos registros delas guardam o"
           " código ou o nome de um fornecedor que sai:\n";
    // Columns with a count of zero are listed too, unlike in looseQuestion.
    for (const LooseColumn& l : loose)
        out << "  " << readableName(l.table) << "." << readableName(l.column) << ": " << l.rows << "\n";
}

std::string looseQuestion(const std::vector<LooseColumn>& loose)
{
    std::string text = "Estas colunas guardam o código ou o nome de fornecedores que serão removidos, e esta execução"
                       " não as altera (registros em cada uma):\n";
    // A column that holds none of the suppliers that go is no reason to ask, so it is passed over.
    for (const LooseColumn& l : loose)
        if (l.rows > 0)
            text += "\n" + readableName(l.table) + "." + readableName(l.column) + ": " + std::to_string(l.rows);
    return text + "\n\nContinuar?";
}

void writeCollisions(const TextOut& out, const std::vector<Collision>& collisions)
{
    for (const Collision& c : collisions) {
        out << readableName(c.constraint) << " de " << readableName(c.table) << ": valores que se repetiriam:\n";
        for (const std::string& row : c.rows)
            out << "  " << row << "\n";
    }
}

std::string serverName(const DatabaseFacts& facts)
{
    // Without a version the result is empty, not the bare product name.
    return facts.engineVersion.empty() ? std::string() : std::string(kServer) + facts.engineVersion;
}

void writeDatabaseFacts(const TextOut& out, const DatabaseFacts& f)
{
    out << "Banco de dados: " << kServer << f.engineVersion << ", dialeto " << f.dialect << ", ODS " << f.odsMajor
        << "." << f.odsMinor << ", conjunto de caracteres padrão " << f.characterSet << "\n";
}

void writeSummary(const TextOut& out, const MergeReport& r, bool dryRun, const std::string* sheet)
{
    if (sheet)
        out << "Grupos tirados da planilha " << *sheet << ": " << r.groups << "\n";
    else
        out << "Grupos de fornecedores duplicados: " << r.groups << "\n";
    out << (dryRun ? "Fornecedores que seriam removidos: " : "Fornecedores removidos: ") << r.removed << "\n";
    out << (dryRun ? "Registros que seriam apontados para o fornecedor mantido:\n"
                   : "Registros apontados para o fornecedor mantido:\n");
    static constexpr std::string_view kPad = "            ";
    // Pads short names so that the counts line up: COMPRAS, 7 letters, gets 5 spaces after the
    // colon plus the fixed one. The size test comes before the subtraction because the sizes are
    // unsigned: a name longer than the pad would otherwise wrap round to a huge length and get the
    // whole pad.
    for (const TableCount& t : r.repointed)
        out << "  " << t.table << ":" << kPad.substr(0, t.table.size() < kPad.size() ? kPad.size() - t.table.size() : 0)
            << " " << t.rows << "\n";
    // A real run leaves out both of these sections, even when the report has entries for them.
    if (dryRun) {
        writeLoose(out, r.loose);
        if (!r.triggers.empty()) {
            out << "Gatilhos que a execução dispararia (o que gravam em outras tabelas não é desfeito por --undo):\n";
            for (const std::string& t : r.triggers)
                out << "  " << t << "\n";
        }
    }
    if (!r.filled.empty()) {
        out << (dryRun ? "Colunas vazias que seriam preenchidas:\n" : "Colunas vazias preenchidas:\n");
        for (const FilledColumn& f : r.filled)
            out << "  " << f.codigo << " " << f.column << ": " << f.before << " -> " << f.after << " (de " << f.from
                << ")\n";
    }
    if (!r.stockLeft.empty()) {
        out << "Nomes de estoque mantidos (também são de fornecedor fora do grupo):\n";
        for (const std::string& nome : r.stockLeft)
            out << "  " << nome << "\n";
    }
    out << (dryRun ? "Simulação concluída: nada foi gravado no banco de dados.\n" : "Procedimento Concluído\n");
}

} // namespace rfd
