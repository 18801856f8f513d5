#include "SparseCellGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "RowBounds.h"

SparseCellGrid::SparseCellGrid(const double* rows, size_t count, size_t dims, double reach, int num_threads)
    : _dims(dims), _used(std::min<size_t>(dims, 3))
{
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    row_bounds(rows, count, dims, _used, _low, high);
    // The margin of PointGrid's cells, and along each coordinate no more
    // cells than it may have (with more, the rounding of a cell coordinate
    // would come near that margin); the cell numbers must fit in 63 bits.
    const double width = cell_width_for(reach);
    double cells = 1;
    bool rounding_small = true;
    for (size_t d = 0; d < _used; ++d)
    {
        const double along = cells_along(_low[d], high[d], width);
        rounding_small = rounding_small && along < 0x1p32;
        cells *= along;
    }
    if (count == 0 || !rounding_small || !(cells < 4e18)) return;
    for (size_t d = 0; d < _used; ++d) _cells[d] = static_cast<uint64_t>((high[d] - _low[d]) / width) + 1;
    _scale = 1 / width;
    _numbered = true;

    std::vector<std::pair<uint64_t, size_t>> keyed(count);
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t i = 0; i < count; ++i)
    {
        const double* x = rows + i * dims;
        keyed[i] = {(cell_coordinate(x, 2) * _cells[1] + cell_coordinate(x, 1)) * _cells[0] + cell_coordinate(x, 0), i};
    }
    std::sort(keyed.begin(), keyed.end());
    _key.resize(count);
    _index.resize(count);
    _rows.resize(count * dims);
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t position = 0; position < count; ++position)
    {
        _key[position] = keyed[position].first;
        _index[position] = keyed[position].second;
        std::copy(rows + keyed[position].second * dims, rows + (keyed[position].second + 1) * dims,
                  _rows.begin() + static_cast<std::ptrdiff_t>(position * dims));
    }
}

uint64_t SparseCellGrid::cell_coordinate(const double* x, size_t d) const
{
    return d < _used ? cell_coordinate_of(x[d], _low[d], _scale, _cells[d]) : 0;
}

// The rows of cells next to position's cell, from the first coordinate's
// neighbours below to those above. Along the sweep the cell numbers grow, so
// every row's bounds do too (a clamped edge moves by one at most while the
// number moves by one at least): the cursors only move forward.
SparseCellGrid::Neighbourhood SparseCellGrid::advance_cursors(size_t position, Cursors& cursors) const
{
    const uint64_t key = _key[position];
    const uint64_t cx = key % _cells[0];
    const uint64_t cy = key / _cells[0] % _cells[1];
    const uint64_t cz = key / _cells[0] / _cells[1];
    const uint64_t low_x = cx == 0 ? 0 : cx - 1;
    const uint64_t high_x = std::min(cx + 1, _cells[0] - 1);
    Neighbourhood near;
    for (size_t r = 0; r < 9; ++r)
    {
        const uint64_t y = cy + r % 3, z = cz + r / 3;  // one above the neighbour's coordinates
        if (y == 0 || y > _cells[1] || z == 0 || z > _cells[2]) continue;
        const uint64_t row_start = ((z - 1) * _cells[1] + (y - 1)) * _cells[0];
        cursors.low[r] = first_at_least(cursors.low[r], row_start + low_x);
        cursors.high[r] = first_at_least(std::max(cursors.high[r], cursors.low[r]), row_start + high_x + 1);
        near.begin[near.num_stretches] = cursors.low[r];
        near.end[near.num_stretches] = cursors.high[r];
        ++near.num_stretches;
    }
    return near;
}

size_t SparseCellGrid::gallop_to(size_t from, uint64_t key) const
{
    const size_t count = _key.size();
    if (from >= count || _key[from] >= key) return from;
    size_t step = 1;
    while (from + step < count && _key[from + step] < key) step *= 2;
    const auto first = _key.begin() + static_cast<std::ptrdiff_t>(from + step / 2);
    const auto last = _key.begin() + static_cast<std::ptrdiff_t>(std::min(from + step, count));
    return static_cast<size_t>(std::lower_bound(first, last, key) - _key.begin());
}
