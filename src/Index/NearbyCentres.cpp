#include "NearbyCentres.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "CentreBlocks.h"
#include "InteriorLists.h"
#include "Messages.h"

bool NearbyCentres::applies(double radius2)
{
    return std::isfinite(8 * radius2);
}

double NearbyCentres::reach2(double radius2, size_t dims)
{
    const double n = static_cast<double>(dims);
    return 4 * radius2 * (1 + 1e-9 + 8 * (n + 2) * 0x1p-53) + (n + 1) * DBL_MIN;
}

// A centre comes after every earlier one, so each list stays ascending.
void NearbyCentres::add_centre(std::vector<Neighbour> earlier)
{
    const uint32_t k = static_cast<uint32_t>(_nearby.size());
    for (const Neighbour& n : earlier) _nearby[n.centre].push_back({k, n.sum});
    _nearby.push_back(std::move(earlier));
}

// The points are taken grouped by the centre that covered them, so a group's
// candidates (that centre and its nearby ones) are put in blocks once. A
// point's spheres are kept where its thread found them, and the lists are
// then filled in point order: the same for every number of threads.
void NearbyCentres::count_interior_points(const double* points, size_t num_points, const uint32_t* covering,
                                          const double* centres, kelvane::SphereCover& cover, int num_threads, kelvane::RunReport& report) const
{
    const std::vector<uint32_t> order = points_by_covering_centre(num_points, covering);
    InteriorsByPoint hits(num_points, static_cast<size_t>(num_threads));
#pragma omp parallel num_threads(num_threads)
    {
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        std::vector<uint32_t>& mine = hits.spheres_found(thread);
        CentreBlocks blocks(_dims);
        std::vector<uint32_t> candidates;
        size_t group = _nearby.size();  // none yet
        double sums[CentreBlocks::lanes];
#pragma omp for schedule(dynamic, 256)
        for (size_t position = 0; position < num_points; ++position)
        {
            messages::progress_at(report, "counting interior points", position, num_points);
            const size_t p = order[position];
            if (covering[p] != group)
            {
                group = covering[p];
                gather_candidates(group, centres, candidates, blocks);
            }
            // The points come out of order: rows a little ahead are fetched meanwhile.
            if (position + rows_ahead < num_points) prefetch_row(points + order[position + rows_ahead] * _dims);
            const double* q = points + p * _dims;
            const size_t begin = mine.size();
            for (size_t b = 0; b < blocks.num_blocks(); ++b)
            {
                blocks.distances_to_block(q, b, _radius2, sums);
                for (size_t lane = 0; lane < blocks.lanes_held(b); ++lane)
                    if (sums[lane] < _radius2) mine.push_back(candidates[b * CentreBlocks::lanes + lane]);
            }
            hits.point_done(thread, p, begin);
        }
    }
    hits.move_into(cover);
}

// The centre that covered a group of points and its nearby centres, in blocks.
void NearbyCentres::gather_candidates(size_t group, const double* centres, std::vector<uint32_t>& candidates,
                                      CentreBlocks& blocks) const
{
    candidates.assign(1, static_cast<uint32_t>(group));
    for (const Neighbour& n : _nearby[group]) candidates.push_back(n.centre);
    blocks.clear();
    for (uint32_t k : candidates) blocks.append(centres + k * _dims);
}

void NearbyCentres::prefetch_row(const double* row) const
{
    const char* bytes = reinterpret_cast<const char*>(row);
    for (size_t line = 0; line < _dims * sizeof(double); line += 64) __builtin_prefetch(bytes + line);
}

// The point indices, stably sorted by covering centre.
std::vector<uint32_t> NearbyCentres::points_by_covering_centre(size_t num_points, const uint32_t* covering) const
{
    std::vector<size_t> next(_nearby.size() + 1, 0);
    for (size_t p = 0; p < num_points; ++p) ++next[covering[p] + 1];
    for (size_t k = 0; k + 1 < next.size(); ++k) next[k + 1] += next[k];
    std::vector<uint32_t> order(num_points);
    for (size_t p = 0; p < num_points; ++p) order[next[covering[p]]++] = static_cast<uint32_t>(p);
    return order;
}

// The stored sums are the graph's own: the ordered sum is the same from
// either end of a pair, and every pair below the reach is listed.
std::vector<std::vector<size_t>> NearbyCentres::later_overlaps(const kelvane::SphereCover& cover,
                                                               double overlap_limit) const
{
    const size_t num_centres = _nearby.size();
    std::vector<size_t> position(num_centres);
    for (size_t i = 0; i < num_centres; ++i) position[cover.selection_index(i)] = i;
    std::vector<std::vector<size_t>> later(num_centres);
    for (size_t i = 0; i < num_centres; ++i)
    {
        for (const Neighbour& n : _nearby[cover.selection_index(i)])
            if (n.sum < overlap_limit && position[n.centre] > i) later[i].push_back(position[n.centre]);
        std::sort(later[i].begin(), later[i].end());
    }
    return later;
}
