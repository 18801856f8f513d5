// The partition in tasks: every entry that satisfies the predicate ends
// before the returned split, every other one after it, and the entries are
// only permuted, whatever the number of chunks (more chunks than entries
// included) and the share of entries on each side.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ParallelPartition.h"

TEST(ParallelPartition, SplitsEveryRangeAndKeepsTheEntries)
{
    std::mt19937_64 rng(7);
    for (size_t length : {0, 1, 2, 5, 1000, 100003})
        for (size_t chunks : {1, 3, 8, 64})
            for (int threshold : {0, 1, 50, 99, 100})
            {
                SCOPED_TRACE(std::to_string(length) + " entries, " + std::to_string(chunks) + " chunks, below " +
                             std::to_string(threshold));
                std::uniform_int_distribution<int> value(0, 99);
                std::vector<int> entries(length + 6, -1);  // three untouched on each side
                for (size_t k = 3; k < length + 3; ++k) entries[k] = value(rng);
                const std::vector<int> before_partition = entries;
                size_t split = 0;
#pragma omp parallel num_threads(3)
#pragma omp single
                split = parallel_partition::partition(
                    3, length + 3, chunks, [&](size_t p) { return entries[p] < threshold; },
                    [&](size_t p, size_t q) { std::swap(entries[p], entries[q]); });
                ASSERT_GE(split, 3u);
                ASSERT_LE(split, length + 3);
                for (size_t k = 3; k < split; ++k) ASSERT_LT(entries[k], threshold) << k;
                for (size_t k = split; k < length + 3; ++k) ASSERT_GE(entries[k], threshold) << k;
                for (size_t k : {0, 1, 2}) EXPECT_EQ(entries[k], -1);
                for (size_t k : {0, 1, 2}) EXPECT_EQ(entries[length + 3 + k], -1);
                std::vector<int> sorted = entries, expected = before_partition;
                std::sort(sorted.begin(), sorted.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(sorted, expected);
            }
}
