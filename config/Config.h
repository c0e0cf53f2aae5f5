#pragma once

#include "catalog/ReferenceSetting.h"

#include <string>
#include <vector>

namespace rfd {

// Section "BASE" of PLOVIK.INI, decoded to UTF-8.
struct BaseConfig {
    std::string dir;   // key "DIR": folder of the database file, file name follows directly
    std::string local; // key "LOCAL": database server host, empty for the local engine
};

// Reads section "BASE" of the INI file at `path` as Windows' profile service reads it, on every
// system (see profileString). A missing file, section or key gives empty values. The file is
// never written.
BaseConfig readBaseConfig(const std::string& path);

// Section "REFERENCIAS" of the INI file at `path`, in file order; empty when there is none: a
// line TABELA.COLUNA=CODIGO says the column holds a supplier's code, TABELA.COLUNA=NOME its
// name. A line that is neither is a SettingRefused whose text names it.
std::vector<ReferenceSetting> readReferenceSettings(const std::string& path);

// Key "PASTA" of section "DIARIO": the folder where each run that writes leaves its journal;
// empty when not set.
std::string readJournalDir(const std::string& path);

inline constexpr const char* kIniFileName = "PLOVIK.INI";

} // namespace rfd
