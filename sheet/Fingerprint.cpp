#include "Fingerprint.h"

#include <cstdint>

namespace rfd::sheet {

std::string fingerprint(const std::vector<std::string>& pieces)
{
    // FNV-1a, 64 bits, twice over with other offsets: a change slips by one time in 2^128.
    std::uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    auto add = [&h](unsigned char byte) {
        for (std::uint64_t& x : h)
            x = (x ^ byte) * 0x100000001b3ull;
    };
    for (const std::string& p : pieces) {
        for (int shift = 0; shift < 64; shift += 8)
            add(static_cast<unsigned char>(std::uint64_t(p.size()) >> shift));
        for (char c : p)
            add(static_cast<unsigned char>(c));
    }
    std::string letters;
    for (std::uint64_t x : h)
        for (int shift = 60; shift >= 0; shift -= 4)
            letters += char('A' + ((x >> shift) & 0xF));
    return letters;
}

} // namespace rfd::sheet
