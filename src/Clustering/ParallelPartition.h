#ifndef KELVANE_PARALLEL_PARTITION_H
#define KELVANE_PARALLEL_PARTITION_H

// An in-place partition of a range by a predicate, spread over OpenMP tasks
// (the caller runs inside a parallel region): each chunk is partitioned on
// its own, then the entries left on the wrong side of the split are swapped
// pairwise, those pairs dealt out to tasks too. Entries only move by
// swap(p, q) of two distinct positions, so a caller can move several arrays
// together. Which entry lands where is not specified.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace parallel_partition
{

// Calls work(c, begin, end) for the num_chunks consecutive pieces c of
// [first, last) as tasks and waits for all of them.
template <typename Work>
void for_each_chunk(size_t first, size_t last, size_t num_chunks, Work work)
{
    const size_t length = last - first;
    for (size_t c = 0; c < num_chunks; ++c)
    {
        const size_t begin = first + length * c / num_chunks;
        const size_t end = first + length * (c + 1) / num_chunks;
#pragma omp task default(none) firstprivate(c, begin, end) shared(work)
        work(c, begin, end);
    }
#pragma omp taskwait
}

// Entries of [begin, end) for which before(p) holds go first; returns how many.
template <typename Before, typename Swap>
size_t partition_serially(size_t begin, size_t end, const Before& before, const Swap& swap)
{
    size_t i = begin, j = end;  // [begin, i) holds, [j, end) does not
    for (;;)
    {
        while (i < j && before(i)) ++i;
        while (i < j && !before(j - 1)) --j;
        if (i >= j) return i - begin;
        swap(i, j - 1);  // i < j - 1: one entry cannot both hold and not
        ++i;
        --j;
    }
}

// A run of positions [begin, end).
struct Run
{
    size_t begin, end;
};

// The run and the position in it of entry `skip` of a list of runs.
inline void seek(const std::vector<Run>& runs, size_t skip, size_t& run, size_t& position)
{
    run = 0;
    while (skip >= runs[run].end - runs[run].begin)
    {
        skip -= runs[run].end - runs[run].begin;
        ++run;
    }
    position = runs[run].begin + skip;
}

// Calls swap on the pairs numbered [from, to) of two equally long lists of
// runs: the k-th position of `a` with the k-th of `b`.
template <typename Swap>
void swap_pairs(const std::vector<Run>& a, const std::vector<Run>& b, size_t from, size_t to, const Swap& swap)
{
    if (from == to) return;
    size_t ia = 0, ib = 0, pa = 0, pb = 0;
    seek(a, from, ia, pa);
    seek(b, from, ib, pb);
    for (size_t k = from; k < to; ++k)
    {
        if (pa == a[ia].end) pa = a[++ia].begin;
        if (pb == b[ib].end) pb = b[++ib].begin;
        swap(pa++, pb++);
    }
}

// Rearranges [first, last) so that the entries for which before(p) holds
// come first; returns the position of the first entry for which it does not.
template <typename Before, typename Swap>
size_t partition(size_t first, size_t last, size_t num_chunks, Before before, Swap swap)
{
    std::vector<size_t> trues(num_chunks);
    const size_t length = last - first;
    auto chunk_begin = [&](size_t c) { return first + length * c / num_chunks; };
    for_each_chunk(first, last, num_chunks,
                   [&](size_t c, size_t begin, size_t end)
                   { trues[c] = partition_serially(begin, end, before, swap); });
    size_t split = first;
    for (size_t t : trues) split += t;
    // Entries on the wrong side: falses before the split, trues after it.
    std::vector<Run> falses_before, trues_after;
    size_t misplaced = 0;
    for (size_t c = 0; c < num_chunks; ++c)
    {
        const size_t begin = chunk_begin(c), end = chunk_begin(c + 1), middle = begin + trues[c];
        if (middle < split && middle < end)
        {
            falses_before.push_back({middle, std::min(end, split)});
            misplaced += std::min(end, split) - middle;
        }
        if (std::max(begin, split) < middle) trues_after.push_back({std::max(begin, split), middle});
    }
    if (misplaced == 0) return split;
    for_each_chunk(0, misplaced, num_chunks,
                   [&](size_t, size_t from, size_t to) { swap_pairs(falses_before, trues_after, from, to, swap); });
    return split;
}

}  // namespace parallel_partition

#endif
