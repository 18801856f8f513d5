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
                                           const kelvane::SphereCover& cover, double reach, double max_abs_coordinate)
    : _data(data),
      _dims(dims),
      _points(points),
      _cover(cover),
      _reach(reach),
      _max_abs_coordinate(max_abs_coordinate),
      _beyond(std::sqrt(reach * reach)),
      _centres(cover.size() * dims),
      _listed(points.size(), 0),
      _doublings(points.size(), 0),
      _candidates(points.size())
{
    for (size_t s = 0; s < cover.size(); ++s)
        std::copy(centre(s), centre(s) + dims, _centres.begin() + static_cast<std::ptrdiff_t>(s * dims));
    _centre_tree.set_points(cover.size(), dims, _centres.data());
}

// The lists of the listed points left unlabelled that have none yet.
void ListedNearestCentres::list_unlabelled(const int* labels, int unlabelled, int num_threads)
{
    std::vector<size_t> missing;
    for (size_t k = 0; k < _points.size(); ++k)
        if (!_listed[k] && labels[_points[k]] == unlabelled) missing.push_back(k);
    const ptrdiff_t count = static_cast<ptrdiff_t>(missing.size());
#pragma omp parallel num_threads(thread_count(num_threads))
    {
        std::vector<size_t> near;
        std::vector<std::pair<double, size_t>> by_distance;
#pragma omp for schedule(dynamic, 64)
        for (ptrdiff_t m = 0; m < count; ++m)
        {
            const size_t k = missing[static_cast<size_t>(m)];
            _candidates[k] = centres_near(_data + _points[k] * _dims, 0, near, by_distance);
            _listed[k] = 1;
        }
    }
}

// The centres nearer than the reach doubled so many times, by distance, then
// index, each marked when the next one lies at the same distance.
std::vector<uint32_t> ListedNearestCentres::centres_near(const double* x, unsigned doublings, std::vector<size_t>& near,
                                                         std::vector<std::pair<double, size_t>>& by_distance) const
{
    const double scale = std::ldexp(1.0, static_cast<int>(doublings));  // exact: the beyond scales with the reach
    const double beyond = _beyond * scale;
    _centre_tree.get_tree_points_in_sphere(
        x, ClusteringSmartTree::conservative_search_radius(_reach * scale, _max_abs_coordinate), near);
    by_distance.clear();
    for (const size_t s : near) by_distance.emplace_back(measured_distance(x, _centres.data() + s * _dims, _dims), s);
    std::sort(by_distance.begin(), by_distance.end());
    std::vector<uint32_t> list;
    for (size_t e = 0; e < by_distance.size() && by_distance[e].first < beyond; ++e)
    {
        const bool tie = e + 1 < by_distance.size() && by_distance[e + 1].first == by_distance[e].first;
        list.push_back(static_cast<uint32_t>(by_distance[e].second) | (tie ? ties_next : 0));
    }
    return list;
}

double ListedNearestCentres::distance(const double* x, size_t sphere) const
{
    return measured_distance(x, centre(sphere), _dims);
}

std::vector<size_t> ListedNearestCentres::label(int* labels, int unlabelled, const std::vector<size_t>& qualifying,
                                                int num_threads)
{
    list_unlabelled(labels, unlabelled, num_threads);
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

// The nearest qualifying centre when no other lies at its distance; a list
// without one is found again at twice the reach.
bool ListedNearestCentres::nearest_qualifying(size_t k, const std::vector<char>& qualifies, size_t& sphere)
{
    Found found = nearest_in_list(k, qualifies, sphere);
    std::vector<size_t> near;
    std::vector<std::pair<double, size_t>> by_distance;
    while (found == Found::none && _candidates[k].size() < _cover.size() && _doublings[k] < 60)
    {
        _candidates[k] = centres_near(_data + _points[k] * _dims, ++_doublings[k], near, by_distance);
        found = nearest_in_list(k, qualifies, sphere);
    }
    return found == Found::nearest;
}

// The first qualifying candidate, when the next qualifying one is farther:
// certain when its entry is not marked (the lists ascend by distance and end
// at the reach); measured otherwise.
ListedNearestCentres::Found ListedNearestCentres::nearest_in_list(size_t k, const std::vector<char>& qualifies,
                                                                  size_t& sphere) const
{
    const double* x = _data + _points[k] * _dims;
    double nearest = 0;
    bool found = false;
    for (const uint32_t entry : _candidates[k])
    {
        const size_t candidate = entry & ~ties_next;
        if (candidate >= qualifies.size() || !qualifies[candidate]) continue;
        if (!found)
        {
            sphere = candidate;
            if (!(entry & ties_next)) return Found::nearest;
            nearest = distance(x, candidate);
            found = true;
            continue;
        }
        // Equal: a tie, which the labeller's walk settles.
        return distance(x, candidate) > nearest ? Found::nearest : Found::tie;
    }
    return found ? Found::nearest : Found::none;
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
