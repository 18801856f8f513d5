// The block kernel against the one squared-distance routine: every lane below
// the limit holds exactly the scalar sum, every other lane at least the limit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "CentreBlocks.h"
#include "SquaredDistance.h"

TEST(CentreBlocks, LanesEqualTheScalarSumBelowTheLimit)
{
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (size_t dims : {1, 7, 8, 9, 101, 128})
    {
        CentreBlocks blocks(dims);
        // Two full blocks and a partial one; then, cleared, fewer centres in
        // the storage the first ones left.
        for (size_t num_centres : {37, 20})
        {
            std::vector<double> centres(num_centres * dims), p(dims);
            for (double& v : centres) v = value(rng);
            blocks.clear();
            for (size_t k = 0; k < num_centres; ++k) blocks.append(centres.data() + k * dims);
            ASSERT_EQ(blocks.num_blocks(), (num_centres + 15) / 16);
            EXPECT_EQ(blocks.lanes_held(blocks.num_blocks() - 1), (num_centres - 1) % 16 + 1);

            for (int trial = 0; trial < 20; ++trial)
            {
                for (double& v : p) v = value(rng);
                // A limit near the typical distance leaves some lanes below it and
                // stops others early; an infinite one never stops.
                for (double limit : {2.0 * static_cast<double>(dims), HUGE_VAL})
                {
                    double sums[CentreBlocks::lanes];
                    for (size_t b = 0; b < blocks.num_blocks(); ++b)
                    {
                        blocks.distances_to_block(p.data(), b, limit, sums);
                        for (size_t lane = 0; lane < blocks.lanes_held(b); ++lane)
                        {
                            const size_t k = b * CentreBlocks::lanes + lane;
                            const double exact = squared_distance(p.data(), centres.data() + k * dims, dims);
                            if (exact < limit)
                                EXPECT_EQ(std::memcmp(&sums[lane], &exact, sizeof(double)), 0)
                                    << dims << " dims, centre " << k << ": " << sums[lane] << " vs " << exact;
                            else
                                EXPECT_GE(sums[lane], limit) << dims << " dims, centre " << k;
                        }
                    }
                }
            }
        }
    }
}
