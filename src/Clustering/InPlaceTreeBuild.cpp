#include "InPlaceTreeBuild.h"

#include <omp.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>


namespace
{

// Ranges longer than this take their pivot from a sample selected first,
// shorter ones the median of three: below it the sample's logarithms and
// recursion cost more than the extra branch-free sweeps (measured, 1 M and 10 M points).
constexpr ptrdiff_t SAMPLED_MIN_POINTS = 512;

// The tree's rows and their original indices, permuted together.
template <size_t F>
struct Rows
{
    double* x;
    uint32_t* index;

    double key(ptrdiff_t k, size_t d) const { return x[k * static_cast<ptrdiff_t>(F) + static_cast<ptrdiff_t>(d)]; }
    void swap(ptrdiff_t p, ptrdiff_t q) const
    {
        for (size_t f = 0; f < F; ++f) std::swap(x[p * F + f], x[q * F + f]);
        std::swap(index[p], index[q]);
    }
};

// Reorders a[first, last) so that the rows for which `goes_first` holds
// come first; returns where the others begin. The outcome is a coin toss on
// unordered keys, so blocks of rows at both ends are tested first without
// branching, the places of the misplaced ones noted, and those swapped in
// pairs (block partitioning); what is left between the blocks, and every short
// range, is split in one branch-free sweep that swaps each row unconditionally.
template <size_t F, typename Predicate>
ptrdiff_t partition_in_blocks(const Rows<F>& a, ptrdiff_t first, ptrdiff_t last, Predicate goes_first)
{
    constexpr int BLOCK = 64;
    unsigned char misplaced_left[BLOCK];
    unsigned char misplaced_right[BLOCK];
    int num_left = 0, num_right = 0, start_left = 0, start_right = 0;
    // Everything before `first` goes first, nothing from `last` on does.
    while (last - first > 2 * BLOCK)
    {
        if (num_left == 0)
        {
            start_left = 0;
            for (int i = 0; i < BLOCK; ++i)
            {
                misplaced_left[num_left] = static_cast<unsigned char>(i);
                num_left += !goes_first(first + i);
            }
        }
        if (num_right == 0)
        {
            start_right = 0;
            for (int i = 0; i < BLOCK; ++i)
            {
                misplaced_right[num_right] = static_cast<unsigned char>(i);
                num_right += goes_first(last - 1 - i);
            }
        }
        const int num = std::min(num_left, num_right);
        for (int j = 0; j < num; ++j)
            a.swap(first + misplaced_left[start_left + j], last - 1 - misplaced_right[start_right + j]);
        num_left -= num;
        num_right -= num;
        start_left += num;
        start_right += num;
        if (num_left == 0) first += BLOCK;
        if (num_right == 0) last -= BLOCK;
    }
    // Rows [first, store) go first; the row at store, if before i, does not.
    ptrdiff_t store = first;
    for (ptrdiff_t i = first; i < last; ++i)
    {
        const bool first_here = goes_first(i);
        a.swap(i, store);
        store += first_here;
    }
    return store;
}

// Moves the row of descending rank k - left (0 = largest key on d) to k:
// keys before it >= its key, keys after it <= its key. Each round puts a
// pivot at k (Floyd and Rivest's sample around k, selected first, or the
// median of three) and splits the range into greater and the rest; a pivot
// that is the largest key left splits off its equals instead. Returns whether
// every key before k is strictly greater than k's: rows go before the range
// only as keys greater than a pivot not below k's key, or as a pivot's equals
// with every key left in the range smaller, so only equals of k's own key in
// its final block can break it.
template <size_t F>
bool select_descending(const Rows<F>& a, size_t d, ptrdiff_t left, ptrdiff_t right, ptrdiff_t k)
{
    while (right > left)
    {
        if (right - left > SAMPLED_MIN_POINTS)
        {
            // A sample around k whose own k-th row is, with high
            // probability, just past the wanted one: a tight pivot.
            const double n = static_cast<double>(right - left + 1);
            const double i = static_cast<double>(k - left + 1);
            const double z = std::log(n);
            const double s = 0.5 * std::exp(2 * z / 3);
            const double side = i < n / 2 ? -1.0 : (i > n / 2 ? 1.0 : 0.0);
            const double sd = 0.5 * std::sqrt(z * s * (n - s) / n) * side;
            const auto first = static_cast<ptrdiff_t>(std::floor(static_cast<double>(k) - i * s / n + sd));
            const auto last = static_cast<ptrdiff_t>(std::floor(static_cast<double>(k) + (n - i) * s / n + sd));
            select_descending(a, d, std::min(std::max(left, first), k), std::max(std::min(right, last), k), k);
        }
        else
        {
            const ptrdiff_t mid = left + (right - left) / 2;
            if (a.key(left, d) > a.key(mid, d)) a.swap(left, mid);
            if (a.key(mid, d) > a.key(right, d)) a.swap(mid, right);
            if (a.key(left, d) > a.key(mid, d)) a.swap(left, mid);
            a.swap(mid, k);
        }
        const double pivot = a.key(k, d);
        const ptrdiff_t greater_end =
            partition_in_blocks(a, left, right + 1, [&a, d, pivot](ptrdiff_t r) { return a.key(r, d) > pivot; });
        // The pivot row is never among the greater, so every branch shrinks the range.
        if (k < greater_end)
        {
            right = greater_end - 1;
        }
        else if (greater_end > left)
        {
            left = greater_end;
        }
        else
        {
            const ptrdiff_t equal_end =
                partition_in_blocks(a, left, right + 1, [&a, d, pivot](ptrdiff_t r) { return a.key(r, d) == pivot; });
            if (k < equal_end) return k == left;
            left = equal_end;
        }
    }
    return true;
}

// Rows [begin, end) of a partition's misplaced rows.
struct Span
{
    ptrdiff_t begin, end;
};

// Swaps rows count rows of `from` with as many rows of `to`, both lists of
// spans taken in order from offset `skip`.
template <size_t F>
void swap_spans(const Rows<F>& a, const std::vector<Span>& from, const std::vector<Span>& to, ptrdiff_t skip,
                ptrdiff_t count)
{
    size_t i = 0, j = 0;
    ptrdiff_t p = 0, q = 0;
    auto seek = [skip](const std::vector<Span>& spans, size_t& s, ptrdiff_t& row)
    {
        ptrdiff_t left = skip;
        for (; left >= spans[s].end - spans[s].begin; ++s) left -= spans[s].end - spans[s].begin;
        row = spans[s].begin + left;
    };
    if (count == 0) return;
    seek(from, i, p);
    seek(to, j, q);
    for (ptrdiff_t done = 0; done < count; ++done)
    {
        if (p == from[i].end) p = from[++i].begin;
        if (q == to[j].end) q = to[++j].begin;
        a.swap(p++, q++);
    }
}

// partition_in_blocks over a long range by the team's threads (called from
// one of them, inside a parallel region): each thread's chunk is partitioned
// by a task, then the rows on the wrong side of the overall boundary are
// swapped pairwise, in equal shares by one task each. Returns the boundary.
template <size_t F, typename Predicate>
ptrdiff_t partition_in_tasks(const Rows<F>& a, ptrdiff_t first, ptrdiff_t last, Predicate goes_first, int num_chunks)
{
    std::vector<ptrdiff_t> starts(static_cast<size_t>(num_chunks) + 1), bounds(static_cast<size_t>(num_chunks));
    for (int c = 0; c <= num_chunks; ++c) starts[c] = first + (last - first) * c / num_chunks;
    for (int c = 0; c < num_chunks; ++c)
    {
        auto partition_chunk = [&a, &starts, &bounds, &goes_first, c]
        { bounds[c] = partition_in_blocks(a, starts[c], starts[c + 1], goes_first); };
#pragma omp task default(none) firstprivate(partition_chunk)
        partition_chunk();
    }
#pragma omp taskwait
    ptrdiff_t boundary = first;
    for (int c = 0; c < num_chunks; ++c) boundary += bounds[c] - starts[c];
    // Rows that do not go first but lie before the boundary, and rows that do after it: as many of each.
    std::vector<Span> late, early;
    ptrdiff_t misplaced = 0;
    for (int c = 0; c < num_chunks; ++c)
    {
        if (bounds[c] < std::min(starts[c + 1], boundary)) late.push_back({bounds[c], std::min(starts[c + 1], boundary)});
        if (std::max(starts[c], boundary) < bounds[c]) early.push_back({std::max(starts[c], boundary), bounds[c]});
    }
    for (const Span& span : late) misplaced += span.end - span.begin;
    for (int c = 0; c < num_chunks; ++c)
    {
        const ptrdiff_t skip = misplaced * c / num_chunks;
        const ptrdiff_t count = misplaced * (c + 1) / num_chunks - skip;
        auto swap_share = [&a, &late, &early, skip, count] { swap_spans(a, late, early, skip, count); };
#pragma omp task default(none) firstprivate(swap_share)
        swap_share();
    }
#pragma omp taskwait
    return boundary;
}

// select_descending over the whole tree by the team's threads: a sample's
// keys bracket the wanted rank between two pivots, the range is partitioned
// by the team around the lower pivot and then its front around the upper one,
// and the few rows between them are selected as before. Where the sample
// misses the rank (ties, or bad luck), the part that holds it is selected
// whole. The same row comes to k, with the same answer, as select_descending.
template <size_t F>
bool select_descending_in_tasks(const Rows<F>& a, size_t d, ptrdiff_t left, ptrdiff_t right, ptrdiff_t k,
                                int num_chunks)
{
    const ptrdiff_t n = right - left + 1;
    const ptrdiff_t sample_size = std::min<ptrdiff_t>(1 << 16, n / 16);
    std::vector<double> sample(static_cast<size_t>(sample_size));
    uint64_t state = 0x9E3779B97F4A7C15ull;  // fixed: the same rows sampled on every run
    for (double& key : sample)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        key = a.key(left + static_cast<ptrdiff_t>((state >> 11) % static_cast<uint64_t>(n)), d);
    }
    // Descending sample ranks three standard deviations either side of k's.
    const double at = static_cast<double>(k - left) / static_cast<double>(n) * static_cast<double>(sample_size);
    const double margin = 3 * std::sqrt(static_cast<double>(sample_size));
    const auto upper_rank = static_cast<ptrdiff_t>(std::max(0.0, std::floor(at - margin)));
    const auto lower_rank = static_cast<ptrdiff_t>(std::min(static_cast<double>(sample_size - 1), std::ceil(at + margin)));
    std::nth_element(sample.begin(), sample.begin() + upper_rank, sample.end(), std::greater<double>());
    const double upper = sample[static_cast<size_t>(upper_rank)];
    std::nth_element(sample.begin() + upper_rank, sample.begin() + lower_rank, sample.end(), std::greater<double>());
    const double lower = sample[static_cast<size_t>(lower_rank)];

    const ptrdiff_t above_lower =
        partition_in_tasks(a, left, right + 1, [&a, d, lower](ptrdiff_t r) { return a.key(r, d) > lower; }, num_chunks);
    if (above_lower <= k) return select_descending(a, d, left, right, k);
    const ptrdiff_t above_upper =
        partition_in_tasks(a, left, above_lower, [&a, d, upper](ptrdiff_t r) { return a.key(r, d) > upper; }, num_chunks);
    // Rows before above_upper are strictly greater than every row after it.
    if (above_upper > k) return select_descending(a, d, left, above_lower - 1, k);
    return select_descending(a, d, above_upper, above_lower - 1, k);
}

template <size_t F>
class Builder
{
public:
    Builder(size_t num_points, const InPlaceTreeBuild::Tree& tree)
        : _rows{tree.rows, tree.old_index}, _num_points(num_points), _tree(tree)
    {
    }

    // Builds the subtree over rows [left, right] (its storage block, node
    // first) at depth `depth` on split dimension d; returns its height, but
    // for the parts built by tasks, which are done only when the team's
    // barrier is passed and whose heights task_height() then gives.
    size_t subtree(size_t left, size_t right, size_t d, size_t depth);
    size_t task_height() const { return _task_height.load(); }

private:
    static constexpr size_t CHAIN = SIZE_MAX;

    size_t split(size_t left, size_t right, size_t d) const;
    size_t split_around_equal_block(size_t left, size_t right, size_t median, size_t d) const;
    bool identical(size_t left, size_t right) const;
    void link(size_t node, size_t right_size, size_t left_size) const;
    size_t chain(size_t left, size_t right, size_t depth) const;
    double key(size_t k, size_t d) const { return _rows.key(static_cast<ptrdiff_t>(k), d); }
    void swap(size_t p, size_t q) const { _rows.swap(static_cast<ptrdiff_t>(p), static_cast<ptrdiff_t>(q)); }

    void note_task_height(size_t height);

    Rows<F> _rows;
    size_t _num_points;
    InPlaceTreeBuild::Tree _tree;
    std::atomic<size_t> _task_height{0};
};

// Each round places one node and builds its smaller side apart (a task when
// large), then goes on with the larger side, so the call stack stays short
// however unbalanced ties make the tree. No task waits for the tasks it makes:
// a waiting thread could take only its own task's children, and idled while
// the other thread finished a large side; at the team's barrier any thread
// takes any task.
template <size_t F>
size_t Builder<F>::subtree(size_t left, size_t right, size_t d, size_t depth)
{
    size_t height = depth;
    for (;;)
    {
        if (left == right)
        {
            link(left, 0, 0);
            height = std::max(height, depth);
            break;
        }
        const size_t right_size = split(left, right, d);
        if (right_size == CHAIN)
        {
            height = std::max(height, chain(left, right, depth));
            break;
        }
        const size_t left_size = right - left - right_size;
        link(left, right_size, left_size);
        const size_t next_d = d + 1 == F ? 0 : d + 1;
        const size_t right_first = left + 1;
        const size_t left_first = left + 1 + right_size;
        // The smaller side apart, the larger one in the next round.
        const bool right_is_smaller = right_size <= left_size;
        const size_t small_size = right_is_smaller ? right_size : left_size;
        const size_t small_first = right_is_smaller ? right_first : left_first;
        if (small_size >= InPlaceTreeBuild::task_min_points)
        {
            const size_t small_last = small_first + small_size - 1;
            auto build_small = [this, small_first, small_last, next_d, depth]
            { note_task_height(subtree(small_first, small_last, next_d, depth + 1)); };
#pragma omp task default(none) firstprivate(build_small)
            build_small();
        }
        else if (small_size > 0)
        {
            height = std::max(height, subtree(small_first, small_first + small_size - 1, next_d, depth + 1));
        }
        // n - 1 >= 1 rows follow the node, so the larger side is never empty.
        left = right_is_smaller ? left_first : right_first;
        right = left + (right_is_smaller ? left_size : right_size) - 1;
        d = next_d;
        ++depth;
        height = std::max(height, depth);
    }
    return height;
}

template <size_t F>
void Builder<F>::note_task_height(size_t height)
{
    size_t seen = _task_height.load();
    while (height > seen && !_task_height.compare_exchange_weak(seen, height))
    {
    }
}

// Puts the range's node at `left` and returns how many rows follow it as
// its right subtree (the left subtree fills the rest), or CHAIN for a range of
// identical points. The node is the exact build's median, when every key in
// the right part is strictly greater: the upper middle at the root (the whole
// range), the lower middle below it.
template <size_t F>
size_t Builder<F>::split(size_t left, size_t right, size_t d) const
{
    const size_t n = right - left + 1;
    const size_t right_size = n == _num_points ? n - 1 - n / 2 : n / 2;
    const size_t median = left + right_size;
    // The root's selection, over every row, is shared by the team; below it each side has threads of its own.
    const int team = omp_get_num_threads();
    const bool exact =
        n == _num_points && team > 1 && n >= InPlaceTreeBuild::parallel_build_min_points
            ? select_descending_in_tasks(_rows, d, static_cast<ptrdiff_t>(left), static_cast<ptrdiff_t>(right),
                                         static_cast<ptrdiff_t>(median), team)
            : select_descending(_rows, d, static_cast<ptrdiff_t>(left), static_cast<ptrdiff_t>(right),
                                static_cast<ptrdiff_t>(median));
    if (!exact) return split_around_equal_block(left, right, median, d);
    swap(left, median);
    return right_size;
}

// The median's key v is shared across the split. With the range ordered as
// greater, equal, smaller than v, the node is either an equal row (the
// equal block goes left) or the largest smaller row (the equal block goes
// right), whichever leaves the larger smaller side; on a draw the equal block
// goes right when nothing is greater, so that it stands alone.
template <size_t F>
size_t Builder<F>::split_around_equal_block(size_t left, size_t right, size_t median, size_t d) const
{
    const double v = key(median, d);
    const auto l = static_cast<ptrdiff_t>(left);
    const size_t greater = static_cast<size_t>(
        partition_in_blocks(_rows, l, static_cast<ptrdiff_t>(median), [this, d, v](ptrdiff_t k) { return _rows.key(k, d) > v; }) - l);
    const auto after_median = static_cast<ptrdiff_t>(median + 1);
    const size_t equal_after =
        static_cast<size_t>(partition_in_blocks(_rows, after_median, static_cast<ptrdiff_t>(right + 1),
                                                [this, d, v](ptrdiff_t k) { return _rows.key(k, d) == v; }) -
                            after_median);
    const size_t equal = median - left - greater + 1 + equal_after;
    const size_t smaller = right - left + 1 - greater - equal;
    if (greater == 0 && smaller == 0 && identical(left, right)) return CHAIN;

    const size_t balance_equal_left = std::min(greater, equal - 1 + smaller);
    const size_t balance_equal_right = smaller > 0 ? std::min(greater + equal, smaller - 1) : 0;
    const bool equal_right = smaller > 0 && (balance_equal_right > balance_equal_left ||
                                             (balance_equal_right == balance_equal_left && greater == 0));
    if (!equal_right)
    {
        swap(left, left + greater);
        return greater;
    }
    const size_t smaller_first = left + greater + equal;
    size_t largest = smaller_first;
    for (size_t k = smaller_first + 1; k <= right; ++k)
        if (key(k, d) > key(largest, d)) largest = k;
    swap(largest, smaller_first);
    swap(left, smaller_first);
    return greater + equal;
}

template <size_t F>
bool Builder<F>::identical(size_t left, size_t right) const
{
    for (size_t k = left + 1; k <= right; ++k)
        for (size_t f = 0; f < F; ++f)
            if (!(key(k, f) == key(left, f))) return false;
    return true;
}

template <size_t F>
void Builder<F>::link(size_t node, size_t right_size, size_t left_size) const
{
    _tree.right[node] = static_cast<uint32_t>(right_size > 0 ? node + 1 : node);
    _tree.left[node] = static_cast<uint32_t>(left_size > 0 ? node + 1 + right_size : node);
}

// Identical points: each goes left of the one before, the only tree the split
// rule allows them. Returns the height of the chain's last node.
template <size_t F>
size_t Builder<F>::chain(size_t left, size_t right, size_t depth) const
{
    for (size_t k = left; k < right; ++k) link(k, 0, 1);
    link(right, 0, 0);
    return depth + (right - left);
}

// The rows copied in original order with their indices; false at a NaN coordinate.
template <size_t F>
bool fill_rows(const double* points, size_t num_points, const InPlaceTreeBuild::Tree& tree, int num_threads)
{
    bool ordered = true;
#pragma omp parallel for num_threads(num_threads) schedule(static) reduction(&& : ordered)
    for (size_t i = 0; i < num_points; ++i)
    {
        for (size_t f = 0; f < F; ++f)
        {
            tree.rows[i * F + f] = points[i * F + f];
            ordered = ordered && !std::isnan(points[i * F + f]);
        }
        tree.old_index[i] = static_cast<uint32_t>(i);
    }
    return ordered;
}

template <size_t F>
size_t build_rows(const double* points, size_t num_points, const InPlaceTreeBuild::Tree& tree, int num_threads)
{
    if (!fill_rows<F>(points, num_points, tree, num_threads)) return 0;
    Builder<F> builder(num_points, tree);
    size_t height = 0;
    if (num_points >= InPlaceTreeBuild::parallel_build_min_points && num_threads > 1)
    {
#pragma omp parallel num_threads(num_threads)
#pragma omp single
        height = builder.subtree(0, num_points - 1, 0, 1);
    }
    else
    {
        height = builder.subtree(0, num_points - 1, 0, 1);
    }
    height = std::max(height, builder.task_height());
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t k = 0; k < num_points; ++k) tree.new_index[tree.old_index[k]] = static_cast<uint32_t>(k);
    return height;
}

}  // namespace

size_t InPlaceTreeBuild::build(const double* points, size_t num_points, size_t num_dim, const Tree& tree,
                               int num_threads)
{
    if (num_points == 0) return 0;
    const int threads = num_threads > 0 ? num_threads : omp_get_max_threads();
    switch (num_dim)
    {
        case 1:
            return build_rows<1>(points, num_points, tree, threads);
        case 2:
            return build_rows<2>(points, num_points, tree, threads);
        case 3:
            return build_rows<3>(points, num_points, tree, threads);
        case 4:
            return build_rows<4>(points, num_points, tree, threads);
        default:
            return 0;
    }
}
