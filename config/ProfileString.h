#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rfd {

// One value of an INI file, decoded to UTF-8, as Windows' profile service finds it: section and
// key in any case, only the first section of a name and the first key of a name in it, blanks
// around the value dropped and then one pair of quotes that encloses it; no comments after a
// value; a line that begins with ';' is no key. Empty when the file, section or key is missing.
// Windows asks the service itself; elsewhere a reader of the same rules reads the file as ANSI
// text. A relative path is taken from the current folder on every system.
std::string profileString(const std::string& path, std::string_view section, std::string_view key);

// The names of the keys of a section, in file order, each once (the first spelling), decoded to
// UTF-8, by the same rules; empty when the file or section is missing.
std::vector<std::string> profileKeys(const std::string& path, std::string_view section);

} // namespace rfd
