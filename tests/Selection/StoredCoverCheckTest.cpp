// A sphere file read by the real kelvane binary must be the run's: one written
// for other data or another radius, or whose records contradict each other, is
// refused with one line and the run selects its own cover, as for any refused
// sphere file (status 1, the labels of a run without the file).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

// One record of a sphere file: selection index, centre, then the listed points.
struct Record
{
    uint64_t selection;
    uint64_t centre;
    std::vector<uint64_t> interior;
};

std::string sphere_file(const std::vector<Record>& records)
{
    std::vector<uint64_t> words{records.size()};
    for (const Record& r : records)
    {
        words.insert(words.end(), {r.selection, r.centre, r.interior.size()});
        words.insert(words.end(), r.interior.begin(), r.interior.end());
    }
    return std::string(reinterpret_cast<const char*>(words.data()), 8 * words.size());
}

const char* const kLabels = "data_labels_%s_1.000000_0.000000.csv";

std::string labels_name(const std::string& radius)
{
    char name[96];
    std::snprintf(name, sizeof name, kLabels, radius.c_str());
    return name;
}

RunResult run(const TempDir& dir, const std::string& data, const std::string& radius, const std::string& extra)
{
    write_file(dir.file("run.cfg"),
               "DATA_FILE=" + data + "\nOUTPUT_FOLDER=./\nFIXED_SEED=5\nRADIUS=" + radius + "\n" + extra);
    return testsupport::run_kelvane({"run.cfg"}, dir.path());
}

// The last line of standard output that starts with "ERROR: ".
std::string error_line(const std::string& out)
{
    const size_t at = out.rfind("ERROR: ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// Points 0 .. 9 on a line; at RADIUS 1.5 a sphere holds its centre and both neighbours.
const std::string kLine = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n";
// A cover of kLine at that radius as kelvane writes it: by count, largest first.
const std::vector<Record> kLineCover = {{0, 1, {0, 1, 2}}, {1, 4, {3, 4, 5}}, {2, 7, {6, 7, 8}}, {3, 9, {8, 9}}};

}  // namespace

TEST(StoredCoverCheck, RecordsThatDoNotFitTheDataOrEachOtherAreRefused)
{
    auto with = [](size_t k, Record record)
    {
        std::vector<Record> cover = kLineCover;
        cover[k] = std::move(record);
        return cover;
    };
    const struct
    {
        const char* name;
        std::vector<Record> cover;
        std::string radius;
        std::string problem;  // empty: the file fits
    } cases[] = {
        {"the cover of the run", kLineCover, "1.5", ""},
        {"a point outside its sphere", with(0, {0, 1, {0, 1, 3}}), "1.5",
         "sphere 0 lists point 3 at distance 2 from its centre, not within RADIUS 1.5"},
        {"read with a smaller radius", kLineCover, "0.9",
         "sphere 0 lists point 0 at distance 1 from its centre, not within RADIUS 0.9"},
        {"a point inside not listed", with(2, {2, 7, {7, 8}}), "1.5",
         "sphere 2 lists 2 points, but 3 lie within RADIUS 1.5 of its centre"},
        {"read with a larger radius", kLineCover, "2.5",
         "sphere 0 lists 3 points, but 4 lie within RADIUS 2.5 of its centre"},
        {"a selection index twice", with(1, {0, 4, {3, 4, 5}}), "1.5", "sphere 1 has the selection index 0 of sphere 0"},
        {"a selection index beyond the spheres", with(3, {7, 9, {8, 9}}), "1.5",
         "sphere 3 has selection index 7 but the file holds 4 spheres"},
        {"counts out of order", {kLineCover[3], kLineCover[0], kLineCover[1], kLineCover[2]}, "1.5",
         "sphere 1 counts 3 points, more than sphere 0 before it (2)"},
        {"a centre twice", with(3, {3, 7, {6, 7}}), "1.5", "sphere 3 is centred on point 7, as sphere 2 is"},
        {"a point listed twice", with(3, {3, 9, {9, 9}}), "1.5", "sphere 3 lists point 9 twice"},
        {"the centre not listed", with(3, {3, 9, {8}}), "1.5", "sphere 3 does not list its centre, point 9"},
        {"a later centre inside", with(1, {1, 2, {1, 2, 3}}), "1.5",
         "sphere 0 holds the centre of sphere 1, which was selected after it"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("line.csv"), kLine);
        write_file(dir.file("cover.bin"), sphere_file(c.cover));
        const RunResult own = run(dir, "line.csv", c.radius, "");
        const std::string own_labels = read_file(dir.file(labels_name(c.radius + "00000")));
        const RunResult read = run(dir, "line.csv", c.radius, "READ_SPHERE_FILE=cover.bin\n");
        const bool loaded = read.out.find("4 spheres loaded from file") != std::string::npos;
        EXPECT_EQ(read.err, "");
        if (c.problem.empty())
        {
            EXPECT_EQ(read.status, 0) << read.out;
            EXPECT_TRUE(loaded);
            continue;
        }
        EXPECT_EQ(read.status, 1);
        EXPECT_EQ(error_line(read.out), "ERROR: refused sphere file cover.bin: " + c.problem + ".");
        EXPECT_FALSE(loaded);
        EXPECT_EQ(read_file(dir.file(labels_name(c.radius + "00000"))), own_labels);
    }
}

// The cases users meet: a file written for other data of the same size, and
// one written at another radius than the run's.
TEST(StoredCoverCheck, AFileOfOtherDataOrAnotherRadiusIsRefused)
{
    auto blobs = [](unsigned seed)
    {
        std::mt19937 random(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::string text;
        char line[64];
        for (int i = 0; i < 800; ++i)
        {
            std::snprintf(line, sizeof line, "%.6f,%.6f\n", normal(random) + 5.0 * (i % 4), normal(random));
            text += line;
        }
        return text;
    };
    TempDir dir;
    write_file(dir.file("a.csv"), blobs(1));
    write_file(dir.file("b.csv"), blobs(2));
    ASSERT_EQ(run(dir, "a.csv", "0.5", "WRITE_SPHERE_FILE=a05.bin\n").status, 0);
    ASSERT_EQ(run(dir, "a.csv", "0.3", "WRITE_SPHERE_FILE=a03.bin\n").status, 0);
    const std::string refused = "ERROR: refused sphere file ";
    const RunResult other_data = run(dir, "b.csv", "0.5", "READ_SPHERE_FILE=a05.bin\n");
    EXPECT_EQ(other_data.status, 1);
    EXPECT_EQ(error_line(other_data.out).rfind(refused + "a05.bin: sphere ", 0), 0u) << other_data.out;
    const RunResult smaller_radius = run(dir, "a.csv", "0.3", "READ_SPHERE_FILE=a05.bin\n");
    EXPECT_EQ(smaller_radius.status, 1);
    EXPECT_NE(error_line(smaller_radius.out).find("not within RADIUS 0.3."), std::string::npos) << smaller_radius.out;
    const RunResult larger_radius = run(dir, "a.csv", "0.5", "READ_SPHERE_FILE=a03.bin\n");
    EXPECT_EQ(larger_radius.status, 1);
    EXPECT_NE(error_line(larger_radius.out).find(" lie within RADIUS 0.5 of its centre."), std::string::npos)
        << larger_radius.out;
    const RunResult same = run(dir, "a.csv", "0.5", "READ_SPHERE_FILE=a05.bin\n");
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_EQ(error_line(same.out), "");
}
