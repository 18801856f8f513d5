#include "KDistances.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "ClusteringSmartTree.h"

namespace
{

constexpr size_t PILOT_POINTS = 256;

// Summed over the dimensions in increasing order from 0, as the engine sums.
double squared_distance(const double* a, const double* b, size_t d)
{
    double sum = 0.0;
    for (size_t k = 0; k < d; ++k)
    {
        const double difference = a[k] - b[k];
        sum += difference * difference;
    }
    return sum;
}

// The k-th neighbour distance of point i, searching balls from radius `r`
// and doubling it until at least k other points lie strictly inside: no point
// outside the ball can then be nearer than the k-th found.
double k_distance_of(const ClusteringSmartTree& tree, const double* points, size_t i, size_t d, size_t k, double r)
{
    const double* x = points + i * d;
    std::vector<double> distances;
    for (;; r *= 2)
    {
        size_t found = 0;
        size_t* inside = nullptr;
        tree.get_tree_points_in_sphere(x, r, found, inside);
        const std::unique_ptr<size_t[]> owned(inside);
        distances.clear();
        for (size_t j = 0; j < found; ++j)
            if (inside[j] != i) distances.push_back(squared_distance(x, points + inside[j] * d, d));
        if (distances.size() >= k)
        {
            std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(k - 1),
                             distances.end());
            return std::sqrt(distances[k - 1]);
        }
        // Unreachable for finite points (an infinite ball holds them all); no throw inside the parallel loop.
        if (!std::isfinite(r)) return std::numeric_limits<double>::infinity();
    }
}

// Every row equals the first: each k-th neighbour distance is then 0.
bool all_equal(const double* points, size_t n, size_t d)
{
    for (size_t k = d; k < n * d; ++k)
        if (points[k] != points[k % d]) return false;
    return true;
}

// A first ball radius near the typical k-th neighbour distance: the median
// over a spread of pilot points, each started from the bounding box's scale.
double starting_radius(const ClusteringSmartTree& tree, const double* points, size_t n, size_t d, size_t k)
{
    double extent = 0;
    for (size_t c = 0; c < d; ++c)
    {
        double low = points[c], high = points[c];
        for (size_t i = 1; i < n; ++i)
        {
            low = std::min(low, points[i * d + c]);
            high = std::max(high, points[i * d + c]);
        }
        extent = std::max(extent, high - low);
    }
    const double fraction = static_cast<double>(k + 1) / static_cast<double>(n);
    const double guess = extent * std::pow(fraction, 1.0 / static_cast<double>(d)) / 4;
    std::vector<double> pilot;
    const size_t step = std::max<size_t>(1, n / PILOT_POINTS);
    for (size_t i = 0; i < n; i += step) pilot.push_back(k_distance_of(tree, points, i, d, k, guess));
    std::nth_element(pilot.begin(), pilot.begin() + static_cast<std::ptrdiff_t>(pilot.size() / 2), pilot.end());
    const double median = pilot[pilot.size() / 2];
    return median > 0 ? median : guess;
}

}  // namespace

std::vector<double> k_distances(const double* points, size_t n, size_t d, size_t k, int num_threads)
{
    if (k < 1 || n <= k || d < 1)
        throw std::invalid_argument("k must be at least 1 and below the number of points (" + std::to_string(n) +
                                    "), not " + std::to_string(k));
    std::vector<double> result(n, 0.0);
    if (all_equal(points, n, d)) return result;
    ClusteringSmartTree tree;
    tree.set_points(n, d, points);
    const double start = starting_radius(tree, points, n, d, k);
    const long long rows = static_cast<long long>(n);
#pragma omp parallel for num_threads(num_threads < 1 ? 1 : num_threads) schedule(dynamic, 256)
    for (long long i = 0; i < rows; ++i)
        result[static_cast<size_t>(i)] = k_distance_of(tree, points, static_cast<size_t>(i), d, k, start);
    return result;
}
