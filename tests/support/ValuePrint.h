#pragma once

#include "db/Value.h"

#include <cstdio>
#include <ostream>

namespace rfd {

// Values in test failures: the type and the bytes in hex, not GoogleTest's dump of the struct.
inline void PrintTo(const Value& v, std::ostream* os)
{
    *os << "{type " << v.type << ", subtype " << v.subType << ", scale " << v.scale << ", length " << v.length
        << ", charset " << v.charSet;
    if (v.null) {
        *os << ", NULL}";
        return;
    }
    *os << ", " << v.bytes.size() << " bytes:";
    const std::size_t shown = v.bytes.size() < 64 ? v.bytes.size() : 64;
    for (std::size_t i = 0; i < shown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(v.bytes[i]));
        *os << hex;
    }
    *os << (shown < v.bytes.size() ? " ...}" : "}");
}

} // namespace rfd
