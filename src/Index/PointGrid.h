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

#include "RowBounds.h"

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
        visit_positions_near(
            x, [&](size_t position) { visit(static_cast<size_t>(_original[position]), row_at(position)); });
    }

    // The same visit, by position (removals take nothing out of it).
    template <typename Visit>
    void visit_positions_near(const double* x, Visit visit) const
    {
        size_t low[3], high[3];
        neighbour_cells(x, low, high);
        prefetch_cells(low, high);
        // The cells along the first coordinate are adjacent in storage.
        for (size_t c2 = low[2]; c2 <= high[2]; ++c2)
        {
            for (size_t c1 = low[1]; c1 <= high[1]; ++c1)
            {
                const size_t row_start = (c2 * _cells[1] + c1) * _cells[0];
                const size_t end = _first[row_start + high[0] + 1];
                for (size_t position = _first[row_start + low[0]]; position < end; ++position) visit(position);
            }
        }
    }

    // Calls covered(index) for every row in the cells next to x's cell for
    // which inside(row) holds, and takes those rows out of the grid for good:
    // later removals skip them. Visits do not: a grid serves either visits
    // (the centres' grid) or removals (the points' grid during selection).
    template <typename Inside, typename Covered>
    void remove_near(const double* x, Inside inside, Covered covered)
    {
        if (_remaining.empty()) start_removals();
        remove_near(
            x, inside, [&](size_t index, size_t) { covered(index); }, [](size_t) { return false; });
    }

    // The same, with covered(index, position) given the row's position as
    // well, except that the rows of cells in a column for which
    // shared(column) holds are only reported, never taken out: threads that
    // remove rows in their own columns can then read a shared column at the
    // same time. Removal never moves a row: each cell keeps the positions of
    // its rows still in, and a removed one swaps places with the last of them.
    template <typename Inside, typename Covered, typename Shared>
    void remove_near(const double* x, Inside inside, Covered covered, Shared shared)
    {
        size_t low[3], high[3];
        neighbour_cells(x, low, high);
        prefetch_cells(low, high);
        for (size_t c2 = low[2]; c2 <= high[2]; ++c2)
        {
            for (size_t c1 = low[1]; c1 <= high[1]; ++c1)
            {
                for (size_t c0 = low[0]; c0 <= high[0]; ++c0)
                {
                    const size_t cell = (c2 * _cells[1] + c1) * _cells[0] + c0;
                    const size_t column = _used == 3 ? c2 : _used == 2 ? c1 : c0;
                    if (shared(column))
                    {
                        for (size_t position = _first[cell]; position < _first[cell + 1]; ++position)
                            if (inside(row_at(position))) covered(static_cast<size_t>(_original[position]), position);
                        continue;
                    }
                    size_t k = _first[cell];
                    while (k < _first[cell] + _remaining[cell])
                    {
                        const size_t position = _live[k];
                        if (!inside(row_at(position)))
                        {
                            ++k;
                            continue;
                        }
                        covered(static_cast<size_t>(_original[position]), position);
                        std::swap(_live[k], _live[_first[cell] + --_remaining[cell]]);
                    }
                }
            }
        }
    }

    // Done by the first removal; threads that remove at once call it first.
    void start_removals()
    {
        _remaining.resize(_first.size() - 1);
        for (size_t c = 0; c + 1 < _first.size(); ++c) _remaining[c] = _first[c + 1] - _first[c];
        _live.resize(_original.size());
        for (size_t k = 0; k < _live.size(); ++k) _live[k] = static_cast<uint32_t>(k);
    }

    // The removals are over: the grid serves visits only, without the
    // removal state.
    void end_removals()
    {
        std::vector<uint32_t>().swap(_remaining);
        std::vector<uint32_t>().swap(_live);
    }

    // Columns are the cells' last coordinate, so that a column's rows hold
    // consecutive positions; cells of columns more than one apart hold no
    // rows within reach of each other.
    size_t num_columns() const { return _cells[_used - 1]; }
    size_t column_of(const double* x) const { return coordinate(x, _used - 1); }
    // The first position of column c's rows; c = num_columns() gives the row count.
    size_t column_start(size_t c) const { return _first[c * (_cells[0] * _cells[1] * _cells[2] / num_columns())]; }

    const double* row_at(size_t position) const { return _rows.data() + position * _dims; }
    size_t index_at(size_t position) const { return _original[position]; }
    // Per row index, its position (on num_threads threads).
    std::vector<uint32_t> positions(int num_threads) const;

private:
    // Asks for what a visit or removal of those cells reads, before it reads
    // any of it: the cells lie far apart in memory, and waiting for each row of
    // cells in turn costs more than the distances (see the source).
    void prefetch_cells(const size_t low[3], const size_t high[3]) const;

    // A stable counting sort of the rows by cell (see the source).
    void sort_by_cell(const double* rows, size_t count, int num_threads);

    size_t coordinate(const double* x, size_t d) const
    {
        return cell_coordinate_of(x[d], _low[d], _scale, _cells[d]);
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
    std::vector<uint32_t> _live;       // per cell, the positions of those first, then of the removed
};

#endif
