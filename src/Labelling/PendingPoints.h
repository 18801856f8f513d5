#ifndef KELVANE_PENDING_POINTS_H
#define KELVANE_PENDING_POINTS_H

// The points a labelling pass has still to label, one bit each, so that the
// whole set stays in cache while threads claim its points in random order.
// A point is claimed once: the first claim takes it out, later ones fail.

#include <cstddef>
#include <cstdint>
#include <vector>

class PendingPoints
{
public:
    // Pending: every point whose label is `unlabelled`.
    PendingPoints(const int* labels, size_t data_size, int unlabelled, int num_threads);

    // True for the one caller that takes a pending point out; safe from several threads.
    bool claim(size_t p)
    {
        uint64_t& word = _bits[p / 64];
        const uint64_t bit = uint64_t{1} << (p % 64);
        if ((__atomic_load_n(&word, __ATOMIC_RELAXED) & bit) == 0) return false;
        return (__atomic_fetch_and(&word, ~bit, __ATOMIC_RELAXED) & bit) != 0;
    }

    // Calls label(p) for every point never claimed, from several threads.
    template <typename Label>
    void for_each_unclaimed(int num_threads, Label label) const
    {
        const size_t num_words = _bits.size();
#pragma omp parallel for num_threads(num_threads) schedule(dynamic, 16)
        for (size_t w = 0; w < num_words; ++w)
            for (uint64_t word = _bits[w]; word != 0; word &= word - 1)
                label(w * 64 + static_cast<size_t>(__builtin_ctzll(word)));
    }

private:
    std::vector<uint64_t> _bits;  // bit p % 64 of word p / 64: point p is pending
};

#endif
