#pragma once

#include <string_view>

namespace rfd::sheet {

// How alike two names are, 0 to 100: 100 * (1 - d / n), rounded, where d is the Levenshtein
// distance of the two texts (the fewest insertions, deletions and substitutions of one byte that
// turn one into the other) and n the length of the longer; two empty texts are alike (100). The
// sheet's `semelhanca` of a suggestion.
int similarity(std::string_view a, std::string_view b);

} // namespace rfd::sheet
