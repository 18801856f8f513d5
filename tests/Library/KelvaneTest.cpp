// The library facade: the labels of kelvane::cluster equal the labels file
// the command writes for the same points and parameters, the sphere model
// gives the clustered points their labels back, and invalid requests throw.

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "Cover.h"
#include "Kelvane.h"
#include "Messages.h"
#include "TestSupport.h"

namespace
{

using testsupport::TempDir;

// Checks the library call kelvane::cluster against the kelvane command run as a separate process.
// The same points go to the library as doubles and to the command as a CSV, and the labels file
// the command writes must equal the library's labels exactly. Points holds a row-major array of n
// rows by d columns, shared by the generator, the CSV writer, cluster and the sphere model's
// predict. Case and params_of keep the command's configuration and the library's Params in step
// field by field, with the seed fixed at 7 on both sides. Further tests cover the sphere model,
// the quiet default with an optional report sink, invalid input and the exception type each
// failure code is thrown as.
struct Points
{
    // Value k of point i sits at i * d + k, so the vector holds n * d values.
    std::vector<double> values;
    size_t n;
    size_t d;
};

// Gaussian blobs plus uniform background, printed with 17 digits so the
// command reads back exactly these doubles.
Points blobs(size_t n, size_t d, unsigned seed)
{
    // Seeded, so a given seed yields the same set on every run and in both the library and the
    // command.
    std::mt19937_64 random(seed);
    std::normal_distribution<double> spread(0.0, 1.0);
    std::uniform_real_distribution<double> box(-12.0, 12.0);
    Points points{{}, n, d};
    for (size_t i = 0; i < n; ++i)
    {
        // Every tenth point (i = 0, 10, 20, ...) is uniform in [-12, 12) on each coordinate; the
        // rest centre on 6 * ((i % 3) + k % 2), so point 4 in 2-D centres near (6, 12), giving
        // three blobs.
        const bool background = i % 10 == 0;
        for (size_t k = 0; k < d; ++k)
            points.values.push_back(background ? box(random)
                                               : 6.0 * static_cast<double>((i % 3) + k % 2) + spread(random));
    }
    return points;
}

std::string csv_of(const Points& points)
{
    std::ostringstream text;
    // With the default six significant digits the command would read rounded values and could
    // cluster different points.
    text.precision(17);
    for (size_t i = 0; i < points.n; ++i)
        for (size_t k = 0; k < points.d; ++k)
            text << points.values[i * points.d + k] << (k + 1 < points.d ? "," : "\n");
    return text.str();
}

std::vector<int> labels_of_file(const std::string& name)
{
    std::vector<int> labels;
    std::istringstream lines(testsupport::read_file(name));
    // Each line is one integer label; std::stoi throws on a line that is not a number, which fails
    // the test.
    for (std::string line; std::getline(lines, line);) labels.push_back(std::stoi(line));
    return labels;
}

struct Case
{
    const char* what;
    double radius;
    double ceiling;
    double descent;
    // Only the threshold or the cap that matches post is written to the command's configuration;
    // the other field is ignored there.
    kelvane::PostProcessing post;
    double noise_threshold;
    size_t max_clusters;
    int threads;
};

// The command's labels for `points` with the configuration of `c`.
std::vector<int> command_labels(const TempDir& dir, const Points& points, const Case& c)
{
    testsupport::write_file(dir.file("points.csv"), csv_of(points));
    std::ostringstream config;
    config.precision(17);
    // FIXED_SEED=7 matches params.seed = 7 in params_of, and OUTPUT_FOLDER ends in '/' so the
    // labels file lands inside dir.
    config << "DATA_FILE=" << dir.file("points.csv") << "\nOUTPUT_FOLDER=" << dir.path() << "/\nRADIUS=" << c.radius
           << "\nDETAIL_CEILING=" << c.ceiling << "\nDESCENT_LIMIT=" << c.descent
           << "\nFIXED_SEED=7\nNUM_THREADS=" << c.threads << "\n";
    if (c.post == kelvane::PostProcessing::noise_threshold) config << "NOISE_THRESHOLD=" << c.noise_threshold << "\n";
    if (c.post == kelvane::PostProcessing::max_clusters) config << "MAX_CLUSTERS=" << c.max_clusters << "\n";
    testsupport::write_file(dir.file("run.cfg"), config.str());
    const testsupport::RunResult run = testsupport::run_kelvane({dir.file("run.cfg")}, dir.path());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    char name[128];
    // The file name carries the three parameters with six decimals: radius 0.8, ceiling 0.85,
    // descent 0.15 give data_labels_0.800000_0.850000_0.150000.csv.
    std::snprintf(name, sizeof(name), "data_labels_%.6f_%.6f_%.6f.csv", c.radius, c.ceiling, c.descent);
    return labels_of_file(dir.file(name));
}

kelvane::Params params_of(const Case& c)
{
    kelvane::Params params;
    params.radius = c.radius;
    params.detail_ceiling = c.ceiling;
    params.descent_limit = c.descent;
    params.post_processing = c.post;
    params.noise_threshold = c.noise_threshold;
    params.max_clusters = c.max_clusters;
    params.seed = 7;
    params.num_threads = c.threads;
    return params;
}

TEST(KelvaneCluster, LabelsEqualTheCommandsLabelsFile)
{
    using kelvane::PostProcessing;
    // Cases vary radius, ceiling, descent, each post-processing mode and one or two threads; each
    // runs against all three sets below, 21 comparisons.
    const Case cases[] = {
        {"defaults", 1.0, 1.0, 0.0, PostProcessing::none, 0, 0, 1},
        {"two threads", 1.0, 1.0, 0.0, PostProcessing::none, 0, 0, 2},
        {"ceiling and descent", 0.8, 0.85, 0.15, PostProcessing::none, 0, 0, 2},
        {"noise threshold", 0.8, 0.85, 0.15, PostProcessing::noise_threshold, 0.07, 0, 1},
        {"noise threshold, two threads", 1.2, 0.6, 0.05, PostProcessing::noise_threshold, 0.2, 0, 2},
        {"max clusters", 0.8, 1.0, 0.0, PostProcessing::max_clusters, 0, 3, 2},
        {"max clusters 1", 0.5, 0.35, 0.1, PostProcessing::max_clusters, 0, 1, 1},
    };
    const Points sets[] = {blobs(1500, 2, 1), blobs(700, 3, 2), blobs(400, 5, 3)};
    for (const Points& points : sets)
        for (const Case& c : cases)
        {
            // A fresh folder per run, so no labels file from an earlier case can be read back.
            TempDir dir;
            const kelvane::Result result = kelvane::cluster(points.values.data(), points.n, points.d, params_of(c));
            EXPECT_EQ(result.labels, command_labels(dir, points, c)) << c.what << ", " << points.d << " dimensions";
        }
}

TEST(KelvaneCluster, ShippedExampleAsTheCommandClustersIt)
{
    // The example shipped with the sources, loaded by the same CSV reader the command uses.
    std::optional<utils::Points> loaded = utils::load_csv(std::string(KELVANE_SOURCE_DIR) + "/examples/example.csv");
    ASSERT_TRUE(loaded);
    const size_t n = loaded->size, d = loaded->dimensions;
    const Points points{std::move(loaded->values), n, d};
    const Case example{"example", 0.3, 0.85, 0.15, kelvane::PostProcessing::noise_threshold, 0.07, 0, 2};
    TempDir dir;
    const kelvane::Result result = kelvane::cluster(points.values.data(), n, d, params_of(example));
    EXPECT_EQ(result.labels, command_labels(dir, points, example));
    // Beyond matching the command, the example must split into more than one cluster and keep some
    // spheres.
    EXPECT_GT(result.num_clusters, 1u);
    EXPECT_GT(result.num_spheres, 0u);
}

// Three points, the last of which rounding puts strictly inside the spheres of
// the other two although their centres are computed exactly 2r apart (so the
// spheres are not linked and belong to different clusters): the later sphere
// in count order labels it, at every thread count, in the command, the
// library and a labelling of listed points. The 101-D set was found by
// mutation testing; the 2-D one was searched for.
TEST(KelvaneCluster, ThreadCountNeverDecidesAPointInTwoUnlinkedSpheres)
{
    std::optional<utils::Points> loaded =
        utils::load_binary(std::string(KELVANE_SOURCE_DIR) + "/tests/data/rounding_overlap_101d.bin");
    ASSERT_TRUE(loaded);
    const Points sets[] = {
        {std::move(loaded->values), loaded->size, loaded->dimensions},
        {{0, 0, 1.231082423652022, -1.576209397946562, 0.6155412118260108, -0.7881046989732811}, 3, 2},
    };
    for (const Points& points : sets)
    {
        const double* p = points.values.data();
        // Squared distance summed coordinate by coordinate in index order.
        auto distance2 = [&](size_t a, size_t b)
        {
            double sum = 0;
            for (size_t k = 0; k < points.d; ++k)
                sum = sum + (p[a * points.d + k] - p[b * points.d + k]) * (p[a * points.d + k] - p[b * points.d + k]);
            return sum;
        };
        // Exactly 4.0 means the two centres are exactly 2r apart for r = 1.
        ASSERT_EQ(distance2(0, 1), 4.0) << points.d << " dimensions";
        // Squared distances below 1 put point 2 strictly inside both unit spheres.
        ASSERT_LT(distance2(0, 2), 1.0);
        ASSERT_LT(distance2(1, 2), 1.0);
        for (int threads : {1, 2, 5})
        {
            SCOPED_TRACE(std::to_string(points.d) + " dimensions, " + std::to_string(threads) + " threads");
            const Case c{"corner", 1.0, 1.0, 0.0, kelvane::PostProcessing::none, 0, 0, threads};
            // Point 2 takes point 0's label, 1, rather than point 1's label, 0.
            const std::vector<int> expected = {1, 0, 1};
            const kelvane::Result result = kelvane::cluster(p, points.n, points.d, params_of(c));
            EXPECT_EQ(result.labels, expected);
            // The model must repeat the same choice with the same thread count.
            EXPECT_EQ(result.model.predict(p, points.n, threads), expected);
            TempDir dir;
            EXPECT_EQ(command_labels(dir, points, c), expected);
            kelvane::Cover cover(p, points.n, points.d, params_of(c));
            // Labelling only the listed point 2 must give the same label as the full run.
            EXPECT_EQ(cover.label_points(params_of(c), {2}), std::vector<int>{1});
        }
    }
}

TEST(KelvaneCluster, QuietUnlessGivenASinkAndReportsItsPhases)
{
    const Points points = blobs(600, 2, 4);
    kelvane::Params params;
    params.seed = 3;
    // Captures standard output and standard error while cluster runs with no sink.
    const testsupport::Output quiet =
        testsupport::capture([&] { kelvane::cluster(points.values.data(), points.n, points.d, params); });
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    kelvane::RunReport sink(kelvane::RunReport::Mode::collect);
    // The same call with a collecting sink must produce report lines and no failure, and the
    // result's timings must name both phases checked below.
    const kelvane::Result result = kelvane::cluster(points.values.data(), points.n, points.d, params, &sink);
    EXPECT_FALSE(sink.lines().empty());
    EXPECT_FALSE(sink.failed());
    std::vector<std::string> phases;
    for (const kelvane::Phase& phase : result.timings) phases.push_back(phase.name);
    EXPECT_NE(std::find(phases.begin(), phases.end(), "spheres selected"), phases.end());
    EXPECT_NE(std::find(phases.begin(), phases.end(), "total time to execute"), phases.end());
}

TEST(KelvaneCluster, RefusesWhatTheConfigurationWouldRefuse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> two_points{0, 0, 1, 1};
    // NaN at index 2 is point 1, value 0; infinity at index 1 is point 0, value 1, matching the
    // expected messages.
    const std::vector<double> with_nan{0, 0, nan, 1};
    const std::vector<double> with_inf{0, inf, 1, 1};
    struct Refusal
    {
        const char* what;
        const std::vector<double>* values;
        size_t n;
        size_t d;
        kelvane::Params params;
        const char* message_part;
    };
    // Default parameters, so the row, column and value cases are refused for the shape or data
    // alone.
    kelvane::Params plain;
    kelvane::Params negative_radius = plain, nan_radius = plain, inf_radius = plain, negative_ceiling = plain,
                    nan_descent = plain, negative_noise = plain;
    negative_radius.radius = -1;
    nan_radius.radius = nan;
    inf_radius.radius = inf;
    negative_ceiling.detail_ceiling = -0.5;
    nan_descent.descent_limit = nan;
    negative_noise.post_processing = kelvane::PostProcessing::noise_threshold;
    negative_noise.noise_threshold = -0.1;
    const Refusal refusals[] = {
        {"negative radius", &two_points, 2, 2, negative_radius, "radius"},
        {"NaN radius", &two_points, 2, 2, nan_radius, "radius"},
        {"infinite radius", &two_points, 2, 2, inf_radius, "radius"},
        {"negative ceiling", &two_points, 2, 2, negative_ceiling, "detail_ceiling"},
        {"NaN descent", &two_points, 2, 2, nan_descent, "descent_limit"},
        {"negative noise threshold", &two_points, 2, 2, negative_noise, "noise_threshold"},
        {"no rows", &two_points, 0, 2, plain, "0 rows"},
        {"no columns", &two_points, 2, 0, plain, "0 columns"},
        {"too many rows", &two_points, size_t(INT_MAX) + 1, 2, plain, "too many points"},
        {"NaN value", &with_nan, 2, 2, plain, "point 1, value 0"},
        {"infinite value", &with_inf, 2, 2, plain, "point 0, value 1"},
    };
    for (const Refusal& r : refusals)
    {
        try
        {
            kelvane::cluster(r.values->data(), r.n, r.d, r.params);
            // Reached only if nothing was thrown; the loop goes on to the next refusal.
            ADD_FAILURE() << r.what << ": accepted";
        }
        catch (const kelvane::InvalidArgument& refused)
        {
            // The message must contain the named part, such as the parameter name or the point and
            // value index.
            EXPECT_NE(std::string(refused.what()).find(r.message_part), std::string::npos)
                << r.what << ": " << refused.what();
            // Every refusal is reported as invalid configuration, with the exception text equal to
            // the failure's message.
            EXPECT_EQ(refused.failure().code, kelvane::FailureCode::invalid_configuration);
            EXPECT_EQ(refused.failure().message, refused.what());
        }
    }
}

// Every kind of failure leaves the library as its one exception type, which
// holds the failure.
TEST(KelvaneFailures, EachKindIsThrownAsItsOneType)
{
    using kelvane::FailureCode;
    struct Case
    {
        FailureCode code;
        const char* type;
        const char* what;
    };
    // Only invalid_configuration keeps the bare message; the other codes add the "ERROR: " prefix.
    const Case cases[] = {
        {FailureCode::invalid_configuration, "InvalidArgument", "m"},
        {FailureCode::out_of_memory, "OutOfMemory", "ERROR: m"},
        {FailureCode::no_data, "RunFailure", "ERROR: m"},
        {FailureCode::wrong_state, "RunFailure", "ERROR: m"},
        {FailureCode::unreadable_file, "RunFailure", "ERROR: m"},
    };
    for (const Case& c : cases)
    {
        const kelvane::Failure failure{c.code, "m"};
        std::string type, what;
        try
        {
            // If nothing is thrown, type stays empty and the comparison below fails.
            kelvane::throw_failure(failure);
        }
        catch (const kelvane::OutOfMemory& e)
        {
            type = "OutOfMemory", what = e.what();
            EXPECT_EQ(e.failure().code, c.code);
        }
        catch (const kelvane::InvalidArgument& e)
        {
            type = "InvalidArgument", what = e.what();
            EXPECT_EQ(e.failure().code, c.code);
        }
        catch (const kelvane::RunFailure& e)
        {
            type = "RunFailure", what = e.what();
            EXPECT_EQ(e.failure().code, c.code);
        }
        EXPECT_EQ(type, c.type) << static_cast<int>(c.code);
        EXPECT_EQ(what, c.what) << static_cast<int>(c.code);
    }
}

TEST(SphereModel, GivesTheClusteredPointsTheirLabelsAndFarPointsNoise)
{
    using kelvane::PostProcessing;
    const Points points = blobs(1200, 2, 5);
    // The model must agree with the labels whichever post-processing changed them.
    for (const PostProcessing post :
         {PostProcessing::none, PostProcessing::noise_threshold, PostProcessing::max_clusters})
    {
        kelvane::Params params;
        params.radius = 0.7;
        params.detail_ceiling = 0.6;
        params.descent_limit = 0.1;
        params.post_processing = post;
        params.noise_threshold = 0.1;
        params.max_clusters = 2;
        params.seed = 11;
        const kelvane::Result result = kelvane::cluster(points.values.data(), points.n, points.d, params);
        // Predicting the training points with two threads must reproduce every label, noise
        // included.
        EXPECT_EQ(result.model.predict(points.values.data(), points.n, 2), result.labels)
            << "post-processing " << static_cast<int>(post);
        // (1e6, -1e6) lies far beyond the [-12, 12] box and the blobs, so no sphere covers it.
        const double far[] = {1e6, -1e6};
        EXPECT_EQ(result.model.predict(far, 1, 1), std::vector<int>{-1});
    }
}

// Inside a sphere is strictly closer than the radius: positions exactly r
// from the nearest centre are outside the cover, so noise.
TEST(SphereModel, PointsExactlyOneRadiusFromEveryCentreAreNoise)
{
    const std::vector<double> points = {0, 0, 1, 0, 2, 0};
    kelvane::Params params;
    params.radius = 1.0;
    params.seed = 1;
    const kelvane::Result result = kelvane::cluster(points.data(), 3, 2, params);
    // Points at x = 0, 1 and 2 with radius 1 form a single cluster, label 0.
    ASSERT_EQ(result.labels, (std::vector<int>{0, 0, 0}));
    // (3, 0) and (0, 1) lie exactly 1 from their nearest input point and are expected as noise;
    // (2.5, 0) lies 0.5 from (2, 0) and takes label 0.
    const double queries[] = {3, 0, 0, 1, 2.5, 0};
    EXPECT_EQ(result.model.predict(queries, 3, 1), (std::vector<int>{-1, -1, 0}));
}

}  // namespace
