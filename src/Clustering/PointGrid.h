#ifndef KELVANE_POINT_GRID_H
#define KELVANE_POINT_GRID_H

// The engine's search structure for three dimensions or fewer: it selects
// the cover through a grid of the points (each new centre removes the points
// it covers) and links the spheres through a grid of their centres.
//
// Rows bucketed by a uniform grid over their first coordinates (three at
// most), in cells at least `reach` wide: every row whose squared distance to
// x is below reach * reach lies in one of the cells next to x's cell. The
// rows are copied in cell order, so a visit reads memory front to back.
//
// A row that close has every computed coordinate difference below reach, so
// its cell coordinate differs from x's by less than reach / width < 1 - 9e-6;
// the cell arithmetic rounds by at most a few ulps of the cell count, far
// below that margin.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class PointGrid
{
public:
    // count rows of dims values; searches reach reach (> 0) around a point.
    PointGrid(const double* rows, size_t count, size_t dims, double reach, int num_threads);

    // The cell ranges, per coordinate, of x's cell and its neighbours.
    void neighbour_cells(const double* x, size_t low[3], size_t high[3]) const
    {
        for (size_t d = 0; d < 3; ++d) low[d] = high[d] = 0;
        for (size_t d = 0; d < _used; ++d)
        {
            const size_t c = coordinate(x, d);
            low[d] = c == 0 ? 0 : c - 1;
            high[d] = std::min(c + 1, _cells[d] - 1);
        }
    }

    // Calls visit(index, row) for every row in the cells next to x's cell
    // (x's own included), each cell's rows in the order they were given.
    template <typename Visit>
    void visit_near(const double* x, Visit visit) const
    {
        size_t low[3], high[3];
        neighbour_cells(x, low, high);
        // The cells along the first coordinate are adjacent in storage.
        for (size_t c2 = low[2]; c2 <= high[2]; ++c2)
        {
            for (size_t c1 = low[1]; c1 <= high[1]; ++c1)
            {
                const size_t row_start = (c2 * _cells[1] + c1) * _cells[0];
                const size_t end = _first[row_start + high[0] + 1];
                for (size_t position = _first[row_start + low[0]]; position < end; ++position)
                    visit(static_cast<size_t>(_original[position]), _rows.data() + position * _dims);
            }
        }
    }

    // Calls covered(index) for every row in the cells next to x's cell for
    // which inside(row) holds, and takes those rows out of the grid for good:
    // later removals skip them. Visits do not: a grid serves either visits
    // (the centres' grid) or removals (the points' grid during selection).
    // Swapping a removed row with the last row still in its cell changes only
    // the order within the cell.
    template <typename Inside, typename Covered>
    void remove_near(const double* x, Inside inside, Covered covered)
    {
        if (_remaining.empty())
        {
            _remaining.resize(_first.size() - 1);
            for (size_t c = 0; c + 1 < _first.size(); ++c) _remaining[c] = _first[c + 1] - _first[c];
        }
        size_t low[3], high[3];
        neighbour_cells(x, low, high);
        for (size_t c2 = low[2]; c2 <= high[2]; ++c2)
        {
            for (size_t c1 = low[1]; c1 <= high[1]; ++c1)
            {
                for (size_t c0 = low[0]; c0 <= high[0]; ++c0)
                {
                    const size_t cell = (c2 * _cells[1] + c1) * _cells[0] + c0;
                    size_t position = _first[cell];
                    while (position < _first[cell] + _remaining[cell])
                    {
                        double* row = _rows.data() + position * _dims;
                        if (!inside(static_cast<const double*>(row)))
                        {
                            ++position;
                            continue;
                        }
                        covered(static_cast<size_t>(_original[position]));
                        const size_t last = _first[cell] + --_remaining[cell];
                        std::swap(_original[position], _original[last]);
                        for (size_t d = 0; d < _dims; ++d) std::swap(row[d], _rows[last * _dims + d]);
                    }
                }
            }
        }
    }

private:
    // A stable counting sort of the rows by cell (see the source).
    void sort_by_cell(const double* rows, size_t count, int num_threads);

    size_t coordinate(const double* x, size_t d) const
    {
        const double offset = (x[d] - _low[d]) * _scale;
        return offset <= 0 ? 0 : std::min(static_cast<size_t>(offset), _cells[d] - 1);
    }
    size_t cell_of(const double* x) const
    {
        size_t cell = 0;
        for (size_t d = _used; d-- > 0;) cell = cell * _cells[d] + coordinate(x, d);
        return cell;
    }

    size_t _dims;
    size_t _used;                      // coordinates the grid is over
    double _low[3] = {0, 0, 0};        // smallest value of each
    double _scale = 0;                 // cells per unit
    size_t _cells[3] = {1, 1, 1};      // cells along each
    std::vector<uint32_t> _first;      // per cell its first position, then the row count
    std::vector<uint32_t> _original;   // per position the row's index
    std::vector<double> _rows;         // the rows in cell order
    std::vector<uint32_t> _remaining;  // per cell its rows not yet removed, once removal starts
};

#endif
