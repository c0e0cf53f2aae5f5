#include "ProfileString.h"

#include "platform/Platform.h"

#include <algorithm>

#ifdef _WIN32
#include "platform/WindowsApi.h"

#include <filesystem>
#else
#include <cctype>
#include <cstdio>
#include <optional>
#endif

namespace rfd {

#ifdef _WIN32

std::string profileString(const std::string& path, std::string_view section, std::string_view key)
{
    // The service looks for a bare name in the Windows folder, not in the current one.
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(platform::utf8ToWide(path), ec);
    if (ec)
        file = platform::utf8ToWide(path);
    const std::wstring wSection = platform::utf8ToWide(section);
    const std::wstring wKey = platform::utf8ToWide(key);

    // A value that does not fit is cut to size - 1 characters, the same count a value that just
    // fits gives, so the buffer grows until the count is smaller. The service gives no value
    // longer than 65,535 characters.
    constexpr std::size_t kLargest = 65535;
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD n = GetPrivateProfileStringW(wSection.c_str(), wKey.c_str(), L"", value.data(),
                                                 DWORD(value.size()), file.c_str());
        if (n + 1 < value.size() || value.size() == kLargest) {
            value.resize(n);
            return platform::wideToUtf8(value);
        }
        value.resize(std::min(value.size() * 2, kLargest));
    }
}

#else

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string readAll(const std::string& path)
{
    std::string bytes;
    if (std::FILE* f = platform::openForReading(path)) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// The value's ANSI bytes, or nothing when the section or key is not there. A UTF-8 byte-order
// mark is not skipped: Windows does not understand it either, and it spoils the first line.
std::optional<std::string_view> findValue(std::string_view text, std::string_view section,
                                          std::string_view key)
{
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));

        if (line.empty())
            continue;
        if (line.front() == '[') {
            // Only the first section of the name counts; what follows "]" on its line is ignored.
            if (inSection)
                return std::nullopt;
            inSection = sameName(trimmed(line.substr(1, line.find(']') - 1)), section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || line.front() == ';' || eq == std::string_view::npos ||
            !sameName(trimmed(line.substr(0, eq)), key))
            continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string profileString(const std::string& path, std::string_view section, std::string_view key)
{
    const std::string bytes = readAll(path);
    const auto value = findValue(bytes, section, key);
    return value ? platform::ansiToUtf8(*value) : std::string();
}

#endif

} // namespace rfd
