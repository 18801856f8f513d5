/*
 * Finds every pair of centres closer than two radii, with a margin for rounding, and stores them
 * as a compressed adjacency list: entries _first[k] to _first[k + 1] of _nearby name k's
 * neighbours, and the same entries of _sums hold their computed squared distances. The constructor
 * builds this graph, and the other methods only read it. count_interior_points tests each point
 * against its covering centre and that centre's neighbours, then fills every sphere's list of
 * point indices. later_overlaps reuses the stored sums to list overlapping spheres without
 * measuring them again.
 */
#include "NearbyCentres.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "CentreBlocks.h"
#include "Messages.h"

bool NearbyCentres::applies(double radius2)
{
    // The graph applies only when 8 * radius2 is finite, which also keeps reach2 (a little over 4
    // * radius2) finite; a NaN or infinite radius2 fails this too.
    return std::isfinite(8 * radius2);
}

double NearbyCentres::reach2(double radius2, size_t dims)
{
    const double n = static_cast<double>(dims);
    // Two radii squared, widened by a relative margin (1e-9 plus 8(n + 2) units of 2^-53) and by
    // (n + 1) * DBL_MIN for tiny values, so a pair whose computed sum rounds slightly high is
    // still kept. For radius2 = 1 and dims = 2 this is 4 * (1 + 1e-9 + 32 * 2^-53) + 3 * DBL_MIN,
    // about 4.000000004.
    return 4 * radius2 * (1 + 1e-9 + 8 * (n + 2) * 0x1p-53) + (n + 1) * DBL_MIN;
}

NearbyCentres::NearbyCentres(const double* centres, size_t num_centres, size_t dims, double radius2, int num_threads)
    : _centres(centres),
      _num_centres(num_centres),
      _dims(dims),
      _radius2(radius2),
      _reach2(reach2(radius2, dims))
{
    find_pairs(num_threads);
}

// Each centre against the blocks of later centres, in parallel; then every
// pair is listed under both of its centres. A centre's list takes the earlier
// centres first, in increasing order, then its own later ones.
void NearbyCentres::find_pairs(int num_threads)
{
    CentreBlocks blocks(_dims);
    for (size_t k = 0; k < _num_centres; ++k) blocks.append(centre(k));
    std::vector<std::vector<std::pair<uint32_t, double>>> later(_num_centres);
#pragma omp parallel for num_threads(num_threads) schedule(dynamic, 16)
    for (size_t i = 0; i < _num_centres; ++i)
    {
        double sums[CentreBlocks::lanes];
        // Block (i + 1) / lanes holds centre i + 1, and earlier blocks hold only centres up to i.
        // Each i writes only later[i], so threads share no output, and rows shorten as i grows,
        // hence the dynamic schedule.
        for (size_t b = (i + 1) / CentreBlocks::lanes; b < blocks.num_blocks(); ++b)
        {
            blocks.distances_to_block(centre(i), b, _reach2, sums);
            for (size_t lane = 0; lane < blocks.lanes_held(b); ++lane)
            {
                const size_t j = b * CentreBlocks::lanes + lane;
                if (j > i && sums[lane] < _reach2) later[i].emplace_back(static_cast<uint32_t>(j), sums[lane]);
            }
        }
    }

    // This counting pass adds one entry for each pair to the lists of both its centres. With pairs
    // (0,1), (0,2) and (1,2), every count is 2 and the prefix sums give _first = 0, 2, 4, 6.
    _first.assign(_num_centres + 1, 0);
    for (size_t i = 0; i < _num_centres; ++i)
    {
        _first[i + 1] += later[i].size();
        for (const auto& pair : later[i]) ++_first[pair.first + 1];
    }
    for (size_t k = 0; k < _num_centres; ++k) _first[k + 1] += _first[k];
    _nearby.resize(_first[_num_centres]);
    _sums.resize(_first[_num_centres]);
    std::vector<size_t> next(_first.begin(), _first.end() - 1);
    for (size_t i = 0; i < _num_centres; ++i)
        for (const auto& pair : later[i])
        {
            _nearby[next[pair.first]] = static_cast<uint32_t>(i);
            _sums[next[pair.first]++] = pair.second;
        }
    for (size_t i = 0; i < _num_centres; ++i)
    {
        for (const auto& pair : later[i])
        {
            _nearby[next[i]] = pair.first;
            _sums[next[i]++] = pair.second;
        }
        std::vector<std::pair<uint32_t, double>>().swap(later[i]);
    }
}

// The points are taken grouped by the centre that covered them, so a group's
// candidates (that centre and its nearby ones) are put in blocks once. A
// point's spheres are kept where its thread found them, and the lists are
// then filled in point order: the same for every number of threads.
void NearbyCentres::count_interior_points(const double* points, size_t num_points, const uint32_t* covering,
                                          Sphere* spheres, int num_threads) const
{
    const std::vector<uint32_t> order = points_by_covering_centre(num_points, covering);
    std::vector<PointHits> hits_of_point(num_points);
    std::vector<std::vector<uint32_t>> hits(static_cast<size_t>(num_threads));
#pragma omp parallel num_threads(num_threads)
    {
        const uint32_t thread = static_cast<uint32_t>(omp_get_thread_num());
        std::vector<uint32_t>& mine = hits[thread];
        CentreBlocks blocks(_dims);
        std::vector<uint32_t> candidates;
        size_t group = _num_centres;  // none yet
        double sums[CentreBlocks::lanes];
#pragma omp for schedule(dynamic, 256)
        for (size_t position = 0; position < num_points; ++position)
        {
            messages::progress_at("counting interior points", position, num_points);
            const size_t p = order[position];
            if (covering[p] != group)
            {
                group = covering[p];
                // If a point lies within the radius of its covering centre, any centre whose
                // sphere holds it is within two radii of that centre, so the centre and its graph
                // neighbours are all the candidates needed.
                candidates.assign(1, covering[p]);
                candidates.insert(candidates.end(), _nearby.begin() + static_cast<std::ptrdiff_t>(_first[group]),
                                  _nearby.begin() + static_cast<std::ptrdiff_t>(_first[group + 1]));
                blocks.clear();
                for (uint32_t k : candidates) blocks.append(centre(k));
            }
            const double* q = points + p * _dims;
            const size_t begin = mine.size();
            for (size_t b = 0; b < blocks.num_blocks(); ++b)
            {
                blocks.distances_to_block(q, b, _radius2, sums);
                for (size_t lane = 0; lane < blocks.lanes_held(b); ++lane)
                    if (sums[lane] < _radius2) mine.push_back(candidates[b * CentreBlocks::lanes + lane]);
            }
            // The hits of p form a contiguous run of this thread's vector starting at begin,
            // recorded with the thread so list_interiors can find them.
            hits_of_point[p] = {thread, static_cast<uint32_t>(mine.size() - begin), begin};
        }
    }
    list_interiors(hits_of_point, hits, spheres);
}

void NearbyCentres::list_interiors(const std::vector<PointHits>& hits_of_point,
                                   const std::vector<std::vector<uint32_t>>& hits, Sphere* spheres) const
{
    std::vector<size_t> filled(_num_centres, 0);
    for (const std::vector<uint32_t>& found : hits)
        for (uint32_t k : found) ++filled[k];
    for (size_t k = 0; k < _num_centres; ++k)
    {
        // A count pass comes before the fill pass, and filled is reset here to serve as each
        // sphere's write cursor. A sphere with no points gets a null array.
        spheres[k].count = filled[k];
        spheres[k].indices = filled[k] == 0 ? nullptr : new size_t[filled[k]];
        filled[k] = 0;
    }
    // Walking the points in increasing index makes each sphere's indices ascending, whichever
    // thread found them.
    for (size_t p = 0; p < hits_of_point.size(); ++p)
    {
        const PointHits& at = hits_of_point[p];
        const uint32_t* found = hits[at.thread].data() + at.begin;
        for (size_t h = 0; h < at.count; ++h) spheres[found[h]].indices[filled[found[h]]++] = p;
    }
}

// The point indices, stably sorted by covering centre.
std::vector<uint32_t> NearbyCentres::points_by_covering_centre(size_t num_points, const uint32_t* covering) const
{
    std::vector<size_t> next(_num_centres + 1, 0);
    // This is a counting sort: next[c + 1] counts the points of centre c, and the prefix sums turn
    // next[c] into c's first slot. For covering = 1, 0, 1 this gives next = 0, 1, 3 and order = 1,
    // 0, 2.
    for (size_t p = 0; p < num_points; ++p) ++next[covering[p] + 1];
    for (size_t k = 0; k < _num_centres; ++k) next[k + 1] += next[k];
    std::vector<uint32_t> order(num_points);
    for (size_t p = 0; p < num_points; ++p) order[next[covering[p]]++] = static_cast<uint32_t>(p);
    return order;
}

// The stored sums are the graph's own: the ordered sum is the same from
// either end of a pair, and every pair below the reach is listed.
std::vector<std::vector<size_t>> NearbyCentres::later_overlaps(const Sphere* spheres, double overlap_limit) const
{
    std::vector<size_t> position(_num_centres);
    // spheres[i].sphere_index names the centre of the sphere at position i; this inverts that map
    // so neighbours can be compared by position.
    for (size_t i = 0; i < _num_centres; ++i) position[spheres[i].sphere_index] = i;
    std::vector<std::vector<size_t>> later(_num_centres);
    for (size_t i = 0; i < _num_centres; ++i)
    {
        const size_t k = spheres[i].sphere_index;
        for (size_t e = _first[k]; e < _first[k + 1]; ++e)
            if (_sums[e] < overlap_limit && position[_nearby[e]] > i) later[i].push_back(position[_nearby[e]]);
        std::sort(later[i].begin(), later[i].end());
    }
    return later;
}
