// The sparse cell grid against a direct scan: a sweep hands every row the
// rows of the cells next to its own, which hold every row closer than the
// reach, however sparse the rows and far apart their cells.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "SparseCellGrid.h"
#include "SquaredDistance.h"

namespace
{

// Clumps of rows with wide gaps between them (long jumps for the sweep), and
// rows exactly reach apart along the first coordinate.
std::vector<double> clumped_rows(size_t count, size_t dims, double reach, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> far(-1000.0, 1000.0);
    std::normal_distribution<double> near(0.0, 2 * reach);
    std::vector<double> rows(count * dims), clump(dims);
    for (size_t i = 0; i < count; ++i)
    {
        if (i % 50 == 0)
            for (double& c : clump) c = far(rng);
        for (size_t d = 0; d < dims; ++d) rows[i * dims + d] = clump[d] + near(rng);
    }
    for (size_t i = 1; i < 10 && i < count; ++i)
    {
        for (size_t d = 0; d < dims; ++d) rows[i * dims + d] = rows[d];
        rows[i * dims] = rows[0] + static_cast<double>(i) * reach;
    }
    return rows;
}

}  // namespace

TEST(SparseCellGrid, SweepHandsEveryRowItsCloseRowsOnce)
{
    std::mt19937_64 rng(41);
    for (size_t dims : {1, 2, 3, 4})
    {
        for (double reach : {0.01, 0.5, 5000.0})  // from far more cells than rows to a single one
        {
            SCOPED_TRACE(std::to_string(dims) + "-D, reach " + std::to_string(reach));
            const size_t count = 2000;
            const std::vector<double> rows = clumped_rows(count, dims, reach, rng);
            const SparseCellGrid grid(rows.data(), count, dims, reach, 2);
            ASSERT_TRUE(grid.numbered());
            ASSERT_EQ(grid.size(), count);
            std::vector<std::multiset<size_t>> seen(count);
            std::vector<int> swept(count, 0);
            grid.sweep(1,
                       [&](size_t position, const SparseCellGrid::Neighbourhood& near)
                       {
                           const size_t i = grid.index_at(position);
                           ++swept[i];
                           for (size_t d = 0; d < dims; ++d) ASSERT_EQ(grid.row_at(position)[d], rows[i * dims + d]);
                           for (size_t s = 0; s < near.num_stretches; ++s)
                               for (size_t q = near.begin[s]; q < near.end[s]; ++q) seen[i].insert(grid.index_at(q));
                       });
            for (size_t i = 0; i < count; ++i)
            {
                ASSERT_EQ(swept[i], 1) << i;
                for (size_t j = 0; j < count; ++j)
                {
                    const size_t times = seen[i].count(j);
                    ASSERT_LE(times, 1u) << i << " " << j;
                    if (squared_distance(rows.data() + i * dims, rows.data() + j * dims, dims) < reach * reach)
                    {
                        ASSERT_EQ(times, 1u) << i << " " << j;
                    }
                }
            }
        }
    }
}

TEST(SparseCellGrid, TooManyCellsToNumberLeaveItEmpty)
{
    const std::vector<double> rows = {0, 0, 0, 1e13, 1e13, 1e13};
    const SparseCellGrid grid(rows.data(), 2, 3, 0.5, 2);
    EXPECT_FALSE(grid.numbered());
    EXPECT_EQ(grid.size(), 0u);
    EXPECT_TRUE(SparseCellGrid(rows.data(), 2, 3, 1e7, 2).numbered());
    // Along one coordinate alone, cells so many that their numbers would round.
    const std::vector<double> line = {0, 1e12};
    EXPECT_FALSE(SparseCellGrid(line.data(), 2, 1, 1.0, 2).numbered());
}
