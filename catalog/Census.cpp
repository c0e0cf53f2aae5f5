/*
 * Works out which columns hold a supplier's code or name and so must be changed when supplier
 * records are merged. One list of targets grows in three steps, from built-in columns to foreign
 * keys to the settings, and a column already in it is not added again, so the earlier source wins.
 * The loose columns and the triggers are derived from the finished list, so they have to come
 * last. A key or setting that cannot be followed throws, and the caller then gets no census at
 * all.
 */
#include "Census.h"

#include "config/SettingRefused.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>

namespace rfd {

namespace {

std::vector<Target> knownTargets()
{
    // These entries leave why empty, which makes label() show the table alone. They are added
    // without asking the catalog whether the tables exist.
    std::vector<Target> t;
    for (const char* table : {"COMPRAS", "ITECOMPRAS", "PEDCOMPRA", "ITEPEDCOMPRA", "FORCOTCOMPRA", "ITECOTCOMPRA"})
        t.push_back({.table = table, .column = "FORNECEDOR"});
    t.push_back({.table = "ESTOQUE", .column = "FORNECEDOR", .holdsName = true});
    t.push_back({.table = "PAGAR", .column = "COD_FORNECEDOR", .nameColumn = "NOM_FORNECEDOR"});
    return t;
}

bool sameColumn(const Target& t, const std::string& table, const std::string& column)
{
    // A target covers its name column too, so PAGAR.NOM_FORNECEDOR counts as handled along with
    // COD_FORNECEDOR and is neither added again nor listed as loose.
    return t.table == table && (t.column == column || t.nameColumn == column);
}

bool handled(const std::vector<Target>& targets, const std::string& table, const std::string& column)
{
    return std::any_of(targets.begin(), targets.end(),
                       [&](const Target& t) { return sameColumn(t, table, column); });
}

// Every foreign key whose table refers to FORNECEDOR, with its columns and those it refers to.
void addForeignKeys(const Statements& db, Transaction& tra, const BaseColumns& columns, Census& census)
{
    std::vector<Target>& targets = census.targets;
    for (const SupplierForeignKey& key : foreignKeysToSuppliers(db, tra)) {
        // Set before the handled check, so a key on an already known column still counts.
        census.referencedByKeys = true;
        // Only a key of one column that refers to exactly CODIGO can be redirected by rewriting a
        // code. A key referring to two columns, even with CODIGO among them, is refused.
        if (key.referred != std::vector<std::string>{"CODIGO"} || key.columns.size() > 1)
            throw RunRefused("A chave estrangeira " + readableName(key.name) + " de " + readableName(key.table) +
                          " aponta para FORNECEDOR (" + readableName(platform::joined(key.referred, ",")) +
                          ") por outra chave que não CODIGO; nada foi alterado.");
        const std::string column = key.columns.empty() ? std::string() : key.columns[0];
        if (handled(targets, key.table, column))
            continue;
        const auto c = columns.find({key.table, column});
        Target t{.table = key.table, .column = column};
        // A column missing from the base columns, such as one of a temporary table, leaves
        // textCode false instead of failing.
        t.textCode = c != columns.end() && c->second.holdsText();
        t.why = "chave estrangeira " + key.name;
        targets.push_back(std::move(t));
    }
}

// The name as the catalog keeps it: as written, else as an unquoted name is kept (upper case);
// in UTF-8, else, for a catalog that keeps its names in the ANSI code page, in those bytes.
// `written` is UTF-8, as PLOVIK.INI's text is read.
std::string catalogName(const std::string& written, auto exists)
{
    // Tries four spellings in turn: as written, its upper case, the ANSI bytes, and their upper
    // case. With "compras" the first fails and "COMPRAS" is found. An exact match wins, so a
    // quoted mixed-case name can still be reached; an empty result means none exists.
    for (const std::string& name : {written, platform::utf8ToAnsi(written)}) {
        if (exists(name))
            return name;
        if (const std::string upper = platform::upperAscii(name); exists(upper))
            return upper;
    }
    return {};
}

void addSettings(const std::vector<ReferenceSetting>& settings, const BaseColumns& columns, std::vector<Target>& targets)
{
    for (const ReferenceSetting& s : settings) {
        const std::string line = s.table + "." + s.column + "=" + (s.holdsName ? "NOME" : "CODIGO");
        const std::string table = catalogName(s.table, [&](const std::string& name) {
            // The empty column name sorts before any real one, so lower_bound lands on the table's
            // first column if the table exists, and otherwise on another table or the end.
            auto it = columns.lower_bound({name, std::string()});
            return it != columns.end() && it->first.first == name;
        });
        const std::string column = table.empty() ? std::string()
                                                 : catalogName(s.column, [&](const std::string& name) {
                                                       return columns.count({table, name}) > 0;
                                                   });
        // An unknown table also leaves the column empty, so this one check covers both cases and
        // the at() below finds its entry.
        if (column.empty())
            throw SettingRefused("PLOVIK.INI, seção [REFERENCIAS]: " + line +
                                 " não é uma coluna de uma tabela do banco de dados; nada foi alterado.");
        const BaseColumn& c = columns.at({table, column});
        // Text can hold either a name or a code, a whole number only a code. A scaled number such
        // as NUMERIC(10,2) is refused, as is a computed column, which cannot be written.
        const bool fits = !c.computed && (c.holdsText() || (!s.holdsName && c.holdsWholeNumber()));
        if (!fits)
            throw SettingRefused("PLOVIK.INI, seção [REFERENCIAS]: " + line + " não pode guardar " +
                                 (s.holdsName ? "o nome" : "o código") + " de um fornecedor; nada foi alterado.");
        // Comes after the checks, so a line naming a known column must still be valid, but the
        // existing target keeps its own holdsName and textCode.
        if (handled(targets, table, column))
            continue;
        Target t{.table = table, .column = column, .holdsName = s.holdsName, .textCode = !s.holdsName && c.holdsText()};
        t.why = "PLOVIK.INI";
        targets.push_back(std::move(t));
    }
}

std::vector<LooseColumn> looseColumns(const BaseColumns& columns, const std::vector<Target>& targets)
{
    std::vector<LooseColumn> loose;
    for (const auto& [name, c] : columns) {
        // The search ignores the case of the name, since quoted names may be in lower case.
        // Columns that match but hold neither text nor whole numbers, such as dates or BLOBs, are
        // passed over below.
        if (platform::upperAscii(name.second).find("FORN") == std::string::npos || c.computed ||
            handled(targets, name.first, name.second))
            continue;
        if (c.holdsWholeNumber() || c.holdsText())
            loose.push_back({name.first, name.second, c.holdsText()});
    }
    return loose;
}

std::vector<std::string> triggersOn(const Statements& db, Transaction& tra, const std::vector<Target>& targets)
{
    std::vector<std::string> triggers;
    for (const TableTrigger& trigger : activeTriggers(db, tra)) {
        const std::string& table = trigger.table;
        // FORNECEDOR is tested by name because it need not be among the targets, which list the
        // columns that refer to it.
        const bool touched = table == "FORNECEDOR" || std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
                                 return t.table == table;
                             });
        if (touched)
            triggers.push_back(readableName(table) + ": " + readableName(trigger.name));
    }
    return triggers;
}

} // namespace

Census takeCensus(const Statements& db, Transaction& tra, const std::vector<ReferenceSetting>& settings)
{
    Census census;
    const BaseColumns columns = baseTableColumns(db, tra);
    census.targets = knownTargets();
    addForeignKeys(db, tra, columns, census);
    addSettings(settings, columns, census.targets);
    census.loose = looseColumns(columns, census.targets);
    census.triggers = triggersOn(db, tra, census.targets);
    return census;
}

} // namespace rfd
