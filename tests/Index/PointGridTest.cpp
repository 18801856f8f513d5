// The point grid against a direct scan: a visit reaches every row closer
// than the reach, once; a removal takes out every row it is told is inside,
// and a later removal never reports it again.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "PointGrid.h"
#include "SquaredDistance.h"

TEST(PointGrid, VisitsReachEveryCloseRowAndRemovalsAreFinal)
{
    std::mt19937_64 rng(31);
    for (size_t dims : {1, 2, 3, 5})
    {
        for (double reach : {0.05, 0.7, 50.0})  // from many cells to a single one
        {
            const size_t count = 3000;
            std::uniform_real_distribution<double> value(-4.0, 4.0);
            std::vector<double> rows(count * dims);
            for (double& v : rows) v = value(rng);
            for (size_t d = 0; d < dims; ++d) rows[7 * dims + d] = rows[8 * dims + d];  // a duplicate row
            const PointGrid grid(rows.data(), count, dims, reach, 2);
            PointGrid shrinking(rows.data(), count, dims, reach, 2);
            std::set<size_t> removed;

            for (int trial = 0; trial < 40; ++trial)
            {
                const double* x = rows.data() + (rng() % count) * dims;
                std::set<size_t> visited;
                grid.visit_near(x,
                                [&](size_t i, const double* row)
                                {
                                    EXPECT_EQ(squared_distance(row, rows.data() + i * dims, dims), 0.0);
                                    EXPECT_TRUE(visited.insert(i).second) << "row " << i << " visited twice";
                                });
                for (size_t i = 0; i < count; ++i)
                {
                    const bool close = squared_distance(x, rows.data() + i * dims, dims) < reach * reach;
                    EXPECT_TRUE(!close || visited.count(i)) << dims << " dims, row " << i;
                }

                // Every other trial removes the rows within half the reach.
                if (trial % 2 != 0) continue;
                const double half2 = reach * reach / 4;
                shrinking.remove_near(
                    x, [&](const double* row) { return squared_distance(x, row, dims) < half2; },
                    [&](size_t i) { EXPECT_TRUE(removed.insert(i).second) << "row " << i << " removed twice"; });
                for (size_t i = 0; i < count; ++i)
                {
                    const bool inside = squared_distance(x, rows.data() + i * dims, dims) < half2;
                    EXPECT_TRUE(!inside || removed.count(i)) << dims << " dims, row " << i << " not removed";
                }
            }
        }
    }
}
