#ifndef KELVANE_ROW_BOUNDS_H
#define KELVANE_ROW_BOUNDS_H

// The smallest and largest values of the first `used` coordinates (three at
// most) of count rows of dims values, which the grids' cells start from.

#include <algorithm>
#include <cmath>
#include <cstddef>

inline void row_bounds(const double* rows, size_t count, size_t dims, size_t used, double low[3], double high[3])
{
    for (size_t d = 0; d < used; ++d)
    {
        low[d] = HUGE_VAL;
        high[d] = -HUGE_VAL;
    }
    for (size_t i = 0; i < count; ++i)
    {
        for (size_t d = 0; d < used; ++d)
        {
            low[d] = std::min(low[d], rows[i * dims + d]);
            high[d] = std::max(high[d], rows[i * dims + d]);
        }
    }
}

#endif
