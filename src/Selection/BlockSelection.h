#ifndef KELVANE_BLOCK_SELECTION_H
#define KELVANE_BLOCK_SELECTION_H

// The greedy cover above a hundred dimensions, where the engine keeps no data
// tree. The pool is taken in batches: every entry of a batch is compared, in
// parallel, with the centres chosen before the batch, a block of sixteen at a
// time (CentreBlocks); then the calling thread settles the batch in pool order
// against the centres the batch itself has added. An entry becomes a centre
// exactly when no earlier centre holds it: the serial rule, for any number of
// threads and any batch size.
//
// On the way it keeps what counting and the graph need (NearbyCentres.h): the
// centre that held each point, and for each new centre the earlier ones within
// the reach. The distances stop at the reach instead of radius2; a sum below
// radius2 is below the reach too, so it is exact and decides as before.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CentreBlocks.h"
#include "CoverMemoryCheck.h"
#include "DegenerateCover.h"
#include "NearbyCentres.h"

class BlockSelection
{
public:
    BlockSelection(const double* points, size_t num_points, size_t dims, double radius2, int num_threads);

    // Offers every pool entry in turn; add_centre(data_index) is called for
    // each new centre, in selection order, on the calling thread. With a
    // growth check, selection stops after the batch where the nearby pairs
    // are projected not to fit, with the check's failure. A degenerate-cover
    // watch hears the entries and centres after each batch. Progress goes to `report`.
    kelvane::Outcome<void> select(const int* active_pool, const std::function<void(size_t)>& add_centre,
                                  kelvane::RunReport& report, CoverMemoryCheck* growth = nullptr,
                                  DegenerateCover* degenerate = nullptr);

    // After select: the centre that held each point (its own for a centre).
    std::vector<uint32_t> take_covering_centres() { return std::move(_covering); }
    // After select: the nearby centres, or null when NearbyCentres does not
    // apply to this radius.
    std::unique_ptr<NearbyCentres> take_nearby_centres() { return std::move(_nearby); }

private:
    // Entries per thread of a batch. Batches grow up to the largest, so that
    // a run of many points waits at few barriers, but shrink while many
    // entries meet their covering centre only in the batch itself, each after
    // a scan of every earlier centre that a serial run would have cut short.
    static constexpr size_t fewest_entries_per_thread = 64;
    static constexpr size_t most_entries_per_thread = 4096;
    static constexpr size_t late_covered_share = 64;  // shrink when more than 1 in this many
    static constexpr uint32_t none = UINT32_MAX;

    struct Scan  // of one batch entry
    {
        uint32_t covering;  // a centre that holds it, or none
        std::vector<NearbyCentres::Neighbour> nearby;
    };

    void scan(const double* p, const CentreBlocks& blocks, uint32_t first_centre, Scan& result) const;
    void settle_batch(const int* entries, size_t num_entries, std::vector<Scan>& scans,
                      const std::function<void(size_t)>& add_centre);
    void settle(size_t data_index, Scan& result, const std::function<void(size_t)>& add_centre);
    const double* point(size_t index) const { return _points + index * _dims; }

    const double* _points;
    size_t _num_points;
    size_t _dims;
    double _radius2;
    int _num_threads;
    double _limit;  // where the distances stop: the reach, or radius2 without nearby centres
    CentreBlocks _centres;
    CentreBlocks _batch_centres;  // the centres added by the batch being settled
    uint32_t _num_centres = 0;
    uint32_t _first_batch_centre = 0;
    size_t _late_covered = 0;  // entries of the batch held only by a centre the batch added
    size_t _num_pairs = 0;     // nearby pairs listed so far
    std::vector<uint32_t> _covering;
    std::unique_ptr<NearbyCentres> _nearby;
};

#endif
