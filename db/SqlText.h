#pragma once

#include <string>
#include <string_view>

// How the server reads names and compares text, for anyone who writes SQL or compares as it does.
namespace rfd {

// A name as a quoted identifier: its case kept, any character allowed.
std::string quoted(const std::string& name);

// Text as the server compares it: the shorter side is padded with blanks, so trailing blanks
// never tell two texts apart.
std::string_view withoutTrailingBlanks(std::string_view text);

} // namespace rfd
