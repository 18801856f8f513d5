/*
 * Tests the sphere graph: building neighbour lists from links or from later-neighbour lists, the
 * per-node metadata slots, cluster propagation over per-node counts with a detail ceiling and a
 * descent limit, the propagation front's take order, and the selection of active clusters. The
 * helpers build every graph with a first capacity of 10 and read results back as plain vectors:
 * one metadata slot across all nodes, neighbour lists, cluster sizes and active flags. Warnings
 * are caught by routing the graph's report into a capturing RunReport around each action. Most
 * propagation checks run both the indexed front and the linear scan and require the same ids,
 * enabled flags and sizes.
 */
#include "SphereGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace
{

using Edges = std::vector<std::pair<size_t, size_t>>;
// Slot 4 holds this value on every node of a new graph, before propagation gives it a cluster id.
const size_t NONE = SIZE_MAX;

// Nodes 0 .. num_nodes - 1 with 10 slots each and both-way links in the order given.
SphereGraph build_graph(size_t num_nodes, const Edges& edges)
{
    // Each edge is stored in both directions, one right after the other, so every list keeps the
    // order in which the edges were given.
    Edges links;
    for (const auto& edge : edges)
    {
        links.push_back(edge);
        links.push_back({edge.second, edge.first});
    }
    // With a first capacity of 10, slot 0 reads 10 until a node's list reaches 10 links.
    return SphereGraph::from_links(num_nodes, links, 10);
}

std::vector<size_t> slot_of_all_nodes(const SphereGraph& graph, size_t slot)
{
    // The result is indexed by node. An index at or past SphereGraph::metadata_size gives an empty
    // vector and a warning, as RefusedRequestsWarnAndChangeNothing shows.
    return graph.get_nodes_metadata(slot);
}

std::vector<size_t> neighbours(const SphereGraph& graph, size_t node)
{
    // The list is copied into a vector so that EXPECT_EQ can compare it and print it.
    const SphereGraph::Neighbours list = graph.neighbours_of(node);
    return std::vector<size_t>(list.begin(), list.end());
}

std::vector<std::vector<size_t>> all_lists(const SphereGraph& graph)
{
    std::vector<std::vector<size_t>> lists;
    for (size_t k = 0; k < graph.num_nodes(); ++k) lists.push_back(neighbours(graph, k));
    return lists;
}

std::vector<size_t> cluster_sizes(const SphereGraph& graph)
{
    std::vector<size_t> sizes;
    // Cluster ids run from 0 to get_num_clusters() - 1. Each entry is that cluster's total count,
    // which the propagation cases show is summed over enabled nodes only.
    for (size_t k = 0; k < graph.get_num_clusters(); ++k) sizes.push_back(graph.get_cluster_points(k));
    return sizes;
}

std::vector<bool> active_flags(const SphereGraph& graph)
{
    std::vector<bool> flags;
    // Each flag is read per cluster, so the vector lines up with cluster_sizes.
    for (size_t k = 0; k < graph.get_num_clusters(); ++k) flags.push_back(graph.is_cluster_active(k));
    return flags;
}

// Runs one of the two propagation forms and returns what it printed.
using Warnings = std::vector<std::string>;

// The warnings an action on `graph` gave, in order.
Warnings warnings_of(SphereGraph& graph, const std::function<void()>& action)
{
    // The lambda sends the graph's reports to the capturing report, runs the action, then switches
    // back. Only the warnings that were collected are returned.
    return testsupport::reported(
               [&](kelvane::RunReport& report)
               {
                   graph.report_to(report);
                   action();
                   // Routing back to the standard messages before the lambda returns keeps later
                   // calls from writing into a report that no longer exists.
                   graph.report_to(messages::standard());
               })
        .warnings;
}

Warnings propagate(SphereGraph& graph, const std::vector<size_t>& sphere_counts, double detail_ceiling,
                   double descent_limit, bool linear_scan = false)
{
    return warnings_of(
        graph,
        [&]
        {
            // With linear_scan false, cluster_propagation runs, which the front tests call the
            // indexed front.
            if (linear_scan)
                graph.cluster_propagation_linear_scan(sphere_counts, detail_ceiling, descent_limit);
            else
                graph.cluster_propagation(sphere_counts, detail_ceiling, descent_limit);
        });
}

// ---------------------------------------------------------------- graph store

TEST(SphereGraphStore, NewGraphHasCreationStateAndEmptyLists)
{
    // A default-constructed graph counts as not built and has no nodes.
    const SphereGraph unbuilt;
    EXPECT_FALSE(unbuilt.is_built());
    EXPECT_EQ(unbuilt.num_nodes(), 0u);

    const SphereGraph graph = build_graph(3, {});
    EXPECT_TRUE(graph.is_built());
    ASSERT_EQ(graph.num_nodes(), 3u);
    // The values at creation, by slot: capacity 10, no links, 0 in slot 2 (propagation sets it to
    // 1 everywhere), enabled 1, and cluster id NONE.
    const std::vector<size_t> creation = {10, 0, 0, 1, NONE};
    for (size_t slot = 0; slot < SphereGraph::metadata_size; ++slot)
        EXPECT_EQ(slot_of_all_nodes(graph, slot), std::vector<size_t>(3, creation[slot])) << "slot " << slot;
    EXPECT_EQ(all_lists(graph), std::vector<std::vector<size_t>>(3));
}

TEST(SphereGraphStore, LinksAreStoredOncePerDirectionInLinkOrder)
{
    // Each direction is kept once however often it repeats. The pair 0/3 comes three times in each
    // direction, and the self-link 2 -> 2 twice. The one-way 1 -> 2 adds nothing to node 2's list.
    const SphereGraph graph = SphereGraph::from_links(
        4, {{0, 3}, {3, 0}, {0, 1}, {1, 0}, {0, 3}, {3, 0}, {3, 0}, {0, 3}, {2, 2}, {2, 2}, {1, 2}}, 10);
    // Node 0 lists 3 before 1 because {0, 3} came first. Node 2 holds only its self-link.
    EXPECT_EQ(all_lists(graph), (std::vector<std::vector<size_t>>{{3, 1}, {0, 2}, {2}, {0}}));  // 2 -> 2 once
    // Slot 1 is the length of each list just checked.
    EXPECT_EQ(slot_of_all_nodes(graph, 1), (std::vector<size_t>{2, 2, 1, 1}));
}

// The engine's builders hand over, per node, its later neighbours ascending.
TEST(SphereGraphStore, LaterNeighbourListsLinkBothWaysInAscendingOrder)
{
    const std::vector<std::vector<size_t>> later = {{1, 3, 4}, {2, 4}, {3}, {}, {}};
    Edges ascending_pairs;
    for (size_t i = 0; i < later.size(); ++i)
        for (size_t j : later[i]) ascending_pairs.push_back({i, j});
    // Each listed pair is linked both ways, so node 2 gains 1 from node 1's list and then its own
    // 3, which keeps the list ascending.
    const SphereGraph graph = SphereGraph::from_later_neighbours(later, 10);
    const std::vector<std::vector<size_t>> expected = {{1, 3, 4}, {0, 2, 4}, {1, 3}, {0, 2}, {0, 1}};
    EXPECT_EQ(all_lists(graph), expected);
    // The same lists come out of from_links when the pairs are given ascending, both ways.
    EXPECT_EQ(all_lists(build_graph(later.size(), ascending_pairs)), expected);

    // An empty input still gives a built graph, with zero nodes.
    const SphereGraph empty = SphereGraph::from_later_neighbours({}, 10);
    EXPECT_TRUE(empty.is_built());
    EXPECT_EQ(empty.num_nodes(), 0u);
}

// The capacity read out is what a list of that many links, doubling from its
// first capacity whenever it fills, would have: always room for one more.
TEST(SphereGraphStore, CapacityReadOutDoublesWhenAListWouldFillUp)
{
    struct Case
    {
        size_t first_capacity, links, capacity;
    };
    // Traces: a first capacity of 10 holds 9 links. At 10 links it doubles to 20. At 25 links it
    // goes to 20 and then to 40, since 25 fills 20. A capacity of 1 with 3 links goes to 2, then
    // 4. A first capacity of 0 reads as 1 with no links and as 2 with one.
    for (const Case& c : std::vector<Case>{{10, 9, 10}, {10, 10, 20}, {10, 25, 40}, {1, 3, 4}, {0, 0, 1}, {0, 1, 2}})
    {
        Edges star;
        // One-way links from node 0 to nodes 1..links, so only node 0's list grows.
        for (size_t k = 1; k <= c.links; ++k) star.push_back({0, k});
        const SphereGraph graph = SphereGraph::from_links(c.links + 1, star, c.first_capacity);
        EXPECT_EQ(slot_of_all_nodes(graph, 0)[0], c.capacity) << c.first_capacity << " with " << c.links;
        EXPECT_EQ(slot_of_all_nodes(graph, 1)[0], c.links);
    }
    // Lists are not sorted: node 7 keeps 5, 3, 6 in insertion order.
    const SphereGraph unordered = SphereGraph::from_links(8, {{7, 5}, {7, 3}, {7, 6}}, 1);
    EXPECT_EQ(neighbours(unordered, 7), (std::vector<size_t>{5, 3, 6}));
}

TEST(SphereGraphStore, RefusedRequestsWarnAndChangeNothing)
{
    SphereGraph graph;
    // Links whose endpoints are not below the node count are refused, each with its own warning,
    // and the remaining links are still stored.
    EXPECT_EQ(testsupport::reported([&](kelvane::RunReport& report)
                                    { graph = SphereGraph::from_links(2, {{0, 1}, {2, 0}, {1, 7}, {1, 0}}, 10, report); })
                  .warnings,
              (Warnings{"Warning: link 2 -> 0 refused: the graph has 2 nodes.",
                        "Warning: link 1 -> 7 refused: the graph has 2 nodes."}));
    // Only 0 -> 1 and 1 -> 0 were stored, and the repeated 1 -> 0 was kept once.
    EXPECT_EQ(all_lists(graph), (std::vector<std::vector<size_t>>{{1}, {0}}));

    // The vector starts non-empty, so the check below shows that an invalid index clears it.
    std::vector<size_t> none = {1};
    EXPECT_EQ(warnings_of(graph, [&] { none = graph.get_nodes_metadata(5); }), Warnings{"Warning: invalid metadata index 5"});
    EXPECT_TRUE(none.empty());
}

// A graph is a value: a copy holds the same lists, state and cluster
// results, and propagating one leaves the other as it was.
TEST(SphereGraphStore, CopyIsIndependentOfItsSource)
{
    std::vector<size_t> counts(14, 1);
    // Node 0 is densest, node 1 dips to 10 and node 2 rises to 50. All the other nodes have count
    // 1.
    counts[0] = 100, counts[1] = 10, counts[2] = 50;
    std::vector<size_t> sphere_counts = counts;
    Edges edges = {{0, 1}, {1, 2}};
    for (size_t k = 3; k < 14; ++k) edges.push_back({2, k});  // node 2 grows to 20 slots
    SphereGraph source = build_graph(14, edges);
    // Node 1 becomes a border, so its 10 counts in neither cluster. Cluster 1 holds only node 2's
    // 50, because the spokes end up disabled.
    propagate(source, sphere_counts, 0.85, 0.05);
    ASSERT_EQ(cluster_sizes(source), (std::vector<size_t>{100, 50}));

    SphereGraph copy = source;
    EXPECT_EQ(all_lists(copy), all_lists(source));
    for (size_t slot = 0; slot < SphereGraph::metadata_size; ++slot)
        EXPECT_EQ(slot_of_all_nodes(copy, slot), slot_of_all_nodes(source, slot)) << "slot " << slot;
    // Node 2 has 12 links (nodes 1 and 3..13), which fills 10 and doubles the capacity to 20.
    EXPECT_EQ(slot_of_all_nodes(copy, 0)[2], 20u);
    EXPECT_EQ(cluster_sizes(copy), cluster_sizes(source));

    // With zero thresholds every node joins one cluster: 100 + 10 + 50 + 11 spokes of 1 gives 171.
    propagate(copy, sphere_counts, 0, 0);
    EXPECT_EQ(cluster_sizes(copy), (std::vector<size_t>{171}));
    EXPECT_EQ(cluster_sizes(source), (std::vector<size_t>{100, 50}));
    // The source still has spoke 4 in cluster 1, even though cluster 1's size is only node 2's 50.
    EXPECT_EQ(slot_of_all_nodes(source, 4)[2], 1u);
}

// ---------------------------------------------------------------- propagation

struct PropagationCase
{
    const char* name;
    std::vector<size_t> counts;
    Edges edges;
    double detail_ceiling, descent_limit;
    // These are the expected slot 4 (cluster id) and slot 3 (enabled) per node, and the expected
    // cluster sizes in id order.
    std::vector<size_t> cluster_ids, enabled, sizes;
};

// Used for both thresholds in one case and as a noise threshold in the selection tests.
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(SphereGraphPropagation, WorkedCases)
{
    // Traces: in the chain 100-10-50, a ceiling of 0.85 disables node 1 and node 2 starts cluster
    // 1. A ceiling of 0.05 lets all three join, giving 160. When node 0 also links to node 2, node
    // 2 is already reached from node 0, so nothing is disabled. A step from 100 to 101 joins,
    // giving 1201, while 102 splits off.
    const std::vector<PropagationCase> cases = {
        {"foot of a rise below the ceiling is a border",
         {100, 10, 50},
         {{0, 1}, {1, 2}},
         0.85,
         0.05,
         {0, 0, 1},
         {1, 0, 1},
         {100, 50}},
        {"low ceiling lets the chain through",
         {100, 10, 50},
         {{0, 1}, {1, 2}},
         0.05,
         0.05,
         {0, 0, 0},
         {1, 1, 1},
         {160}},
        {"a rise towards visited spheres does not disable",
         {100, 10, 50},
         {{0, 1}, {0, 2}, {1, 2}},
         0.85,
         0.05,
         {0, 0, 0},
         {1, 1, 1},
         {160}},
        {"a rise of 1% is not a rise", {1000, 100, 101}, {{0, 1}, {1, 2}}, 0.5, 0, {0, 0, 0}, {1, 1, 1}, {1201}},
        {"a rise above 1% is", {1000, 100, 102}, {{0, 1}, {1, 2}}, 0.5, 0, {0, 0, 1}, {1, 0, 1}, {1000, 102}},
        {"without links every node is a cluster", {7, 7, 3, 0}, {}, 0.9, 1.0, {0, 1, 2, 3}, {1, 1, 1, 1}, {7, 7, 3, 0}},
        {"zero thresholds give connected components",
         {9, 8, 7, 6, 5, 4},
         {{0, 3}, {3, 5}, {1, 4}},
         0,
         0,
         {0, 1, 2, 0, 1, 0},
         {1, 1, 1, 1, 1, 1},
         {19, 13, 7}},
        {"all counts zero give components of size 0",
         {0, 0, 0, 0},
         {{0, 1}, {2, 3}},
         0.9,
         0.9,
         {0, 0, 1, 1},
         {1, 1, 1, 1},
         {0, 0}},
        {"NaN thresholds disable nothing", {100, 10, 50}, {{0, 1}, {1, 2}}, NaN, NaN, {0, 0, 0}, {1, 1, 1}, {160}},
        {"descent limit makes a border; the far side starts anew",
         {100, 60, 40, 30},
         {{0, 1}, {1, 2}, {2, 3}},
         0,
         0.5,
         {0, 0, 0, 1},
         {1, 1, 0, 1},
         {160, 30}},
        {"descent limit refers to the start node, not the predecessor",
         {100, 60, 35},
         {{0, 1}, {1, 2}},
         0,
         0.5,
         {0, 0, 0},
         {1, 1, 0},
         {160}},
        {"descent limit above 1 disables every start", {5, 4, 3}, {{0, 1}, {1, 2}}, 0, 1.5, {0, 0, 0}, {0, 0, 0}, {}},
        {"a disabled start keeps the next cluster's id", {1, 10}, {{0, 1}}, 2.0, 0, {0, 0}, {0, 1}, {10}},
    };
    // More traces: the descent limit 0.5 against start 100 disables node 2 at 40, and node 3 at 30
    // starts cluster 1. At 35 the disabled node ends the chain. A limit of 1.5 disables every node
    // and leaves no cluster. In the last case, disabled node 0 takes id 0 and node 1's cluster
    // reuses that id.
    for (const PropagationCase& c : cases)
    {
        for (bool linear_scan : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (linear_scan ? " (linear scan)" : " (indexed front)"));
            std::vector<size_t> sphere_counts = c.counts;
            SphereGraph graph = build_graph(c.counts.size(), c.edges);
            // Well-formed two-way graphs must propagate without any report.
            EXPECT_EQ(propagate(graph, sphere_counts, c.detail_ceiling, c.descent_limit, linear_scan), Warnings{});
            EXPECT_EQ(slot_of_all_nodes(graph, 4), c.cluster_ids);
            EXPECT_EQ(slot_of_all_nodes(graph, 3), c.enabled);
            // Slot 2 is 1 on every node after propagation, whether or not the node is enabled.
            EXPECT_EQ(slot_of_all_nodes(graph, 2), std::vector<size_t>(c.counts.size(), 1));
            EXPECT_EQ(cluster_sizes(graph), c.sizes);
            // Propagation leaves every cluster it made active.
            EXPECT_EQ(active_flags(graph), std::vector<bool>(c.sizes.size(), true));
        }
    }
}

TEST(SphereGraphPropagation, FrontAndClusterArrayGrowPastTheirFirstCapacity)
{
    // A hub with 300 spokes fills the front past 100; 70 isolated nodes need more than 30 cluster slots.
    std::vector<size_t> counts(371, 1);
    // Node 0 is the hub, nodes 1..300 are spokes, and nodes 301..370 are isolated.
    counts[0] = 1000;
    Edges edges;
    for (size_t k = 1; k <= 300; ++k) edges.push_back({0, k});
    std::vector<size_t> sphere_counts = counts;
    SphereGraph graph = build_graph(counts.size(), edges);
    // Zero thresholds make clusters of connected components: the hub gives 1000 + 300 = 1300, then
    // one cluster of 1 per isolated node.
    propagate(graph, sphere_counts, 0, 0);
    std::vector<size_t> expected_sizes(71, 1);
    expected_sizes[0] = 1300;
    EXPECT_EQ(cluster_sizes(graph), expected_sizes);
    // The last spoke joins the hub's cluster.
    EXPECT_EQ(slot_of_all_nodes(graph, 4)[300], 0u);
    // Node 370 is the 70th isolated node, so its id is 70.
    EXPECT_EQ(slot_of_all_nodes(graph, 4)[370], 70u);
}

// The indexed front must take the entry the scan takes, every time: random
// graphs whose few distinct counts make ties common, fronts of thousands.
TEST(SphereGraphPropagation, IndexedFrontTakesWhatTheScanTakes)
{
    // A fixed seed keeps every run's graphs the same.
    std::mt19937_64 random(7);
    for (const size_t nodes : {50u, 3000u})
        for (const size_t distinct_counts : {3u, 40u})
        {
            std::vector<size_t> counts(nodes);
            for (size_t& count : counts) count = 1 + random() % distinct_counts;
            // Sorting descending makes node order follow count, with many ties when there are only
            // 3 distinct counts.
            std::sort(counts.rbegin(), counts.rend());
            Edges edges;
            for (size_t k = 0; k < 4 * nodes; ++k)
            {
                const size_t a = random() % nodes;
                const size_t b = random() % nodes;
                // Storing each pair as (smaller, larger) lets the sort and unique below drop a
                // pair drawn in either direction. Self-pairs are skipped.
                if (a != b) edges.push_back({std::min(a, b), std::max(a, b)});
            }
            std::sort(edges.begin(), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
            for (const double ceiling : {0.0, 0.85})
            {
                SCOPED_TRACE(std::to_string(nodes) + " nodes, " + std::to_string(distinct_counts) +
                             " counts, ceiling " + std::to_string(ceiling));
                SphereGraph indexed = build_graph(nodes, edges);
                SphereGraph scanned = build_graph(nodes, edges);
                // Both graphs get the same counts and thresholds, so any difference comes from the
                // front alone.
                propagate(indexed, counts, ceiling, 0.1, false);
                propagate(scanned, counts, ceiling, 0.1, true);
                EXPECT_EQ(slot_of_all_nodes(indexed, 4), slot_of_all_nodes(scanned, 4));
                EXPECT_EQ(slot_of_all_nodes(indexed, 3), slot_of_all_nodes(scanned, 3));
                EXPECT_EQ(cluster_sizes(indexed), cluster_sizes(scanned));
            }
        }
}

// A graph of later-neighbour lists (links both ways, lists ascending) with
// counts that never rise along the nodes takes a shorter test for disabling;
// it must disable exactly what the general test does on the same links.
TEST(SphereGraphPropagation, TwoWayGraphOfSortedCountsGrowsTheClustersOfTheGeneralTest)
{
    std::mt19937_64 random(11);
    for (const size_t distinct_counts : {3u, 40u, 1000u})
        for (const bool sorted : {true, false})
        {
            const size_t nodes = 2000;
            std::vector<size_t> counts(nodes);
            // Counts start at 0 here, so zero-count nodes appear.
            for (size_t& count : counts) count = random() % distinct_counts;
            // The unsorted rounds check that both graphs still agree when counts rise along the
            // node order.
            if (sorted) std::sort(counts.rbegin(), counts.rend());
            Edges edges;
            for (size_t k = 0; k < 5 * nodes; ++k)
            {
                const size_t a = random() % nodes;
                // Near the end, b is clamped to the last node, which can make it equal to a, and
                // that pair is then dropped.
                const size_t b = std::min(nodes - 1, a + 1 + random() % 40);  // near in count, as overlapping spheres are
                if (a != b) edges.push_back({a, b});
            }
            std::sort(edges.begin(), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
            std::vector<std::vector<size_t>> later(nodes);
            // The edges are sorted, so each later list is ascending, as from_later_neighbours
            // expects.
            for (const auto& edge : edges) later[edge.first].push_back(edge.second);
            for (const auto& t : std::vector<std::pair<double, double>>{{1.0, 0.0}, {0.6, 0.1}, {0.2, 0.05}, {0.0, 0.0}})
            {
                SCOPED_TRACE(std::to_string(distinct_counts) + " counts, sorted " + std::to_string(sorted) +
                             ", ceiling " + std::to_string(t.first));
                SphereGraph two_way = SphereGraph::from_later_neighbours(later, 10);
                SphereGraph general = build_graph(nodes, edges);  // the same lists, from links
                // The comparison below means something only if both graphs hold identical lists,
                // so the test stops here otherwise.
                ASSERT_EQ(all_lists(two_way), all_lists(general));
                EXPECT_EQ(propagate(two_way, counts, t.first, t.second), Warnings{});
                propagate(general, counts, t.first, t.second);
                EXPECT_EQ(slot_of_all_nodes(two_way, 4), slot_of_all_nodes(general, 4));
                EXPECT_EQ(slot_of_all_nodes(two_way, 3), slot_of_all_nodes(general, 3));
                EXPECT_EQ(cluster_sizes(two_way), cluster_sizes(general));
            }
        }
}

TEST(SphereGraphPropagation, OneWayLinkIntoAnotherClusterIsReported)
{
    // These counts are deliberately not in descending order.
    std::vector<size_t> sphere_counts = {10, 5, 4};
    // Node 0 gets no list, so it cannot reach nodes 1 and 2, and each of the three nodes starts
    // its own cluster.
    SphereGraph graph = SphereGraph::from_links(3, {{1, 0}, {2, 0}}, 10);
    const std::string line = "Error: Two clusters connected directly, without border sphere.";
    // Propagation from node 1 and from node 2 each reaches node 0, which is already in cluster 0
    // across a one-way link, giving one line each.
    EXPECT_EQ(propagate(graph, sphere_counts, 0, 0), (Warnings{line, line}));
    EXPECT_EQ(slot_of_all_nodes(graph, 4), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(cluster_sizes(graph), (std::vector<size_t>{10, 5, 4}));
}

TEST(SphereGraphPropagation, RepeatedRunMatchesAFreshRunWithoutFalseReports)
{
    // The first run splits these spheres into two clusters; the second joins them.
    const std::vector<size_t> counts = {100, 50, 10, 10};
    // Node 2 (count 10) links both dense nodes, and node 3 hangs off nodes 1 and 2.
    const Edges edges = {{0, 2}, {1, 2}, {1, 3}, {2, 3}};
    std::vector<size_t> sphere_counts = counts;
    SphereGraph graph = build_graph(4, edges);
    // A ceiling of 0.5 splits the graph: cluster 0 holds node 0's 100, and cluster 1 holds 50 +
    // 10. The 10 of the border node 2 is left out.
    propagate(graph, sphere_counts, 0.5, 0);
    ASSERT_EQ(cluster_sizes(graph), (std::vector<size_t>{100, 60}));

    // The second run starts from the first run's state. Getting no reports, and the same slots as
    // a fresh graph, shows that propagation resets ids, flags and clusters before it begins.
    EXPECT_EQ(propagate(graph, sphere_counts, 0, 0), Warnings{});
    SphereGraph fresh = build_graph(4, edges);
    propagate(fresh, sphere_counts, 0, 0);
    // All five slots are compared, including the capacities and the visited markers.
    for (size_t slot = 0; slot < 5; ++slot) EXPECT_EQ(slot_of_all_nodes(graph, slot), slot_of_all_nodes(fresh, slot));
    EXPECT_EQ(cluster_sizes(graph), (std::vector<size_t>{170}));
}

// ------------------------------------------------------------------- front

std::vector<size_t> take_all(SphereGraph::PropagationFront& front)
{
    // Entries come back in take order until the front is empty.
    std::vector<size_t> taken;
    while (!front.empty()) taken.push_back(front.take());
    return taken;
}

TEST(SphereGraphFront, DensestNearestTheBeginningThenTheLastFillsItsPlace)
{
    for (bool indexed : {true, false})
    {
        SCOPED_TRACE(indexed ? "indexed" : "linear scan");
        // The constructor flag picks the indexed front (true) or the linear scan (false).
        SphereGraph::PropagationFront front(indexed);
        // [a:50, b:50, c:10, d:50]: a is taken, d moves into its place and so precedes b.
        for (auto entry : std::vector<std::pair<size_t, size_t>>{{1, 50}, {2, 50}, {3, 10}, {4, 50}})
            front.push(entry.first, entry.second);
        // After a and d, b (50) comes before c (10), since c is the least dense.
        EXPECT_EQ(take_all(front), (std::vector<size_t>{1, 4, 2, 3}));

        for (size_t node : {5, 6, 7}) front.push(node, 0);  // all zero: the first entry
        // Taking 5 moves 7, the last entry, into the first place, so 7 comes out before 6.
        EXPECT_EQ(take_all(front), (std::vector<size_t>{5, 7, 6}));
    }
}

TEST(SphereGraphFront, IndexedFrontTakesExactlyWhatTheScanTakes)
{
    std::mt19937_64 random(7);
    // A maximum of 1 or 3 gives many equal counts, and 1000 gives few ties.
    for (size_t max_count : {1, 3, 1000})
    {
        SphereGraph::PropagationFront indexed(true), scanned(false);
        size_t next_node = 0;
        // Phases of mostly pushes then mostly takes, so the front grows past
        // several capacities and drains again, with many equal counts.
        for (int phase = 0; phase < 6; ++phase)
        {
            const double push_share = phase % 2 == 0 ? 0.8 : 0.3;
            for (int step = 0; step < 3000; ++step)
            {
                // An empty front forces a push, so take is never called on an empty front.
                if (std::uniform_real_distribution<double>(0, 1)(random) < push_share || scanned.empty())
                {
                    const size_t count = std::uniform_int_distribution<size_t>(0, max_count)(random);
                    indexed.push(next_node, count);
                    scanned.push(next_node, count);
                    ++next_node;
                }
                else
                {
                    // ASSERT stops at the first take that differs, instead of reporting every
                    // later mismatch.
                    ASSERT_EQ(indexed.take(), scanned.take()) << "phase " << phase << " step " << step;
                }
            }
        }
        // Whatever is left after the phases must drain in the same order.
        EXPECT_EQ(take_all(indexed), take_all(scanned));
    }
}

// ------------------------------------------------- random geometric graphs

struct GeometricGraph
{
    std::vector<size_t> counts;  // per node
    SphereGraph graph;
};

// Points uniform in the unit square; node k is the k-th densest point (count
// = points within radius), linked to every node closer than twice the radius.
GeometricGraph random_geometric_graph(size_t num_points, double radius, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0, 1);
    std::vector<std::pair<double, double>> points(num_points);
    for (auto& p : points) p = {coordinate(random), coordinate(random)};
    auto distance2 = [&](size_t i, size_t j)
    {
        const double dx = points[i].first - points[j].first, dy = points[i].second - points[j].second;
        return dx * dx + dy * dy;
    };
    std::vector<size_t> counts(num_points, 0);
    for (size_t i = 0; i < num_points; ++i)
        for (size_t j = 0; j < num_points; ++j) counts[i] += distance2(i, j) < radius * radius;
    std::vector<size_t> order(num_points);
    for (size_t k = 0; k < num_points; ++k) order[k] = k;
    // stable_sort keeps equal counts in point order, so the node numbering depends only on the
    // seed.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });

    GeometricGraph result;
    for (size_t k = 0; k < num_points; ++k) result.counts.push_back(counts[order[k]]);
    Edges edges;
    for (size_t i = 0; i < num_points; ++i)
        for (size_t j = i + 1; j < num_points; ++j)
            if (distance2(order[i], order[j]) < 4 * radius * radius) edges.push_back({i, j});
    // Edges use the sorted node numbers, so node 0 is the densest point.
    result.graph = build_graph(num_points, edges);
    return result;
}

TEST(SphereGraphPropagation, LinkedEnabledSpheresShareTheirClusterOnRandomGraphs)
{
    const std::vector<std::pair<double, double>> thresholds = {{0, 0}, {0.85, 0.05}, {0.5, 0.3}, {1.0, 0.6}, {0.95, 0}};
    for (unsigned seed : {1u, 2u, 3u})
    {
        // 600 points with radius 0.03 in the unit square.
        GeometricGraph g = random_geometric_graph(600, 0.03, seed);
        // The same graph is propagated again for each threshold pair, which relies on each run
        // starting afresh.
        SphereGraph& graph = g.graph;
        for (const auto& t : thresholds)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + " detail " + std::to_string(t.first) + " descent " +
                         std::to_string(t.second));
            EXPECT_EQ(propagate(graph, g.counts, t.first, t.second), Warnings{});
            const std::vector<size_t> ids = slot_of_all_nodes(graph, 4), enabled = slot_of_all_nodes(graph, 3);
            std::vector<size_t> sums(graph.get_num_clusters(), 0);
            for (size_t i = 0; i < graph.num_nodes(); ++i)
            {
                // Disabled nodes are skipped: they add to no size, and their links are not
                // checked.
                if (enabled[i] == 0) continue;
                ASSERT_LT(ids[i], graph.get_num_clusters());
                sums[ids[i]] += g.counts[i];
                for (size_t j : neighbours(graph, i))
                {
                    // Only links between two enabled nodes must stay inside one cluster.
                    if (enabled[j] == 1)
                    {
                        ASSERT_EQ(ids[i], ids[j]) << "linked enabled nodes " << i << ", " << j;
                    }
                }
            }
            // Each cluster's size must equal the sum of its enabled members' counts.
            EXPECT_EQ(sums, cluster_sizes(graph));
            EXPECT_EQ(slot_of_all_nodes(graph, 2), std::vector<size_t>(graph.num_nodes(), 1));

            // The linear scan reaches the same clusters.
            SphereGraph copy = graph;
            // The copy still holds the indexed run's results, which this run overwrites.
            propagate(copy, g.counts, t.first, t.second, true);
            EXPECT_EQ(slot_of_all_nodes(copy, 4), ids);
            EXPECT_EQ(slot_of_all_nodes(copy, 3), enabled);
            EXPECT_EQ(cluster_sizes(copy), cluster_sizes(graph));
        }
    }
}

// ------------------------------------------------------------- selection

// A graph of isolated nodes: cluster k is node k, of size counts[k].
SphereGraph clusters_of_sizes(const std::vector<size_t>& sphere_counts)
{
    SphereGraph graph = build_graph(sphere_counts.size(), {});
    // With zero thresholds and no links, node k is cluster k, with size counts[k].
    graph.cluster_propagation(sphere_counts, 0, 0);
    return graph;
}

TEST(SphereGraphSelection, NoiseThresholdCutoffs)
{
    struct Case
    {
        std::vector<size_t> sizes;
        double threshold;
        std::vector<bool> active;
    };
    // Multiplied by a total of 100, this overflows any size_t count.
    const double huge = std::numeric_limits<double>::max();
    // Traces on sizes 5, 10, 20, 65 (total 100): 0.16 turns off both 5 and 10, whose 15 is less
    // than 16, while 0.15 turns off only 5. A threshold of 1 leaves only 65, and 2 turns all off.
    // A threshold of 0 turns off even a size-0 cluster nowhere. With 7, 7, 7 (total 21), 0.5 turns
    // off the higher id only.
    const std::vector<Case> cases = {
        {{5, 10, 20, 65}, 0.1, {false, true, true, true}},
        {{5, 10, 20, 65}, 0.15, {false, true, true, true}},
        {{5, 10, 20, 65}, 0.16, {false, false, true, true}},
        {{5, 10, 20, 65}, 1, {false, false, false, true}},
        {{5, 10, 20, 65}, 2, {false, false, false, false}},
        {{5, 10, 20, 65}, 0, {true, true, true, true}},
        {{0, 5, 10, 20, 65}, 0, {true, true, true, true, true}},  // nothing, not even size 0
        {{0, 5, 10, 20, 65}, 0.01, {false, true, true, true, true}},
        {{28, 72}, 0.29, {true, true}},  // 100 * 0.29 is just below 29: the cutoff is 28
        {{28, 72}, 0.2900001, {false, true}},
        {{65, 20, 10, 5}, 0.16, {true, true, false, false}},  // order of ids does not matter
        {{5, 10, 20, 65}, NaN, {true, true, true, true}},
        {{5, 10, 20, 65}, huge, {false, false, false, false}},  // product far beyond 2^64
        {{5, 10, 20, 65}, std::numeric_limits<double>::infinity(), {false, false, false, false}},
        {{7, 7, 7}, 0.5, {true, true, false}},  // equal sizes: the higher ids are the smaller
        {{7, 7, 7}, 0.8, {true, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " on " + std::to_string(c.sizes.size()) + " sizes");
        std::vector<size_t> sphere_counts = c.sizes;
        auto graph = clusters_of_sizes(sphere_counts);
        // A non-negative threshold gives no report, including NaN and infinity.
        EXPECT_EQ(warnings_of(graph, [&] { graph.set_active_clusters(c.threshold); }), Warnings{});
        EXPECT_EQ(active_flags(graph), c.active);
    }
}

TEST(SphereGraphSelection, NegativeNoiseThresholdWarnsAndActsAsZero)
{
    std::vector<size_t> sphere_counts = {5, 10, 20, 65};
    auto graph = clusters_of_sizes(sphere_counts);
    // This first call turns off 5, 10 and 20, so the all-true result below shows the next call
    // resets them.
    graph.set_active_clusters(1.0);
    // A negative threshold warns, then selects as 0 does, leaving every cluster active.
    EXPECT_EQ(warnings_of(graph, [&] { graph.set_active_clusters(-0.5); }),
              Warnings{"Warning: negative noise threshold is invalid. Setting to 0."});
    EXPECT_EQ(active_flags(graph), std::vector<bool>(4, true));
}

TEST(SphereGraphSelection, MaxClustersKeepsTheLargest)
{
    struct Case
    {
        std::vector<size_t> sizes;
        size_t max_clusters;
        std::vector<bool> active;
    };
    // Traces: max 2 on 5, 10, 20, 65 keeps 20 and 65. A max of 0, or one at or above the cluster
    // count, keeps all. With 7, 9, 7, 7 and max 2, cluster 1 (9) and then cluster 0 win.
    const std::vector<Case> cases = {
        {{5, 10, 20, 65}, 2, {false, false, true, true}},
        {{65, 5, 20, 10}, 1, {true, false, false, false}},
        {{5, 10, 20, 65}, 4, {true, true, true, true}},
        {{5, 10, 20, 65}, 10, {true, true, true, true}},
        {{5, 10, 20, 65}, 0, {true, true, true, true}},
        {{7, 9, 7, 7}, 2, {true, true, false, false}},  // equal sizes: the lower id is the larger
        {{7, 7, 7, 7}, 3, {true, true, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("max " + std::to_string(c.max_clusters) + " of " + std::to_string(c.sizes.size()));
        std::vector<size_t> sphere_counts = c.sizes;
        auto graph = clusters_of_sizes(sphere_counts);
        // A threshold of 0.99 on these sizes would leave only the largest active. The next call's
        // results show it is not carried over.
        graph.set_active_clusters(0.99);  // every call starts afresh
        // A size_t argument selects by count, unlike the double threshold above.
        graph.set_active_clusters(c.max_clusters);
        EXPECT_EQ(active_flags(graph), c.active);
    }
}

TEST(SphereGraphSelection, MetadataReadOutAfterPropagation)
{
    std::vector<size_t> sphere_counts = {100, 10, 50};
    SphereGraph graph = build_graph(3, {{0, 1}, {1, 2}});
    propagate(graph, sphere_counts, 0.85, 0.05);
    // All three lists stay under 10 links, so no capacity grew.
    EXPECT_EQ(slot_of_all_nodes(graph, 0), (std::vector<size_t>{10, 10, 10}));
    // The middle node of the chain has both ends in its list.
    EXPECT_EQ(slot_of_all_nodes(graph, 1), (std::vector<size_t>{1, 2, 1}));
    // Node 1 is a border but still carries cluster 0's id, and node 2 heads cluster 1.
    EXPECT_EQ(slot_of_all_nodes(graph, 4), (std::vector<size_t>{0, 0, 1}));
}

}  // namespace
