// k-distances through the growing tree queries against a direct scan, the
// blocked search against the tree, and their quantiles.

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "KDistance.h"

namespace
{

using kelvane::KDistance;

// Points at the point's own place (distance 0) do not count.
double scanned_k_distance(const std::vector<double>& points, size_t d, size_t i, size_t k)
{
    std::vector<double> distances;
    for (size_t j = 0; j < points.size() / d; ++j)
    {
        double sum = 0;
        for (size_t c = 0; c < d; ++c)
            sum += (points[i * d + c] - points[j * d + c]) * (points[i * d + c] - points[j * d + c]);
        if (sum > 0) distances.push_back(std::sqrt(sum));
    }
    std::sort(distances.begin(), distances.end());
    return distances[std::min(k, distances.size()) - 1];
}

// Dense blobs in a wide box with scattered points and exact duplicates: the
// queries start far too small for the sparse points.
std::vector<double> uneven_points(size_t n, size_t d, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> blob(0.0, 0.05);
    std::uniform_real_distribution<double> box(0.0, 100.0);
    std::vector<double> points;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < d; ++c)
            points.push_back(i % 5 == 0 ? box(random) : 10.0 * static_cast<double>(i % 3) + blob(random));
    for (size_t c = 0; c < d; ++c) points[d + c] = points[c];  // points 0 and 1 coincide
    return points;
}

TEST(KDistance, EqualsADirectScanForEveryPoint)
{
    for (const size_t d : {1u, 3u, 5u})
        for (const size_t k : {1u, 4u, 10u})
        {
            const std::vector<double> points = uneven_points(400, d, 3 + d);
            const KDistance k_distance(points.data(), 400, d, 2);
            for (size_t i = 0; i < 400; ++i)
                ASSERT_EQ(k_distance.of_point(i, k), scanned_k_distance(points, d, i, k))
                    << "point " << i << ", " << d << " dimensions, k " << k;
        }
}

TEST(KDistance, KAboveTheOtherPointsTakesTheFarthest)
{
    const std::vector<double> points = {0.0, 1.0, 3.0};
    const KDistance k_distance(points.data(), 3, 1, 1);
    EXPECT_EQ(k_distance.of_point(0, 10), 3.0);
    EXPECT_EQ(k_distance.of_point(1, 1), 1.0);
}

// Points that repeat one another are skipped: five places on a line, 0, 1,
// 3, 6 and 10, each held by 200 points (-0.0 and 0.0 one place). Every
// k-distance up to 200 is the distance to the nearest other place, every
// quantile above 0; all points at one place have none.
TEST(KDistance, RepeatedPointsAreSkippedAndEveryRadiusIsAboveZero)
{
    const std::vector<double> places = {0, 1, 3, 6, 10};
    std::vector<double> points;
    for (size_t i = 0; i < 1000; ++i) points.push_back(i == 5 ? -0.0 : places[i % 5]);
    const KDistance k_distance(points.data(), 1000, 1, 2);
    EXPECT_EQ(k_distance.num_places(), 5u);
    const double nearest_other[] = {1, 1, 2, 3, 4};
    for (size_t i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(k_distance.of_point(i, 10), nearest_other[i % 5]) << "point " << i;
        ASSERT_EQ(k_distance.of_point(i, 201), scanned_k_distance(points, 1, i, 201)) << "point " << i;
    }
    size_t num_places = 0;
    const std::vector<double> radii =
        kelvane::k_distance_quantiles(points.data(), 1000, 1, 10, {0, 0.5, 1}, 100000, 1, 2, &num_places);
    EXPECT_EQ(radii, (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(num_places, 5u);

    const std::vector<double> same(100, 2.5);
    EXPECT_EQ(KDistance(same.data(), 100, 1, 1).of_point(7, 10), 0.0);
    EXPECT_THROW(kelvane::k_distance_quantiles(same.data(), 100, 1, 10, {0.5}, 100000, 1, 1), std::invalid_argument);
}

TEST(KDistance, SampleIsReproducibleAndDrawnFromThePoints)
{
    const std::vector<double> points = uneven_points(3000, 2, 11);
    const KDistance k_distance(points.data(), 3000, 2, 2);
    const std::vector<double> sample = k_distance.sorted_sample(5, 500, 7);
    ASSERT_EQ(sample.size(), 500u);
    EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
    EXPECT_EQ(sample, k_distance.sorted_sample(5, 500, 7));
    EXPECT_NE(sample, k_distance.sorted_sample(5, 500, 8));
    std::vector<double> all = k_distance.sorted_sample(5, 100000, 7);
    ASSERT_EQ(all.size(), 3000u);
    for (const double value : sample) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), value));
}

// The blocked search measures the same ordered sums as the tree, so every
// sample's k-distances are the same doubles, whatever the dimensions, k and
// seed; with 2 000 points the places form seven groups, some skipped by their
// bound. Every seventh point repeats the one before it.
TEST(KDistance, BlockedSearchGivesTheTreesValuesBitForBit)
{
    for (const size_t d : {2u, 7u, 16u, 64u, 128u})
    {
        std::vector<double> points = uneven_points(2000, d, 20 + d);
        for (size_t i = 7; i < 2000; i += 7) std::copy_n(&points[(i - 1) * d], d, &points[i * d]);
        const KDistance tree(points.data(), 2000, d, 2, kelvane::KDistanceSearch::tree);
        const KDistance blocks(points.data(), 2000, d, 2, kelvane::KDistanceSearch::blocks);
        for (const size_t k : {1u, 4u, 10u, 100u})
            for (const int seed : {1, 2})
                ASSERT_EQ(blocks.sorted_sample(k, 500, seed), tree.sorted_sample(k, 500, seed))
                    << d << " dimensions, k " << k << ", seed " << seed;
        EXPECT_EQ(blocks.sorted_sample(10, 100000, 1), tree.sorted_sample(10, 100000, 1)) << d << " dimensions";
    }
    // Five places of 200 points each: k beyond the 800 points elsewhere is taken as 800.
    std::vector<double> line;
    for (size_t i = 0; i < 1000; ++i) line.push_back(static_cast<double>((i % 5) * (i % 5)));
    const KDistance tree(line.data(), 1000, 1, 1, kelvane::KDistanceSearch::tree);
    const KDistance blocks(line.data(), 1000, 1, 1, kelvane::KDistanceSearch::blocks);
    for (const size_t k : {1u, 200u, 201u, 800u, 900u})
        EXPECT_EQ(blocks.sorted_sample(k, 100000, 3), tree.sorted_sample(k, 100000, 3)) << "k " << k;
}

TEST(KDistance, QuantilesInterpolateBetweenSortedValues)
{
    const std::vector<double> sorted = {1, 2, 4, 8, 16};
    EXPECT_EQ(KDistance::quantile(sorted, 0), 1);
    EXPECT_EQ(KDistance::quantile(sorted, 0.5), 4);
    EXPECT_EQ(KDistance::quantile(sorted, 0.875), 12);  // position 3.5: halfway between 8 and 16
    EXPECT_EQ(KDistance::quantile(sorted, 1), 16);

    // 2-distances: 1 for the seven points with a neighbour on each side, 2 for 0 and 8, 3 for 10.
    const std::vector<double> line = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
    const std::vector<double> quantiles =
        kelvane::k_distance_quantiles(line.data(), 10, 1, 2, {0, 0.5, 0.8, 1}, 100000, 1, 1);
    EXPECT_EQ(quantiles, (std::vector<double>{1, 1, 2, 3}));
    EXPECT_THROW(kelvane::k_distance_quantiles(line.data(), 10, 1, 2, {1.5}, 100000, 1, 1), std::invalid_argument);
    EXPECT_THROW(KDistance(line.data(), 1, 1, 1), std::invalid_argument);
}

}  // namespace
