/*
 * Selection runs in batches: worker threads scan each entry against the centres fixed before the
 * batch, one Scan per entry, and the master thread settles the batch serially against the centres
 * the batch itself adds, appending each new centre to both block sets and to NearbyCentres. Only
 * the master writes _covering, _num_centres, _num_pairs and the batch sizes, between barriers, so
 * the growth and degenerate checks read them there. take_covering_centres and take_nearby_centres
 * move the results out and belong after select.
 */
#include "BlockSelection.h"

#include <algorithm>

#include "Messages.h"

BlockSelection::BlockSelection(const double* points, size_t num_points, size_t dims, double radius2, int num_threads)
    : _points(points),
      _num_points(num_points),
      _dims(dims),
      _radius2(radius2),
      _num_threads(num_threads),
      _limit(radius2),
      _centres(dims),
      _batch_centres(dims),
      _covering(num_points, none)
{
    // Without NearbyCentres, _limit stays at radius2, so scans decide coverage and list no nearby
    // centres.
    if (!NearbyCentres::applies(radius2)) return;
    _nearby = std::make_unique<NearbyCentres>(dims, radius2);
    _limit = NearbyCentres::reach2(radius2, dims);
}

// One team for the whole pool: its threads scan a batch, then wait while the
// calling thread (the team's master) settles it and sizes the next one.
kelvane::Outcome<void> BlockSelection::select(const int* active_pool, const std::function<void(size_t)>& add_centre,
                                          kelvane::RunReport& report, CoverMemoryCheck* growth, DegenerateCover* degenerate)
{
    kelvane::Outcome<void> fits;
    const size_t threads = static_cast<size_t>(_num_threads);
    const size_t smallest_batch = fewest_entries_per_thread * threads;
    const size_t largest_batch = most_entries_per_thread * threads;
    // batch_size never exceeds largest_batch, so scans[i - start] stays in range; a pool smaller
    // than that needs only one slot per entry.
    std::vector<Scan> scans(std::min(_num_points, largest_batch));
    size_t start = 0, batch_size = smallest_batch;
#pragma omp parallel num_threads(_num_threads)
    // Every thread reads start only after the barrier that closes the master's block, so all
    // threads agree on when to leave the loop.
    while (start < _num_points)
    {
        const size_t stop = std::min(_num_points, start + batch_size);
#pragma omp for schedule(dynamic, 4)
        for (size_t i = start; i < stop; ++i)
        {
            messages::progress_at(report, "selecting spheres", i, _num_points);
            Scan& result = scans[i - start];
            result.covering = none;
            result.nearby.clear();
            scan(point(static_cast<size_t>(active_pool[i])), _centres, 0, result);
        }
#pragma omp master
        {
            settle_batch(active_pool + start, stop - start, scans, add_centre);
            // Example with 8 threads (batches of 512 to 32768): a batch of 1024 with 17
            // late-covered entries gives 17 * 64 = 1088 > 1024, so the next batch shrinks to 512;
            // with 16 it gives exactly 1024 and the next batch doubles to 2048.
            const bool shrink = _late_covered * late_covered_share > stop - start;
            batch_size = shrink ? std::max(smallest_batch, batch_size / 2) : std::min(largest_batch, 2 * batch_size);
            start = stop;
            if (degenerate) degenerate->settled(start, _num_centres);
            // Setting start to _num_points ends the loop for every thread after the barrier, and
            // fits keeps the failure to be returned.
            if (growth && _nearby && !(fits = growth->fits(start, _num_centres, _num_pairs)).ok()) start = _num_points;
        }
#pragma omp barrier
    }
    return fits;
}

// p against the centres of `blocks` (numbered from first_centre) in order,
// until one holds it; the others within the limit are appended to the
// result's nearby ones.
void BlockSelection::scan(const double* p, const CentreBlocks& blocks, uint32_t first_centre, Scan& result) const
{
    double sums[CentreBlocks::lanes];
    for (size_t b = 0; b < blocks.num_blocks(); ++b)
    {
        blocks.distances_to_block(p, b, _limit, sums);
        for (size_t lane = 0; lane < blocks.lanes_held(b); ++lane)
        {
            const uint32_t k = first_centre + static_cast<uint32_t>(b * CentreBlocks::lanes + lane);
            // The scan stops at the first centre that holds p, so its nearby list is cut short;
            // that list is used only when no centre holds p, and then every block has been
            // scanned.
            if (sums[lane] < _radius2)
            {
                result.covering = k;
                return;
            }
            if (sums[lane] < _limit) result.nearby.push_back({k, sums[lane]});
        }
    }
}

void BlockSelection::settle_batch(const int* entries, size_t num_entries, std::vector<Scan>& scans,
                              const std::function<void(size_t)>& add_centre)
{
    _first_batch_centre = _num_centres;
    _batch_centres.clear();
    _late_covered = 0;
    for (size_t i = 0; i < num_entries; ++i) settle(static_cast<size_t>(entries[i]), scans[i], add_centre);
}

// An entry no centre before the batch holds meets the centres added since.
void BlockSelection::settle(size_t data_index, Scan& result, const std::function<void(size_t)>& add_centre)
{
    if (result.covering == none)
    {
        // This second scan appends the batch's own centres within the limit after those found
        // against the earlier centres, in centre order.
        scan(point(data_index), _batch_centres, _first_batch_centre, result);
        _late_covered += result.covering != none;
    }
    if (result.covering != none)
    {
        _covering[data_index] = result.covering;
        return;
    }
    _covering[data_index] = _num_centres++;  // the pool holds ints: every index fits
    add_centre(data_index);
    _centres.append(point(data_index));
    _batch_centres.append(point(data_index));
    if (!_nearby) return;
    _num_pairs += result.nearby.size();
    _nearby->add_centre(std::move(result.nearby));
}
