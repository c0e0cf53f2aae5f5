#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The only platform-specific pieces of the tool. Text in memory is UTF-8; the database and the
// export file speak the machine's ANSI code page (Windows-1252 where the system has none).
namespace rfd::platform {

// Folder of the running executable as the operating system reports it, ending with a separator.
std::string executableDir();

// The platform's path separator.
char pathSeparator();

// Opens a file named in UTF-8 for reading; nullptr when it cannot be opened.
std::FILE* openForReading(const std::string& path);

// ANSI bytes to UTF-8. Every byte decodes to some character, so nothing read is lost.
std::string ansiToUtf8(std::string_view ansi);

// UTF-8 to ANSI bytes. A character with no equivalent becomes its best fit or '?'.
std::string utf8ToAnsi(std::string_view utf8);

// A character set by its Windows code page number (65001 UTF-8, 28591 ISO-8859-1, 1250...);
// kAnsiCodePage, the machine's ANSI code page, reads the texts that name no set.
using CodePage = unsigned;
constexpr CodePage kAnsiCodePage = 0;
constexpr CodePage kUtf8CodePage = 65001;

// Bytes in `codePage` to UTF-8, so that nothing read is lost: a byte the set leaves undefined
// reads as the character of the same number; bytes of a UTF-8 column that are not UTF-8, and a
// set the system cannot convert, read as in the ANSI code page.
std::string toUtf8(std::string_view bytes, CodePage codePage);

// UTF-8 to bytes in `codePage`. A character the set cannot hold becomes its best fit or '?'.
std::string fromUtf8(std::string_view utf8, CodePage codePage);

#ifndef _WIN32
// Puts `handler` in front of SIGINT, SIGTERM and SIGHUP, the signals that ask a program to end
// (interrupted calls are restarted).
void catchEndSignals(void (*handler)(int));
#endif

#ifdef _WIN32
// UTF-8 to the UTF-16 of the wide Windows API, and back.
std::wstring utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::wstring_view wide);
#endif

} // namespace rfd::platform
