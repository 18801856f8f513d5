#include "ListedNearestCentres.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ClusteringSmartTree.h"
#include "SquaredDistance.h"
#include "ThreadCount.h"

namespace
{

// As the labeller's centre tree measures it.
double measured_distance(const double* x, const double* centre, size_t dims)
{
    return std::sqrt(squared_distance(x, centre, dims));
}

}  // namespace

ListedNearestCentres::ListedNearestCentres(const double* data, size_t dims, const std::vector<size_t>& points,
                                           const kelvane::SphereCover& cover, double reach, double max_abs_coordinate,
                                           int num_threads)
    : _data(data), _dims(dims), _points(points), _cover(cover), _beyond(std::sqrt(reach * reach))
{
    const size_t num_spheres = cover.size();
    std::vector<double> centres(num_spheres * dims);
    for (size_t s = 0; s < num_spheres; ++s)
        std::copy(centre(s), centre(s) + dims, centres.begin() + static_cast<std::ptrdiff_t>(s * dims));
    ClusteringSmartTree tree;
    tree.set_points(num_spheres, dims, centres.data());
    const double search_radius = ClusteringSmartTree::conservative_search_radius(reach, max_abs_coordinate);

    std::vector<std::vector<uint32_t>> found(points.size());
    const ptrdiff_t count = static_cast<ptrdiff_t>(points.size());
#pragma omp parallel num_threads(thread_count(num_threads))
    {
        std::vector<size_t> near;
        std::vector<std::pair<double, size_t>> by_distance;
#pragma omp for schedule(dynamic, 256)
        for (ptrdiff_t k = 0; k < count; ++k)
        {
            const double* x = data + points[static_cast<size_t>(k)] * dims;
            tree.get_tree_points_in_sphere(x, search_radius, near);
            by_distance.clear();
            // The centres' own copy: the data holds them scattered.
            for (const size_t s : near)
                by_distance.emplace_back(measured_distance(x, centres.data() + s * dims, dims), s);
            std::sort(by_distance.begin(), by_distance.end());
            std::vector<uint32_t>& list = found[static_cast<size_t>(k)];
            for (size_t e = 0; e < by_distance.size() && by_distance[e].first < _beyond; ++e)
            {
                const bool tie = e + 1 < by_distance.size() && by_distance[e + 1].first == by_distance[e].first;
                list.push_back(static_cast<uint32_t>(by_distance[e].second) | (tie ? ties_next : 0));
            }
        }
    }
    _offsets.assign(points.size() + 1, 0);
    for (size_t k = 0; k < points.size(); ++k) _offsets[k + 1] = _offsets[k] + found[k].size();
    _candidates.reserve(_offsets.back());
    for (std::vector<uint32_t>& list : found)
    {
        _candidates.insert(_candidates.end(), list.begin(), list.end());
        std::vector<uint32_t>().swap(list);
    }
}

double ListedNearestCentres::distance(const double* x, size_t sphere) const
{
    return measured_distance(x, centre(sphere), _dims);
}

std::vector<size_t> ListedNearestCentres::label(int* labels, int unlabelled, const std::vector<size_t>& qualifying,
                                                int num_threads) const
{
    std::vector<char> qualifies(qualifying.empty() ? 0 : qualifying.back() + 1, 0);  // qualifying ascends
    for (const size_t sphere : qualifying) qualifies[sphere] = 1;
    std::vector<char> settled(_points.size(), 1);
    const ptrdiff_t count = static_cast<ptrdiff_t>(_points.size());
    // Only unlabelled listed points are written; the centres read qualify, so
    // the first pass labelled them and no thread writes them here.
#pragma omp parallel for num_threads(thread_count(num_threads)) schedule(dynamic, 512)
    for (ptrdiff_t k = 0; k < count; ++k)
    {
        const size_t p = _points[static_cast<size_t>(k)];
        if (labels[p] != unlabelled) continue;
        size_t sphere;
        if (nearest_qualifying(static_cast<size_t>(k), qualifies, sphere))
            labels[p] = labels[_cover.centre(sphere)];
        else
            settled[static_cast<size_t>(k)] = 0;
    }
    std::vector<size_t> unsettled;
    for (size_t k = 0; k < _points.size(); ++k)
        if (!settled[k]) unsettled.push_back(_points[k]);
    if (unsettled.size() > max_scanned) return unsettled;
    const std::vector<Nearest> nearest = nearest_by_scan(unsettled, qualifying);
    std::vector<size_t> tied;
    for (size_t j = 0; j < unsettled.size(); ++j)
        if (nearest[j].best < nearest[j].second)
            labels[unsettled[j]] = labels[_cover.centre(nearest[j].sphere)];
        else
            tied.push_back(unsettled[j]);
    return tied;
}

// The first qualifying candidate, when the next qualifying one is farther:
// certain when its entry is not marked (the lists ascend by distance and end
// at the reach); measured otherwise.
bool ListedNearestCentres::nearest_qualifying(size_t k, const std::vector<char>& qualifies, size_t& sphere) const
{
    const double* x = _data + _points[k] * _dims;
    double nearest = 0;
    bool found = false;
    for (size_t c = _offsets[k]; c < _offsets[k + 1]; ++c)
    {
        const size_t candidate = _candidates[c] & ~ties_next;
        if (candidate >= qualifies.size() || !qualifies[candidate]) continue;
        if (!found)
        {
            sphere = candidate;
            if (!(_candidates[c] & ties_next)) return true;
            nearest = distance(x, candidate);
            found = true;
            continue;
        }
        return distance(x, candidate) > nearest;  // equal: a tie, which the labeller's walk settles
    }
    return found;
}

// For each point, the nearest of all qualifying centres and the distance of
// the next (equal to it in a tie). One pass over the centres serves every
// point, so each centre's row is read once. A centre whose squared distance
// exceeds the one behind the point's second cannot come nearer than that
// second once rooted, so only the others are measured as the labeller does.
std::vector<ListedNearestCentres::Nearest> ListedNearestCentres::nearest_by_scan(
    const std::vector<size_t>& points, const std::vector<size_t>& qualifying) const
{
    std::vector<Nearest> nearest(points.size());
    for (const size_t candidate : qualifying)
        for (size_t j = 0; j < points.size(); ++j)
        {
            Nearest& found = nearest[j];
            const double squared = squared_distance(_data + points[j] * _dims, centre(candidate), _dims);
            if (squared > found.second_squared) continue;
            const double d = std::sqrt(squared);
            if (d < found.best)
            {
                found.second = found.best;
                found.second_squared = found.best_squared;
                found.best = d;
                found.best_squared = squared;
                found.sphere = candidate;
            }
            else if (d < found.second)
            {
                found.second = d;
                found.second_squared = squared;
            }
        }
    return nearest;
}
