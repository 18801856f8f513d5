// The cover selected through the grid, by any number of slabs, against the
// serial rule written out directly: a pool entry becomes a centre when no
// earlier centre is closer than the radius.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "GridSelection.h"
#include "PointGrid.h"
#include "SquaredDistance.h"

struct GridSelectionProbe
{
    static std::vector<char> shared_columns(const GridSelection& cover, size_t num_slabs)
    {
        return cover.shared_columns(num_slabs);
    }
};

namespace
{
std::vector<size_t> literal_cover(const std::vector<double>& rows, size_t dims, double radius2,
                                  const std::vector<int>& pool)
{
    std::vector<size_t> centres;
    for (int entry : pool)
    {
        const double* p = rows.data() + static_cast<size_t>(entry) * dims;
        bool held = false;
        for (size_t c : centres) held = held || squared_distance(rows.data() + c * dims, p, dims) < radius2;
        if (!held) centres.push_back(static_cast<size_t>(entry));
    }
    return centres;
}

struct Points
{
    std::string name;
    size_t dims;
    std::vector<double> rows;
};

// Dense clumps (boundary columns full of points), a lattice whose
// neighbours lie exactly r apart with every point doubled, and a line.
std::vector<Points> point_sets()
{
    std::mt19937_64 rng(5);
    std::vector<Points> sets;
    for (size_t dims : {1, 2, 3})
    {
        Points clumps{"clumps " + std::to_string(dims) + "-D", dims, {}};
        std::normal_distribution<double> spread(0.0, 1.0);
        std::uniform_int_distribution<int> clump(0, 3);
        for (int i = 0; i < 4000; ++i)
        {
            const int c = clump(rng);
            for (size_t d = 0; d < dims; ++d) clumps.rows.push_back(3.0 * ((c >> d) & 1) + spread(rng));
        }
        sets.push_back(clumps);
    }
    Points lattice{"doubled lattice 2-D", 2, {}};
    for (int copy = 0; copy < 2; ++copy)
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 40; ++y)
            {
                lattice.rows.push_back(0.5 * x);
                lattice.rows.push_back(0.5 * y);
            }
    sets.push_back(lattice);
    return sets;
}
}  // namespace

TEST(GridSelection, AnyNumberOfSlabsGivesTheSerialCentresInPoolOrder)
{
    std::mt19937_64 rng(11);
    for (const Points& points : point_sets())
    {
        const size_t count = points.rows.size() / points.dims;
        for (double radius : {0.1, 0.5, 1.7})
        {
            std::vector<int> pool(count);
            std::iota(pool.begin(), pool.end(), 0);
            std::shuffle(pool.begin(), pool.end(), rng);
            const double radius2 = radius * radius;
            const std::vector<size_t> expected = literal_cover(points.rows, points.dims, radius2, pool);
            for (size_t slabs : {1, 2, 3, 5, 8})
            {
                SCOPED_TRACE(points.name + ", radius " + std::to_string(radius) + ", " + std::to_string(slabs) +
                             " slabs");
                PointGrid grid(points.rows.data(), count, points.dims, radius, 2);
                kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
                GridSelection cover(grid, points.rows.data(), points.dims, radius2, report);
                EXPECT_EQ(cover.select(pool.data(), count, slabs), expected);
            }
        }
    }
}

// The first and last column of every slab next to another are shared (their
// rows are only marked, never taken out); the others are not. Points on the
// integers with reach 0.9 make one column per integer, in order.
TEST(GridSelection, TheColumnsBesideEachBoundaryAreShared)
{
    struct Case
    {
        size_t copies;  // rows per column
        size_t slabs;
        std::vector<char> shared;
    };
    const Case cases[] = {
        {1, 2, {0, 0, 0, 1, 1, 0, 0, 0}},  // slabs of columns 0-3 and 4-7
        {1, 3, {0, 1, 1, 0, 1, 1, 0, 0}},  // 0-1, 2-4, 5-7
        {2, 2, {0, 0, 0, 1, 1, 0, 0, 0}},
        {1, 1, {0, 0, 0, 0, 0, 0, 0, 0}},  // one slab shares nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.copies) + " rows per column, " + std::to_string(c.slabs) + " slabs");
        std::vector<double> rows;
        for (int x = 0; x < 8; ++x) rows.insert(rows.end(), c.copies, static_cast<double>(x));
        PointGrid grid(rows.data(), rows.size(), 1, 0.9, 1);
        ASSERT_EQ(grid.num_columns(), 8u);
        kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
        GridSelection cover(grid, rows.data(), 1, 0.81, report);
        EXPECT_EQ(GridSelectionProbe::shared_columns(cover, c.slabs), c.shared);
    }
}
