#include "NearestCentreLabeller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Messages.h"
#include "PendingPoints.h"
#include "SquaredDistance.h"

NearestCentreLabeller::NearestCentreLabeller(const double* data, size_t dims, const kelvane::SphereCover& cover,
                                             std::vector<size_t> qualifying, double radius, bool fast_methods,
                                             double max_abs_coordinate)
    : _data(data),
      _dims(dims),
      _cover(&cover),
      _qualifying(std::move(qualifying)),
      _radius(radius),
      _fast(fast_methods && radius > 0),
      _max_abs_coordinate(max_abs_coordinate)
{
    _centres.reserve(_qualifying.size());
    for (size_t sphere : _qualifying) _centres.push_back(point(_cover->centre(sphere)));
    build_centre_tree(fast_methods);
}

NearestCentreLabeller::NearestCentreLabeller(const double* centres, std::vector<int> centre_labels, size_t dims,
                                             double radius, double max_abs_coordinate)
    : _data(nullptr),
      _dims(dims),
      _cover(nullptr),
      _centre_labels(std::move(centre_labels)),
      _radius(radius),
      _fast(radius > 0),
      _max_abs_coordinate(max_abs_coordinate)
{
    _centres.reserve(_centre_labels.size());
    for (size_t k = 0; k < _centre_labels.size(); ++k) _centres.push_back(centres + k * dims);
    build_centre_tree(true);
}

// A balanced build starts from the points in the order given, so handing
// them over at once builds the tree that adding them one by one and
// balancing once gives, without the descents of the adding; the literal
// methods still add them one by one.
void NearestCentreLabeller::build_centre_tree(bool balanced_at_once)
{
    const size_t num_centres = _centres.size();
    if (balanced_at_once)
    {
        std::vector<double> centres(num_centres * _dims);
        for (size_t k = 0; k < num_centres; ++k)
            std::copy(centre(k), centre(k) + _dims, centres.begin() + static_cast<std::ptrdiff_t>(k * _dims));
        _centre_tree.set_points(num_centres, _dims, centres.data());
    }
    else
    {
        _centre_tree.reset_tree(_dims);
        for (size_t k = 0; k < num_centres; ++k) _centre_tree.add_point(centre(k), -1.0);
        _centre_tree.build_balanced_kd_tree();
    }
}

// The unlabelled points are taken sphere by sphere, spheres in the order
// given, and each sphere first gathers the qualifying centres within 3r of
// its own centre. For a point inside the sphere every centre nearer than 2r
// is among them (triangle inequality, with room for rounding), so mostly the
// nearest is settled without a search of its own. A point is claimed once,
// by whichever sphere reaches it first; points no sphere lists (a stored
// cover need not list them all) come last.
void NearestCentreLabeller::label_unlabelled(int* labels, size_t data_size, const std::vector<size_t>& sphere_order,
                                             int num_threads, kelvane::RunReport& report) const
{
    const std::vector<int> centre_labels = centre_labels_in(labels);
    PendingPoints pending(labels, data_size, unlabelled, num_threads);

    const double gather_reach = ClusteringSmartTree::conservative_search_radius(3 * _radius, _max_abs_coordinate);
    const double gathered_within = 2 * _radius * (1 - 1e-9);
    const size_t num_spheres = sphere_order.size();
#pragma omp parallel for num_threads(num_threads) schedule(dynamic, 16)
    for (size_t position = 0; position < num_spheres; ++position)
    {
        messages::progress_at(report, "labelling the remaining points", position, num_spheres);
        const size_t sphere = sphere_order[position];
        // The points are claimed first, and their rows fetched while the nearby
        // centres are gathered.
        std::vector<size_t> claimed;
        for (const size_t p : _cover->interior(sphere))
        {
            if (!pending.claim(p)) continue;  // most points were labelled by the first pass
            claimed.push_back(p);
        }
        if (claimed.empty()) continue;
        // Not while claiming: a claim's locked write would wait for the fetch.
        for (const size_t p : claimed) __builtin_prefetch(point(p));
        std::vector<size_t> nearby;
        std::vector<double> nearby_rows;  // read for every point claimed: side by side
        if (_fast)
        {
            _centre_tree.get_tree_points_in_sphere(point(_cover->centre(sphere)), gather_reach, nearby);
            nearby_rows.resize(nearby.size() * _dims);
            for (size_t k = 0; k < nearby.size(); ++k)
                std::copy(centre(nearby[k]), centre(nearby[k]) + _dims, nearby_rows.begin() + k * _dims);
        }
        for (const size_t p : claimed)
        {
            size_t closest = SIZE_MAX;
            if (_fast &&
                nearest_of_rows(nearby.data(), nearby_rows.data(), nearby.size(), point(p), gathered_within, closest))
                labels[p] = centre_labels[closest];
            else
                label_from_nearest_centre(point(p), labels[p], centre_labels);
        }
    }
    pending.for_each_unclaimed(num_threads,
                               [&](size_t p) { label_from_nearest_centre(point(p), labels[p], centre_labels); });
}

void NearestCentreLabeller::label_listed(int* labels, const std::vector<size_t>& points, int num_threads) const
{
    const std::vector<int> centre_labels = centre_labels_in(labels);
    const ptrdiff_t count = static_cast<ptrdiff_t>(points.size());
#pragma omp parallel for num_threads(num_threads) schedule(dynamic, 256)
    for (ptrdiff_t k = 0; k < count; ++k)
    {
        const size_t p = points[static_cast<size_t>(k)];
        if (labels[p] == unlabelled) label_from_nearest_centre(point(p), labels[p], centre_labels);
    }
}

// The centres' labels as the first pass left them; the loops read only
// these, so no thread reads a label that another one writes.
std::vector<int> NearestCentreLabeller::centre_labels_in(const int* labels) const
{
    std::vector<int> centre_labels(_qualifying.size());
    for (size_t k = 0; k < _qualifying.size(); ++k) centre_labels[k] = labels[_cover->centre(_qualifying[k])];
    return centre_labels;
}

void NearestCentreLabeller::label_unlabelled_rows(const double* points, int* labels, size_t num_points,
                                                  int num_threads) const
{
#pragma omp parallel for num_threads(num_threads) schedule(dynamic, 1024)
    for (size_t p = 0; p < num_points; ++p)
        if (labels[p] == unlabelled) label_from_nearest_centre(points + p * _dims, labels[p], _centre_labels);
}

void NearestCentreLabeller::label_from_nearest_centre(const double* x, int& label,
                                                      const std::vector<int>& centre_labels) const
{
    size_t closest = SIZE_MAX;
    if (_fast && nearest_centre_by_radius(x, closest))
    {
        label = centre_labels[closest];
        return;
    }
    double closest_distance = 0;
    const int refused = _centre_tree.get_closest_tree_point(x, closest, closest_distance);
    // A NaN coordinate finds no centre; its point becomes noise.
    label = (refused == 0 && closest < _centres.size()) ? centre_labels[closest] : noise_label;
}

// The nearest-point walk over the centre tree goes right before left wherever
// x lies, so it meets many centres before it can prune well. A radius query
// around x, widened until it holds a centre, finds the same one much faster
// whenever that centre is the only one at the smallest distance: every centre
// outside the query is at least `reach` away. Ties are left to the walk, which
// settles them by its visiting order.
bool NearestCentreLabeller::nearest_centre_by_radius(const double* x, size_t& closest) const
{
    const int max_widenings = 6;
    double reach = 2 * _radius;
    for (int attempt = 0; attempt <= max_widenings; ++attempt, reach *= 2)
    {
        std::vector<size_t> found;
        _centre_tree.get_tree_points_in_sphere(
            x, ClusteringSmartTree::conservative_search_radius(reach, _max_abs_coordinate), found);
        // Centres the search leaves out have squared distances of at least
        // reach * reach, so distances of at least its square root.
        const bool settled = nearest_of(found.data(), found.size(), x, std::sqrt(reach * reach), closest);
        if (!found.empty()) return settled;
    }
    return false;
}

// Among the centres listed in `candidates` (centre tree indices), the one
// nearest to x, by the distance the centre tree measures; true only when no
// other candidate is at the same distance and it is nearer than `beyond`,
// the distance below which every centre is a candidate.
bool NearestCentreLabeller::nearest_of(const size_t* candidates, size_t num_candidates, const double* x, double beyond,
                                       size_t& closest) const
{
    return nearest_by_squares(
        candidates, num_candidates, x, beyond, [&](size_t k) { return centre(candidates[k]); }, closest);
}

// The same over candidate k's row at rows + k * dims.
bool NearestCentreLabeller::nearest_of_rows(const size_t* candidates, const double* rows, size_t num_candidates,
                                            const double* x, double beyond, size_t& closest) const
{
    return nearest_by_squares(
        candidates, num_candidates, x, beyond, [&](size_t k) { return rows + k * _dims; }, closest);
}

// The distance is the square root of the squared distance, which never
// reverses an order: the two smallest squares give the two smallest
// distances, so only those two roots are taken, and equal roots of unequal
// squares still count as a tie.
template <typename RowOf>
bool NearestCentreLabeller::nearest_by_squares(const size_t* candidates, size_t num_candidates, const double* x,
                                               double beyond, RowOf row_of, size_t& closest) const
{
    double best = HUGE_VAL;
    double second = HUGE_VAL;
    for (size_t k = 0; k < num_candidates; ++k)
    {
        const double squared = squared_distance(x, row_of(k), _dims);
        if (squared < best)
        {
            second = best;
            best = squared;
            closest = candidates[k];
        }
        else if (squared < second)
        {
            second = squared;
        }
    }
    const double best_distance = std::sqrt(best);
    return best_distance < std::sqrt(second) && best_distance < beyond;
}
