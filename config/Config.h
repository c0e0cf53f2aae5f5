#pragma once

#include <string>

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

inline constexpr const char* kIniFileName = "PLOVIK.INI";

} // namespace rfd
