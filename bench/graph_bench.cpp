// Sphere graph benchmarks on a random geometric graph: 100 000 points uniform
// in the unit square, node k the k-th densest point (count = points within r),
// linked to every node closer than 2r; r is chosen for about 10 links a node.
//
//   bench/graph_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "SphereGraph.h"

namespace
{

const size_t NUM_NODES = 100000;
const double LINK_RADIUS = std::sqrt(10.0 / (std::acos(-1.0) * NUM_NODES));  // 2r
const double RADIUS = LINK_RADIUS / 2;

struct GeometricData
{
    std::vector<size_t> counts;                    // per node, largest first
    std::vector<std::vector<size_t>> later;        // per node i, the linked nodes j > i, ascending
    size_t num_links;
};

// Cells of side 2r: every pair closer than 2r lies in the same or adjacent cells.
class CellGrid
{
public:
    explicit CellGrid(const std::vector<std::pair<double, double>>& points)
        : _side(static_cast<size_t>(1.0 / LINK_RADIUS) + 1), _cells(_side * _side)
    {
        for (size_t k = 0; k < points.size(); ++k)
            _cells[cell_of(points[k].first) * _side + cell_of(points[k].second)].push_back(k);
    }
    size_t cell_of(double coordinate) const
    {
        return std::min(_side - 1, static_cast<size_t>(coordinate / LINK_RADIUS));
    }

    template <typename Visit>
    void for_each_near(double x, double y, Visit visit) const
    {
        const size_t cx = cell_of(x), cy = cell_of(y);
        for (size_t i = cx == 0 ? 0 : cx - 1; i <= std::min(_side - 1, cx + 1); ++i)
            for (size_t j = cy == 0 ? 0 : cy - 1; j <= std::min(_side - 1, cy + 1); ++j)
                for (size_t k : _cells[i * _side + j]) visit(k);
    }

private:
    size_t _side;
    std::vector<std::vector<size_t>> _cells;
};

const GeometricData& geometric_data()
{
    static const GeometricData data = []
    {
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> coordinate(0, 1);
        std::vector<std::pair<double, double>> points(NUM_NODES);
        for (auto& p : points) p = {coordinate(random), coordinate(random)};
        auto distance2 = [&](size_t a, size_t b)
        {
            const double dx = points[a].first - points[b].first, dy = points[a].second - points[b].second;
            return dx * dx + dy * dy;
        };
        CellGrid grid(points);

        std::vector<size_t> counts(NUM_NODES, 0);
        for (size_t k = 0; k < NUM_NODES; ++k)
            grid.for_each_near(points[k].first, points[k].second,
                               [&](size_t j) { counts[k] += distance2(k, j) < RADIUS * RADIUS; });
        std::vector<size_t> order(NUM_NODES), node_of(NUM_NODES);
        for (size_t k = 0; k < NUM_NODES; ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
        for (size_t k = 0; k < NUM_NODES; ++k) node_of[order[k]] = k;

        GeometricData result;
        result.num_links = 0;
        for (size_t k = 0; k < NUM_NODES; ++k) result.counts.push_back(counts[order[k]]);
        for (size_t i = 0; i < NUM_NODES; ++i)
        {
            std::vector<size_t> later;
            grid.for_each_near(points[order[i]].first, points[order[i]].second,
                               [&](size_t p)
                               {
                                   if (node_of[p] > i && distance2(order[i], p) < LINK_RADIUS * LINK_RADIUS)
                                       later.push_back(node_of[p]);
                               });
            std::sort(later.begin(), later.end());
            result.num_links += later.size();
            result.later.push_back(std::move(later));
        }
        return result;
    }();
    return data;
}

// The builder takes its lists by value, as the engine hands them over: the
// copy of the lists is part of the time measured.
SphereGraph build(const GeometricData& data)
{
    return SphereGraph::from_later_neighbours(data.later, 10);
}

void BM_GraphBuild(benchmark::State& state)
{
    const GeometricData& data = geometric_data();
    for (auto _ : state)
    {
        SphereGraph graph = build(data);
        benchmark::DoNotOptimize(graph);
    }
    state.counters["links"] = static_cast<double>(data.num_links);
}

// Arguments: indexed front (1) or linear scan (0); detail ceiling and descent limit in hundredths.
void BM_Propagation(benchmark::State& state)
{
    const GeometricData& data = geometric_data();
    SphereGraph graph = build(data);
    const bool indexed = state.range(0) == 1;
    const double detail_ceiling = state.range(1) / 100.0, descent_limit = state.range(2) / 100.0;
    for (auto _ : state)
    {
        if (indexed)
            graph.cluster_propagation(data.counts, detail_ceiling, descent_limit);
        else
            graph.cluster_propagation_linear_scan(data.counts, detail_ceiling, descent_limit);
    }
    state.counters["clusters"] = static_cast<double>(graph.get_num_clusters());
}

}  // namespace

BENCHMARK(BM_GraphBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Propagation)
    ->ArgNames({"indexed", "ceiling", "descent"})
    ->Args({1, 0, 0})
    ->Args({0, 0, 0})
    ->Args({1, 85, 5})
    ->Args({0, 85, 5})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
