#ifndef KELVANE_SPARSE_CELL_GRID_H
#define KELVANE_SPARSE_CELL_GRID_H

// Rows bucketed by a grid over their first coordinates (three at most) whose
// cells are `reach` wide however far apart the rows lie: only occupied cells
// hold anything, the rows sorted by cell number (first coordinate fastest).
// Every row whose squared distance to a row is below reach * reach lies in
// one of the cells next to that row's cell (see PointGrid.h for the margin).
// A sweep takes the rows in cell order, so the stretches of the neighbouring
// cells only move forward: each row's neighbourhood costs a few steps.

#include <cstddef>
#include <cstdint>
#include <vector>

class SparseCellGrid
{
public:
    // The rows of neighbouring cells of a row, as stretches of positions.
    struct Neighbourhood
    {
        size_t num_stretches = 0;
        size_t begin[9];
        size_t end[9];
    };

    // count rows of dims values (1 to 3); reach > 0.
    SparseCellGrid(const double* rows, size_t count, size_t dims, double reach, int num_threads);

    // False when the cells are too many to number; the grid is empty then.
    bool numbered() const { return _numbered; }
    size_t size() const { return _index.size(); }
    size_t index_at(size_t position) const { return _index[position]; }
    const double* row_at(size_t position) const { return _rows.data() + position * _dims; }

    // The positions a sweep hands to one thread in order: run_length of them
    // from each multiple of run_length.
    static constexpr size_t run_length = 1024;

    // Calls take(position, neighbourhood) for every position, from several
    // threads, each thread over whole runs in order.
    template <typename Take>
    void sweep(int num_threads, Take take) const
    {
        const size_t count = size();
#pragma omp parallel for num_threads(num_threads) schedule(dynamic, 1)
        for (size_t first = 0; first < count; first += run_length)
        {
            Cursors cursors;
            const size_t last = first + run_length < count ? first + run_length : count;
            for (size_t position = first; position < last; ++position)
                take(position, advance_cursors(position, cursors));
        }
    }

private:
    // Per neighbouring row of cells, the first position at or past its
    // lowest cell and the first past its highest cell, as far as the sweep
    // has come.
    struct Cursors
    {
        size_t low[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        size_t high[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    };

    Neighbourhood advance_cursors(size_t position, Cursors& cursors) const;
    size_t gallop_to(size_t from, uint64_t key) const;

    // The first position from `from` on whose cell number is at least `key`;
    // every position before `from` has a smaller one. Along a sweep the
    // answer is mostly a step or two away; otherwise galloping finds it.
    size_t first_at_least(size_t from, uint64_t key) const
    {
        const size_t count = _key.size();
        for (size_t steps = 0; steps < 4; ++steps, ++from)
            if (from >= count || _key[from] >= key) return from;
        return gallop_to(from, key);
    }
    uint64_t cell_coordinate(const double* x, size_t d) const;

    size_t _dims;
    size_t _used;
    bool _numbered = false;
    double _low[3] = {0, 0, 0};
    double _scale = 0;
    uint64_t _cells[3] = {1, 1, 1};
    std::vector<uint64_t> _key;  // per position its cell number, ascending
    std::vector<size_t> _index;  // per position the row's index
    std::vector<double> _rows;   // the rows by position
};

#endif
