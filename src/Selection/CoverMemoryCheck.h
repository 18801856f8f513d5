#ifndef KELVANE_COVER_MEMORY_CHECK_H
#define KELVANE_COVER_MEMORY_CHECK_H

// Whether a cover selected without the data tree will fit in memory, judged
// while it is selected. Its nearby-centre pairs (NearbyCentres.h), and the
// graph links that follow from them, grow with the square of the centres when
// the radius is below the typical neighbour distance: such a run is stopped
// at a checkpoint, from a projection of the final pairs, long before it has
// taken the memory.

#include <cstddef>
#include <functional>
#include <string>

#include "Outcome.h"

class CoverMemoryCheck
{
public:
    // Bytes a nearby pair holds while selection runs (two list entries of 16
    // bytes with a doubling vector's spare room), and at the peak that follows:
    // those and the graph's later-neighbour entry (8 bytes, spare room too).
    static constexpr double held_bytes_per_pair = 48;
    static constexpr double peak_bytes_per_pair = 60;

    struct Counts  // at a checkpoint
    {
        size_t entries;  // of the pool, settled
        size_t centres;
        size_t pairs;  // nearby pairs of centres
    };
    struct Projection  // at the end of selection
    {
        double centres;
        double pairs;
    };

    CoverMemoryCheck(size_t pool_size, double radius, int threads);

    // After a batch: the pool entries settled, the centres and the nearby
    // pairs so far. The failure once the projection does not fit
    // (MemoryBudget::growth_fits), with its reason.
    kelvane::Outcome<void> fits(size_t entries, size_t centres, size_t pairs);

    // Before the sphere graph is linked by a search (up to a hundred
    // dimensions): whether its pairs fit, at bytes_per_pair each while
    // linking. near(k) counts the centres closer than twice the radius to
    // centre k, itself excluded; over an evenly spaced sample of the centres,
    // their mean times the centres, halved, gives the pairs. Skipped (true)
    // when even the most pairs the centres can have fit. Fails as fits().
    static kelvane::Outcome<void> links_fit(size_t num_centres, size_t dims, const std::function<size_t(size_t)>& near,
                          double bytes_per_pair, double radius, int threads);

    // The final centres and pairs of a pool of pool_size entries, projected
    // from the counts at three checkpoints (the .cpp gives the model).
    static Projection project(size_t pool_size, const Counts& first, const Counts& middle, const Counts& last);

private:
    static std::string reason(double radius, const Projection& projection, double centre_share);

    size_t _pool_size;
    double _radius;
    int _threads;
    size_t _next_checkpoint;                   // entries settled
    Counts _first{0, 0, 0}, _middle{0, 0, 0};  // the two checkpoints before the next
};

#endif
