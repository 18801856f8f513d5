#ifndef KELVANE_SLAB_PARTITION_H
#define KELVANE_SLAB_PARTITION_H

// Space cut into slabs along one coordinate, one slab per process of a
// distributed run. Slab s holds the coordinates in [boundary s-1, boundary s)
// (the first slab is open below, the last above), so every point has exactly
// one owner, and the slabs near a point are one contiguous run of slabs.
// Balanced builds its boundaries from a histogram of the coordinate, so that
// each slab holds about as many points as the others; any boundaries give the
// same clustering, only the work is shared out differently.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class SlabPartition
{
public:
    // boundaries: num_slabs - 1 values, not decreasing.
    SlabPartition(size_t dimension, std::vector<double> boundaries);

    // Bins of equal width over [low, high]: histogram[b] counts the points of bin_of(...) == b.
    static size_t bin_of(double value, double low, double high, size_t num_bins);
    static SlabPartition balanced(size_t dimension, double low, double high, const std::vector<uint64_t>& histogram,
                                  size_t num_slabs);

    size_t dimension() const { return _dimension; }
    size_t num_slabs() const { return _boundaries.size() + 1; }
    size_t owner(const double* row) const { return slab_of(row[_dimension]); }
    // The first and the last slab that come within `reach` of the row along
    // the slab coordinate: every slab in between does too.
    std::pair<size_t, size_t> slabs_within(const double* row, double reach) const;

private:
    size_t slab_of(double coordinate) const;

    size_t _dimension;
    std::vector<double> _boundaries;
};

#endif
