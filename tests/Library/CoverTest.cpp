// One cover labelled for a sequence of parameters gives, every time, the
// labels of a fresh clustering with those parameters, for all points or for
// a few of them.

#include <random>

#include <gtest/gtest.h>

#include "Cover.h"
#include "Kelvane.h"

namespace
{

std::vector<double> clustered_points(size_t n, size_t d, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> spread(0.0, 0.8);
    std::vector<double> values;
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < d; ++k) values.push_back(5.0 * static_cast<double>((i % 4 + k) % 3) + spread(random));
    return values;
}

// Two blocks of an integer lattice: distances tie everywhere, so nearest
// centres are often not unique.
std::vector<double> lattice_points(size_t n)
{
    std::vector<double> values;
    for (size_t i = 0; i < n; ++i)
    {
        values.push_back(static_cast<double>(i % 30 + (i / 30 >= 15 ? 40 : 0)));
        values.push_back(static_cast<double>((i / 30) % 15 + (i % 7 == 0 ? 1 : 0)));
    }
    return values;
}

// A dense blob thinning out into a sparse tail: the descent limits disable
// most tail spheres, whose points then lie up to three radii from the
// nearest sphere that labels.
std::vector<double> tail_points(size_t n)
{
    std::mt19937_64 random(41);
    std::exponential_distribution<double> along(0.4);
    std::normal_distribution<double> across(0.0, 0.5);
    std::vector<double> values;
    for (size_t i = 0; i < n; ++i)
    {
        values.push_back(along(random));
        values.push_back(across(random));
    }
    return values;
}

TEST(Cover, EveryLabellingEqualsAFreshClustering)
{
    using kelvane::PostProcessing;
    struct Step
    {
        double ceiling;
        double descent;
        PostProcessing post;
        double noise_threshold;
        size_t max_clusters;
    };
    // Repeats and returns to earlier values on purpose: a post-processing
    // must not leak into the next labelling.
    const Step steps[] = {
        {1.0, 0.0, PostProcessing::none, 0, 0},
        {1.0, 0.0, PostProcessing::noise_threshold, 0.05, 0},
        {1.0, 0.0, PostProcessing::noise_threshold, 0.2, 0},  // one post-processing straight after another
        {1.0, 0.0, PostProcessing::noise_threshold, 0.01, 0},
        {1.0, 0.0, PostProcessing::max_clusters, 0, 2},
        {1.0, 0.0, PostProcessing::none, 0, 0},
        {0.6, 0.1, PostProcessing::max_clusters, 0, 2},
        {0.35, 0.2, PostProcessing::noise_threshold, 0.1, 0},
        {0.6, 0.1, PostProcessing::none, 0, 0},
        {0.2, 0.05, PostProcessing::max_clusters, 0, 1},
        {1.0, 0.0, PostProcessing::none, 0, 0},
    };
    std::vector<size_t> some_points;
    for (size_t p = 3; p < 900; p += 7) some_points.push_back(p);
    auto restricted = [&some_points](const std::vector<int>& labels)
    {
        std::vector<int> some;
        for (const size_t p : some_points) some.push_back(labels[p]);
        return some;
    };
    for (const size_t set : {2u, 4u, 0u, 1u})  // the dimensions of clustered points; 0: the lattice; 1: the tail
        for (const int threads : {1, 2})
        {
            const bool lattice = set == 0;
            const bool tail = set == 1;
            const size_t d = lattice || tail ? 2 : set;
            const std::vector<double> points =
                lattice ? lattice_points(900) : tail ? tail_points(900) : clustered_points(900, d, 17 + d);
            kelvane::Params params;
            params.radius = lattice ? 1.5 : tail ? 0.3 : 0.9;
            params.seed = 5;
            params.num_threads = threads;
            kelvane::Cover cover(points.data(), 900, d, params);
            bool points_first = true;
            for (const Step& step : steps)
            {
                points_first = !points_first;  // both orders, so leaving either mode is checked
                params.detail_ceiling = step.ceiling;
                params.descent_limit = step.descent;
                params.post_processing = step.post;
                params.noise_threshold = step.noise_threshold;
                params.max_clusters = step.max_clusters;
                std::vector<int> some;
                if (points_first) some = cover.label_points(params, some_points);
                const kelvane::Result reused = cover.label(params);
                if (!points_first) some = cover.label_points(params, some_points);
                const kelvane::Result fresh = kelvane::cluster(points.data(), 900, d, params);
                EXPECT_EQ(some, restricted(fresh.labels)) << d << " dimensions, ceiling " << step.ceiling;
                EXPECT_EQ(reused.labels, fresh.labels) << d << " dimensions, ceiling " << step.ceiling << ", descent "
                                                       << step.descent << ", post " << static_cast<int>(step.post);
                EXPECT_EQ(reused.num_spheres, cover.num_spheres());
            }
        }
}

TEST(Cover, LabelPointsRefusesNoPointAndPointsBeyondTheData)
{
    const std::vector<double> points = clustered_points(50, 2, 3);
    kelvane::Params params;
    params.seed = 2;
    kelvane::Cover cover(points.data(), 50, 2, params);
    EXPECT_THROW(cover.label_points(params, {}), std::invalid_argument);
    EXPECT_THROW(cover.label_points(params, {3, 50}), std::invalid_argument);
}

}  // namespace

TEST(Cover, ReselectedCoverEqualsAFreshOne)
{
    for (const size_t d : {2u, 4u})
    {
        const std::vector<double> points = clustered_points(700, d, 5 + d);
        kelvane::Params params;
        params.radius = 0.9;
        params.seed = 3;
        params.num_threads = 2;
        kelvane::Cover cover(points.data(), 700, d, params);
        std::vector<size_t> some_points = {1, 50, 333, 699};
        cover.label_points(params, some_points);  // a restriction that the new cover must drop
        // Other radius, seed and thresholds, then back to the first radius.
        const struct
        {
            double radius;
            int seed;
            double ceiling;
            double descent;
        } covers[] = {{1.4, 8, 0.6, 0.1}, {0.9, 3, 1.0, 0.0}, {0.6, 2, 0.35, 0.2}};
        for (const auto& next : covers)
        {
            params.radius = next.radius;
            params.seed = next.seed;
            params.detail_ceiling = next.ceiling;
            params.descent_limit = next.descent;
            cover.reselect(params);
            const kelvane::Result fresh = kelvane::cluster(points.data(), 700, d, params);
            const kelvane::Result reused = cover.label(params);
            EXPECT_EQ(reused.labels, fresh.labels) << d << " dimensions, radius " << next.radius;
            EXPECT_EQ(reused.num_spheres, fresh.num_spheres);
            EXPECT_EQ(cover.radius(), next.radius);
        }
    }
}

namespace
{

// Copies stacked at x = 0, 1, 2, ...: at radius 0.6 each place is one
// sphere holding its copies, linked to the places beside it, so the counts
// along the path are the copies given.
std::vector<double> stacked_points(const std::vector<size_t>& copies)
{
    std::vector<double> values;
    for (size_t place = 0; place < copies.size(); ++place) values.insert(values.end(), copies[place], double(place));
    return values;
}

kelvane::Params path_params(double ceiling, double descent)
{
    kelvane::Params params;
    params.radius = 0.6;
    params.detail_ceiling = ceiling;
    params.descent_limit = descent;
    params.seed = 1;
    return params;
}

}  // namespace

TEST(Cover, PeakRisesTellAModeFromAPieceOfOne)
{
    struct Case
    {
        const char* what;
        std::vector<size_t> copies;
        double ceiling;
        double descent;
        std::vector<double> rises;  // by cluster, in propagation order
    };
    const std::vector<Case> cases = {
        {"one peak: nothing else touches it", {1, 5, 2}, 1, 0, {0}},
        {"two peaks split at the valley's foot: the second touches a lower border sphere", {1, 5, 2, 4, 1}, 1, 0,
         {0, 0.5}},
        {"a fringe cut off by the descent limit is born on the slope", {8, 3, 2, 1}, 1, 0.5, {0, 1.5}},
    };
    for (const Case& c : cases)
    {
        const std::vector<double> points = stacked_points(c.copies);
        kelvane::Cover cover(points.data(), points.size(), 1, path_params(c.ceiling, c.descent));
        cover.label(path_params(c.ceiling, c.descent));
        EXPECT_EQ(cover.peak_rises(), c.rises) << c.what;
    }
}
