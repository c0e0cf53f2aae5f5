#pragma once

#include "db/AttachOptions.h"

#include <string>

// The one road from the installation's settings to the database, shared by the window and the
// command line.
namespace rfd::startup {

// PLOVIK.INI at `iniPath` -> DIR and LOCAL -> the seven connection lines -> attach options.
AttachOptions optionsFromIni(const std::string& iniPath);

// A database named on the command line (UTF-8): "host/port:path", "host:path" or a protocol
// prefix go to a server; a plain path (a drive letter included) is opened by the local engine.
AttachOptions optionsForDatabase(const std::string& name);

} // namespace rfd::startup
