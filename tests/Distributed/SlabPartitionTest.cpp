#include "SlabPartition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

TEST(SlabPartitionTest, OwnersAndNearSlabsFollowTheBoundaries)
{
    const SlabPartition slabs(1, {1.0, 2.0});  // slabs (-inf, 1), [1, 2), [2, inf) along coordinate 1
    struct Case
    {
        double coordinate;
        double reach;
        size_t owner;
        size_t first;
        size_t last;
    };
    const Case cases[] = {
        {0.5, 0.4, 0, 0, 0},   // well inside the first slab
        {1.0, 0.0, 1, 1, 1},   // a boundary belongs to the slab above it
        {0.5, 0.5, 0, 0, 1},   // exactly reach away from the next slab counts as near
        {1.9, 0.2, 1, 1, 2},
        {1.5, 5.0, 1, 0, 2},   // a reach wider than a slab spans every slab it meets
        {-1e300, 1.0, 0, 0, 0},
        {1e300, 1.0, 2, 2, 2},
    };
    for (const Case& c : cases)
    {
        const double row[] = {99.0, c.coordinate};
        EXPECT_EQ(slabs.owner(row), c.owner) << c.coordinate;
        EXPECT_EQ(slabs.slabs_within(row, c.reach), std::make_pair(c.first, c.last)) << c.coordinate << " " << c.reach;
    }
}

TEST(SlabPartitionTest, BalancedSlabsHoldAboutEqualCounts)
{
    const size_t bins = 1000, slab_count = 4;
    std::vector<uint64_t> histogram(bins, 0);
    std::vector<double> values;
    for (size_t i = 0; i < 10000; ++i) values.push_back(std::pow(static_cast<double>(i) / 10000, 3) * 50);  // skewed
    for (double v : values) ++histogram[SlabPartition::bin_of(v, 0, 50, bins)];
    const SlabPartition slabs = SlabPartition::balanced(0, 0, 50, histogram, slab_count);
    ASSERT_EQ(slabs.num_slabs(), slab_count);
    std::vector<size_t> held(slab_count, 0);
    for (double v : values) ++held[slabs.owner(&v)];
    for (size_t count : held) EXPECT_NEAR(static_cast<double>(count), 2500.0, 150.0);
}

// A boundary goes after the bin where the running count reaches the slab's
// share: four equal bins over [0, 4) make two slabs of two bins each.
TEST(SlabPartitionTest, UniformHistogramSplitsAtItsMiddle)
{
    const SlabPartition slabs = SlabPartition::balanced(0, 0.0, 4.0, {5, 5, 5, 5}, 2);
    ASSERT_EQ(slabs.num_slabs(), 2u);
    const double bin_middles[] = {0.5, 1.5, 2.5, 3.5};
    std::vector<size_t> owners;
    for (const double& x : bin_middles) owners.push_back(slabs.owner(&x));
    EXPECT_EQ(owners, (std::vector<size_t>{0, 0, 1, 1}));
    const double boundary = 2.0;
    EXPECT_EQ(slabs.owner(&boundary), 1u);
}

TEST(SlabPartitionTest, PointsAllInOnePlaceGoToOneSlab)
{
    std::vector<uint64_t> histogram(16, 0);
    histogram[0] = 100;
    const SlabPartition slabs = SlabPartition::balanced(0, 3.0, 3.0, histogram, 3);
    const double value = 3.0;
    EXPECT_EQ(SlabPartition::bin_of(value, 3.0, 3.0, 16), 0u);
    EXPECT_EQ(slabs.owner(&value), 0u);
    EXPECT_EQ(slabs.slabs_within(&value, 1.0), std::make_pair(size_t{0}, size_t{0}));
}

}  // namespace
