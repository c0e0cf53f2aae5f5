/*
 * Scores how alike two byte strings are by filling the edit-distance table row by row, keeping
 * just two rows, and scaling the last cell by the longer length.
 */
#include "Similarity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace rfd::sheet {

int similarity(std::string_view a, std::string_view b)
{
    const std::size_t n = std::max(a.size(), b.size());
    // Two empty texts leave here, before the division by n.
    if (n == 0)
        return 100;
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return int(std::lround(100.0 * (1.0 - double(previous[b.size()]) / double(n))));
}

} // namespace rfd::sheet
