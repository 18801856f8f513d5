// The clustering mode end to end: the real binary on files in a temporary
// folder, compared by its output files, messages and exit status.

#include <gtest/gtest.h>
#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::write_file;

namespace
{

// Four clumps and a uniform background, values written with six decimals.
std::string blob_csv(size_t size, size_t dims, unsigned seed)
{
    // A seeded generator, so each size, dims and seed always gives the same text and thus the same
    // points in every run.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> box(0.0, 10.0), jitter(-1.0, 1.0);
    std::vector<std::vector<double>> centres(4, std::vector<double>(dims));
    for (auto& centre : centres)
        for (double& c : centre) c = box(rng);
    std::string text;
    char value[32];
    for (size_t i = 0; i < size; ++i)
    {
        // Row i is background when i is a multiple of 10 and otherwise lies within 1 of centre i %
        // 4 in each coordinate; 1500 rows give 150 background rows.
        const bool background = i % 10 == 0;
        for (size_t d = 0; d < dims; ++d)
        {
            const double v = background ? box(rng) : centres[i % 4][d] + jitter(rng);
            // Values are comma separated with no header.
            std::snprintf(value, sizeof(value), d == 0 ? "%.6f" : ",%.6f", v);
            text += value;
        }
        text += '\n';
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the final newline without producing an empty entry, so the count equals the
    // number of rows.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Timings and the sphere count vary; everything else is fixed.
std::string mask_numbers(const std::string& text)
{
    static const std::regex timing(R"([-+0-9.e]+ seconds)");
    static const std::regex spheres(R"((^|\n)[0-9]+ spheres)");
    // Example: "37 spheres selected in 0.002 seconds" becomes "N spheres selected in T seconds".
    // $1 keeps the line start, so only a count at the start of a line is masked.
    return std::regex_replace(std::regex_replace(text, timing, "T seconds"), spheres, "$1N spheres");
}

// The labels file name carries RADIUS, DETAIL_CEILING and DESCENT_LIMIT with six decimals, here
// those of the base configuration; other tests build names for other values the same way.
const char* const default_labels = "out/data_labels_0.500000_0.850000_0.150000.csv";

class ClusteringRun : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder, so a stored file is only seen by later runs in the
    // same test.
    testsupport::TempDir dir;

    void SetUp() override
    {
        // 1500 rows in 2-D from seed 3; the output folder must exist before the labels file can be
        // created there.
        write_file(dir.file("data.csv"), blob_csv(1500, 2, 3));
        std::filesystem::create_directory(dir.file("out"));
    }

    // The base configuration, then `extra` lines: a repeated key overrides.
    RunResult run(const std::vector<std::string>& extra)
    {
        std::string config =
            "DATA_FILE=data.csv\nOUTPUT_FOLDER=out/\nRADIUS=0.5\nDETAIL_CEILING=0.85\nDESCENT_LIMIT=0.15\n"
            "FIXED_SEED=11\nNUM_THREADS=1\n";
        for (const std::string& line : extra) config += line + "\n";
        write_file(dir.file("run.cfg"), config);
        // The binary is given the temporary folder, against which the relative names in the
        // configuration and output() both resolve.
        return testsupport::run_kelvane({"run.cfg"}, dir.path());
    }

    std::string output(const std::string& name) { return read_file(dir.file(name)); }
};

TEST_F(ClusteringRun, PrintsEveryPhaseInOrderAndLabelsEveryPoint)
{
    const RunResult result = run({});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const std::string out = mask_numbers(result.out);
    const std::string expected =
        "data loaded from file in T seconds\n"
        "k-d tree constructed in T seconds\n"
        "\n"
        "(fixed) random seed 11\n"
        "initialize active pool T seconds\n"
        "N spheres selected in T seconds \n"
        "interior points counted with data tree in T seconds\n"
        "interior points sorted in T seconds\n"
        "graph generated in T seconds\n"
        "clustering in T seconds\n"
        "data labeled in T seconds\n"
        "total time to execute: T seconds\n";
    // Anything printed before the first phase line, such as the configuration echo, is cut off.
    // The rest must match exactly, including the space before the newline on the sphere line.
    ASSERT_NE(out.find("data loaded"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("data loaded")), expected);

    const std::vector<std::string> labels = lines_of(output(default_labels));
    ASSERT_EQ(labels.size(), 1500u);
    // Every point must carry a non-negative label, so none is left as noise or unlabelled here.
    for (const std::string& label : labels) EXPECT_GE(std::stoi(label), 0);
}

// The cover depends only on points, radius and seed, never on threads; so do
// the index lists in the cover file, also when counted by brute force.
TEST_F(ClusteringRun, ThreadCountsGiveIdenticalLabelsAndCovers)
{
    // 101 dimensions is above the tree limit, so this set exercises the brute-force count.
    write_file(dir.file("wide.csv"), blob_csv(300, 101, 7));
    const std::vector<std::vector<std::string>> data_sets = {{"DATA_FILE=data.csv"},
                                                             {"DATA_FILE=wide.csv", "RADIUS=8.5"}};
    for (const std::vector<std::string>& data : data_sets)
    {
        SCOPED_TRACE(data[0]);
        const std::string labels_file =
            data.size() == 1 ? default_labels : "out/data_labels_8.500000_0.850000_0.150000.csv";
        std::string labels, cover;
        // The first thread count records the labels and the cover, and the others must reproduce
        // both byte for byte. Both strings start empty for each data set because they are declared
        // inside its loop.
        for (const char* threads : {"1", "2", "5", "0"})
        {
            std::vector<std::string> extra = data;
            extra.push_back(std::string("NUM_THREADS=") + threads);
            extra.push_back("WRITE_SPHERE_FILE=cover.bin");
            const RunResult result = run(extra);
            ASSERT_EQ(result.status, 0) << result.out << result.err;
            if (labels.empty())
            {
                labels = output(labels_file);
                cover = output("cover.bin");
                // More than 8 bytes means the cover holds more than its sphere count.
                ASSERT_GT(cover.size(), 8u);
                continue;
            }
            EXPECT_EQ(output(labels_file), labels) << threads << " threads";
            EXPECT_EQ(output("cover.bin"), cover) << threads << " threads";
        }
    }
}

// Point 2 of this 101-D set lies inside the spheres of points 0 and 1, whose
// centres are computed exactly 2r apart (squared distance 4r^2): only the
// rounding margin of the nearby-centre search pairs those centres, so that
// the cover file lists point 2 in both spheres.
TEST_F(ClusteringRun, PointInSpheresExactlyTwoRadiiApartIsListedInBoth)
{
    // KELVANE_SOURCE_DIR is joined to the path by string literal concatenation, so the data file
    // is read from the source tree.
    const RunResult result = run({"DATA_FILE=" KELVANE_SOURCE_DIR "/tests/data/rounding_overlap_101d.bin", "RADIUS=1",
                                  "FIXED_SEED=7", "WRITE_SPHERE_FILE=cover.bin"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string bytes = output("cover.bin");
    // Words are copied in host byte order; any bytes past a multiple of 8 are ignored.
    std::vector<uint64_t> words(bytes.size() / 8);
    std::memcpy(words.data(), bytes.data(), words.size() * 8);
    // The sphere count, then per sphere: selection index, centre, count, interior points.
    EXPECT_EQ(words, (std::vector<uint64_t>{2, 0, 1, 2, 1, 2, 1, 0, 2, 0, 2}));
}

// A stored cover replays a fresh run with the same seed for other
// propagation parameters, and reading and writing one file keeps it intact.
TEST_F(ClusteringRun, StoredCoverReplaysAFreshRun)
{
    ASSERT_EQ(run({"WRITE_SPHERE_FILE=cover.bin"}).status, 0);
    const std::string cover = output("cover.bin");
    const char* const tuned_labels = "out/data_labels_0.500000_0.500000_0.050000.csv";

    // The replay reads and writes the same cover file and sets seed -1, which must go unused. No
    // seed line and no selection may appear, and the file must come back byte for byte.
    const RunResult replay = run({"DETAIL_CEILING=0.5", "DESCENT_LIMIT=0.05", "READ_SPHERE_FILE=cover.bin",
                                  "WRITE_SPHERE_FILE=cover.bin", "FIXED_SEED=-1"});
    ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_NE(replay.out.find(" spheres loaded from file, so skipping selection...\n"), std::string::npos);
    EXPECT_EQ(replay.out.find("random seed"), std::string::npos);
    EXPECT_EQ(replay.out.find("spheres selected"), std::string::npos);
    EXPECT_EQ(output("cover.bin"), cover);
    const std::string replayed = output(tuned_labels);

    // A fresh run with seed 11 and the tuned parameters must produce the same labels as the
    // replay.
    ASSERT_EQ(run({"DETAIL_CEILING=0.5", "DESCENT_LIMIT=0.05"}).status, 0);
    EXPECT_EQ(replayed, output(tuned_labels));
    EXPECT_NE(replayed, output(default_labels));  // the parameters did change the clustering
}

TEST_F(ClusteringRun, StoredTreeAndBinaryPointsGiveTheSameLabels)
{
    ASSERT_EQ(run({"WRITE_DATA_TREE_FILE=tree.bin"}).status, 0);
    const std::string labels = output(default_labels);

    const RunResult from_tree = run({"READ_DATA_TREE_FILE=tree.bin"});
    ASSERT_EQ(from_tree.status, 0) << from_tree.out << from_tree.err;
    EXPECT_NE(from_tree.out.find("k-d tree loaded from file in "), std::string::npos);
    EXPECT_EQ(output(default_labels), labels);

    // This run also writes the points as a binary file. The binary points together with the stored
    // tree must again give the first run's labels.
    const RunResult conversion = run({"WRITE_DATA_BIN_FILE=data.bin"});
    ASSERT_EQ(conversion.status, 0) << conversion.out << conversion.err;
    ASSERT_EQ(run({"DATA_FILE=data.bin", "READ_DATA_TREE_FILE=tree.bin"}).status, 0);
    EXPECT_EQ(output(default_labels), labels);
}

// Up to 100 dimensions a tree counts interior points; above, brute force.
TEST_F(ClusteringRun, DimensionsAroundTheTreeLimit)
{
    struct Case
    {
        size_t dims;
        bool tree;
    };
    for (const Case c : {Case{100, true}, Case{101, false}})
    {
        write_file(dir.file("wide.csv"), blob_csv(200, c.dims, 5));
        // The stored tree is deleted first, so its presence afterwards reflects this run alone.
        std::remove(dir.file("tree.bin").c_str());
        const RunResult result = run({"DATA_FILE=wide.csv", "RADIUS=8.5", "WRITE_DATA_TREE_FILE=tree.bin"});
        SCOPED_TRACE(std::to_string(c.dims) + " dimensions");
        EXPECT_EQ(result.out.find("k-d tree constructed in ") != std::string::npos, c.tree);
        EXPECT_EQ(result.out.find("interior points counted with data tree in ") != std::string::npos, c.tree);
        EXPECT_EQ(result.out.find("interior points counted in ") != std::string::npos, !c.tree);
        EXPECT_EQ(file_exists(dir.file("tree.bin")), c.tree);
        EXPECT_EQ(result.out.find("ERROR: could not write data tree to bintree.bin. Tree not initialized.\n") !=
                      std::string::npos,
                  !c.tree);
        // Without a tree the write request fails and the exit status is 1, yet the labels file
        // must still be complete, as the checks below require.
        EXPECT_EQ(result.status, c.tree ? 0 : 1);

        const std::vector<std::string> labels = lines_of(output("out/data_labels_8.500000_0.850000_0.150000.csv"));
        ASSERT_EQ(labels.size(), 200u);
        for (const std::string& label : labels) EXPECT_GE(std::stoi(label), 0);
    }
}

TEST_F(ClusteringRun, RadiusZeroLeavesEveryPointUnlabelled)
{
    ASSERT_EQ(run({"RADIUS=0"}).status, 0);
    const std::vector<std::string> labels = lines_of(output("out/data_labels_0.000000_0.850000_0.150000.csv"));
    ASSERT_EQ(labels.size(), 1500u);
    // A zero radius leaves every point at -2, distinct from the -1 given to noise in the next
    // test.
    for (const std::string& label : labels) EXPECT_EQ(label, "-2");
}

TEST_F(ClusteringRun, DescentLimitAboveOneMakesEveryPointNoise)
{
    const RunResult result = run({"DESCENT_LIMIT=1.5"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Warning: no sphere qualifies for labelling; 1500 points marked as noise.\n"),
              std::string::npos)
        << result.out;
    const std::vector<std::string> labels = lines_of(output("out/data_labels_0.500000_0.850000_1.500000.csv"));
    ASSERT_EQ(labels.size(), 1500u);
    // A descent limit above 1 disqualifies every sphere. The run still succeeds and marks all 1500
    // points -1.
    for (const std::string& label : labels) EXPECT_EQ(label, "-1");
}

// Of NOISE_THRESHOLD and MAX_CLUSTERS only the one given last is applied.
TEST_F(ClusteringRun, LastPostProcessingKeyWins)
{
    ASSERT_EQ(run({"MAX_CLUSTERS=1"}).status, 0);
    const std::string max_clusters = output(default_labels);
    ASSERT_EQ(run({"NOISE_THRESHOLD=0.2"}).status, 0);
    const std::string noise = output(default_labels);
    // Each key alone must give different labels, and the noise threshold must mark some points -1,
    // so the order tests below can tell which key was applied.
    ASSERT_NE(max_clusters, noise);
    EXPECT_NE(noise.find("-1\n"), std::string::npos);

    ASSERT_EQ(run({"NOISE_THRESHOLD=0.2", "MAX_CLUSTERS=1"}).status, 0);
    EXPECT_EQ(output(default_labels), max_clusters);
    ASSERT_EQ(run({"MAX_CLUSTERS=1", "NOISE_THRESHOLD=0.2"}).status, 0);
    EXPECT_EQ(output(default_labels), noise);
}

// A stored file that is damaged or belongs to other data is refused with one
// error line naming it; the run then computes what the file would have held.
TEST_F(ClusteringRun, RefusedStoredFilesFallBackToAFreshRun)
{
    // other.csv matches in size and dimensions but not in points. more.csv uses the same seed with
    // 100 more rows, so its first 1500 rows equal data.csv and it differs in count alone.
    write_file(dir.file("other.csv"), blob_csv(1500, 2, 4));
    write_file(dir.file("more.csv"), blob_csv(1600, 2, 3));
    ASSERT_EQ(run({"DATA_FILE=other.csv", "WRITE_DATA_TREE_FILE=other_tree.bin"}).status, 0);
    ASSERT_EQ(
        run({"DATA_FILE=more.csv", "WRITE_DATA_TREE_FILE=more_tree.bin", "WRITE_SPHERE_FILE=more_cover.bin"}).status,
        0);
    ASSERT_EQ(run({"WRITE_SPHERE_FILE=cover.bin", "WRITE_DATA_TREE_FILE=tree.bin"}).status, 0);
    const std::string fresh = output(default_labels);
    const std::string cover = output("cover.bin");
    const std::string tree = output("tree.bin");
    // Damaged copies: the cover cut by 4 bytes, the cover with one byte added, and the tree cut by
    // 8 bytes.
    write_file(dir.file("short_cover.bin"), cover.substr(0, cover.size() - 4));
    write_file(dir.file("long_cover.bin"), cover + "x");
    write_file(dir.file("short_tree.bin"), tree.substr(0, tree.size() - 8));

    struct Case
    {
        const char* line;
        bool on_stderr;
        const char* message;
    };
    // Damaged files are reported as invalid on standard error, while files from other data are
    // refused on standard output with the reason.
    const Case cases[] = {
        {"READ_SPHERE_FILE=short_cover.bin", true, "ERROR: invalid spheres file short_cover.bin"},
        {"READ_SPHERE_FILE=long_cover.bin", true, "ERROR: invalid spheres file long_cover.bin"},
        {"READ_SPHERE_FILE=more_cover.bin", false, "ERROR: refused sphere file more_cover.bin: sphere "},
        {"READ_DATA_TREE_FILE=short_tree.bin", true, "ERROR: invalid ClusteringSmartTree file short_tree.bin"},
        {"READ_DATA_TREE_FILE=more_tree.bin", false,
         "ERROR: refused tree file more_tree.bin: it holds 1600 points of 2 dimensions, the data 1500 points of 2 "
         "dimensions.\n"},
        {"READ_DATA_TREE_FILE=other_tree.bin", false, "ERROR: refused tree file other_tree.bin: its point "},
    };
    for (const Case& c : cases)
    {
        // The labels file is removed first, so its content afterwards must come from this run.
        std::remove(dir.file(default_labels).c_str());
        const RunResult result = run({c.line});
        SCOPED_TRACE(c.line);
        EXPECT_EQ(result.status, 1);
        const std::string& stream = c.on_stderr ? result.err : result.out;
        EXPECT_NE(stream.find(c.message), std::string::npos) << result.out << result.err;
        EXPECT_EQ(result.out.find("Warning"), std::string::npos);
        EXPECT_EQ(output(default_labels), fresh);
        // rfind from position 0 tests for a prefix: a refused tree must be rebuilt, and a refused
        // cover selected anew.
        if (std::string(c.line).rfind("READ_DATA_TREE_FILE", 0) == 0)
        {
            EXPECT_NE(result.out.find("k-d tree constructed in "), std::string::npos);
        }
        else
        {
            EXPECT_NE(result.out.find(" spheres selected in "), std::string::npos);
        }
    }
}

TEST_F(ClusteringRun, UnreadableDataWritesNoLabelsFile)
{
    // The missing data file must stop the run before a cover or labels file is written, even with
    // post-processing and a cover output requested.
    const RunResult result = run({"DATA_FILE=missing.csv", "NOISE_THRESHOLD=0.1", "WRITE_SPHERE_FILE=cover.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ERROR: could not open input file missing.csv\n"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("ERROR: VoronoiClustering::execute failed, data size is 0.\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file(default_labels)));
    EXPECT_FALSE(file_exists(dir.file("cover.bin")));
}

// A labels file that cannot be created fails before the data is read (here the
// data file is missing too, and its error never shows), nothing is written, and
// the check leaves nothing behind where the labels can go.
TEST_F(ClusteringRun, AnUnwritableLabelsFileFailsBeforeTheDataIsRead)
{
    char huge[400];  // 1e300 with six decimals: more than a file name may hold
    // The %f form of 1e300 has 301 integer digits plus six decimals, 308 characters, which fits
    // the 400-byte buffer.
    std::snprintf(huge, sizeof huge, "%f", 1e300);
    const struct
    {
        const char* name;
        std::string setting;
        std::string labels;
    } cases[] = {
        {"missing folder", "OUTPUT_FOLDER=nowhere/", "nowhere/data_labels_0.500000_0.850000_0.150000.csv"},
        {"folder is a file", "OUTPUT_FOLDER=data.csv/", "data.csv/data_labels_0.500000_0.850000_0.150000.csv"},
        {"RADIUS 1e300", "RADIUS=1e300", "out/data_labels_" + std::string(huge) + "_0.850000_0.150000.csv"},
        {"DETAIL_CEILING 1e300", "DETAIL_CEILING=1e300", "out/data_labels_0.500000_" + std::string(huge) + "_0.150000.csv"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The data file is missing too; if its error showed, the labels check would have come
        // after the data read.
        const RunResult result = run({"DATA_FILE=missing.csv", c.setting, "WRITE_DATA_TREE_FILE=tree.bin"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        const std::string echo_end = "omp_get_num_procs() = ";
        // Skips the configuration echo, which ends with the line holding this marker. If the
        // marker were absent, npos + 1 wraps to 0 and the whole output is compared, so a failure
        // shows all of it.
        const std::string after_echo = result.out.substr(result.out.find('\n', result.out.find(echo_end)) + 1);
        EXPECT_EQ(after_echo, "ERROR: could not open output file " + c.labels + "\n");
        // No tree file or other stray file may appear, only the three entries made by SetUp and
        // run.
        EXPECT_EQ(testsupport::folder_entries(dir.path()), (std::vector<std::string>{"data.csv", "out", "run.cfg"}));
    }
    // A labels file already present must be replaced, and the out folder must afterwards hold that
    // file alone.
    write_file(dir.file(default_labels), "earlier labels\n");
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(testsupport::folder_entries(dir.file("out")),
              std::vector<std::string>{"data_labels_0.500000_0.850000_0.150000.csv"});
}

}  // namespace

namespace
{

// On a terminal (a pseudo-terminal from `script`) standard error ends with a
// summary line; standard output is what it is without one.
TEST_F(ClusteringRun, TerminalGetsASummaryAndTheSameOutput)
{
    const RunResult plain = run({});
    ASSERT_EQ(plain.status, 0);
    const std::string command =
        "cd '" + dir.path() + "' && script -qec '" + std::string(KELVANE_BINARY) + " run.cfg' /dev/null > terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string seen = output("terminal.txt");
    // The terminal ends lines with carriage returns, which are removed before comparing.
    seen.erase(std::remove(seen.begin(), seen.end(), '\r'), seen.end());
    const std::string summary = "kelvane: ";
    ASSERT_NE(seen.find(summary), std::string::npos) << seen;
    // Everything before the summary must equal plain standard output once the numbers are masked;
    // the summary must then name the labels file.
    EXPECT_EQ(mask_numbers(seen.substr(0, seen.find(summary))), mask_numbers(plain.out));
    EXPECT_NE(seen.find(", labels in out/data_labels_0.500000_0.850000_0.150000.csv\n"), std::string::npos) << seen;
}

}  // namespace
