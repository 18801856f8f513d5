/*
 * Gives each row a key by scaling its first three coordinates at most to 21-bit cells over their
 * span and interleaving the bits, then sorts the positions by key.
 */
#include "ZOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

std::vector<size_t> z_order(const double* rows, size_t count, size_t dims)
{
    const size_t used = std::min<size_t>(dims, 3);
    const int bits = 21;  // per coordinate: three fit in 64 bits
    double low[3] = {0, 0, 0}, scale[3] = {0, 0, 0};
    for (size_t d = 0; d < used; ++d)
    {
        double lowest = HUGE_VAL, highest = -HUGE_VAL;
        for (size_t i = 0; i < count; ++i)
        {
            lowest = std::min(lowest, rows[i * dims + d]);
            highest = std::max(highest, rows[i * dims + d]);
        }
        low[d] = lowest;
        // A coordinate with a single value scales to 0, putting every row in cell 0 along it.
        scale[d] = highest > lowest ? ((1 << bits) - 1) / (highest - lowest) : 0;
    }
    std::vector<std::pair<uint64_t, size_t>> keyed(count);
    for (size_t i = 0; i < count; ++i)
    {
        uint64_t key = 0;
        for (size_t d = 0; d < used; ++d)
        {
            const uint64_t cell = static_cast<uint64_t>((rows[i * dims + d] - low[d]) * scale[d]);
            // Bit b of coordinate d lands at b * used + d; with used 3, coordinate 1 fills key
            // bits 1, 4, 7 and so on.
            for (int bit = 0; bit < bits; ++bit) key |= ((cell >> bit) & 1) << (bit * used + d);
        }
        keyed[i] = {key, i};
    }
    // Pairs sort by key, then by position, so rows with equal keys keep their input order.
    std::sort(keyed.begin(), keyed.end());
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = keyed[i].second;
    return order;
}
