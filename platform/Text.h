#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers every layer shares: bytes as they are, no code page, no locale.
namespace rfd::platform {

// ASCII letters in upper case and every other byte as it was, as SQL keeps an unquoted name:
// the same on every system, whatever the locale or the code page of the bytes beyond ASCII.
std::string upperAscii(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isUtf8(std::string_view text);

// The parts, `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

} // namespace rfd::platform
