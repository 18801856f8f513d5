#ifndef KELVANE_ROW_BOUNDS_H
#define KELVANE_ROW_BOUNDS_H

// What the grids' cells start from: the smallest and largest values of the
// first `used` coordinates (three at most) of the rows, the cells' width for
// a reach (with the margin PointGrid.h explains), and a value's cell along
// one coordinate.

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

// The narrowest cells a grid of this reach may have.
inline double cell_width_for(double reach)
{
    return reach * (1 + 1e-5);
}

// Cells of this width along a coordinate whose values span [low, high].
inline double cells_along(double low, double high, double width)
{
    return std::floor((high - low) / width) + 1;
}

// The cell of value v along a coordinate of `cells` cells from low, `scale`
// cells per unit; values outside the span go to the nearest end cell.
template <typename Count>
Count cell_coordinate_of(double v, double low, double scale, Count cells)
{
    const double offset = (v - low) * scale;
    return offset <= 0 ? 0 : std::min(static_cast<Count>(offset), cells - 1);
}

#endif
