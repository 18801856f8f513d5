// The memory check: the cgroup limits it reads, its estimate against measured
// peaks, the projection of a growing cover, and the real binary under an
// address-space limit (ulimit -v), where a run too large is refused with one
// error line and a small run still succeeds.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CoverMemoryCheck.h"
#include "MemoryBudget.h"
#include "TestSupport.h"

using testsupport::folder_entries;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

std::string binary_points(size_t n, size_t d, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> box(0.0, 10.0);
    std::vector<uint64_t> header{n, d};
    std::vector<double> values(n * d);
    for (double& v : values) v = box(rng);
    return std::string(reinterpret_cast<const char*>(header.data()), 16) +
           std::string(reinterpret_cast<const char*>(values.data()), 8 * values.size());
}

// The instrumented binaries reserve terabytes of address space for their shadow memory.
bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

const std::string kLimit = "ulimit -v 300000";  // about 300 MB of address space
const char* const kLabels = "data_labels_0.500000_1.000000_0.000000.csv";
const std::string kPrevious = "previous labels\n";

std::string labels_named(const std::string& radius)
{
    return "data_labels_" + std::to_string(std::stod(radius)) + "_1.000000_0.000000.csv";
}

// Runs on `data_file` under `limit`, beside the labels file of an earlier run:
// the run must fail with one error line, which matches `expected`, and leave
// the folder as it was. Returns the standard output.
std::string expect_refusal(const TempDir& dir, const std::string& data_file, const std::string& limit,
                           const std::regex& expected, const std::string& radius = "0.5")
{
    write_file(dir.file(labels_named(radius)), kPrevious);
    write_file(dir.file("run.cfg"), "DATA_FILE=" + data_file + "\nRADIUS=" + radius + "\nNUM_THREADS=2\n");
    const std::vector<std::string> before = folder_entries(dir.path());
    const RunResult result = testsupport::run_kelvane({"run.cfg"}, dir.path(), limit);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const size_t error = result.out.find("ERROR: ");
    EXPECT_EQ(result.out.find("ERROR: ", error + 1), std::string::npos) << result.out;
    const std::string line = error == std::string::npos ? "" : result.out.substr(error);
    EXPECT_TRUE(std::regex_match(line, expected)) << result.out;
    EXPECT_EQ(read_file(dir.file(labels_named(radius))), kPrevious);
    EXPECT_EQ(folder_entries(dir.path()), before);
    return result.out;
}

}  // namespace

TEST(MemoryBudget, CgroupHeadroomIsTheLeastOverTheGroupAndTheGroupsAboveIt)
{
    struct Case
    {
        const char* what;
        std::string self_cgroup;                                 // /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> files;  // under the cgroup root
        std::optional<uint64_t> headroom;
    };
    const Case cases[] = {
        {"v2: the parent's limit less its usage that is not page cache",
         "0::/a/b\n",
         {{"a/memory.max", "1000\n"},
          {"a/memory.current", "700\n"},
          {"a/memory.stat", "anon 400\nfile 300\n"},
          {"a/b/memory.max", "max\n"}},
         600},
        {"v2: a child's smaller headroom wins",
         "0::/a/b\n",
         {{"a/memory.max", "1000\n"},
          {"a/memory.current", "0\n"},
          {"a/b/memory.max", "500\n"},
          {"a/b/memory.current", "200\n"}},
         300},
        {"v2: no limit anywhere", "0::/a\n", {{"a/memory.max", "max\n"}, {"a/memory.current", "700\n"}}, std::nullopt},
        {"v2: usage above the limit", "0::/a\n", {{"a/memory.max", "100\n"}, {"a/memory.current", "300\n"}}, 0},
        {"v2: group folder not visible, the mount's own limit applies",
         "0::/elsewhere\n",
         {{"memory.max", "800\n"}, {"memory.current", "100\n"}},
         700},
        {"v1: unlimited root, limited group, hierarchical cache",
         "9:name=systemd:/\n4:memory:/x\n0::/\n",
         {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/x/memory.limit_in_bytes", "2000\n"},
          {"memory/x/memory.usage_in_bytes", "1500\n"},
          {"memory/x/memory.stat", "cache 100\ntotal_cache 400\n"}},
         900},
        {"v1: memory among other controllers",
         "5:cpu,memory:/x\n",
         {{"memory/x/memory.limit_in_bytes", "2000\n"}, {"memory/x/memory.usage_in_bytes", "500\n"}},
         1500},
        {"v1: memory controller not listed",
         "5:cpu:/x\n",
         {{"memory/x/memory.limit_in_bytes", "2000\n"}},
         std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir root;
        for (const auto& [name, content] : c.files)
        {
            std::filesystem::create_directories(std::filesystem::path(root.file(name)).parent_path());
            write_file(root.file(name), content);
        }
        EXPECT_EQ(MemoryBudget::cgroup_headroom(root.path(), c.self_cgroup), c.headroom);
    }
}

// Peak resident sizes of whole runs (NUM_THREADS=2), measured with /usr/bin/time -v
// on bench/gen_blobs.py data: the estimate stays above them, and not far above.
TEST(MemoryBudget, EstimateIsAboveTheMeasuredPeaks)
{
    struct Case
    {
        size_t n, d;
        bool with_tree;
        size_t measured;
    };
    const Case cases[] = {
        {1000000, 3, true, 143316u * 1024},  // RADIUS 0.45
        {200000, 3, true, 33908u * 1024},    // RADIUS 0.45
        {20000, 128, false, 36160u * 1024},  // RADIUS 16
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.n) + " points of " + std::to_string(c.d));
        const size_t estimate = MemoryBudget::estimate_run_bytes(c.n, c.d, c.with_tree, 2);
        EXPECT_GE(estimate, c.measured);
        EXPECT_LE(estimate, c.measured * 3 / 2);
    }
}

// Each thread adds its stack and arena: the estimate grows with the thread
// count up to the largest int, with no overflow on the way.
TEST(MemoryBudget, EstimateGrowsWithTheThreadCountUpToTheLargestInt)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    size_t previous = 0;
    for (const int threads : {1, 2, 1000, 65536, 1 << 30, INT_MAX})
    {
        SCOPED_TRACE(threads);
        const size_t estimate = MemoryBudget::estimate_run_bytes(1000, 3, true, threads);
        EXPECT_GE(static_cast<double>(estimate), (8.0 + 2.0 * threads) * kMiB);
        EXPECT_GT(estimate, previous);
        previous = estimate;
    }
}

// Structures still to come must fit in what the process may still take: the
// memory it already holds is in use, not available. Under an address-space
// limit 256 MB above what is mapped, with 128 MB held, a growth 64 MB beyond
// the headroom is refused and one within it passes.
TEST(MemoryBudget, GrowthMustFitTheHeadroomBesideWhatIsHeld)
{
    if (sanitized_build()) GTEST_SKIP() << "an address-space limit stops the sanitizers' runtime";
    std::vector<char> held(size_t(128) << 20, 1);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    const std::string status = read_file("/proc/self/status");
    const size_t mapped = std::stoull(status.substr(status.find("VmSize:") + 7)) * 1024;
    rlimit limited = before;
    limited.rlim_cur = mapped + (size_t(256) << 20);
    if (before.rlim_max != RLIM_INFINITY && limited.rlim_cur > before.rlim_max) GTEST_SKIP() << "hard limit too low";
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const size_t headroom = MemoryBudget::available_bytes(1);
    const kelvane::Outcome<void> within = MemoryBudget::growth_fits(headroom / 2, 1, "reason");
    const kelvane::Outcome<void> beyond = MemoryBudget::growth_fits(headroom + (size_t(64) << 20), 1, "reason");
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_LE(headroom, size_t(256) << 20);
    EXPECT_GT(held[held.size() / 2], 0);
    EXPECT_TRUE(within.ok());
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.failure().failure.code, kelvane::FailureCode::out_of_memory);
    EXPECT_NE(beyond.failure().failure.message.find("\nreason"), std::string::npos);
}

TEST(MemoryBudgetRun, TooLargeBinaryFileIsRefusedWithOneLineBeforeLoading)
{
    if (sanitized_build()) GTEST_SKIP() << "an address-space limit stops the sanitizers' runtime";
    TempDir dir;
    // 5 million points of 3 values (120 MB, all zero): a sparse file, nothing is written.
    write_file(dir.file("big.bin"),
               std::string(reinterpret_cast<const char*>(std::vector<uint64_t>{5000000, 3}.data()), 16));
    std::filesystem::resize_file(dir.file("big.bin"), 16 + 8 * 5000000 * 3);
    const std::regex refusal(
        "ERROR: this run needs about (\\d+\\.\\d\\d) GB of memory; (\\d+\\.\\d\\d) GB are available\n");
    const std::string out = expect_refusal(dir, "big.bin", kLimit, refusal);
    EXPECT_EQ(out.find("data loaded"), std::string::npos);
    std::smatch figures;
    const std::string line = out.substr(out.find("ERROR: "));
    ASSERT_TRUE(std::regex_match(line, figures, refusal));
    EXPECT_GT(std::stod(figures[1]), std::stod(figures[2]));
    EXPECT_LE(std::stod(figures[2]), 0.31);  // what the limit leaves
}

TEST(MemoryBudgetRun, FailedAllocationIsReportedWithOneLine)
{
    if (sanitized_build()) GTEST_SKIP() << "an address-space limit stops the sanitizers' runtime";
    TempDir dir;
    // 4 million one-value points: the CSV reader's array outgrows 60 MB of address space.
    std::string csv;
    for (size_t i = 0; i < 4000000; ++i) csv += "1\n";
    write_file(dir.file("ones.csv"), csv);
    expect_refusal(dir, "ones.csv", "ulimit -v 60000",
                   std::regex("ERROR: out of memory: \\d+\\.\\d\\d GB are available\n"));
}

TEST(MemoryBudgetRun, SmallRunsUnderTheSameLimitSucceed)
{
    if (sanitized_build()) GTEST_SKIP() << "an address-space limit stops the sanitizers' runtime";
    const struct
    {
        size_t n, d;
    } cases[] = {{20000, 3}, {20000, 12}, {2000, 128}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.d) + " dimensions");
        TempDir dir;
        write_file(dir.file("small.bin"), binary_points(c.n, c.d, 5));
        write_file(dir.file("run.cfg"), "DATA_FILE=small.bin\nRADIUS=0.5\nNUM_THREADS=2\n");
        const RunResult result = testsupport::run_kelvane({"run.cfg"}, dir.path(), kLimit);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        const std::string labels = read_file(dir.file(kLabels));
        EXPECT_EQ(static_cast<size_t>(std::count(labels.begin(), labels.end(), '\n')), c.n);
    }
}

// Counts at three checkpoints of a 200 000-entry pool: when nearly every entry
// becomes a centre and the pairs grow with the square of the centres, the
// projection is that square; when the cover settles, it stays near the counts.
TEST(CoverMemoryCheck, ProjectionFollowsTheTrendOfTheLastTwoWindows)
{
    struct Case
    {
        const char* what;
        CoverMemoryCheck::Counts first, middle, last;
        double centres, pairs;  // expected, within 10 %
    };
    const size_t n = 200000;
    // A tenth of the pairs of centres are near (ten blobs), every entry a centre.
    auto square = [](size_t m) { return CoverMemoryCheck::Counts{m, m, m * m / 20}; };
    const Case cases[] = {
        {"every entry a centre, pairs quadratic", square(2000), square(3000), square(4500), 200000.0, 2e9},
        {"the cover settles: centres and pairs stop growing",
         {2000, 900, 5000},
         {3000, 1000, 5500},
         {4500, 1050, 5700},
         1050.0,
         5700.0},
        {"no pair at all", {2000, 500, 0}, {3000, 700, 0}, {4500, 900, 0}, 0.0, 0.0},
        // Pairs m^3 / 10^6 over the windows: their rate grows as m^2, faster than
        // any cover can keep it up; held at m^1 the rest adds 42.75 (m / 3750)
        // over (4500, 200000]: 42.75 (200000^2 - 4500^2) / 7500.
        {"pairs accelerating: their growth is held to the centres'",
         {2000, 2000, 8000},
         {3000, 3000, 27000},
         {4500, 4500, 91125},
         200000.0,
         2.28e8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CoverMemoryCheck::Projection p = CoverMemoryCheck::project(n, c.first, c.middle, c.last);
        if (c.centres > 0)
        {
            EXPECT_NEAR(p.centres, c.centres, 0.1 * c.centres);
        }
        EXPECT_NEAR(p.pairs, c.pairs, 0.1 * c.pairs);
        EXPECT_GE(p.pairs, static_cast<double>(c.last.pairs));
    }
}

// 6000 points in one 128-D blob: at RADIUS 9 nearly every point is a centre and
// the spheres overlap almost all others (about 1 GB of pairs); the run stops at
// a checkpoint of the cover with the reason, long before the limit is reached.
// RADIUS 20 holds the blob in a few spheres and runs under the same limit.
TEST(MemoryBudgetRun, CoverWhosePairsWouldOutgrowTheLimitIsRefusedWithTheReason)
{
    if (sanitized_build()) GTEST_SKIP() << "an address-space limit stops the sanitizers' runtime";
    TempDir dir;
    write_file(dir.file("blob.bin"), testsupport::gaussian_blobs_file(6000, 128, 1, 3));
    const std::regex refusal(
        "ERROR: this run needs about (\\d+\\.\\d\\d) GB of memory; (\\d+\\.\\d\\d) GB are available\n"
        "with RADIUS 9 nearly every point becomes a centre \\(\\d+ % of the latest\\) and each sphere would lie "
        "within twice the radius of about \\d+ others: try a larger radius, or a smaller one to split the data\n");
    const std::string out = expect_refusal(dir, "blob.bin", kLimit, refusal, "9");
    EXPECT_NE(out.find("initialize active pool"), std::string::npos);  // refused while selecting, not before
    EXPECT_EQ(out.find("spheres selected"), std::string::npos);

    write_file(dir.file("run.cfg"), "DATA_FILE=blob.bin\nRADIUS=20\nNUM_THREADS=2\n");
    const RunResult fits = testsupport::run_kelvane({"run.cfg"}, dir.path(), kLimit);
    EXPECT_EQ(fits.status, 0) << fits.out << fits.err;
    EXPECT_TRUE(testsupport::file_exists(dir.file(labels_named("20"))));
}

// The graph's pairs before a search links them: a sample of 32 centres evenly
// spread over the array; refused with the reason when every centre is near
// every other (a million of them: terabytes); no sample when even the most
// pairs the centres can have in two dimensions fit.
TEST(CoverMemoryCheck, LinksAreProjectedFromAnEvenSampleOfTheCentres)
{
    struct Case
    {
        const char* what;
        size_t centres, dims, near_each;
        bool fits;
        size_t sampled;
    };
    const Case cases[] = {
        {"every centre near every other", 1000000, 128, 999999, false, 32},
        {"no centre near another", 1000000, 128, 0, true, 32},
        {"two dimensions bound the pairs", 1000, 2, 999, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<size_t> sampled;
        auto near = [&](size_t k)
        {
            sampled.push_back(k);
            return c.near_each;
        };
        const kelvane::Outcome<void> fits = CoverMemoryCheck::links_fit(c.centres, c.dims, near, 36.0, 3, 2);
        ASSERT_EQ(fits.ok(), c.fits);
        ASSERT_EQ(sampled.size(), c.sampled);
        if (!sampled.empty())
        {
            EXPECT_EQ(sampled.front(), c.centres / 64);
            EXPECT_EQ(sampled.back(), 63 * c.centres / 64);
        }
        if (c.fits) continue;
        const kelvane::Failure& failure = fits.failure().failure;
        EXPECT_EQ(failure.code, kelvane::FailureCode::out_of_memory);
        EXPECT_TRUE(std::regex_match(
            failure.message,
            std::regex("this run needs about \\d+\\.\\d\\d GB of memory; \\d+\\.\\d\\d GB are available\n"
                       "with RADIUS 3 each sphere would lie within twice the radius of about 999999 others: try a "
                       "larger radius, or a smaller one to split the data")))
            << failure.message;
    }
}
