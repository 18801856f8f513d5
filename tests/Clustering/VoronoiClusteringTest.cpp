// The engine on points held in memory: cover selection (serial and batched),
// counting, sorting, graph, labelling, and its checks on stored covers.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ClusteringRandomSampler.h"
#include "Messages.h"
#include "CountingStage.h"
#include "SelectionStage.h"
#include "TestSupport.h"
#include "Utils.h"
#include "VoronoiClustering.h"

using testsupport::TempDir;

namespace
{

// A data set and its labels, held the way an embedding caller holds them.
struct Points
{
    // Number of points; together with dims it fixes the length of both vectors below.
    size_t size;
    size_t dims;
    // Row-major coordinates: point i occupies values[i * dims] up to values[i * dims + dims - 1],
    // which row() relies on and which the engine receives as a raw pointer.
    std::vector<double> values;
    // One label per point, starting at 0. The engine writes its labels straight into this buffer,
    // since get_data_labels() returns this very pointer, so tests read results here.
    std::vector<int> labels;

    Points(size_t size_, size_t dims_) : size(size_), dims(dims_), values(size_ * dims_), labels(size_, 0) {}
    // No bounds check: i must be below size.
    double* row(size_t i) { return values.data() + i * dims; }
};

// Clumps of uniform points around a few centres, plus uniform background.
Points blobs(size_t size, size_t dims, unsigned seed)
{
    // Seeded, so equal arguments give identical points; several tests build the same set twice and
    // compare runs. The order of draws (centres first, then point by point) decides every
    // coordinate.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> box(0.0, 10.0), jitter(-1.0, 1.0);
    // Four centres, each coordinate uniform in [0, 10).
    std::vector<std::vector<double>> centres(4, std::vector<double>(dims));
    for (auto& centre : centres)
        for (double& c : centre) c = box(rng);
    Points points(size, dims);
    for (size_t i = 0; i < size; ++i)
    {
        // Every tenth index (0, 10, 20, ...) is uniform background. The rest sit within 1 of
        // centre i % 4 in every coordinate; for example, i = 5 clusters around centre 1.
        const bool background = i % 10 == 0;
        const std::vector<double>& centre = centres[i % centres.size()];
        for (size_t d = 0; d < dims; ++d) points.row(i)[d] = background ? box(rng) : centre[d] + jitter(rng);
    }
    return points;
}

// Reference distance for the tests' own checks, compared with a strict "< r²" as the engine's
// rules are.
double squared_distance(const double* a, const double* b, size_t dims)
{
    double sum = 0;
    for (size_t d = 0; d < dims; ++d) sum = sum + (a[d] - b[d]) * (a[d] - b[d]);
    return sum;
}

// An engine over the points that reports to `report` for its whole life.
VoronoiClustering engine_reporting_to(kelvane::RunReport& report, Points& points, double radius, int threads,
                                      double detail_ceiling = 0.85, double descent_limit = 0.15)
{
    // The engine gets raw pointers into the vectors of points, so points must outlive the engine
    // and must not be resized while it lives.
    return VoronoiClustering(report, points.values.data(), points.size, points.dims, radius, detail_ceiling,
                             descent_limit, points.labels.data(), threads, "");
}

// The same, printing as the command does.
VoronoiClustering engine_over(Points& points, double radius, int threads, double detail_ceiling = 0.85,
                              double descent_limit = 0.15)
{
    // This sink prints to stdout, so callers that want quiet logs capture the output.
    return engine_reporting_to(messages::standard(), points, radius, threads, detail_ceiling, descent_limit);
}

// Runs the pipeline and returns what it printed.
std::string execute_captured(VoronoiClustering& engine, int seed)
{
    // Capture must start before execute so that every line it prints is swallowed; the text is
    // returned for callers that check it.
    testing::internal::CaptureStdout();
    engine.execute(seed);
    return testing::internal::GetCapturedStdout();
}

// The selection and counting stages run on points of one's own, as the
// engine's configuration would have them (no data tree above a hundred
// dimensions, or when asked: centre coordinates kept instead), so that the
// strategies can be compared with each other and with a reference written here.
struct StageRun
{
    // Fields in aggregate order: radius, its square, detail ceiling 0.85, descent limit 0.15, two
    // zeros, the tree flag and the thread count.
    Configuration cfg;
    // Stays empty unless cfg.use_data_tree is set.
    ClusteringSmartTree tree;
    SelectedCover selected;
    // Declared after cfg and tree because it holds references to both. Members are built in
    // declaration order, so moving it up would bind it to unbuilt objects.
    StageInput input;

    // The tree is used only if asked for and dims is within max_tree_dimensions, so a wide data
    // set never gets one, whatever with_tree says.
    StageRun(Points& points, double radius, int threads, bool with_tree = true)
        : cfg{radius, radius * radius, 0.85, 0.15, 0, 0.0, with_tree && points.dims <= max_tree_dimensions, threads},
          input{{points.values.data(), points.size, points.dims}, cfg, tree}
    {
        // The tree is built only when the configuration will read it.
        if (cfg.use_data_tree) tree.set_points(points.size, points.dims, points.values.data());
    }
    // The literal selection's two parts.
    void serially(const std::vector<int>& pool, size_t count) { select_serially(input, pool.data(), count, selected); }
    // Continues the pool from start_index onto whatever the cover already holds, so callers run
    // serially(pool, start_index) first.
    void in_parallel_batches(const std::vector<int>& pool, size_t start_index)
    {
        select_in_parallel_batches(input, pool.data(), start_index, selected);
    }
    // Read by the tests only at 101 dimensions, where the centres' coordinates are kept.
    const double* centre_rows() const { return selected.centre_rows.data(); }
    // The fastest plan's selection and counting; returns the plan.
    PipelinePlan select_and_count(const std::vector<int>& pool)
    {
        // The plan depends on the input, so a StageRun without a tree gets a plan that counts
        // without one.
        const PipelinePlan plan = choose_plan(input, 0, Methods::fastest);
        kelvane::RunReport quiet(kelvane::RunReport::Mode::quiet);
        // EXPECT rather than ASSERT: a failed selection is recorded, and counting still runs on
        // whatever cover was chosen.
        EXPECT_TRUE(select_cover(plan, input, pool.data(), selected, quiet).ok());
        count_interiors(plan, input, selected, quiet);
        return plan;
    }
};

// std::shuffle's exact order depends on the standard library. That is harmless here, because every
// comparison uses the same pool on both sides.
std::vector<int> shuffled_pool(size_t size, unsigned seed)
{
    std::vector<int> pool(size);
    std::iota(pool.begin(), pool.end(), 0);
    std::shuffle(pool.begin(), pool.end(), std::mt19937(seed));
    return pool;
}

// Puts each centre at its selection index, undoing any later reordering such as the sort by count.
// For example, an entry at k = 0 with selection index 2 lands in slot 2. This assumes the indices
// are a permutation of 0 to size - 1.
std::vector<size_t> centres_in_selection_order(const kelvane::SphereCover& cover)
{
    std::vector<size_t> centres(cover.size());
    for (size_t k = 0; k < cover.size(); ++k) centres[cover.selection_index(k)] = cover.centre(k);
    return centres;
}

// Eight bytes in host byte order, matching a reader on the same machine.
void append_u64(std::string& bytes, uint64_t value)
{
    bytes.append(reinterpret_cast<const char*>(&value), 8);
}

// A sphere cover file: per sphere {sphere_index, data_index, indices...}.
std::string cover_file(const std::vector<std::vector<uint64_t>>& spheres)
{
    // Layout: the sphere count, then for each sphere its index, its centre, the number of listed
    // points and the points themselves. For {0, 3, 3} that is 0, 3, then a count of 1 and the
    // point 3.
    std::string bytes;
    append_u64(bytes, spheres.size());
    for (const auto& s : spheres)
    {
        append_u64(bytes, s[0]);
        append_u64(bytes, s[1]);
        append_u64(bytes, s.size() - 2);
        for (size_t k = 2; k < s.size(); ++k) append_u64(bytes, s[k]);
    }
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------- construction

TEST(VoronoiClusteringConstruction, ThreadCountAndDimensionRules)
{
    struct Case
    {
        int threads;
        size_t dims;
        int expected_threads;
        bool expected_tree;
    };
    // Zero or negative thread counts fall back to omp_get_num_procs(). 100 dimensions still gets a
    // tree and 101 does not. radius2 is compared exactly because 0.5² = 0.25 is exact in binary.
    const Case cases[] = {
        {0, 2, omp_get_num_procs(), true}, {-4, 2, omp_get_num_procs(), true}, {1, 100, 1, true}, {3, 101, 3, false}};
    for (const Case& c : cases)
    {
        Points points = blobs(20, c.dims, 1);
        VoronoiClustering engine = engine_over(points, 0.5, c.threads);
        EXPECT_EQ(engine.get_configuration().num_threads, c.expected_threads) << c.threads;
        EXPECT_EQ(engine.get_configuration().use_data_tree, c.expected_tree) << c.dims;
        EXPECT_EQ(engine.get_configuration().radius2, 0.25);
    }
}

TEST(VoronoiClusteringConstruction, FileNameMustEndInCsvOrBin)
{
    testing::internal::CaptureStdout();
    // The upper-case extension is refused, so the suffix check is case-sensitive.
    VoronoiClustering engine(messages::standard(), "points.CSV", 1.0, 0.85, 0.15, 1, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: failed to initialize VoronoiClustering. Input file points.CSV must be .csv or .bin.\n");
}

// An engine that could not load its data goes through every later call
// without touching the graph it never built.
TEST(VoronoiClusteringConstruction, EngineWithoutDataReportsAndLabelsNothing)
{
    TempDir dir;
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    // The .txt name is refused, so the engine holds no data, and each call below must report
    // rather than proceed.
    VoronoiClustering engine(report, "no_data.txt", 1.0, 0.85, 0.15, 2, "");
    engine.execute(7);
    engine.label_noise(0.1);
    engine.label_by_max_clusters(2);
    engine.write_data_tree_to_bin("tree.bin");
    engine.write_spheres_to_bin(dir.file("spheres.bin"));
    engine.write_labels(dir.path() + "/");

    // Every refusal lands in the one quiet report, so the checks need no captured output.
    const std::vector<std::string> failures = testsupport::failure_messages(report);
    EXPECT_TRUE(testsupport::contains(failures, "VoronoiClustering::execute failed, data size is 0."));
    EXPECT_TRUE(testsupport::contains(failures, "could not write data tree to bintree.bin. Tree not initialized."));
    EXPECT_TRUE(testsupport::contains(report.warnings(),
                                      "Warning: Attempting to write sphere data to file before initializing."));
    // Writing spheres without a cover produces no file, only a warning.
    EXPECT_FALSE(testsupport::file_exists(dir.file("spheres.bin")));
    // The labels file is still created but stays empty with zero points. Its name carries the
    // radius, ceiling and limit to six decimals.
    EXPECT_EQ(testsupport::read_file(dir.file("data_labels_1.000000_0.850000_0.150000.csv")), "");
}

// The active pool holds ints; the check needs no points, only their count.
TEST(VoronoiClusteringConstruction, RefusesMorePointsThanThePoolCanHold)
{
    // A single row of 101 values: the engine must refuse the count before reading any row. At 101
    // dimensions the configuration has no data tree.
    double point[101] = {};
    int label = 0;
    // INT_MAX + 1 = 2147483648, the first count that an int pool index cannot reach.
    const size_t too_many = static_cast<size_t>(INT_MAX) + 1;
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    VoronoiClustering engine(report, point, too_many, 101, 1.0, 0.85, 0.15, &label, 1, "");
    engine.execute(7);
    const std::vector<std::string> failures = testsupport::failure_messages(report);
    ASSERT_EQ(failures.size(), 1u);
    // rfind(prefix, 0) == 0 is a starts-with test, so the end of the message may vary.
    EXPECT_EQ(failures[0].rfind("VoronoiClustering::execute failed, data size 2147483648 exceeds", 0), 0u)
        << failures[0];
    EXPECT_EQ(engine.get_num_spheres(), 0u);
}

// ---------------------------------------------------------------- cover selection

TEST(VoronoiClusteringCover, SerialRuleOnExactDistances)
{
    // One dimension, radius 1: 1.0 lies exactly r from 0.0 and is not inside;
    // 0.5 is inside; the duplicate 0.0 is inside.
    Points points(4, 1);
    // Tracing the order 0, 1, 2, 3: 0.0 opens a sphere; 1.0 has d² = 1, not below 1, so it opens a
    // second; 0.5 has d² = 0.25, inside the first; the duplicate 0.0 has d² = 0, inside as well.
    points.values = {0.0, 1.0, 0.5, 0.0};
    StageRun selection(points, 1.0, 1);
    const std::vector<int> pool = {0, 1, 2, 3};
    // A count of 0 examines no candidate and leaves the cover empty.
    selection.serially(pool, 0);
    EXPECT_EQ(selection.selected.cover.size(), 0u);
    selection.serially(pool, 4);
    EXPECT_EQ(centres_in_selection_order(selection.selected.cover), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(selection.selected.cover.selection_index(0), 0u);
}

TEST(VoronoiClusteringCover, GrowingPastCapacityKeepsRecordsAndCoordinates)
{
    // 101 dimensions, so centre coordinates are kept; points far apart, so
    // every one becomes a centre.
    Points points(150, 101);
    // Consecutive points differ by 10 in every coordinate, so d² ≥ 101 · 100, far above r² = 1.
    // Every candidate becomes a centre, in pool order.
    for (size_t i = 0; i < points.size; ++i)
        for (size_t d = 0; d < points.dims; ++d) points.row(i)[d] = 10.0 * i + 0.001 * d;
    StageRun selection(points, 1.0, 1);
    const std::vector<int> pool = shuffled_pool(points.size, 3);
    selection.serially(pool, points.size);

    const kelvane::SphereCover& cover = selection.selected.cover;
    ASSERT_EQ(cover.size(), 150u);
    for (size_t k = 0; k < 150; ++k)
    {
        EXPECT_EQ(cover.centre(k), static_cast<size_t>(pool[k]));
        EXPECT_EQ(cover.selection_index(k), k);
        // Each kept coordinate row must be a bitwise copy of its centre's point row, even after
        // the storage has grown.
        EXPECT_EQ(std::memcmp(selection.centre_rows() + k * 101, points.row(pool[k]), 101 * sizeof(double)), 0);
    }
}

// The batched selection must reproduce the serial rule exactly for every
// thread count, including batches cut short and an empty remainder.
TEST(VoronoiClusteringCover, ParallelSelectionEqualsSerialForEveryThreadCount)
{
    struct Case
    {
        size_t size;
        size_t dims;
        double radius;
        size_t serial_part;  // entries selected serially before the batches
    };
    const Case cases[] = {
        {1000, 2, 0.4, 100},   // dense: most candidates fall in earlier spheres
        {1000, 2, 1.5, 100},   // few spheres, many rejections inside one batch
        {330, 101, 8.5, 100},  // brute-force layout: centre coordinates are kept
        {150, 3, 0.5, 0},      // no spheres yet: the merge step alone rejects
        {60, 3, 0.5, 60},      // nothing left for the batches
        {130, 3, 0.5, 100},    // a single short job
    };
    for (const Case& c : cases)
    {
        Points points = blobs(c.size, c.dims, 11);
        std::vector<int> pool = shuffled_pool(c.size, 5);

        // Reference: one thread, the whole pool selected serially.
        StageRun serial(points, c.radius, 1);
        serial.serially(pool, c.size);
        const kelvane::SphereCover& serial_cover = serial.selected.cover;
        const std::vector<size_t> expected = centres_in_selection_order(serial_cover);

        // 2, 3 and 5 threads split these sizes unevenly, which leaves short batches.
        for (int threads : {2, 3, 5})
        {
            StageRun parallel(points, c.radius, threads);
            // Same pool and same serial prefix; the batches must then yield the same centres in
            // the same order, with selection indices 0, 1, 2, ....
            parallel.serially(pool, c.serial_part);
            parallel.in_parallel_batches(pool, c.serial_part);
            const kelvane::SphereCover& parallel_cover = parallel.selected.cover;

            SCOPED_TRACE("size " + std::to_string(c.size) + ", radius " + std::to_string(c.radius) + ", threads " +
                         std::to_string(threads));
            ASSERT_EQ(parallel_cover.size(), serial_cover.size());
            for (size_t k = 0; k < serial_cover.size(); ++k)
            {
                EXPECT_EQ(parallel_cover.centre(k), expected[k]);
                EXPECT_EQ(parallel_cover.selection_index(k), k);
            }
            // Centre rows exist only above 100 dimensions, so they are compared only then.
            if (c.dims > 100)
            {
                EXPECT_EQ(std::memcmp(parallel.centre_rows(), serial.centre_rows(),
                                      serial_cover.size() * c.dims * sizeof(double)),
                          0);
            }
        }
        // Guards against a case where a single sphere swallows everything and the equality above
        // proves little.
        EXPECT_GT(serial_cover.size(), 1u);
    }
}

// The pool is shuffled with one draw per position over the whole pool; the
// cover is then the greedy one over that order.
TEST(VoronoiClusteringCover, ExecuteSelectsGreedilyInTheSeededOrder)
{
    Points points = blobs(700, 2, 21);
    const double radius = 0.6;
    const int seed = 7;

    // Reference shuffle with a sampler seeded like execute. It draws one number per position, in
    // the same order, for the comparison to hold.
    std::vector<int> pool(points.size);
    std::iota(pool.begin(), pool.end(), 0);
    ClusteringRandomSampler sampler(seed);
    for (size_t i = 0; i < pool.size(); ++i)
    {
        double u = sampler.generate_uniform_random_number();
        // j = floor(n · u), clamped to n - 1 in case the product reaches n; for n = 700 and u =
        // 0.5, j = 350.
        size_t j = std::min(static_cast<size_t>(static_cast<double>(pool.size()) * u), pool.size() - 1);
        std::swap(pool[i], pool[j]);
    }
    std::vector<size_t> expected;
    for (int candidate : pool)
    {
        bool inside = false;
        for (size_t centre : expected)
            inside = inside || squared_distance(points.row(centre), points.row(candidate), 2) < radius * radius;
        if (!inside) expected.push_back(static_cast<size_t>(candidate));
    }

    // The seeded order, not the thread count, decides the cover: 1 and 3 threads must both give
    // the reference.
    for (int threads : {1, 3})
    {
        // Collect mode keeps the printed lines so that the seed line can be searched.
        kelvane::RunReport report(kelvane::RunReport::Mode::collect);
        VoronoiClustering engine = engine_reporting_to(report, points, radius, threads);
        engine.execute(seed);
        EXPECT_NE(testsupport::reported_by(report).text.find("(fixed) random seed 7\n"), std::string::npos);
        EXPECT_EQ(centres_in_selection_order(engine.get_cover()), expected) << threads << " threads";
    }
}

// ---------------------------------------------------------------- counting, sort, graph

TEST(VoronoiClusteringExecute, CountsSortAndGraphFollowTheCover)
{
    Points points = blobs(800, 3, 4);
    const double radius = 0.7;
    const double r2 = radius * radius;
    VoronoiClustering engine = engine_over(points, radius, 2);
    execute_captured(engine, 3);

    const size_t n = engine.get_num_spheres();
    const kelvane::SphereCover& cover = engine.get_cover();
    // Brute-force interior of each sphere: every point strictly within r of the centre, centre
    // included.
    for (size_t k = 0; k < n; ++k)
    {
        std::vector<size_t> expected;
        for (size_t p = 0; p < points.size; ++p)
            if (squared_distance(points.row(p), points.row(cover.centre(k)), 3) < r2) expected.push_back(p);
        std::vector<size_t> got(cover.interior(k).begin(), cover.interior(k).end());
        // Sorted before comparing, so the test does not depend on the order in which interiors are
        // stored.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << "sphere " << k;
        EXPECT_EQ(cover.count(k), expected.size());
        // Entries are ordered by non-increasing count, with ties kept in selection order.
        if (k > 0)
        {
            EXPECT_GE(cover.count(k - 1), cover.count(k));
            if (cover.count(k - 1) == cover.count(k))
            {
                EXPECT_LT(cover.selection_index(k - 1), cover.selection_index(k));  // stable sort
            }
        }
    }

    const SphereGraph& graph = engine.get_sphere_graph();
    ASSERT_EQ(graph.num_nodes(), n);
    for (size_t i = 0; i < n; ++i)
    {
        // Node i links to j exactly when the centres are strictly closer than 2r (d² < 4r²). The
        // list is built with j ascending, excluding i, so neighbour lists must come out ascending.
        std::vector<size_t> expected;
        for (size_t j = 0; j < n; ++j)
            if (j != i && squared_distance(points.row(cover.centre(i)), points.row(cover.centre(j)), 3) < 4 * r2)
                expected.push_back(j);
        EXPECT_EQ(std::vector<size_t>(graph.neighbours_of(i).begin(), graph.neighbours_of(i).end()), expected)
            << "node " << i;
    }
}

TEST(VoronoiClusteringExecute, CentresExactlyTwoRadiiApartAreNotLinked)
{
    // With r = 1: a gap of 2.0 gives d² = 4, not below 4, so there is no edge; 1.999 gives d² ≈
    // 3.996, so there is an edge. Both gaps exceed r, so two spheres form either way.
    for (double gap : {2.0, 1.999})
    {
        Points points(2, 1);
        points.values = {0.0, gap};
        VoronoiClustering engine = engine_over(points, 1.0, 1);
        execute_captured(engine, 1);
        ASSERT_EQ(engine.get_num_spheres(), 2u);
        EXPECT_EQ(engine.get_sphere_graph().neighbours_of(0).size(), gap < 2.0 ? 1u : 0u) << gap;
    }
}

// The plan holds what the labellings of its cover read: the largest
// coordinate, and whether their fast searches apply (finite points, fast
// methods), whatever strategies the stages take.
TEST(VoronoiClusteringExecute, PlanHoldsWhatTheLabellingReads)
{
    struct Case
    {
        const char* what;
        double radius;
        Methods methods;
        double poison;  // written over one coordinate
        bool fast_labelling;
        double max_abs_coordinate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Coordinates {0, 1, 2, 3, 10, -4, 5, 6} with entry 5 (the -4) overwritten. Then -12.5 is the
    // largest magnitude. With NaN there, the largest finite one is 10. The literal plan leaves the
    // field at 0. 1e-170 squared underflows to 0 and the fast path still holds.
    const Case cases[] = {
        {"fastest", 0.5, Methods::fastest, -12.5, true, 12.5},
        {"radius whose square is 0", 1e-170, Methods::fastest, -12.5, true, 12.5},
        {"literal", 0.5, Methods::literal, -12.5, false, 0},
        {"a NaN coordinate", 0.5, Methods::fastest, nan, false, 10},
    };
    for (const Case& c : cases)
    {
        Points points(4, 2);
        points.values = {0, 1, 2, 3, 10, -4, 5, 6};
        points.values[5] = c.poison;
        // No tree, to show that these fields do not depend on the counting strategy.
        StageRun run(points, c.radius, 2, false);
        const PipelinePlan plan = choose_plan(run.input, 0, c.methods);
        EXPECT_EQ(plan.fast_labelling, c.fast_labelling) << c.what;
        EXPECT_EQ(plan.max_abs_coordinate, c.max_abs_coordinate) << c.what;
    }
}

// Counting without the tree (as above 100 dimensions) and with it agree.
TEST(VoronoiClusteringExecute, CountingWithoutTreeEqualsTreeCounting)
{
    Points points = blobs(600, 3, 8);
    const std::vector<int> pool = shuffled_pool(points.size, 9);
    // Same points, pool and radius, differing only in the tree.
    StageRun with_tree(points, 0.8, 2), without_tree(points, 0.8, 2, false);

    EXPECT_TRUE(with_tree.select_and_count(pool).counts_with_tree());
    EXPECT_FALSE(without_tree.select_and_count(pool).counts_with_tree());

    const kelvane::SphereCover& tree_cover = with_tree.selected.cover;
    const kelvane::SphereCover& blocks_cover = without_tree.selected.cover;
    ASSERT_EQ(tree_cover.size(), blocks_cover.size());
    // More than one sphere, so that matching counts mean something.
    ASSERT_GT(tree_cover.size(), 1u);
    for (size_t k = 0; k < tree_cover.size(); ++k)
    {
        EXPECT_EQ(tree_cover.centre(k), blocks_cover.centre(k));
        EXPECT_EQ(tree_cover.count(k), blocks_cover.count(k));
    }
}

// ---------------------------------------------------------------- labelling

std::vector<int> label_counts_by_cluster(const std::vector<int>& labels, int max_label)
{
    // One slot per label from 0 to max_label. Negative labels (noise and the like) are skipped,
    // and the caller must pass at least the highest label present.
    std::vector<int> counts(static_cast<size_t>(max_label) + 1, 0);
    for (int label : labels)
        if (label >= 0) ++counts[static_cast<size_t>(label)];
    return counts;
}

TEST(VoronoiClusteringLabels, EveryPointGetsAClusterWhenAllAreKept)
{
    for (unsigned seed : {1u, 2u, 3u})
    {
        for (double radius : {0.3, 0.9})
        {
            Points points = blobs(900, 2, seed);
            VoronoiClustering engine = engine_over(points, radius, 2);
            execute_captured(engine, static_cast<int>(seed));
            // With no threshold applied, every point belongs to some cluster, for each seed and
            // radius.
            for (int label : points.labels) ASSERT_GE(label, 0) << "seed " << seed << ", radius " << radius;

            // A noise threshold of 0 deactivates nothing: the same labels.
            const std::vector<int> all_kept = points.labels;
            engine.label_noise(0.0);
            EXPECT_EQ(points.labels, all_kept);
        }
    }
}

TEST(VoronoiClusteringLabels, ModesReplaceEarlierLabelsAndRespectActiveClusters)
{
    Points points = blobs(1200, 2, 5);
    VoronoiClustering engine = engine_over(points, 0.35, 2);
    execute_captured(engine, 5);
    const std::vector<int> all_kept = points.labels;
    const SphereGraph& graph = engine.get_sphere_graph();
    // More than two clusters, so that the one-cluster labelling below actually merges.
    ASSERT_GT(graph.get_num_clusters(), 2u);

    // Noise: every label is -1 or an active cluster, and some points are noise.
    engine.label_noise(0.2);
    // Taken from the labels before noise, so it bounds every label the engine gave.
    const int max_label = *std::max_element(all_kept.begin(), all_kept.end());
    bool some_noise = false;
    for (int label : points.labels)
    {
        ASSERT_GE(label, -1);
        some_noise = some_noise || label == -1;
        if (label >= 0)
        {
            EXPECT_TRUE(graph.is_cluster_active(static_cast<size_t>(label)));
        }
    }
    EXPECT_TRUE(some_noise);

    // One cluster kept: everyone joins the largest (ties go to the lower id).
    engine.label_by_max_clusters(1);
    // Strict ">" keeps the first of equal clusters, giving the lower id on ties.
    size_t largest = 0;
    for (size_t c = 1; c < graph.get_num_clusters(); ++c)
        if (graph.get_cluster_points(c) > graph.get_cluster_points(largest)) largest = c;
    for (int label : points.labels) ASSERT_EQ(label, static_cast<int>(largest));

    // Back to every cluster: the first labels again.
    engine.label_by_max_clusters(0);
    EXPECT_EQ(points.labels, all_kept);
    // The largest cluster must have held points in the first labelling too.
    EXPECT_GT(label_counts_by_cluster(all_kept, max_label)[largest], 0);
}

// A labelling that keeps every cluster is left as it stands only while the
// clusters are those it was made with: after new thresholds it is redone.
TEST(VoronoiClusteringLabels, UnchangedLabellingIsKeptOnlyForTheSameClusters)
{
    Points points = blobs(1200, 2, 6);
    VoronoiClustering engine = engine_over(points, 0.35, 2);
    execute_captured(engine, 6);
    // Labelling with 0.0 first, then new thresholds, then 0.0 again: a labelling left from before
    // the change must not be reused.
    testing::internal::CaptureStdout();
    engine.label_noise(0.0);
    engine.repropagate(0.6, 0.3);
    engine.label_noise(0.0);
    testing::internal::GetCapturedStdout();

    // The same seed gives the same points, so a fresh engine with the new thresholds is the
    // reference.
    Points fresh_points = blobs(1200, 2, 6);
    VoronoiClustering fresh = engine_over(fresh_points, 0.35, 2, 0.6, 0.3);
    execute_captured(fresh, 6);
    // Proves labels were written at all, not left at their initial zeros.
    ASSERT_NE(fresh_points.labels, std::vector<int>(fresh_points.size, 0));
    EXPECT_EQ(points.labels, fresh_points.labels);
}

TEST(VoronoiClusteringLabels, RadiusZeroLeavesEveryPointUnlabelled)
{
    Points points = blobs(150, 2, 9);
    // r² = 0, and no distance is below 0, so each point is its own centre with an empty interior,
    // duplicates included.
    VoronoiClustering engine = engine_over(points, 0.0, 2);
    execute_captured(engine, 4);
    EXPECT_EQ(engine.get_num_spheres(), points.size);
    for (size_t k = 0; k < engine.get_num_spheres(); ++k) EXPECT_EQ(engine.get_cover().count(k), 0u);
    // These points get -2, a value distinct from the -1 of noise.
    for (int label : points.labels) EXPECT_EQ(label, -2);
}

// A descent limit above 1 disables every sphere: nothing can lend a label.
TEST(VoronoiClusteringLabels, NoQualifyingSphereMarksNoiseOnce)
{
    Points points = blobs(300, 2, 12);
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    // The last argument is the descent limit; 1.5 puts every sphere out of reach.
    VoronoiClustering engine = engine_reporting_to(report, points, 0.5, 2, 0.85, 1.5);
    engine.execute(4);
    // One warning for the whole run, carrying the point count (300), not one per point.
    EXPECT_EQ(report.warnings(),
              std::vector<std::string>{"Warning: no sphere qualifies for labelling; 300 points marked as noise."});
    for (int label : points.labels) EXPECT_EQ(label, -1);
}

// ---------------------------------------------------------------- stored covers and labels

TEST(VoronoiClusteringFiles, LoadedCoverMustFitTheData)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<uint64_t>> spheres;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"valid", {}, ""},  // the engine's own cover of the data
        {"centre beyond the data",
         {{0, 3, 3}, {1, 10, 9}},
         "sphere 1 is centred on point 10 but the data has 10 points."},
        {"index beyond the data", {{0, 3, 3, 12}}, "sphere 0 lists point 12 but the data has 10 points."},
        {"count above the data size",
         {{0, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
         "sphere 0 counts 11 points but the data has 10 points."},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        // Writer and reader use the same ten points, so indices 0 to 9 are valid and 10 and above
        // are not.
        Points points = blobs(10, 2, 1);
        size_t own_spheres = 0;
        // The accepted case writes the engine's own cover and records its size for the reload.
        if (c.spheres.empty())
        {
            kelvane::RunReport own_report(kelvane::RunReport::Mode::quiet);
            VoronoiClustering writer = engine_reporting_to(own_report, points, 0.5, 1);
            writer.execute(7);
            writer.write_spheres_to_bin(dir.file("cover.bin"));
            own_spheres = writer.get_num_spheres();
        }
        else
            testsupport::write_file(dir.file("cover.bin"), cover_file(c.spheres));
        kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
        VoronoiClustering engine = engine_reporting_to(report, points, 0.5, 1);
        engine.load_spheres(dir.file("cover.bin"));
        // An empty message marks a cover that must be accepted.
        const bool refused = std::string(c.message).size() > 0;
        EXPECT_EQ(report.failed(), refused) << c.what;
        // Refusals are failures, not warnings.
        EXPECT_TRUE(report.warnings().empty()) << c.what;
        if (refused)
        {
            EXPECT_EQ(testsupport::failure_messages(report),
                      std::vector<std::string>{"refused sphere file " + dir.file("cover.bin") + ": " + c.message})
                << c.what;
            // A refused file loads nothing, not even its valid spheres.
            EXPECT_EQ(engine.get_num_spheres(), 0u);
        }
        else
        {
            EXPECT_TRUE(report.failures().empty()) << c.what;
            EXPECT_EQ(engine.get_num_spheres(), own_spheres);
        }
    }
}

TEST(VoronoiClusteringFiles, SecondCoverIsRefusedAndTheFirstKept)
{
    TempDir dir;
    // a.bin centres its only sphere on point 1; b.bin has two spheres.
    testsupport::write_file(dir.file("a.bin"), cover_file({{0, 1, 1}}));
    testsupport::write_file(dir.file("b.bin"), cover_file({{0, 2, 2}, {1, 3, 3}}));
    Points points = blobs(10, 2, 1);
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    VoronoiClustering engine = engine_reporting_to(report, points, 0.5, 1);
    engine.load_spheres(dir.file("a.bin"));
    ASSERT_FALSE(report.failed());
    engine.load_spheres(dir.file("b.bin"));
    EXPECT_EQ(testsupport::failure_messages(report),
              std::vector<std::string>{"Attempting to read sphere data from file after initializing."});
    // The first cover stays intact: one sphere centred on point 1.
    ASSERT_EQ(engine.get_num_spheres(), 1u);
    EXPECT_EQ(engine.get_cover().centre(0), 1u);
}

// An empty cover file leaves the engine without a cover: execute selects one.
TEST(VoronoiClusteringFiles, EmptyCoverMeansSelection)
{
    TempDir dir;
    // A file holding only a zero count.
    testsupport::write_file(dir.file("empty.bin"), cover_file({}));
    Points points = blobs(200, 2, 1);
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    VoronoiClustering engine = engine_reporting_to(report, points, 0.5, 1);
    engine.load_spheres(dir.file("empty.bin"));
    EXPECT_EQ(engine.get_num_spheres(), 0u);
    // With no cover loaded, execute runs the selection phase itself.
    engine.execute(2);
    EXPECT_TRUE(testsupport::contains(testsupport::phase_names(report), "spheres selected"));
    EXPECT_GT(engine.get_num_spheres(), 0u);
}

TEST(VoronoiClusteringFiles, LabelsFileNameAndContent)
{
    TempDir dir;
    Points points(3, 1);
    points.values = {0.0, 0.1, 5.0};
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    VoronoiClustering engine = engine_reporting_to(report, points, 0.1, 1);
    // Set after construction: the engine writes the buffer as it stands at write time.
    points.labels[0] = 4;
    points.labels[1] = -1;
    points.labels[2] = 12;
    // The prefix is joined straight onto the file name; radius 0.1 appears as 0.100000.
    engine.write_labels(dir.path() + "/out_");  // no separator: the name is run together
    EXPECT_EQ(testsupport::read_file(dir.path() + "/out_data_labels_0.100000_0.850000_0.150000.csv"), "4\n-1\n12\n");

    // The folder does not exist, so opening fails and the full path is reported.
    engine.write_labels(dir.path() + "/missing/");
    EXPECT_EQ(testsupport::failure_messages(report),
              std::vector<std::string>{"could not open output file " + dir.path() +
                                       "/missing/data_labels_0.100000_0.850000_0.150000.csv"});
}

// ---------------------------------------------------------------- message sink

namespace
{

// Lines of a sink's record that start with `prefix`.
size_t lines_starting(const kelvane::RunReport& sink, const std::string& prefix)
{
    size_t count = 0;
    // rfind(prefix, 0) == 0 tests whether the line starts with prefix.
    for (const kelvane::RunReport::Line& line : sink.lines()) count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

}  // namespace

// The engine keeps the sink that was current when it was made, whichever
// sink is current when its methods are called later.
TEST(VoronoiClusteringMessages, EveryLineGoesToTheReportGivenAtConstruction)
{
    TempDir dir;
    Points points = blobs(400, 3, 5);
    kelvane::RunReport collected(kelvane::RunReport::Mode::collect);
    // Both streams are captured to prove that nothing bypasses the report.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto engine = std::make_unique<VoronoiClustering>(collected, points.values.data(), points.size,
                                                            points.dims, 1.0, 0.85, 0.15, points.labels.data(), 2, "");
    engine->execute(3);
    engine->label_noise(0.1);
    engine->write_spheres_to_bin(dir.file("spheres.bin"));
    engine->write_labels(dir.path() + "/");
    // A folder cannot be opened as a file, so this is the one expected failure.
    engine->write_data_tree_to_bin(dir.path());  // a folder: the tree's failure goes to the report too
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testsupport::failure_messages(collected).size(), 1u);

    // Each of these lines must reach the report exactly once.
    EXPECT_EQ(lines_starting(collected, "k-d tree constructed in "), 1u);
    EXPECT_EQ(lines_starting(collected, "(fixed) random seed 3"), 1u);
    EXPECT_EQ(lines_starting(collected, "total time to execute: "), 1u);
    EXPECT_TRUE(testsupport::file_exists(dir.file("spheres.bin")));
}

// ---------------------------------------------------------------- repropagation

namespace
{

// What a propagation leaves in the graph and the labels.
struct PropagationState
{
    // A snapshot, so later calls that overwrite labels do not change it.
    std::vector<int> labels;
    // Flags are stored as 0 or 1; cluster ids are per node; point totals are per cluster.
    std::vector<size_t> enabled, clusters, cluster_points;

    explicit PropagationState(VoronoiClustering& engine)
        : labels(engine.get_data_labels(), engine.get_data_labels() + engine.get_data_size())
    {
        const SphereGraph& graph = engine.get_sphere_graph();
        for (size_t k = 0; k < graph.num_nodes(); ++k)
        {
            enabled.push_back(graph.is_enabled(k));
            clusters.push_back(graph.cluster_of(k));
        }
        for (size_t c = 0; c < graph.get_num_clusters(); ++c) cluster_points.push_back(graph.get_cluster_points(c));
    }
    bool operator==(const PropagationState& other) const
    {
        return labels == other.labels && enabled == other.enabled && clusters == other.clusters &&
               cluster_points == other.cluster_points;
    }
};

}  // namespace

// One engine propagated again and again, each time with other thresholds,
// matches a fresh engine run with those thresholds: graph state, first
// labels, and both post-processings (which read the active flags).
TEST(VoronoiClusteringRepropagate, MatchesAFreshRunForEveryThresholdPair)
{
    // The last pair is the defaults the reused engine was made with, returning it to its starting
    // thresholds.
    const std::pair<double, double> thresholds[] = {{0.6, 0.3}, {1.0, 0.0}, {0.3, 0.05}, {0.95, 0.5}, {0.85, 0.15}};
    // Shared by every engine in the loop, so the check after the pairs catches a failure from any
    // of them.
    kelvane::RunReport quiet(kelvane::RunReport::Mode::quiet);
    for (size_t dims : {2, 5})
    {
        for (int threads : {1, 2})
        {
            Points reused_points = blobs(1500, dims, 40 + static_cast<unsigned>(dims));
            VoronoiClustering reused = engine_reporting_to(quiet, reused_points, 0.9, threads);
            reused.execute(9);
            for (const auto& pair : thresholds)
            {
                const std::string what = std::to_string(dims) + "-D, " + std::to_string(threads) + " threads, " +
                                         std::to_string(pair.first) + " / " + std::to_string(pair.second);
                // A copy, so the fresh engine writes its own label buffer.
                Points fresh_points = reused_points;
                VoronoiClustering fresh =
                    engine_reporting_to(quiet, fresh_points, 0.9, threads, pair.first, pair.second);
                fresh.execute(9);
                reused.repropagate(pair.first, pair.second);
                // repropagate also stores the new thresholds in the configuration.
                EXPECT_EQ(reused.get_configuration().detail_ceiling, pair.first);
                EXPECT_EQ(reused.get_configuration().descent_limit, pair.second);
                EXPECT_TRUE(PropagationState(reused) == PropagationState(fresh)) << what;
                // Both post-processings read the active flags left by the propagation, so each is
                // compared too.
                reused.label_noise(0.05);
                fresh.label_noise(0.05);
                EXPECT_TRUE(PropagationState(reused) == PropagationState(fresh)) << what << ", noise";
                reused.label_by_max_clusters(2);
                fresh.label_by_max_clusters(2);
                EXPECT_TRUE(PropagationState(reused) == PropagationState(fresh)) << what << ", max clusters";
            }
            EXPECT_FALSE(quiet.failed());
        }
    }
}

// It prints the lines execute prints for the same two steps; without a graph
// it reports an error and labels nothing.
TEST(VoronoiClusteringRepropagate, PrintsItsStepsAndNeedsAnExecutedRun)
{
    Points points = blobs(300, 3, 8);
    kelvane::RunReport collected(kelvane::RunReport::Mode::collect);
    VoronoiClustering engine = engine_reporting_to(collected, points, 1.0, 2);
    // Before execute there is no graph: one failure, and the labels stay at their initial zeros.
    engine.repropagate(0.5, 0.1);
    EXPECT_EQ(testsupport::failure_messages(collected),
              std::vector<std::string>{"VoronoiClustering::repropagate needs the sphere graph of an executed run."});
    EXPECT_EQ(std::count(points.labels.begin(), points.labels.end(), 0), 300);

    engine.execute(4);
    // Phases already recorded, so that only repropagate's own are compared.
    const size_t before = collected.phases().size();
    engine.repropagate(0.5, 0.1);
    const std::vector<std::string> phases = testsupport::phase_names(collected);
    EXPECT_EQ(std::vector<std::string>(phases.begin() + static_cast<std::ptrdiff_t>(before), phases.end()),
              (std::vector<std::string>{"clustering", "data labeled"}));
}

TEST(VoronoiClusteringAccessors, DataAndConfigurationAsTheEngineHoldsThem)
{
    TempDir dir;
    // Four rows of three columns: the first two points are 1 apart; the other two are far from
    // every other point.
    testsupport::write_file(dir.file("points.csv"), "0,0,1\n1,0,1\n5,5,5\n9,9,9\n");
    kelvane::RunReport quiet(kelvane::RunReport::Mode::quiet);
    VoronoiClustering loaded(quiet, dir.file("points.csv"), 1.5, 0.7, 0.2, 0, "");
    EXPECT_EQ(loaded.get_data_size(), 4u);
    EXPECT_EQ(loaded.get_data_dimensions(), 3u);
    EXPECT_EQ(loaded.get_configuration().radius2, 2.25);
    EXPECT_EQ(loaded.get_configuration().detail_ceiling, 0.7);
    // A thread count of 0 falls back to the processor count.
    EXPECT_EQ(loaded.get_configuration().num_threads, omp_get_num_procs());
    loaded.execute(1);
    // The pair forms the densest sphere, cluster 0; the two lone points a cluster each.
    const std::vector<int> labels(loaded.get_data_labels(), loaded.get_data_labels() + 4);
    EXPECT_EQ(labels[0], 0);
    EXPECT_EQ(labels[1], 0);
    // The lone points take clusters 1 and 2 in some order: distinct, with sum 3.
    EXPECT_EQ(labels[2] + labels[3], 3);
    EXPECT_NE(labels[2], labels[3]);

    Points points = blobs(20, 101, 3);
    VoronoiClustering held = engine_over(points, 1.0, 1);
    // The engine holds the caller's label buffer itself, not a copy.
    EXPECT_EQ(held.get_data_labels(), points.labels.data());
    EXPECT_EQ(held.get_data_dimensions(), 101u);
    // 101 dimensions rules out the data tree.
    EXPECT_FALSE(held.get_configuration().use_data_tree);
}
