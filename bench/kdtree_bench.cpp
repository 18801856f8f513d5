// The kd-tree on uniform random 3-D points in the unit cube: the balanced
// build (exact or any shape, one or two threads), one radius query per point (radius for about 50 neighbours), the same
// through the covering query, and one nearest query per point for as many
// fresh query points.
//
//   build/bench/kdtree_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ClusteringSmartTree.h"

namespace
{

constexpr size_t DIM = 3;

const std::vector<double>& uniform_points(size_t n, unsigned seed)
{
    static std::map<std::pair<size_t, unsigned>, std::vector<double>> cache;
    std::vector<double>& points = cache[{n, seed}];
    if (points.empty())
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        points.resize(n * DIM);
        for (double& v : points) v = uniform(rng);
    }
    return points;
}

// Radius whose ball holds 50 points on average at this density (fewer near
// the faces of the cube).
double radius_for_50_neighbours(size_t n)
{
    return std::cbrt(50.0 * 3.0 / (4.0 * M_PI * static_cast<double>(n)));
}

// Arguments: points, any shape (1) or the exact build (0), threads.
void BM_Build(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<double>& points = uniform_points(n, 1);
    for (auto _ : state)
    {
        ClusteringSmartTree tree;
        tree.set_any_shape(state.range(1) != 0);
        tree.set_num_threads(static_cast<int>(state.range(2)));
        tree.set_points(n, DIM, points.data());
        benchmark::DoNotOptimize(tree.get_tree_height());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// One radius query per data point (radius for about 50 neighbours), each
// made by query(tree, x, r, indices).
template <typename Query>
void radius_query_per_point(benchmark::State& state, Query query)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<double>& points = uniform_points(n, 1);
    ClusteringSmartTree tree;
    tree.set_points(n, DIM, points.data());
    const double r = radius_for_50_neighbours(n);
    size_t found = 0;
    for (auto _ : state)
    {
        found = 0;
        for (size_t i = 0; i < n; ++i)
        {
            std::vector<size_t> indices;
            query(tree, &points[i * DIM], r, indices);
            found += indices.size();
        }
    }
    state.counters["neighbours"] = static_cast<double>(found) / static_cast<double>(n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_RadiusQueryPerPoint(benchmark::State& state)
{
    radius_query_per_point(state, [](const ClusteringSmartTree& tree, const double* x, double r,
                                     std::vector<size_t>& indices) { tree.get_tree_points_in_sphere(x, r, indices); });
}

// The same queries through the covering query, marking every point inside.
void BM_CoveringQueryPerPoint(benchmark::State& state)
{
    std::unique_ptr<bool[]> covered(new bool[static_cast<size_t>(state.range(0))]());
    radius_query_per_point(state,
                           [&](const ClusteringSmartTree& tree, const double* x, double r, std::vector<size_t>& indices)
                           {
                               const double r_search = ClusteringSmartTree::conservative_search_radius(r, 1.0);
                               tree.get_tree_points_in_sphere_covering(x, r, r_search, indices, covered.get());
                           });
}

void BM_NearestQueryPerPoint(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    ClusteringSmartTree tree;
    tree.set_points(n, DIM, uniform_points(n, 1).data());
    const std::vector<double>& queries = uniform_points(n, 2);
    for (auto _ : state)
    {
        size_t checksum = 0;
        for (size_t i = 0; i < n; ++i)
        {
            size_t closest = 0;
            double distance = 0;
            tree.get_closest_tree_point(&queries[i * DIM], closest, distance);
            checksum += closest;
        }
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_Build)
    ->ArgsProduct({{100000, 1000000, 10000000}, {0, 1}, {1, 2}})
    ->ArgNames({"n", "any_shape", "threads"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadiusQueryPerPoint)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoveringQueryPerPoint)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestQueryPerPoint)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
