/*
 * Builds the pending set from the labels, one bit per point; each thread fills whole 64-bit words,
 * so no two threads write the same word.
 */
#include "PendingPoints.h"

#include <algorithm>

PendingPoints::PendingPoints(const int* labels, size_t data_size, int unlabelled, int num_threads)
    : _bits((data_size + 63) / 64)
{
    const size_t num_words = _bits.size();
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t w = 0; w < num_words; ++w)
    {
        uint64_t word = 0;
        // The last word stops at data_size, so its bits past the final point stay zero and
        // for_each_unclaimed never visits them.
        const size_t end = std::min(data_size, w * 64 + 64);
        for (size_t p = w * 64; p < end; ++p) word |= static_cast<uint64_t>(labels[p] == unlabelled) << (p % 64);
        _bits[w] = word;
    }
}
