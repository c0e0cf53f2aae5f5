#include "SqlText.h"

#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>

namespace rfd {

std::string quoted(const std::string& name)
{
    std::string q = "\"";
    for (char c : name)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string statementBytes(std::string_view sql)
{
    constexpr auto npos = std::string_view::npos;
    const std::size_t n = sql.size();
    // Where a closing `quote` is, a doubled one standing for the character itself; the end of
    // the text when none closes.
    auto closing = [&](std::size_t from, char quote) {
        for (std::size_t i = from; (i = sql.find(quote, i)) != npos; i += 2)
            if (i + 1 == n || sql[i + 1] != quote)
                return i + 1;
        return n;
    };
    std::string sent;
    std::size_t plain = 0; // where the text that goes in the ANSI code page begins
    for (std::size_t i = 0; i < n;) {
        const char c = sql[i], next = i + 1 < n ? sql[i + 1] : '\0';
        if (c == '\'') {
            i = closing(i + 1, '\'');
        } else if (c == '-' && next == '-') {
            i = std::min(sql.find('\n', i), n);
        } else if (c == '/' && next == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == npos ? n : end + 2;
        } else if (c == '"') {
            const std::size_t end = closing(i + 1, '"');
            sent += platform::utf8ToAnsi(sql.substr(plain, i - plain));
            sent += sql.substr(i, end - i);
            plain = i = end;
        } else {
            ++i;
        }
    }
    return sent + platform::utf8ToAnsi(sql.substr(plain));
}

std::string readableName(std::string_view name)
{
    return platform::isUtf8(name) ? std::string(name) : platform::ansiToUtf8(name);
}

std::string_view withoutTrailingBlanks(std::string_view text)
{
    // npos + 1 is 0: a text of blanks alone is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

} // namespace rfd
