/*
 * Places a coordinate into slabs whose boundaries come from a histogram. bin_of maps a value into
 * equal-width bins; balanced walks the summed histogram and closes a slab at the bin where the
 * running count reaches its share of the points. slab_of and slabs_within then find slabs by
 * binary search over the boundaries.
 */
#include "SlabPartition.h"

#include <algorithm>
#include <cmath>

SlabPartition::SlabPartition(size_t dimension, std::vector<double> boundaries)
    : _dimension(dimension), _boundaries(std::move(boundaries))
{
}

size_t SlabPartition::bin_of(double value, double low, double high, size_t num_bins)
{
    // A range of zero width, or one with NaN, puts everything in bin 0.
    if (!(high > low)) return 0;
    const double scaled = (value - low) / (high - low) * static_cast<double>(num_bins);
    // Negative and NaN values go to bin 0; values at or above high are clamped to the last bin, so
    // with low 0, high 10 and 4 bins, 10 maps to bin 3 and 2.6 to bin 1.
    if (!(scaled > 0)) return 0;
    return std::min(num_bins - 1, static_cast<size_t>(scaled));
}

// Boundary s ends the first bin at which the running count reaches s / num_slabs
// of all points.
SlabPartition SlabPartition::balanced(size_t dimension, double low, double high,
                                      const std::vector<uint64_t>& histogram, size_t num_slabs)
{
    uint64_t total = 0;
    for (uint64_t count : histogram) total += count;
    const double width = (high - low) / static_cast<double>(histogram.size());
    std::vector<double> boundaries;
    uint64_t running = 0;
    // bin and running carry over from one boundary to the next, so the boundaries never decrease.
    size_t bin = 0;
    for (size_t s = 1; s < num_slabs; ++s)
    {
        // For histogram [2,2,2,2] over [0,8] and 2 slabs, total is 8 and target 4; bin 0 is
        // absorbed (running 2) and bin 1 reaches 4, giving boundary 0 + 2 * 2 = 4.
        const uint64_t target = total * s / num_slabs;
        while (bin < histogram.size() && running + histogram[bin] < target) running += histogram[bin++];
        // All points in one place: every slab but the first stays empty.
        boundaries.push_back(high > low ? low + width * static_cast<double>(bin + 1) : HUGE_VAL);
    }
    return SlabPartition(dimension, std::move(boundaries));
}

size_t SlabPartition::slab_of(double coordinate) const
{
    // upper_bound counts the boundaries that are at or below the coordinate, so a value equal to a
    // boundary goes to the slab above it.
    return static_cast<size_t>(std::upper_bound(_boundaries.begin(), _boundaries.end(), coordinate) -
                               _boundaries.begin());
}

std::pair<size_t, size_t> SlabPartition::slabs_within(const double* row, double reach) const
{
    const double coordinate = row[_dimension];
    return {slab_of(coordinate - reach), slab_of(coordinate + reach)};
}
