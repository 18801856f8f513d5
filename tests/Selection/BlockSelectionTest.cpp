// The blocked cover above a hundred dimensions against plain loops over the
// one squared distance: the serial selection rule, the covering centres, the
// nearby centres and their sums, the interior lists and the overlapping pairs
// must come out exactly as the literal definitions give them, for every
// number of threads. The data sets put many distances exactly at r and 2r, or
// next to them by rounding, where a bound too tight would drop a sphere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BlockSelection.h"
#include "NearbyCentres.h"
#include "PointSets.h"
#include "SquaredDistance.h"

using pointsets::clumps;
using pointsets::DataSet;
using pointsets::decimal_grid;
using pointsets::lattice;
using pointsets::padded;

namespace
{

std::vector<int> shuffled_pool(size_t size, unsigned seed)
{
    std::vector<int> pool(size);
    std::iota(pool.begin(), pool.end(), 0);
    std::shuffle(pool.begin(), pool.end(), std::mt19937(seed));
    return pool;
}

// The serial rule, literally: an entry becomes a centre when no earlier centre holds it.
std::vector<size_t> serial_cover(const DataSet& data, const std::vector<int>& pool, double radius2)
{
    std::vector<size_t> centres;
    for (int entry : pool)
    {
        const size_t p = static_cast<size_t>(entry);
        bool held = false;
        for (size_t c : centres) held = held || squared_distance(data.row(p), data.row(c), data.dims) < radius2;
        if (!held) centres.push_back(p);
    }
    return centres;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Case
{
    DataSet data;
    double radius;
};

void check_case(const Case& c, int threads)
{
    const DataSet& data = c.data;
    const double radius2 = c.radius * c.radius;
    const std::vector<int> pool = shuffled_pool(data.size(), 7);
    const std::vector<size_t> expected_centres = serial_cover(data, pool, radius2);

    std::vector<size_t> centres;
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    BlockSelection cover(data.values.data(), data.size(), data.dims, radius2, threads);
    EXPECT_TRUE(cover.select(pool.data(), [&](size_t data_index) { centres.push_back(data_index); }, report).ok());
    ASSERT_EQ(centres, expected_centres);
    ASSERT_GT(centres.size(), 1u);

    const std::vector<uint32_t> covering = cover.take_covering_centres();
    ASSERT_EQ(covering.size(), data.size());
    for (size_t k = 0; k < centres.size(); ++k) ASSERT_EQ(covering[centres[k]], k);
    for (size_t p = 0; p < data.size(); ++p)
    {
        ASSERT_LT(covering[p], centres.size());
        if (centres[covering[p]] == p) continue;
        ASSERT_LT(squared_distance(data.row(p), data.row(centres[covering[p]]), data.dims), radius2) << p;
    }

    const std::unique_ptr<NearbyCentres> nearby = cover.take_nearby_centres();
    ASSERT_TRUE(nearby);
    const double reach2 = NearbyCentres::reach2(radius2, data.dims);
    for (size_t k = 0; k < centres.size(); ++k)
    {
        std::vector<NearbyCentres::Neighbour> expected;
        for (size_t j = 0; j < centres.size(); ++j)
        {
            const double sum = squared_distance(data.row(centres[k]), data.row(centres[j]), data.dims);
            if (j != k && sum < reach2) expected.push_back({static_cast<uint32_t>(j), sum});
        }
        const std::vector<NearbyCentres::Neighbour>& got = nearby->nearby_of(k);
        ASSERT_EQ(got.size(), expected.size()) << "centre " << k;
        for (size_t e = 0; e < got.size(); ++e)
        {
            ASSERT_EQ(got[e].centre, expected[e].centre) << "centre " << k;
            ASSERT_TRUE(same_bits(got[e].sum, expected[e].sum)) << "centre " << k;
        }
    }

    std::vector<double> centre_rows;
    for (size_t k : centres) centre_rows.insert(centre_rows.end(), data.row(k), data.row(k) + data.dims);
    kelvane::SphereCover spheres;
    spheres.set_centres(centres);
    nearby->count_interior_points(data.values.data(), data.size(), covering.data(), centre_rows.data(), spheres,
                                  threads, report);
    for (size_t k = 0; k < centres.size(); ++k)
    {
        std::vector<size_t> expected;
        for (size_t p = 0; p < data.size(); ++p)
            if (squared_distance(data.row(p), data.row(centres[k]), data.dims) < radius2) expected.push_back(p);
        ASSERT_EQ(std::vector<size_t>(spheres.interior(k).begin(), spheres.interior(k).end()), expected)
            << "sphere " << k;
        ASSERT_EQ(spheres.count(k), expected.size()) << "sphere " << k;
    }

    // The graph's array holds the spheres in another order than selection.
    kelvane::SphereCover reordered;
    for (size_t k = centres.size(); k-- > 0;) reordered.add_sphere(k, centres[k], nullptr, 0);
    const std::vector<std::vector<size_t>> later = nearby->later_overlaps(reordered, 4 * radius2);
    for (size_t i = 0; i < reordered.size(); ++i)
    {
        std::vector<size_t> expected;
        for (size_t j = i + 1; j < reordered.size(); ++j)
            if (squared_distance(data.row(reordered.centre(i)), data.row(reordered.centre(j)), data.dims) < 4 * radius2)
                expected.push_back(j);
        ASSERT_EQ(later[i], expected) << "sphere " << i;
    }
}

}  // namespace

TEST(BlockSelection, EqualsTheLiteralDefinitionsForEveryThreadCount)
{
    const std::vector<Case> cases = {
        {padded(lattice(6, 3, 2, 1), 128), 2.0},       // points exactly at r, centres exactly at 2r
        {padded(lattice(6, 3, 2, 2), 101), 1.5},       // none at r, centres at 2r
        {padded(decimal_grid(700, 2, 3), 128), 0.3},   // rounding decides at r and 2r
        {padded(decimal_grid(700, 2, 4), 101), 0.25},  // centres 2r apart
        {clumps(900, 120, 5), 11.0},                   // several centres per clump, several batches
        {padded(lattice(5, 3, 3, 6), 101), 1.0e-160},  // radius2 below the normal numbers: only duplicates inside
    };
    for (const Case& c : cases)
        for (int threads : {1, 2, 3})
        {
            SCOPED_TRACE(c.data.name + ", radius " + std::to_string(c.radius) + ", " + std::to_string(threads) +
                         " threads");
            check_case(c, threads);
        }
}

// Beyond the radius for which the nearby centres are sound, selection still
// follows the serial rule and leaves the counting to the plain comparison.
TEST(BlockSelection, HugeRadiusSelectsWithoutNearbyCentres)
{
    const DataSet data = clumps(200, 101, 8);
    const double radius2 = 1.0e308;
    ASSERT_FALSE(NearbyCentres::applies(radius2));
    const std::vector<int> pool = shuffled_pool(data.size(), 9);
    for (int threads : {1, 2})
    {
        std::vector<size_t> centres;
        kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
        BlockSelection cover(data.values.data(), data.size(), data.dims, radius2, threads);
        EXPECT_TRUE(cover.select(pool.data(), [&](size_t data_index) { centres.push_back(data_index); }, report).ok());
        EXPECT_EQ(centres, serial_cover(data, pool, radius2));
        EXPECT_FALSE(cover.take_nearby_centres());
    }
}
