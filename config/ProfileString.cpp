#include "ProfileString.h"

#include "platform/Platform.h"

#include <algorithm>

#ifdef _WIN32
#include "platform/WindowsApi.h"

#include <filesystem>
#else
#include <cctype>
#include <cstdio>
#endif

namespace rfd {

#ifdef _WIN32

namespace {

// The service looks for a bare name in the Windows folder, not in the current one.
std::filesystem::path iniFile(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(platform::utf8ToWide(path), ec);
    return ec ? std::filesystem::path(platform::utf8ToWide(path)) : file;
}

} // namespace

std::string profileString(const std::string& path, std::string_view section, std::string_view key)
{
    const std::filesystem::path file = iniFile(path);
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

std::vector<std::string> profileKeys(const std::string& path, std::string_view section)
{
    const std::filesystem::path file = iniFile(path);
    const std::wstring wSection = platform::utf8ToWide(section);

    // With no key named the service gives every key of the section, each ended by a NUL, the
    // list by a second one; a list that does not fit comes back cut to size - 2 characters.
    std::wstring names(1024, L'\0');
    for (;;) {
        const DWORD n = GetPrivateProfileStringW(wSection.c_str(), nullptr, L"", names.data(),
                                                 DWORD(names.size()), file.c_str());
        if (n + 2 < names.size() || names.size() >= (1u << 24)) {
            names.resize(n);
            break;
        }
        names.resize(names.size() * 2);
    }
    // The service lists a key as often as the section repeats it; the first spelling stands,
    // as it does for its value.
    std::vector<std::string> keys;
    std::vector<std::wstring> seen;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(L'\0', at), names.size());
        const std::wstring key = names.substr(at, end - at);
        const bool again = std::any_of(seen.begin(), seen.end(), [&](const std::wstring& s) {
            return CompareStringOrdinal(s.c_str(), int(s.size()), key.c_str(), int(key.size()), TRUE) == CSTR_EQUAL;
        });
        if (end > at && !again) {
            seen.push_back(key);
            keys.push_back(platform::wideToUtf8(key));
        }
        at = end + 1;
    }
    return keys;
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

// Calls `each(key, value)` for every key of the first section named `section`, in file order,
// until it returns false. A UTF-8 byte-order mark is not skipped: Windows does not understand it
// either, and it spoils the first line.
template <typename Each>
void forEachKey(std::string_view text, std::string_view section, Each each)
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
                return;
            inSection = sameName(trimmed(line.substr(1, line.find(']') - 1)), section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || line.front() == ';' || eq == std::string_view::npos)
            continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!each(trimmed(line.substr(0, eq)), value))
            return;
    }
}

} // namespace

std::string profileString(const std::string& path, std::string_view section, std::string_view key)
{
    const std::string bytes = readAll(path);
    const std::string ansiKey = platform::utf8ToAnsi(key); // as the file spells it
    std::string value;
    forEachKey(bytes, section, [&](std::string_view k, std::string_view v) {
        if (!sameName(k, ansiKey))
            return true;
        value = platform::ansiToUtf8(v);
        return false;
    });
    return value;
}

std::vector<std::string> profileKeys(const std::string& path, std::string_view section)
{
    const std::string bytes = readAll(path);
    std::vector<std::string_view> seen;
    std::vector<std::string> keys;
    forEachKey(bytes, section, [&](std::string_view k, std::string_view) {
        if (std::none_of(seen.begin(), seen.end(), [&](std::string_view s) { return sameName(s, k); })) {
            seen.push_back(k);
            keys.push_back(platform::ansiToUtf8(k));
        }
        return true;
    });
    return keys;
}

#endif

} // namespace rfd
