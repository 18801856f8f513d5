// The adjusted Rand index of two labellings, against hand counts and
// scikit-learn's values.

#include <gtest/gtest.h>

#include "LabellingAgreement.h"

namespace
{

using kelvane::LabellingAgreement;

// The same groups under ids far apart: small value ranges are counted in a
// full table, wide ones through dense ids, and both must agree.
std::vector<int> spread(std::vector<int> labels)
{
    for (int& label : labels)
        if (label >= 0) label = label * 1000003 + 17;
    return labels;
}

// Point p in group (p + shift) / 3: with 34 ids on each side the full table
// would hold more cells than there are points, so the pairs are tallied
// row by row in a scratch row that must be cleared between rows.
std::vector<int> thirds(int n, int shift)
{
    std::vector<int> labels(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) labels[static_cast<size_t>(p)] = (p + shift) / 3;
    return labels;
}

TEST(LabellingAgreement, AgreesWithReferenceValues)
{
    struct Case
    {
        std::vector<int> first;
        std::vector<int> second;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {{0, 0, 1, 1, 2, 2}, {5, 5, 3, 3, -1, -1}, 1.0, "same partition under other ids, noise as a group"},
        {{0, 0, 0, 0, 0}, {7, 7, 7, 7, 7}, 1.0, "both one group"},
        {{0, 1, 2, 3}, {3, 2, 1, 0}, 1.0, "both all singletons"},
        // Pair counts: 8 together in both, 16 in the first only, none in the second only, 32 apart:
        // 2 (8 * 32 - 0) / ((8 + 16)(16 + 32) + (8 + 0)(0 + 32)) = 512 / 1408.
        {{0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 1, 1, 2, 2, 3, 3}, 512.0 / 1408.0, "each cluster split in two"},
        // sklearn.metrics.adjusted_rand_score of these two lists (scikit-learn 1.x, /usr/bin/python3).
        {{0, 0, 0, 1, 1, 1, 2, 2, -1, -1}, {0, 0, 1, 1, 1, 1, 2, -1, -1, -1}, 0.4461538461538462, "sklearn"},
        {thirds(100, 0), thirds(100, 1), 0.32152475657758445, "sklearn, many ids: tallied sparsely"},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(LabellingAgreement::adjusted_rand_index(c.first, c.second), c.expected, 1e-12) << c.why;
        EXPECT_NEAR(LabellingAgreement::adjusted_rand_index(c.second, c.first), c.expected, 1e-12) << c.why;
        EXPECT_NEAR(LabellingAgreement::adjusted_rand_index(spread(c.first), c.second), c.expected, 1e-12) << c.why;
    }
}

TEST(LabellingAgreement, SplittingAClusterLowersAgreementStepByStep)
{
    std::vector<int> truth(300);
    for (size_t p = 0; p < truth.size(); ++p) truth[p] = static_cast<int>(p / 100);
    std::vector<int> split_once = truth;
    for (size_t p = 0; p < 50; ++p) split_once[p] = 9;
    std::vector<int> split_twice = split_once;
    for (size_t p = 100; p < 150; ++p) split_twice[p] = 8;
    const double once = LabellingAgreement::adjusted_rand_index(truth, split_once);
    const double twice = LabellingAgreement::adjusted_rand_index(truth, split_twice);
    EXPECT_LT(once, 1.0);
    EXPECT_LT(twice, once);
    EXPECT_GT(twice, 0.0);
}

TEST(LabellingAgreement, WeakestRecurrenceIsTheWorstClustersBestJaccardIndex)
{
    struct Case
    {
        std::vector<int> reference;
        std::vector<std::vector<int>> others;
        size_t min_size;
        double expected;
        const char* why;
    };
    const std::vector<int> three = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2};
    const Case cases[] = {
        {three, {{4, 4, 4, 4, 7, 7, 7, 7, 9, 9}}, 1, 1.0, "same clusters under other ids"},
        {three, {{0, 0, 0, 0, 0, 0, 0, 0, 2, 2}}, 1, 0.5, "clusters 0 and 1 merged: 4 of 8"},
        {three, {{0, 0, 1, 1, 2, 2, 2, 2, 3, 3}}, 1, 0.5, "cluster 0 split in halves"},
        {three, {{0, 0, 0, -1, 1, 1, 1, 1, 2, 2}}, 1, 0.75, "noise matches no cluster"},
        {three, {{0, 0, 0, 0, 1, 1, 1, 1, -1, -1}}, 3, 1.0, "cluster 2 below min_size is not asked"},
        {three, {three, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2}}, 1, 0.5, "the worst of the others"},
        {three, {}, 1, 1.0, "no other labelling"},
        {{-1, -1, 0}, {{-1, -1, 0}}, 2, 0.0, "no cluster of min_size"},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LabellingAgreement::weakest_recurrence(c.reference, c.others, c.min_size), c.expected)
            << c.why;
    for (const Case& c : cases)
    {
        std::vector<std::vector<int>> spread_others;
        for (const std::vector<int>& other : c.others) spread_others.push_back(spread(other));
        EXPECT_DOUBLE_EQ(LabellingAgreement::weakest_recurrence(spread(c.reference), spread_others, c.min_size),
                         c.expected)
            << c.why << " (spread ids)";
    }
    EXPECT_THROW(LabellingAgreement::weakest_recurrence(three, {{0, 1}}, 1), std::invalid_argument);
}

TEST(LabellingAgreement, RefusesLabellingsOfDifferentLengths)
{
    EXPECT_THROW(LabellingAgreement::adjusted_rand_index({0, 1}, {0}), std::invalid_argument);
}

}  // namespace
