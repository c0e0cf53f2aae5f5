#include "SqlText.h"

namespace rfd {

std::string quoted(const std::string& name)
{
    std::string q = "\"";
    for (char c : name)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string_view withoutTrailingBlanks(std::string_view text)
{
    // npos + 1 is 0: a text of blanks alone is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

} // namespace rfd
