/*
 * Builds the Portuguese messages about a journal, its undo and colliding key values as whole
 * strings, which the caller shows or saves. The functions share no state and do no input or output
 * of their own. Database names pass through readableName on their way into a line, except the
 * triggers, which are copied as the report holds them.
 */
#include "Instructions.h"

#include "db/SqlText.h"
#include "platform/Text.h"

namespace rfd::journal {

using platform::joined;

std::string undoInstructions(const std::string& path)
{
    return "Diário desta execução: " + path + "\nPara desfazê-la: remover-fornecedores --undo \"" + path + "\"\n";
}

std::string settleInstruction(const std::string& path)
{
    return "Diário desta execução: " + path + "\nPara saber, confira o diário com o banco de dados:"
           " remover-fornecedores --undo \"" + path + "\" --dry-run\n";
}

// The two counts are given even when zero, while each list appears with its heading just when it
// has entries. The dryRun flag changes the wording alone: the numbers are taken from the report
// either way.
std::string reportText(const UndoReport& r, bool dryRun)
{
    std::string text;
    text += std::string(dryRun ? "Fornecedores que seriam restaurados" : "Fornecedores restaurados") + ": " +
            std::to_string(r.records) + "\n";
    text += std::string(dryRun ? "Registros que voltariam ao que eram" : "Registros que voltaram ao que eram") + ": " +
            std::to_string(r.rows) + "\n";
    if (!r.leftAlone.empty()) {
        text += "Registros alterados ou excluídos depois da execução, deixados como estão:\n";
        for (const RowLeftAlone& row : r.leftAlone)
            text += "  " + readableName(row.table) + ": " + row.key + "\n";
    }
    if (!r.triggers.empty()) {
        text += dryRun ? "Gatilhos que o desfazer dispararia (o que gravam em outras tabelas fica como está):\n"
                       : "Gatilhos que o desfazer disparou (o que gravam em outras tabelas fica como está):\n";
        for (const std::string& t : r.triggers)
            text += "  " + t + "\n";
    }
    if (!r.differing.empty()) {
        text += "Registros que os gatilhos da tabela mudaram de novo ao voltarem, diferentes do diário:\n";
        for (const RowDiffering& row : r.differing)
            text += "  " + readableName(row.table) + ": " + row.key + " (" + joined(row.columns, ", ") + ")\n";
    }
    text += dryRun ? "Simulação concluída: nada foi gravado no banco de dados.\n" : "Execução desfeita.\n";
    return text;
}

std::string collisionsFileText(const std::vector<Collision>& collisions)
{
    // With no collisions the text stays empty, without even a heading.
    std::string text;
    for (const Collision& c : collisions) {
        std::vector<std::string> columns;
        for (const std::string& column : c.columns)
            columns.push_back(readableName(column));
        text += readableName(c.constraint) + " de " + readableName(c.table) + " (" +
                joined(columns, ", ") + "): valores que se repetiriam depois do apontamento para os fornecedores mantidos\n";
        // Each row arrives already formatted by collisions(): values 12 and 7 shared by two
        // records read "12 | 7 (2 linhas)".
        for (const std::string& row : c.rows)
            text += "  " + row + "\n";
    }
    return text;
}

} // namespace rfd::journal
