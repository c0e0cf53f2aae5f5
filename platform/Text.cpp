#include "Text.h"

namespace rfd::platform {

std::string upperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            s += separator;
        s += parts[i];
    }
    return s;
}

} // namespace rfd::platform
