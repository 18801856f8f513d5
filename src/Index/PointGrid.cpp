#include "PointGrid.h"

#include <omp.h>

#include <cmath>

PointGrid::PointGrid(const double* rows, size_t count, size_t dims, double reach, int num_threads)
    : _dims(dims), _used(std::min<size_t>(dims, 3)), _original(count), _rows(count * dims)
{
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    row_bounds(rows, count, dims, _used, _low, high);
    // Cells no narrower than reach (with the margin), and never more
    // cells than rows: wider cells only make visits longer.
    double width = cell_width_for(reach);
    const double max_cells = static_cast<double>(count) + 64;
    for (;; width *= 2)
    {
        double cells = 1;
        for (size_t d = 0; d < _used; ++d) cells *= cells_along(_low[d], high[d], width);
        if (cells <= max_cells) break;
    }
    for (size_t d = 0; d < _used; ++d) _cells[d] = static_cast<size_t>((high[d] - _low[d]) / width) + 1;
    _scale = 1 / width;
    sort_by_cell(rows, count, num_threads);
}

// A stable counting sort of the rows by cell, in two passes so that each
// pass writes to few places at a time: rows are first dealt to buckets
// of consecutive cells, then each bucket is sorted into its own stretch.
// Within a cell the rows keep their given order.
void PointGrid::sort_by_cell(const double* rows, size_t count, int num_threads)
{
    const size_t num_cells = _cells[0] * _cells[1] * _cells[2];
    size_t shift = 0;  // cells per bucket = 2^shift
    while ((num_cells >> shift) > 4096) ++shift;
    const size_t num_buckets = (num_cells >> shift) + 1;
    _first.assign(num_cells + 1, 0);
    std::vector<uint32_t> cell(count), dealt_cell(count), dealt_row(count);
    std::vector<std::vector<size_t>> bucket_next(static_cast<size_t>(num_threads));
    std::vector<size_t> bucket_first(num_buckets + 1, 0);

#pragma omp parallel num_threads(num_threads)
    {
        const size_t team = static_cast<size_t>(omp_get_num_threads());
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        const size_t begin = count * thread / team, end = count * (thread + 1) / team;
        std::vector<size_t>& mine = bucket_next[thread];
        mine.assign(num_buckets, 0);
        for (size_t i = begin; i < end; ++i)
        {
            cell[i] = static_cast<uint32_t>(cell_of(rows + i * _dims));
            ++mine[cell[i] >> shift];
        }
#pragma omp barrier
#pragma omp single
        {
            size_t position = 0;
            for (size_t b = 0; b < num_buckets; ++b)
            {
                bucket_first[b] = position;
                for (size_t t = 0; t < team; ++t)
                {
                    const size_t dealt_here = bucket_next[t][b];
                    bucket_next[t][b] = position;
                    position += dealt_here;
                }
            }
            bucket_first[num_buckets] = position;
        }
        for (size_t i = begin; i < end; ++i)
        {
            const size_t position = mine[cell[i] >> shift]++;
            dealt_cell[position] = cell[i];
            dealt_row[position] = static_cast<uint32_t>(i);
        }
#pragma omp barrier
#pragma omp for schedule(dynamic, 16)
        for (size_t b = 0; b < num_buckets; ++b)
        {
            const size_t first_cell = b << shift;
            const size_t last_cell = std::min(num_cells, (b + 1) << shift);
            for (size_t k = bucket_first[b]; k < bucket_first[b + 1]; ++k) ++_first[dealt_cell[k] + 1];
            uint32_t position = static_cast<uint32_t>(bucket_first[b]);
            for (size_t c = first_cell; c < last_cell; ++c)
            {
                const uint32_t rows_here = _first[c + 1];
                _first[c + 1] = position;  // used as the cell's next free position below
                position += rows_here;
            }
            const size_t ahead = 16;  // the rows are read out of order: fetch a few ahead
            for (size_t k = bucket_first[b]; k < bucket_first[b + 1]; ++k)
            {
                if (k + ahead < bucket_first[b + 1])
                    __builtin_prefetch(rows + static_cast<size_t>(dealt_row[k + ahead]) * _dims);
                const size_t position_here = _first[dealt_cell[k] + 1]++;
                _original[position_here] = dealt_row[k];
                const double* row = rows + static_cast<size_t>(dealt_row[k]) * _dims;
                for (size_t d = 0; d < _dims; ++d) _rows[position_here * _dims + d] = row[d];
            }
        }
    }
    // Each cell's next free position has become the first of the next cell.
    _first[0] = 0;
}

// In two rounds: first each row of cells' entries in the cell tables, then,
// once those arrive together, the rows and live positions they point to.
void PointGrid::prefetch_cells(const size_t low[3], const size_t high[3]) const
{
    const bool removing = !_remaining.empty();
    for (size_t c2 = low[2]; c2 <= high[2]; ++c2)
    {
        for (size_t c1 = low[1]; c1 <= high[1]; ++c1)
        {
            const size_t row_start = (c2 * _cells[1] + c1) * _cells[0];
            __builtin_prefetch(&_first[row_start + low[0]]);
            __builtin_prefetch(&_first[row_start + high[0] + 1]);
            if (removing) __builtin_prefetch(&_remaining[row_start + low[0]]);
        }
    }
    const size_t line = 64, max_lines = 8;  // a crowded row of cells is read in order anyway
    for (size_t c2 = low[2]; c2 <= high[2]; ++c2)
    {
        for (size_t c1 = low[1]; c1 <= high[1]; ++c1)
        {
            const size_t row_start = (c2 * _cells[1] + c1) * _cells[0];
            const size_t begin = _first[row_start + low[0]], end = _first[row_start + high[0] + 1];
            const char* rows = reinterpret_cast<const char*>(row_at(begin));
            const size_t bytes = std::min((end - begin) * _dims * sizeof(double), max_lines * line);
            for (size_t offset = 0; offset < bytes; offset += line) __builtin_prefetch(rows + offset);
            if (removing && end > begin) __builtin_prefetch(&_live[begin]);
        }
    }
}

std::vector<uint32_t> PointGrid::positions(int num_threads) const
{
    std::vector<uint32_t> position_of(_original.size());
    // _original is a permutation: every thread writes places of its own.
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t k = 0; k < _original.size(); ++k) position_of[_original[k]] = static_cast<uint32_t>(k);
    return position_of;
}
