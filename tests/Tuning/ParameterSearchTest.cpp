// The search grid, its labellings, the neighbour and seed scores and the pick.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "LabellingAgreement.h"
#include "ParameterSearch.h"

namespace
{

using kelvane::GridRow;
using kelvane::ParameterSearch;
using kelvane::SearchGrid;

// Three tight blobs far apart in 2-D.
std::vector<double> three_blobs(size_t n)
{
    std::mt19937_64 random(23);
    std::normal_distribution<double> spread(0.0, 0.3);
    std::vector<double> points;
    for (size_t i = 0; i < n; ++i)
    {
        points.push_back(10.0 * static_cast<double>(i % 3) + spread(random));
        points.push_back(spread(random));
    }
    return points;
}

TEST(ParameterSearch, DefaultGridHasEveryDescentBelowEachCeiling)
{
    const std::vector<double> points = three_blobs(300);
    const ParameterSearch search(points.data(), 300, 2, SearchGrid::defaults_for({0.5, 0.4}), 3, 1, 1000);
    // Ceilings 1, 0.85, 0.6, 0.35 take all 4 descents, 0.2 takes 0, 0.05, 0.1; times 4 post-processings.
    ASSERT_EQ(search.rows().size(), 2u * (4 * 4 + 3) * 4);
    for (const GridRow& row : search.rows()) EXPECT_LT(row.descent_limit, row.detail_ceiling);
    EXPECT_EQ(search.rows().front().radius, 0.4);                     // values sorted
    EXPECT_FALSE(search.rows().front().noise_threshold.has_value());  // none first
}

TEST(ParameterSearch, RowsCarryTheLabellingsSummaryAndNeighbourScores)
{
    const std::vector<double> points = three_blobs(600);
    SearchGrid grid{{0.6, 0.9, 40.0}, {1.0}, {0.0}, {std::nullopt}};
    EXPECT_EQ(ParameterSearch(points.data(), 600, 2, grid, 5, 2, 250).sample_size(), 250u);
    ParameterSearch search(points.data(), 600, 2, grid, 5, 2, 600);  // the sample: every point
    search.run();
    ASSERT_EQ(search.rows().size(), 3u);

    std::vector<std::vector<int>> labels;
    for (const GridRow& row : search.rows())
    {
        const kelvane::Result result = kelvane::cluster(points.data(), 600, 2, row.params(5, 2));
        EXPECT_EQ(row.num_clusters, result.num_clusters);
        EXPECT_EQ(row.num_noise, result.num_noise);
        labels.push_back(result.labels);
    }
    // A radius wider than the data gives the trivial one-cluster labelling.
    const GridRow& trivial = search.rows()[2];
    EXPECT_EQ(trivial.num_clusters, 1u);
    EXPECT_EQ(trivial.largest_share, 1.0);
    EXPECT_FALSE(trivial.eligible);
    EXPECT_TRUE(search.rows()[0].eligible);

    // Radius neighbours only: the ends have one, the middle two; the middle
    // one's score is the mean of its two.
    const std::vector<GridRow>& rows = search.rows();
    EXPECT_EQ(rows[0].num_neighbours, 1u);
    EXPECT_EQ(rows[1].num_neighbours, 2u);
    const double low = kelvane::LabellingAgreement::adjusted_rand_index(labels[0], labels[1]);
    EXPECT_DOUBLE_EQ(rows[0].score, low);
    EXPECT_NEAR(rows[1].score, (rows[0].score + rows[2].score) / 2, 1e-12);

    // Three far blobs come out the same under every seed.
    EXPECT_EQ(search.seeds(), (std::vector<int>{5, 6, 7}));
    EXPECT_DOUBLE_EQ(rows[0].seed_agreement, 1.0);
    EXPECT_DOUBLE_EQ(rows[0].recurrence, 1.0);
    EXPECT_TRUE(rows[0].reproducible());
    EXPECT_EQ(rows[0].num_large, 3u);
    EXPECT_EQ(rows[0].small_share, 0.0);

    // The trivial labelling is never picked, even with the top score.
    const GridRow* pick = search.pick();
    ASSERT_NE(pick, nullptr);
    EXPECT_TRUE(pick->eligible);
    EXPECT_EQ(search.label_pick().labels, labels[static_cast<size_t>(pick - rows.data())]);
}

TEST(ParameterSearch, OneSeedLeavesTheSeedColumnsEmptyAndRanksByStability)
{
    const std::vector<double> points = three_blobs(300);
    ParameterSearch search(points.data(), 300, 2, SearchGrid{{0.6, 0.9}, {1.0}, {0.0}, {std::nullopt}}, 5, 1, 1000,
                           1);
    search.run();
    for (const GridRow& row : search.rows())
    {
        EXPECT_TRUE(std::isnan(row.seed_agreement));
        EXPECT_TRUE(std::isnan(row.recurrence));
        EXPECT_FALSE(row.reproducible());
        EXPECT_DOUBLE_EQ(row.quality(), row.score * (1 - row.small_share));
    }
}

// Blobs at `centres` on the x axis, `counts[k]` points each, spread 0.3.
std::vector<double> blobs_on_a_line(const std::vector<double>& centres, const std::vector<size_t>& counts)
{
    std::mt19937_64 random(7);
    std::normal_distribution<double> spread(0.0, 0.3);
    std::vector<double> points;
    for (size_t k = 0; k < centres.size(); ++k)
        for (size_t i = 0; i < counts[k]; ++i)
        {
            points.push_back(centres[k] + spread(random));
            points.push_back(spread(random));
        }
    return points;
}

// Merged labellings are as stable as any: at the wide radii the two near
// blobs merge, and those rows agree best with their neighbours. The finer
// labelling wins because all of its clusters recur under the other seeds.
TEST(ParameterSearch, TheFinestLabellingWhoseClustersRecurIsPicked)
{
    const std::vector<double> points = blobs_on_a_line({0, 3, 20}, {200, 200, 200});
    SearchGrid grid{{0.6, 2.5, 3.0, 3.5}, {1.0}, {0.0}, {std::nullopt}};
    ParameterSearch search(points.data(), 600, 2, grid, 5, 1, 1000);
    search.run();
    const std::vector<GridRow>& rows = search.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].num_clusters, 3u);
    for (size_t k = 1; k < 4; ++k)
    {
        EXPECT_EQ(rows[k].num_clusters, 2u) << rows[k].radius;
        EXPECT_TRUE(rows[k].eligible && rows[k].reproducible()) << rows[k].radius;
    }
    EXPECT_GT(rows[2].score, rows[0].score);  // the merged middle agrees with both its neighbours
    ASSERT_NE(search.pick(), nullptr);
    EXPECT_EQ(search.pick()->radius, 0.6);
    // Every radius has its own best row, the pick's first.
    EXPECT_EQ(search.best_per_radius(), (std::vector<size_t>{0, 1, 2, 3}));
}

// One structure holding most of the points beside small ones is a common
// answer, and may be picked.
TEST(ParameterSearch, OneClusterAboveHalfOfThePointsCanBePicked)
{
    const std::vector<double> points = blobs_on_a_line({0, 10, 20}, {800, 100, 100});
    ParameterSearch search(points.data(), 1000, 2, SearchGrid{{0.6}, {1.0}, {0.0}, {std::nullopt}}, 5, 1, 1000);
    search.run();
    ASSERT_NE(search.pick(), nullptr);
    EXPECT_EQ(search.pick()->num_clusters, 3u);
    EXPECT_NEAR(search.pick()->largest_share, 0.8, 1e-12);
}

// A large cluster of 1 % counts for little beside one of 90 %: the effective
// number of large clusters is 1 / sum of their squared shares.
TEST(ParameterSearch, SmallLargeClustersBesideAGiantResolveLittle)
{
    const std::vector<double> points = blobs_on_a_line({0, 10, 20, 30, 40}, {900, 25, 25, 25, 25});
    ParameterSearch search(points.data(), 1000, 2, SearchGrid{{0.6}, {1.0}, {0.0}, {std::nullopt}}, 5, 1, 1000);
    search.run();
    const GridRow& row = search.rows()[0];
    ASSERT_EQ(row.num_large, 5u);
    EXPECT_NEAR(row.effective_large, 1.0 / (0.9 * 0.9 + 4 * 0.025 * 0.025), 1e-12);
    ASSERT_TRUE(row.reproducible());
    EXPECT_EQ(row.resolved_clusters(), 1.0);
}

// A descent limit cuts each Gaussian blob (here along a thin line) into a
// core and the tails beside it; the tails start beside the core's denser
// border spheres and recur under every seed, yet are pieces of the blob,
// not modes: the row resolves no cluster.
TEST(ParameterSearch, ACoreAndItsTailsAreOneMode)
{
    std::mt19937_64 random(29);
    std::normal_distribution<double> spread(0.0, 1.0);
    std::vector<double> points;
    for (size_t i = 0; i < 3000; ++i)
    {
        points.push_back(12.0 * static_cast<double>(i % 2) + spread(random));
        points.push_back(0.05 * spread(random));
    }
    ParameterSearch search(points.data(), 3000, 2, SearchGrid{{0.3}, {0.6}, {0.0, 0.5}, {std::nullopt}}, 5, 1, 3000);
    search.run();
    const std::vector<GridRow>& rows = search.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].whole_modes());
    EXPECT_EQ(rows[0].num_large, 2u);
    EXPECT_EQ(rows[0].resolved_clusters(), 2.0);
    ASSERT_TRUE(rows[1].reproducible());
    EXPECT_GT(rows[1].num_large, 2u);
    EXPECT_GT(rows[1].slope_share, 0.0);
    EXPECT_FALSE(rows[1].whole_modes());
    EXPECT_EQ(rows[1].resolved_clusters(), 0.0);
    ASSERT_NE(search.pick(), nullptr);
    EXPECT_EQ(search.pick()->descent_limit, 0.0);
}

// Resolved clusters: the effective large clusters, discounted by the square
// of the seeds' agreement and by the share in small clusters, rounded; none
// unless the seeds reproduce the large clusters.
TEST(ParameterSearch, ResolvedClustersWeighTheSquareOfTheSeedAgreement)
{
    struct Case
    {
        const char* what;
        double effective_large, seed_agreement, small_share, recurrence;
        bool counts_agree;
        double resolved;
    };
    const Case cases[] = {
        {"full agreement", 10, 1.0, 0.0, 1.0, true, 10},
        {"agreement 0.8 counts 0.64", 10, 0.8, 0.0, 1.0, true, 6},
        {"and a fifth in small clusters", 10, 0.8, 0.2, 1.0, true, 5},
        {"large counts differ between seeds", 10, 1.0, 0.0, 1.0, false, 0},
        {"clusters recur too weakly", 10, 1.0, 0.0, 0.4, true, 0},
        {"one seed proves nothing", 10, NAN, 0.0, NAN, true, 0},
    };
    for (const Case& c : cases)
    {
        GridRow row{};
        row.effective_large = c.effective_large;
        row.seed_agreement = c.seed_agreement;
        row.small_share = c.small_share;
        row.recurrence = c.recurrence;
        row.large_counts_agree = c.counts_agree;
        EXPECT_EQ(row.resolved_clusters(), c.resolved) << c.what;
    }
}

// Eligible first, then more resolved clusters, then quality, then fewer noise points.
TEST(ParameterSearch, RankingFollowsThePickRule)
{
    const std::vector<double> points = three_blobs(300);
    SearchGrid grid{{0.6, 20.0}, {1.0, 0.5}, {0.0}, {std::nullopt, 0.2, 0.4}};
    ParameterSearch search(points.data(), 300, 2, grid, 5, 1, 1000);
    search.run();
    const std::vector<size_t> order = search.ranking();
    for (size_t k = 1; k < order.size(); ++k)
    {
        const GridRow& before = search.rows()[order[k - 1]];
        const GridRow& after = search.rows()[order[k]];
        const auto key = [](const GridRow& row)
        {
            return std::make_tuple(row.eligible, row.resolved_clusters(), row.quality(),
                                   -static_cast<double>(row.num_noise));
        };
        EXPECT_GE(key(before), key(after)) << k;
    }
    EXPECT_FALSE(search.rows()[order.back()].eligible);  // the one-cluster radius comes last
}

// Above min_points_for_threads the units run on several workers, which must
// change no figure, no ranking and not the pick's labels. A sample smaller
// than the points makes the full labellings differ from the scored ones.
TEST(ParameterSearch, WorkersChangeNoFigure)
{
    const size_t n = ParameterSearch::min_points_for_threads + 400;
    const std::vector<double> points = blobs_on_a_line({0, 3, 6, 20}, {n / 4, n / 4, n / 4, n / 4});
    SearchGrid grid{{0.15, 0.25, 0.4}, {1.0, 0.35}, {0.0, 0.2}, {std::nullopt, 0.05}};
    std::vector<std::vector<GridRow>> rows;
    std::vector<std::vector<int>> picked;
    std::vector<std::vector<size_t>> rankings;
    for (const int threads : {1, 3})
    {
        ParameterSearch search(points.data(), n, 2, grid, 11, threads, 5000);
        search.run();
        rows.push_back(search.rows());
        picked.push_back(search.label_pick().labels);
        rankings.push_back(search.ranking());
    }
    ASSERT_EQ(rows[0].size(), rows[1].size());
    for (size_t k = 0; k < rows[0].size(); ++k)
    {
        const GridRow& one = rows[0][k];
        const GridRow& many = rows[1][k];
        EXPECT_EQ(std::make_tuple(one.num_clusters, one.num_noise, one.num_large, one.eligible, one.num_neighbours),
                  std::make_tuple(many.num_clusters, many.num_noise, many.num_large, many.eligible,
                                  many.num_neighbours))
            << k;
        // Bit for bit: the same sums in the same order.
        for (const auto& figure : {std::make_pair(one.score, many.score),
                                   std::make_pair(one.seed_agreement, many.seed_agreement),
                                   std::make_pair(one.recurrence, many.recurrence),
                                   std::make_pair(one.small_share, many.small_share)})
            EXPECT_EQ(std::memcmp(&figure.first, &figure.second, sizeof(double)), 0) << k;
    }
    EXPECT_GT(std::count_if(rows[0].begin(), rows[0].end(), [](const GridRow& row) { return row.eligible; }), 0);
    EXPECT_EQ(rankings[0], rankings[1]);
    EXPECT_EQ(picked[0], picked[1]);
}

TEST(ParameterSearch, RefusesWhatKelvaneRefusesAndEmptyGrids)
{
    const std::vector<double> points = three_blobs(30);
    EXPECT_THROW(ParameterSearch(points.data(), 30, 2, SearchGrid::defaults_for({-1.0}), 1, 1, 10),
                 std::invalid_argument);
    EXPECT_THROW(ParameterSearch(points.data(), 30, 2, SearchGrid{{1.0}, {0.1}, {0.2}, {std::nullopt}}, 1, 1, 10),
                 std::invalid_argument);
    EXPECT_THROW(ParameterSearch(points.data(), 30, 2, SearchGrid{{1.0}, {1.0}, {0.0}, {-0.5}}, 1, 1, 10),
                 std::invalid_argument);
    EXPECT_THROW(ParameterSearch(points.data(), 30, 2, SearchGrid::defaults_for({1.0}), 1, 1, 10, 0),
                 std::invalid_argument);
}

}  // namespace
