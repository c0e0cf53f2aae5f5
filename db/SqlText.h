#pragma once

#include "platform/Platform.h"

#include <string>
#include <string_view>

// How the server reads names and compares text, for anyone who writes SQL or compares as it does.
namespace rfd {

// A name as a quoted identifier: its case kept, any character allowed.
std::string quoted(const std::string& name);

// Names travel as the catalog keeps them: in UTF-8, which Firebird reads metadata names in, or,
// for a name an old catalog keeps in some other code page, as those very bytes. Every other text
// of a statement (keywords, literals) travels in the ANSI code page, like the data.

// A statement's text as it is sent: in the ANSI code page, but for its quoted names, which are
// sent as they are. Literals and comments are read past, so that a quote inside them is theirs
// (literals in the '...' form; the q'{...}' form is not read).
std::string statementBytes(std::string_view sql);

// A name as the catalog keeps it, for a person to read (UTF-8): as it is where it is UTF-8; the
// bytes of a name in another code page read as ANSI.
std::string readableName(std::string_view name);

// The code page a column's character set (the server's number for it) is read in: NONE, OCTETS,
// ASCII and WIN1252 in the ANSI code page, UNICODE_FSS and UTF8 as UTF-8, every other set the
// system can convert as what it is; NEXT and CYRL, which no system knows, in the ANSI code page.
platform::CodePage codePageOf(unsigned charSet);

// Text as the server compares it: the shorter side is padded with blanks, so trailing blanks
// never tell two texts apart.
std::string_view withoutTrailingBlanks(std::string_view text);

} // namespace rfd
