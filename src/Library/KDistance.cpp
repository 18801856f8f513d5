#include "KDistance.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "BlockedKDistances.h"
#include "ClusteringRandomSampler.h"
#include "ClusteringSmartTree.h"
#include "Params.h"
#include "ThreadCount.h"

namespace kelvane
{

struct KDistance::Tree : ClusteringSmartTree
{
};

struct KDistance::Blocks : BlockedKDistances
{
    using BlockedKDistances::BlockedKDistances;
};

namespace
{

// The side of a cube that holds one point if the points filled their
// bounding box evenly.
double even_spacing(const double* points, size_t n, size_t d)
{
    // Row by row: a column at a time strides through the whole array once per dimension.
    std::vector<double> low(points, points + d);
    std::vector<double> high(points, points + d);
    for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < d; ++j)
        {
            low[j] = std::min(low[j], points[i * d + j]);
            high[j] = std::max(high[j], points[i * d + j]);
        }
    double widest = 0;
    for (size_t j = 0; j < d; ++j) widest = std::max(widest, high[j] - low[j]);
    const double spacing = widest * std::pow(static_cast<double>(n), -1.0 / static_cast<double>(d));
    return spacing > 0 && std::isfinite(spacing) ? spacing : 1.0;
}

}  // namespace

KDistance::KDistance(const double* points, size_t n, size_t d, int num_threads, KDistanceSearch search)
    : _n(n), _d(d), _num_threads(thread_count(num_threads))
{
    if (points == nullptr) throw InvalidArgument("no point array");
    if (d == 0) throw InvalidArgument("points have no dimension (0 columns)");
    if (n < 2) throw InvalidArgument("k-distances need at least 2 points, not " + std::to_string(n));
    group_places(points);
    const bool finite = std::all_of(_places.begin(), _places.end(), [](double value) { return std::isfinite(value); });
    if (finite && (search == KDistanceSearch::blocks ||
                   (search == KDistanceSearch::automatic && d >= blocked_from_dimensions)))
    {
        _blocks = std::make_unique<Blocks>(_places.data(), _copies.data(), _copies.size(), d, _num_threads);
        return;
    }
    _tree = std::make_unique<Tree>();
    _tree->set_points(_copies.size(), d, _places.data());
    _spacing = even_spacing(points, n, d);
}

// Rows equal bit for bit, once -0.0 is taken as 0.0, are one place: sorted by
// their bytes, equal rows stand side by side.
void KDistance::group_places(const double* points)
{
    std::vector<double> rows(points, points + _n * _d);
    for (double& value : rows) value += 0.0;  // -0.0 + 0.0 is 0.0
    const size_t row_bytes = _d * sizeof(double);
    auto row = [&](size_t i) { return rows.data() + i * _d; };
    std::vector<size_t> order(_n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return std::memcmp(row(a), row(b), row_bytes) < 0; });
    _place_of.resize(_n);
    _places.reserve(_n * _d);  // growing by doubling would copy the rows again and again
    for (size_t m = 0; m < _n; ++m)
    {
        const size_t i = order[m];
        if (m == 0 || std::memcmp(row(order[m - 1]), row(i), row_bytes) != 0)
        {
            _places.insert(_places.end(), row(i), row(i) + _d);
            _copies.push_back(0);
        }
        _place_of[i] = _copies.size() - 1;
        ++_copies.back();
    }
}

KDistance::~KDistance() = default;

double KDistance::of_point(size_t i, size_t k) const
{
    const size_t own = _place_of[i];
    const size_t elsewhere = _n - _copies[own];
    if (elsewhere == 0) return 0;
    k = std::min(k, elsewhere);
    if (_blocks) return _blocks->of_places({own}, k)[0];
    return through_tree(i, k);
}

// A radius query grown (doubling) until the places it holds, other than the
// point's own, hold k points; every point nearer than the k-th is then
// inside, so the k-th smallest distance found, each place counted with its
// copies, is the k-distance. Clustered points sit far closer than even
// spacing suggests, so the first query is small: small queries are cheap,
// oversized ones measure thousands of distances.
double KDistance::through_tree(size_t i, size_t k) const
{
    const size_t own = _place_of[i];
    const double* x = _places.data() + own * _d;
    double reach = _spacing * std::pow(static_cast<double>(k + 1), 1.0 / static_cast<double>(_d)) / 16;
    if (!(reach > 0)) reach = 1;  // a spacing that underflowed would never grow
    for (;;)
    {
        std::vector<size_t> found;
        _tree->get_tree_points_in_sphere(x, reach, found);
        std::vector<std::pair<double, size_t>> places;  // distance, copies
        size_t copies_found = 0;
        for (const size_t place : found)
        {
            if (place == own) continue;
            places.emplace_back(std::sqrt(_tree->distance_squared(x, _places.data() + place * _d)), _copies[place]);
            copies_found += _copies[place];
        }
        if (copies_found >= k)
        {
            std::sort(places.begin(), places.end());
            size_t counted = 0;
            for (const auto& [distance, copies] : places)
                if ((counted += copies) >= k) return distance;
        }
        if (!std::isfinite(reach)) return HUGE_VAL;  // not finite points: no k-th neighbour within any radius
        reach *= 2;
    }
}

std::vector<double> KDistance::sorted_sample(size_t k, size_t max_sample, int seed) const
{
    if (num_places() == 1)
        throw InvalidArgument("all " + std::to_string(_n) +
                                    " points lie at one place: no radius above 0 can tell them apart");
    ClusteringRandomSampler sampler(seed);
    const std::vector<size_t> sample = sampler.sample_indices(_n, max_sample);
    if (_blocks) return sorted_blocked(sample, k);
    std::vector<double> distances(sample.size());
    const ptrdiff_t count = static_cast<ptrdiff_t>(sample.size());
#pragma omp parallel for num_threads(_num_threads) schedule(dynamic, 256)
    for (ptrdiff_t m = 0; m < count; ++m)
        distances[static_cast<size_t>(m)] = of_point(sample[static_cast<size_t>(m)], k);
    std::sort(distances.begin(), distances.end());
    return distances;
}

// The sample's points by their places, every k no larger than the points
// elsewhere; a place alone holds every point at distance 0.
std::vector<double> KDistance::sorted_blocked(const std::vector<size_t>& sample, size_t k) const
{
    std::vector<double> distances(sample.size(), 0.0);
    std::vector<size_t> places;
    std::vector<size_t> positions;
    for (size_t m = 0; m < sample.size(); ++m)
    {
        const size_t own = _place_of[sample[m]];
        if (_n - _copies[own] == 0) continue;
        places.push_back(own);
        positions.push_back(m);
    }
    // k above the points elsewhere is their number, which differs between places; rarely needed.
    const size_t fewest_elsewhere = _n - *std::max_element(_copies.begin(), _copies.end());
    if (k <= fewest_elsewhere)
    {
        const std::vector<double> found = _blocks->of_places(places, k);
        for (size_t m = 0; m < places.size(); ++m) distances[positions[m]] = found[m];
    }
    else
        for (size_t m = 0; m < places.size(); ++m)
            distances[positions[m]] = _blocks->of_places({places[m]}, std::min(k, _n - _copies[places[m]]))[0];
    std::sort(distances.begin(), distances.end());
    return distances;
}

double KDistance::quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty()) throw InvalidArgument("no k-distances to take a quantile of");
    const double position = q * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] + weight * (sorted[above] - sorted[below]);
}

std::vector<double> k_distance_quantiles(const double* points, size_t n, size_t d, size_t k,
                                         const std::vector<double>& quantiles, size_t max_sample, int seed, int threads,
                                         size_t* num_places)
{
    for (const double q : quantiles)
        if (!(q >= 0 && q <= 1)) throw InvalidArgument("quantile " + std::to_string(q) + " is not in [0, 1]");
    const KDistance k_distance(points, n, d, threads);
    if (num_places) *num_places = k_distance.num_places();
    const std::vector<double> sorted = k_distance.sorted_sample(k, max_sample, seed);
    std::vector<double> values;
    for (const double q : quantiles) values.push_back(KDistance::quantile(sorted, q));
    return values;
}

}  // namespace kelvane
