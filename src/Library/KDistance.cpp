#include "KDistance.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ClusteringRandomSampler.h"
#include "ClusteringSmartTree.h"
#include "ThreadCount.h"

namespace kelvane
{

namespace
{

// The side of a cube that holds one point if the points filled their
// bounding box evenly.
double even_spacing(const double* points, size_t n, size_t d)
{
    double widest = 0;
    for (size_t j = 0; j < d; ++j)
    {
        double low = points[j];
        double high = points[j];
        for (size_t i = 1; i < n; ++i)
        {
            low = std::min(low, points[i * d + j]);
            high = std::max(high, points[i * d + j]);
        }
        widest = std::max(widest, high - low);
    }
    const double spacing = widest * std::pow(static_cast<double>(n), -1.0 / static_cast<double>(d));
    return spacing > 0 && std::isfinite(spacing) ? spacing : 1.0;
}

}  // namespace

KDistance::KDistance(const double* points, size_t n, size_t d, int num_threads)
    : _points(points),
      _n(n),
      _d(d),
      _num_threads(thread_count(num_threads)),
      _tree(std::make_unique<ClusteringSmartTree>())
{
    if (points == nullptr) throw std::invalid_argument("no point array");
    if (d == 0) throw std::invalid_argument("points have no dimension (0 columns)");
    if (n < 2) throw std::invalid_argument("k-distances need at least 2 points, not " + std::to_string(n));
    _tree->set_points(n, d, points);
    _spacing = even_spacing(points, n, d);
}

KDistance::~KDistance() = default;

// A radius query grown (doubling) until it holds k + 1 points, the point
// itself among them; every point nearer than the k-th is then inside, so the
// (k + 1)-th smallest distance found is the k-distance. Clustered points sit
// far closer than even spacing suggests, so the first query is small: small
// queries are cheap, oversized ones measure thousands of distances.
double KDistance::of_point(size_t i, size_t k) const
{
    k = std::min(k, _n - 1);
    const double* x = _points + i * _d;
    double reach = _spacing * std::pow(static_cast<double>(k + 1), 1.0 / static_cast<double>(_d)) / 16;
    if (!(reach > 0)) reach = 1;  // a spacing that underflowed would never grow
    for (;;)
    {
        std::vector<size_t> found;
        _tree->get_tree_points_in_sphere(x, reach, found);
        const size_t found_count = found.size();
        if (found_count > k || !std::isfinite(reach))
        {
            std::vector<double> distances(found_count);
            for (size_t m = 0; m < found_count; ++m)
                distances[m] = std::sqrt(_tree->distance_squared(x, _points + found[m] * _d));
            if (found_count <= k) return HUGE_VAL;  // not finite points: no k-th neighbour within any radius
            std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(k), distances.end());
            return distances[k];
        }
        reach *= 2;
    }
}

std::vector<double> KDistance::sorted_sample(size_t k, size_t max_sample, int seed) const
{
    ClusteringRandomSampler sampler(seed);
    const std::vector<size_t> sample = sampler.sample_indices(_n, max_sample);
    std::vector<double> distances(sample.size());
    const ptrdiff_t count = static_cast<ptrdiff_t>(sample.size());
#pragma omp parallel for num_threads(_num_threads) schedule(dynamic, 256)
    for (ptrdiff_t m = 0; m < count; ++m)
        distances[static_cast<size_t>(m)] = of_point(sample[static_cast<size_t>(m)], k);
    std::sort(distances.begin(), distances.end());
    return distances;
}

double KDistance::quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty()) throw std::invalid_argument("no k-distances to take a quantile of");
    const double position = q * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] + weight * (sorted[above] - sorted[below]);
}

std::vector<double> k_distance_quantiles(const double* points, size_t n, size_t d, size_t k,
                                         const std::vector<double>& quantiles, size_t max_sample, int seed, int threads)
{
    for (const double q : quantiles)
        if (!(q >= 0 && q <= 1)) throw std::invalid_argument("quantile " + std::to_string(q) + " is not in [0, 1]");
    const KDistance k_distance(points, n, d, threads);
    const std::vector<double> sorted = k_distance.sorted_sample(k, max_sample, seed);
    std::vector<double> values;
    for (const double q : quantiles) values.push_back(KDistance::quantile(sorted, q));
    return values;
}

}  // namespace kelvane
