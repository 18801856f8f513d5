/*
 * Checks that a distributed, halo-based choice of cover centres gives exactly the centres of the
 * serial greedy rule, in the same order. The data is cut into slabs along coordinate 0 using a
 * balanced histogram. Each simulated process holds every pool point within the halo reach of its
 * slab, in pool order, and runs a HaloCover over them. Rounds alternate: every process sweeps,
 * then each decision is settled on the halo copies in other processes, until no process has
 * waiting points. Owned centres are gathered, sorted by pool rank and compared with the serial
 * list.
 */
#include "HaloCover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "ClusteringSmartTree.h"
#include "PointSets.h"
#include "SlabPartition.h"
#include "SquaredDistance.h"

namespace
{

using pointsets::DataSet;

// The one-process rule, literally: in pool order, a point becomes a centre
// when no earlier centre lies strictly within the radius.
std::vector<size_t> serial_centres(const DataSet& data, const std::vector<size_t>& pool, double radius)
{
    std::vector<size_t> centres;
    for (size_t i : pool)
    {
        bool covered = false;
        // The comparison is strict, so a point at exactly the radius from a centre becomes a
        // centre itself. Squared distances are compared, so no square root is taken.
        for (size_t c : centres) covered = covered || squared_distance(data.row(i), data.row(c), data.dims) < radius * radius;
        if (!covered) centres.push_back(i);
    }
    return centres;
}

// One simulated process: its slab's points and its halo, in pool order.
struct Process
{
    std::vector<size_t> points;
    // Holds 1 where this process's slab owns the point and 0 where it is only a halo copy. It runs
    // parallel to points.
    std::vector<char> owned;
    // Holds the coordinates of points, packed dims per point in the same order as points.
    std::vector<double> rows;
    // Maps a dataset index to its position in points, so an incoming decision can be settled on
    // the right local copy.
    std::unordered_map<size_t, size_t> position;
    std::unique_ptr<HaloCover> cover;
};

// The distributed rule with in-memory messages: every process sweeps, then
// every decision reaches the processes holding that point in their halo.
std::vector<size_t> distributed_centres(const DataSet& data, const std::vector<size_t>& pool, double radius,
                                        size_t num_processes, size_t& rounds)
{
    // The histogram spans the actual minimum and maximum of coordinate 0, so the balanced slabs
    // split the real data range.
    const size_t bins = 256;
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t i = 0; i < data.size(); ++i)
    {
        low = std::min(low, data.row(i)[0]);
        high = std::max(high, data.row(i)[0]);
    }
    std::vector<uint64_t> histogram(bins, 0);
    for (size_t i = 0; i < data.size(); ++i) ++histogram[SlabPartition::bin_of(data.row(i)[0], low, high, bins)];
    const SlabPartition slabs = SlabPartition::balanced(0, low, high, histogram, num_processes);
    // Sets the halo width: a point is copied into every slab lying within this distance of it.
    const double reach = ClusteringSmartTree::conservative_search_radius(2 * radius, 20);

    std::vector<Process> processes(num_processes);
    // Iterating the pool keeps each process's points in pool order, which the cover relies on.
    for (size_t i : pool)
    {
        const auto near = slabs.slabs_within(data.row(i), reach);
        for (size_t p = near.first; p <= near.second; ++p)
        {
            Process& process = processes[p];
            process.position[i] = process.points.size();
            process.points.push_back(i);
            process.owned.push_back(p == slabs.owner(data.row(i)));
            process.rows.insert(process.rows.end(), data.row(i), data.row(i) + data.dims);
        }
    }
    // The covers are built only after every row has been appended, so the rows.data() pointer they
    // receive is not moved by later inserts.
    for (Process& process : processes)
        process.cover.reset(new HaloCover(process.rows.data(), process.points.size(), data.dims, process.owned,
                                          radius, 1));

    rounds = 0;
    // waiting starts at 1 so the loop runs at least once. It stops when no process has points
    // waiting.
    for (size_t waiting = 1; waiting > 0;)
    {
        ++rounds;
        // All sweeps of a round finish before any decision is delivered, so no process sees
        // another's decisions from the same round mid-sweep.
        std::vector<std::pair<size_t, bool>> decisions;  // (point, centre)
        for (Process& process : processes)
            for (size_t position : process.cover->sweep())
                decisions.emplace_back(process.points[position],
                                       process.cover->state(position) == HaloCover::State::centre);
        for (const auto& decision : decisions)
        {
            const auto near = slabs.slabs_within(data.row(decision.first), reach);
            for (size_t p = near.first; p <= near.second; ++p)
                if (p != slabs.owner(data.row(decision.first)))
                    processes[p].cover->settle(processes[p].position.at(decision.first), decision.second);
        }
        waiting = 0;
        for (const Process& process : processes) waiting += process.cover->num_waiting();
    }

    // Processes are visited slab by slab, not in pool order. Sorting by pool rank restores the
    // serial order for the comparison.
    std::vector<size_t> rank(data.size());
    for (size_t k = 0; k < pool.size(); ++k) rank[pool[k]] = k;
    std::vector<size_t> centres;
    for (const Process& process : processes)
        for (size_t position = 0; position < process.points.size(); ++position)
        {
            // When the loop ends, every copy, owned or halo, must be decided.
            EXPECT_NE(process.cover->state(position), HaloCover::State::undecided);
            // Only owned copies are counted, so a centre held in several halos appears once.
            if (process.owned[position] && process.cover->state(position) == HaloCover::State::centre)
                centres.push_back(process.points[position]);
        }
    std::sort(centres.begin(), centres.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
    return centres;
}

TEST(HaloCoverTest, ProcessesSelectTheCentresOfTheSerialRuleInItsOrder)
{
    const DataSet sets[] = {pointsets::clumps(1500, 2, 3), pointsets::clumps(1500, 3, 4),
                            pointsets::lattice(12, 2, 2, 5)};
    for (const DataSet& data : sets)
    {
        std::vector<size_t> pool(data.size());
        std::iota(pool.begin(), pool.end(), size_t{0});
        // The fixed seed 9 makes the shuffled pool order repeatable.
        std::shuffle(pool.begin(), pool.end(), std::mt19937(9));
        for (double radius : {0.3, 1.0, 2.5})
        {
            const std::vector<size_t> expected = serial_centres(data, pool, radius);
            // Eight slabs are narrower than the halo: points reach across several.
            for (size_t num_processes : {1, 2, 3, 8})
            {
                size_t rounds = 0;
                EXPECT_EQ(distributed_centres(data, pool, radius, num_processes, rounds), expected)
                    << data.name << " r=" << radius << " processes=" << num_processes;
                // With one process there are no halo copies, so a single sweep must decide every
                // point.
                if (num_processes == 1) { EXPECT_EQ(rounds, 1u); }
            }
        }
    }
}

TEST(HaloCoverTest, InteriorsListThePointsStrictlyInside)
{
    // The four points are (0,0), (1,0), (0.5,0) and (3,0).
    const std::vector<double> rows = {0, 0, 1, 0, 0.5, 0, 3, 0};  // in pool order
    HaloCover cover(rows.data(), 4, 2, {1, 1, 1, 1}, 1.0, 1);
    const auto sorted = [](std::vector<size_t> list)
    {
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(sorted(cover.points_inside(0)), (std::vector<size_t>{0, 2}));  // the point at distance 1 is not inside
    // From (0.5,0), points 0 and 1 lie at distance 0.5, and point 3 at 2.5 is outside.
    EXPECT_EQ(sorted(cover.points_inside(2)), (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
