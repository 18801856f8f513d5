#include "GridSelection.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "Messages.h"
#include "SquaredDistance.h"

// Slab s holds the grid positions [begin[s], begin[s + 1]): whole columns,
// consecutive. Its first column is shared when a slab comes before it, its
// last when one comes after.
struct GridSelection::Slabs
{
    std::vector<size_t> begin;
    std::vector<size_t> first_column_end;   // per slab, where its first column ends
    std::vector<size_t> last_column_start;  // per slab, where its last column starts
    std::vector<char> shared_column;        // per column, whether it is such a first or last column
    size_t count() const { return begin.size() - 1; }
};

std::vector<size_t> GridSelection::select(const int* pool, size_t pool_size, size_t num_slabs)
{
    if (num_slabs > 1)
    {
        const Slabs slabs = deal_columns(num_slabs);
        if (slabs.count() > 1) return select_in_slabs(pool, pool_size, slabs);
    }
    return select_serially(pool, pool_size);
}

std::vector<size_t> GridSelection::select_serially(const int* pool, size_t pool_size)
{
    std::vector<size_t> centres;
    std::vector<char> covered(pool_size, 0);
    const size_t ahead = 16;  // pool entries whose flags are fetched ahead: the pool order is random
    for (size_t i = 0; i < pool_size; ++i)
    {
        if (i + ahead < pool_size) __builtin_prefetch(covered.data() + pool[i + ahead]);
        messages::progress_at(_report, "selecting spheres", i, pool_size);
        const size_t data_index = static_cast<size_t>(pool[i]);
        if (covered[data_index]) continue;
        centres.push_back(data_index);
        const double* centre = _rows + data_index * _dims;
        // A covered point stays covered: it leaves the grid.
        _grid.remove_near(
            centre, [&](const double* row) { return squared_distance(centre, row, _dims) < _radius2; },
            [&](size_t p) { covered[p] = 1; });
    }
    return centres;
}

// Consecutive columns in slabs of about equal row counts. A boundary goes
// between the two columns, near the ideal place (within an eighth of a
// slab's share), that hold the fewest rows together: entries of those two
// columns wait for the neighbouring slab. Fewer slabs than threads when the
// columns run out.
GridSelection::Slabs GridSelection::deal_columns(size_t num_threads) const
{
    const size_t columns = _grid.num_columns();
    const size_t total = _grid.column_start(columns);
    auto rows_in = [&](size_t c) { return _grid.column_start(c + 1) - _grid.column_start(c); };
    Slabs slabs;
    slabs.begin.push_back(0);
    size_t column = 1;
    for (size_t k = 1; k < num_threads; ++k)
    {
        const size_t ideal = total * k / num_threads, slack = total / num_threads / 8;
        while (column < columns && _grid.column_start(column) + slack < ideal) ++column;
        size_t best = columns;
        for (; column < columns && _grid.column_start(column) <= ideal + slack; ++column)
        {
            const size_t start = _grid.column_start(column);
            if (start > slabs.begin.back() && start < total &&
                (best == columns || rows_in(column - 1) + rows_in(column) < rows_in(best - 1) + rows_in(best)))
                best = column;
        }
        if (best == columns) break;
        slabs.begin.push_back(_grid.column_start(best));
        column = best + 1;
    }
    slabs.begin.push_back(total);
    // Each slab's first and last column, from the column starts.
    slabs.first_column_end.assign(slabs.count(), 0);
    slabs.last_column_start.assign(slabs.count(), 0);
    size_t slab = 0;
    for (size_t c = 0; c < columns; ++c)
    {
        const size_t start = _grid.column_start(c);
        const size_t end = _grid.column_start(c + 1);
        while (slab + 1 < slabs.count() && start >= slabs.begin[slab + 1]) ++slab;
        if (start == slabs.begin[slab]) slabs.first_column_end[slab] = end;
        if (end == slabs.begin[slab + 1] || c + 1 == columns) slabs.last_column_start[slab] = start;
    }
    slabs.shared_column.assign(columns, 0);
    slab = 0;
    for (size_t c = 0; c < columns; ++c)
    {
        const size_t start = _grid.column_start(c);
        while (slab + 1 < slabs.count() && start >= slabs.begin[slab + 1]) ++slab;
        slabs.shared_column[c] = (slab > 0 && start < slabs.first_column_end[slab]) ||
                                 (slab + 1 < slabs.count() && start >= slabs.last_column_start[slab]);
    }
    return slabs;
}

std::vector<char> GridSelection::shared_columns(size_t num_slabs) const
{
    return deal_columns(num_slabs).shared_column;
}

namespace
{
// part(k) for k = 0 .. count - 1, each on a thread of its own (the caller's
// for 0): the slabs wait for each other, so they must all run at once.
template <typename Part>
void run_on_threads(size_t count, Part part)
{
    std::vector<std::thread> threads;
    for (size_t k = 1; k < count; ++k) threads.emplace_back(part, k);
    part(0);
    for (std::thread& thread : threads) thread.join();
}

// Flags that other threads may set at the same time (always to 1).
void mark(char* flag)
{
    __atomic_store_n(flag, 1, __ATOMIC_RELAXED);
}
bool is_marked(const char* flag)
{
    return __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// A settled flag is set after every mark its entry's centre makes, and read
// before the marks are: whoever sees it set sees them.
void mark_released(char* flag)
{
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
}

void wait_until_marked(const char* flag)
{
    for (unsigned spins = 0; __atomic_load_n(flag, __ATOMIC_ACQUIRE) == 0; ++spins)
        if (spins > 64) std::this_thread::yield();
}
}  // namespace

// Per pool entry, the grid position of its point, and per position the pool
// entry (its rank); dealt by all the threads at once, each over a stretch of
// the pool.
void GridSelection::rank_positions(const int* pool, size_t pool_size, size_t num_threads,
                               std::vector<uint32_t>& position_at, std::vector<uint32_t>& rank) const
{
    const std::vector<uint32_t> position_of = _grid.positions(static_cast<int>(num_threads));
    position_at.resize(pool_size);
    rank.resize(pool_size);
    run_on_threads(num_threads,
                   [&](size_t part)
                   {
                       const size_t begin = pool_size * part / num_threads;
                       const size_t end = pool_size * (part + 1) / num_threads;
                       for (size_t i = begin; i < end; ++i)
                       {
                           const uint32_t position = position_of[static_cast<size_t>(pool[i])];
                           position_at[i] = position;
                           rank[position] = static_cast<uint32_t>(i);
                       }
                   });
}

// Each thread settles its slab's entries in pool order. An entry of a shared
// column that no centre holds yet waits for the neighbours in reach from the
// other slab that come earlier in the pool to be settled (a centre among them
// marks it covered first); nothing later can hold it. The flags are indexed
// by grid position, so each thread writes its own stretch of them (and its
// neighbours' shared columns), never a cache line that another slab fills.
std::vector<size_t> GridSelection::select_in_slabs(const int* pool, size_t pool_size, const Slabs& slabs)
{
    std::vector<uint32_t> position_at, rank;
    rank_positions(pool, pool_size, slabs.count(), position_at, rank);
    std::vector<char> covered(pool_size, 0), settled(pool_size, 0);
    std::vector<std::vector<std::pair<size_t, size_t>>> found(slabs.count());  // (pool position, data index)
    _grid.start_removals();

    auto run_slab = [&](size_t slab)
    {
        auto& centres = found[slab];
        const size_t begin = slabs.begin[slab], end = slabs.begin[slab + 1];
        const size_t inner_begin = slab > 0 ? slabs.first_column_end[slab] : begin;
        const size_t inner_end = slab + 1 < slabs.count() ? slabs.last_column_start[slab] : end;
        const size_t ahead = 32;  // flags fetched ahead: the pool visits the slab in random order
        for (size_t i = 0; i < pool_size; ++i)
        {
            if (slab == 0) messages::progress_at(_report, "selecting spheres", i, pool_size);
            if (i + ahead < pool_size)
            {
                const size_t later = position_at[i + ahead];
                if (later >= begin && later < end) __builtin_prefetch(&covered[later]);
            }
            const size_t position = position_at[i];
            if (position < begin || position >= end) continue;
            const double* x = _grid.row_at(position);
            const bool shared = position < inner_begin || position >= inner_end;
            if (shared && !is_marked(&covered[position]))
            {
                _grid.visit_positions_near(x,
                                           [&](size_t q)
                                           {
                                               if ((q < begin || q >= end) && rank[q] < i &&
                                                   squared_distance(x, _grid.row_at(q), _dims) < _radius2)
                                                   wait_until_marked(&settled[q]);
                                           });
            }
            if (!is_marked(&covered[position]))
            {
                centres.emplace_back(i, static_cast<size_t>(pool[i]));
                _grid.remove_near(
                    x, [&](const double* row) { return squared_distance(x, row, _dims) < _radius2; },
                    [&](size_t, size_t p) { mark(&covered[p]); },
                    [&](size_t c) { return slabs.shared_column[c] != 0; });
            }
            if (shared) mark_released(&settled[position]);
        }
    };
    run_on_threads(slabs.count(), run_slab);

    // Each slab found its centres in pool order: merged, not sorted.
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto& centres : found)
    {
        const auto merged_before = static_cast<std::ptrdiff_t>(merged.size());
        merged.insert(merged.end(), centres.begin(), centres.end());
        std::inplace_merge(merged.begin(), merged.begin() + merged_before, merged.end());
    }
    std::vector<size_t> centres(merged.size());
    for (size_t k = 0; k < merged.size(); ++k) centres[k] = merged[k].second;
    return centres;
}
