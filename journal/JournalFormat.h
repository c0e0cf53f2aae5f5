#pragma once

#include "Sqlite.h"

#include <string>

// The file layout shared by the writer and the reader (journal/README.md describes it).
namespace rfd::journal::format {

inline constexpr int kVersion = 1;

// The tables of an empty journal and its one row in `run`, state "iniciado".
void create(sqlite::Connection& db, const std::string& started);

// SHA-256, in hex, of every table but the state and the checksum itself, in a fixed order and
// a serialisation that cannot be read two ways.
std::string digest(sqlite::Connection& db);

} // namespace rfd::journal::format
