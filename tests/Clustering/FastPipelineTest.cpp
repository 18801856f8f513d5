// The fast methods (cover fused with counting, graph from a radius search,
// blocked brute force) against the literal ones on the same points: covers,
// counts, index lists, graphs, messages and labels must be identical.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Messages.h"
#include "PointSets.h"
#include "TestSupport.h"
#include "Utils.h"
#include "VoronoiClustering.h"

using pointsets::clumps;
using pointsets::DataSet;
using pointsets::decimal_grid;
using pointsets::lattice;
using pointsets::padded;
using pointsets::scaled;

namespace
{

// Every timing reading, whatever the line, becomes "T".
std::string mask_all_timings(const std::string& text)
{
    static const std::regex reading(R"([-+0-9.eE]+ seconds)");
    return std::regex_replace(text, reading, "T seconds");
}

struct Outcome
{
    std::string messages;
    struct Sphere
    {
        size_t centre, selection_index, count;
    };
    std::vector<Sphere> spheres;
    std::vector<std::vector<size_t>> indices;
    std::vector<std::vector<size_t>> nodes;  // header slots 1..4 and neighbour list
    std::vector<int> labels;
    std::vector<int> noise_labels;    // after label_noise(0.2)
    std::vector<int> largest_labels;  // after label_by_max_clusters(1)
};

// How the engine runs: the literal methods, the fast ones, or the fast ones
// free to list interiors in any order (nothing is written).
enum class Way
{
    literal,
    fast,
    fast_unwritten
};

// Runs the pipeline, from a stored cover when `cover_file` is given.
Outcome run(const DataSet& data, double radius, int threads, Way way, const std::string& cover_file = "")
{
    std::vector<double> values = data.values;
    std::vector<int> labels(data.size(), 0);
    kelvane::RunReport report(kelvane::RunReport::Mode::collect);
    // Fast and unwritten: as for a run that writes neither a sphere file nor a tree file.
    const bool shown = way != Way::fast_unwritten;
    VoronoiClustering engine(report, values.data(), data.size(), data.dims, radius, 0.85, 0.15, labels.data(), threads,
                             "", shown, shown);
    if (!cover_file.empty()) engine.load_spheres(cover_file);
    const size_t lines_before = report.lines().size();
    engine.execute(5, way == Way::literal ? Methods::literal : Methods::fastest);
    Outcome outcome;
    const std::vector<kelvane::RunReport::Line> lines = report.lines();
    for (size_t k = lines_before; k < lines.size(); ++k) outcome.messages += mask_all_timings(lines[k].text) + "\n";
    outcome.labels = labels;
    const SphereGraph& graph = engine.get_sphere_graph();
    std::vector<std::vector<size_t>> node_state;  // neighbour count, visited, enabled, cluster id
    for (size_t slot = SphereGraph::count_slot; slot < SphereGraph::metadata_size; ++slot)
        node_state.push_back(graph.get_nodes_metadata(slot));
    for (size_t k = 0; k < engine.get_num_spheres(); ++k)
    {
        const kelvane::SphereCover& cover = engine.get_cover();
        outcome.spheres.push_back({cover.centre(k), cover.selection_index(k), cover.count(k)});
        outcome.indices.emplace_back(cover.interior(k).begin(), cover.interior(k).end());
        std::vector<size_t> node;
        for (const std::vector<size_t>& values : node_state) node.push_back(values[k]);
        node.insert(node.end(), graph.neighbours_of(k).begin(), graph.neighbours_of(k).end());
        outcome.nodes.push_back(node);
    }
    // Dropping clusters sends more points to the nearest-centre search, and
    // farther away.
    engine.label_noise(0.2);
    outcome.noise_labels = labels;
    engine.label_by_max_clusters(1);
    outcome.largest_labels = labels;
    return outcome;
}

void expect_same(const Outcome& fast, const Outcome& literal, bool index_order_matters)
{
    EXPECT_EQ(fast.messages, literal.messages);
    ASSERT_EQ(fast.spheres.size(), literal.spheres.size());
    for (size_t k = 0; k < literal.spheres.size(); ++k)
    {
        ASSERT_EQ(fast.spheres[k].centre, literal.spheres[k].centre) << "sphere " << k;
        ASSERT_EQ(fast.spheres[k].selection_index, literal.spheres[k].selection_index) << "sphere " << k;
        ASSERT_EQ(fast.spheres[k].count, literal.spheres[k].count) << "sphere " << k;
        std::vector<size_t> got = fast.indices[k], expected = literal.indices[k];
        if (!index_order_matters)
        {
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
        }
        ASSERT_EQ(got, expected) << "sphere " << k;
        ASSERT_EQ(fast.nodes[k], literal.nodes[k]) << "node " << k;
    }
    EXPECT_EQ(fast.labels, literal.labels);
    EXPECT_EQ(fast.noise_labels, literal.noise_labels);
    EXPECT_EQ(fast.largest_labels, literal.largest_labels);
}

// One point far out on every axis: too many cells of the radius's width to number.
DataSet with_far_point(DataSet data, double far)
{
    data.name += " and a point at " + std::to_string(far);
    data.values.insert(data.values.end(), data.dims, far);
    return data;
}

struct Case
{
    DataSet data;
    double radius;
};

void check_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        const bool brute_force = c.data.dims > 100;
        // Brute-force counting appends from several threads in timing order;
        // with one thread its lists are in point order like the fast ones.
        const Outcome literal = run(c.data, c.radius, 1, Way::literal);
        ASSERT_GT(literal.spheres.size(), 1u) << c.data.name;
        for (int threads : {1, 2, 3})
        {
            SCOPED_TRACE(c.data.name + ", radius " + std::to_string(c.radius) + ", " + std::to_string(threads) +
                         " threads");
            expect_same(run(c.data, c.radius, threads, Way::fast), literal, true);
            // Unwritten, the same interiors in another order (through the grid up to three dimensions).
            expect_same(run(c.data, c.radius, threads, Way::fast_unwritten), literal, false);
        }
        if (brute_force)
        {
            SCOPED_TRACE(c.data.name + ", literal with 3 threads");
            expect_same(run(c.data, c.radius, 2, Way::fast), run(c.data, c.radius, 3, Way::literal), false);
        }
    }
}

}  // namespace

TEST(FastPipeline, TreePathEqualsLiteralPipeline)
{
    check_cases({
        {clumps(2500, 2, 1), 0.25},
        {clumps(2500, 2, 1), 0.9},
        {clumps(3000, 3, 2), 0.45},
        {clumps(1500, 5, 3), 1.2},
        {clumps(600, 100, 4), 6.5},         // the widest data that keeps the tree
        {clumps(2000, 3, 5, 1.0e6), 0.45},  // large coordinates: wide rounding margins
        {lattice(12, 2, 1, 6), 1.0},        // neighbours exactly r and 2r apart
        {lattice(12, 2, 3, 7), 0.5},        // duplicates; spheres exactly 2r apart
        {lattice(7, 3, 2, 8), 1.0},
        {decimal_grid(2000, 2, 9), 0.3},  // rounding decides at the boundary
        {decimal_grid(1500, 3, 10), 0.1},
        {clumps(300, 3, 11), 0.0},   // every point its own sphere, nothing inside
        {clumps(400, 3, 19), 0.01},  // far more grid cells than points: cells widened
        {with_far_point(clumps(1500, 2, 24), 1.0e13), 0.45},
        {clumps(1500, 1, 20), 0.05},
        {lattice(60, 1, 2, 21), 1.0},
    });
}

TEST(FastPipeline, BruteForcePathEqualsLiteralPipeline)
{
    check_cases({
        {clumps(700, 101, 12), 6.0},
        {clumps(500, 128, 13), 7.5},
        {clumps(300, 130, 14), 30.0},              // few large spheres
        {padded(lattice(8, 2, 2, 15), 101), 1.0},  // duplicates, exactly r and 2r apart
        {padded(decimal_grid(600, 2, 16), 128), 0.3},
        {padded(clumps(200, 2, 17), 101), 0.0},
        {padded(lattice(6, 3, 2, 22), 128), 2.0},  // points in several spheres, exactly r and 2r apart
        // 8 r^2 overflows: no nearby centres, every point against every centre;
        // some squared distances overflow too.
        {scaled(clumps(300, 101, 23), 1.0e153), 1.0e154},
    });
}

// A run that neither searches nor shows the data tree gives it back; a later
// run of the same engine that searches it gets it again.
TEST(FastPipeline, UnreadTreeReleasedAndBuiltAgainWhenSearched)
{
    const DataSet data = clumps(3000, 3, 2);
    const Outcome literal = run(data, 0.45, 2, Way::literal);
    std::vector<double> values = data.values;
    std::vector<int> labels(data.size(), 0);
    kelvane::RunReport report(kelvane::RunReport::Mode::collect);
    VoronoiClustering engine(report, values.data(), data.size(), data.dims, 0.45, 0.85, 0.15, labels.data(), 2, "",
                             false, false);
    engine.execute(5);
    EXPECT_TRUE(engine.data_tree_released());
    EXPECT_EQ(labels, literal.labels);
    std::fill(labels.begin(), labels.end(), -7);
    engine.execute_again(0.45, 0.85, 0.15, 5, true, Methods::literal);
    EXPECT_FALSE(engine.data_tree_released());
    EXPECT_EQ(labels, literal.labels);
    ASSERT_EQ(engine.get_num_spheres(), literal.spheres.size());
    for (size_t k = 0; k < literal.spheres.size(); ++k) EXPECT_EQ(engine.get_cover().count(k), literal.spheres[k].count);
}

// A radius whose square is 0 holds nothing, not even a sphere's centre: every
// point is a centre, in pool order, with an empty interior and no link, and
// every label is -2, as the literal search finds; but nothing is searched, so
// the data tree is given back (the searches took time with the square of the
// duplicates: 40 000 equal points took 93 s).
TEST(FastPipeline, RadiusWhoseSquareIsZeroSearchesNothing)
{
    const std::vector<Case> cases = {
        {lattice(6, 2, 20, 25), 0.0},  // 36 places, 20 copies of each
        {lattice(6, 2, 20, 25), 1e-170},
        {padded(lattice(4, 2, 10, 26), 101), 1e-170},
    };
    check_cases(cases);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data.name + ", radius " + std::to_string(c.radius));
        std::vector<double> values = c.data.values;
        std::vector<int> labels(c.data.size(), 0);
        kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
            VoronoiClustering engine(report, values.data(), c.data.size(), c.data.dims, c.radius, 0.85, 0.15,
                                 labels.data(), 2, "", false, false);
        engine.execute(5);
        EXPECT_EQ(engine.data_tree_released(), c.data.dims <= 100);
        ASSERT_EQ(engine.get_num_spheres(), c.data.size());
        for (size_t k = 0; k < c.data.size(); ++k)
        {
            EXPECT_EQ(engine.get_cover().selection_index(k), k);
            EXPECT_EQ(engine.get_cover().count(k), 0u);
            EXPECT_EQ(engine.get_sphere_graph().neighbours_of(k).size(), 0u);
        }
        EXPECT_EQ(std::count(labels.begin(), labels.end(), -2), static_cast<ptrdiff_t>(labels.size()));
    }
}

// A stored cover need not list every point: those it leaves out still take
// the label of the nearest qualifying centre.
TEST(FastPipeline, StoredCoverListingOnlySomePoints)
{
    const DataSet data = clumps(1500, 2, 18);
    const double radius = 0.4;
    std::vector<double> values = data.values;
    std::vector<int> labels(data.size(), 0);
    testing::internal::CaptureStdout();
    VoronoiClustering engine(messages::standard(), values.data(), data.size(), data.dims, radius, 0.85, 0.15,
                             labels.data(), 2, "");
    engine.execute(3);
    testing::internal::GetCapturedStdout();
    const kelvane::SphereCover& all = engine.get_cover();
    kelvane::SphereCover every_other;
    for (size_t k = 0; k < all.size(); k += 2)
    {
        const std::vector<size_t> interior(all.interior(k).begin(), all.interior(k).end());
        every_other.add_sphere(all.selection_index(k), all.centre(k), interior.data(), interior.size());
    }

    testsupport::TempDir dir;
    const std::string cover = dir.file("cover.bin");
    utils::write_spheres_to_bin(every_other, cover);
    const Outcome literal = run(data, radius, 1, Way::literal, cover);
    for (int threads : {1, 2})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        expect_same(run(data, radius, threads, Way::fast, cover), literal, true);
    }
}
