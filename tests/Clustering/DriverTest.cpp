// End to end: the real kelvane binary on files in a temporary folder. Help,
// unreadable configuration, validation messages and statuses, and the
// CSV-to-binary conversion mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::read_file;
using testsupport::run_kelvane;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

// The exact usage text, compared byte for byte with standard output, so any wording or tab change
// in the binary's help must be copied here.
const std::string kUsage =
    "\t\tKELVANE 1.0\n"
    "\n"
    "\n"
    "Kelvane accepts one argument: a configuration file.\n"
    "\texample: kelvane.exe path/to/config.in\n"
    "\tA minimal config file example is: \n"
    "\t\tDATA_FILE=path/to/input_file.csv\n"
    "\t\tOUTPUT_FOLDER = path/to/output/folder/\n"
    "\t\tRADIUS = .1\n"
    "\t\tNOISE_THRESHOLD = .01\n"
    "\t\tDETAIL_CEILING = .85\n"
    "\t\tDESCENT_LIMIT = .15\n"
    "\n"
    "\n"
    "Valid config parameters are...\n"
    "\tDATA_FILE= The path to a .csv data file, where each row is a single n-dimensional point. Assumes no header "
    "row. For reduced storage and faster load times, it is also possible to use a .bin file. See "
    "WRITE_DATA_BIN_FILE.\n"
    "\tOUTPUT_FOLDER= Location where all output files will be written.\n"
    "\tRADIUS= The radius of spheres used to cover the domain.\n"
    "\tNOISE_THRESHOLD= Determines the fraction of data points which will be labeled as noise in a postprocessing "
    "step.\n"
    "\tMAX_CLUSTERS= Smallest clusters will be disabled in postprocessing if the total number exceeds this value\n"
    "\t\t--->NOISE_THRESHOLD and MAX_CLUSTERS are mutually exclusive. The last one defined in the config file will "
    "be used, and the other ignored. If you don't want any postprocessing, both can be left out.\n"
    "\n"
    "\tDETAIL_CEILING= Value between 0 and 1. Controls clustering propagation.\n"
    "\tDESCENT_LIMIT= Value between 0 and 1. Controls clustering propagation.\n"
    "\t\t--->DETAIL_CEILING should be greater than DESCENT_LIMIT\n"
    "\n"
    "\tFIXED_SEED=Set a fixed seed. Defaults to -1 (random operation)\n"
    "\tNUM_THREADS= Number of OpenMP threads to use. Defaults to 1. If less than 1 and OpenMP is available, will be "
    "set to the number of cores available (omp_get_num_procs)\n"
    "\tREAD_DATA_TREE_FILE= To save time, we can load the data's Kd-Tree from a .bin file, rather than recomputing "
    "it.\n"
    "\tWRITE_DATA_TREE_FILE= Write the Kd-Tree to a .bin file for future use.\n"
    "\tREAD_SPHERE_FILE= To save time, we can load the sphere cover from a .bin file, rather than recomputing it.\n"
    "\tWRITE_SPHERE_FILE= Write the sphere cover to a .bin file for future use.\n"
    "\t\t--->The above is useful because computing the sphere cover is both expensive and also the only step that "
    "depends on the radius. Therefore, after saving the spheres it is possible to rapidly search for optimal "
    "DETAIL_CEILING/DESCENT_LIMIT parameters for the chosen radius.\n"
    "\n"
    "\tWRITE_DATA_BIN_FILE= Given a .csv DATA_FILE, writes the data to a .bin for reduced storage and faster "
    "loading. If this parameter is present, will skip clustering and ONLY write the file.\n";

// Writes the configuration as k.cfg and runs the binary with the temporary folder as its working
// directory, so relative paths in the config resolve inside that folder.
RunResult run_config(const TempDir& dir, const std::string& config)
{
    write_file(dir.file("k.cfg"), config);
    return run_kelvane({"k.cfg"}, dir.path());
}

// Standard output after the parameter echo, whose last line names the processor count.
std::string after_echo(const std::string& out)
{
    // This marker is the last line the parameter echo prints; everything after its line belongs to
    // validation or the run itself.
    const std::string last_echo_line = "---> omp_get_num_procs() = ";
    size_t at = out.find(last_echo_line);
    // Returning a sentinel instead of throwing makes a missing echo show up as an ordinary,
    // readable mismatch.
    if (at == std::string::npos) return "<no echo>";
    // If no newline follows the marker, find returns npos, and npos + 1 wraps to 0, so the whole
    // output is returned.
    return out.substr(out.find('\n', at) + 1);
}

std::set<std::string> folder_entries(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// Raw host-order bytes of the words. The conversion tests use this to build the expected header,
// for example {2, 3} for a CSV with two rows of three values.
std::string u64_bytes(std::vector<uint64_t> words)
{
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t));
}

// Raw host-order bytes of the doubles, in the order given; the tests list the CSV values row by
// row to form the expected body.
std::string double_bytes(std::vector<double> values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

}  // namespace

// -h wins wherever it appears: after a config whose RADIUS=-1 would fail validation, and even
// after a missing file and an extra argument. In every case the usage is printed, the exit status
// is 0 and nothing goes to standard error.
TEST(Driver, NoArgumentOrHelpAnywherePrintsTheUsageAndSucceeds)
{
    TempDir dir;
    write_file(dir.file("k.cfg"), "RADIUS=-1\n");
    const std::vector<std::vector<std::string>> command_lines = {
        {}, {"-h"}, {"k.cfg", "-h"}, {"missing.cfg", "x", "-h"}};
    for (const auto& args : command_lines)
    {
        SCOPED_TRACE(args.empty() ? "no argument" : args.back());
        RunResult result = run_kelvane(args, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Driver, AnUnopenableConfigurationFileFails)
{
    TempDir dir;
    // A directory named like a config file cannot be opened as a file, and is reported with the
    // same message as a missing one.
    std::filesystem::create_directory(dir.file("folder.cfg"));
    for (const std::string name : {"missing.cfg", "folder.cfg"})
    {
        RunResult result = run_kelvane({name}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Could not open configuration file: " + name + "\n" + kUsage);
    }
}

TEST(Driver, EveryFailedRuleIsReportedThenTheUsage)
{
    TempDir dir;
    // Both rules fail here, and both are reported in turn rather than stopping at the first.
    RunResult result = run_config(dir, "RADIUS=-1\nWRITE_SPHERE_FILE=s.txt\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.rfind("Kelvane input parameters:\n", 0) == 0);
    EXPECT_EQ(after_echo(result.out),
              "ERROR: Invalid RADIUS -1\nERROR: Invalid sphere file for writing. Must be .bin.\n" + kUsage);
    // A run that fails validation must not create the sphere file it was asked to write.
    EXPECT_FALSE(testsupport::file_exists(dir.file("s.txt")));
}

TEST(Driver, EachRuleAndEachUnconvertibleValueFailsWithItsMessage)
{
    // Shown when WRITE_DATA_BIN_FILE is set but DATA_FILE is not a .csv, including when DATA_FILE
    // is absent.
    const std::string rule10 =
        "ERROR: When writing data to .bin, expects the provided data file to be .csv. Either remove "
        "WRITE_DATA_BIN_FILE parameter, or provide .csv data file.";
    struct Case
    {
        std::string config;
        std::string message;
    };
    // Notable cases: -1e-7 is echoed as -1e-07 and NaN as nan. The .bin check is case sensitive
    // and needs the dot. A trailing carriage return stays part of the value, so "e.bin\r" and
    // "d.csv\r" both fail their extension checks. Values that overflow their type (1e999,
    // NUM_THREADS past int, MAX_CLUSTERS past 64 bits) fail as unconvertible, while NUM_THREADS
    // above 65536 fails with the limit message.
    const Case cases[] = {
        {"RADIUS=-0.5", "ERROR: Invalid RADIUS -0.5"},
        {"NOISE_THRESHOLD=nan", "ERROR: Invalid NOISE_THRESHOLD nan"},
        {"DETAIL_CEILING=-1e-7", "ERROR: Invalid DETAIL_CEILING -1e-07"},
        {"DESCENT_LIMIT=-inf", "ERROR: Invalid DESCENT_LIMIT -inf"},
        {"RADIUS=nan", "ERROR: Invalid RADIUS nan"},
        {"DETAIL_CEILING=NaN", "ERROR: Invalid DETAIL_CEILING nan"},
        {"DESCENT_LIMIT=-nan", "ERROR: Invalid DESCENT_LIMIT -nan"},
        {"READ_DATA_TREE_FILE=tree.BIN", "ERROR: Invalid data tree file. Must be .bin."},
        {"WRITE_DATA_TREE_FILE=bin", "ERROR: Invalid data tree file. Must be .bin."},
        {"READ_SPHERE_FILE=s.bin\r\n", "ERROR: Invalid sphere file for reading. Must be .bin."},
        {"WRITE_SPHERE_FILE=s.csv", "ERROR: Invalid sphere file for writing. Must be .bin."},
        {"DATA_FILE=d.csv\nWRITE_DATA_BIN_FILE=d.txt", "ERROR: Invalid data bin file. Must be .bin."},
        {"DATA_FILE=d.bin\nWRITE_DATA_BIN_FILE=e.bin", rule10},
        {"WRITE_DATA_BIN_FILE=e.bin", rule10},
        {"DATA_FILE=d.csv\r\nWRITE_DATA_BIN_FILE=e.bin\r\n", "ERROR: Invalid data bin file. Must be .bin.\n" + rule10},
        {"RADIUS=abc", "ERROR: Invalid RADIUS abc"},
        {"RADIUS=1e999", "ERROR: Invalid RADIUS 1e999"},
        {"NOISE_THRESHOLD=-1e400", "ERROR: Invalid NOISE_THRESHOLD -1e400"},
        {"NUM_THREADS=2147483648", "ERROR: Invalid NUM_THREADS 2147483648"},
        {"NUM_THREADS=65537", "ERROR: Invalid NUM_THREADS 65537: more than the 65536 threads a run may use"},
        {"NUM_THREADS=2147483647", "ERROR: Invalid NUM_THREADS 2147483647: more than the 65536 threads a run may use"},
        {"FIXED_SEED=-2147483649", "ERROR: Invalid FIXED_SEED -2147483649"},
        {"MAX_CLUSTERS=99999999999999999999", "ERROR: Invalid MAX_CLUSTERS 99999999999999999999"},
        {"FIXED_SEED=seven", "ERROR: Invalid FIXED_SEED seven"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.config);
        // Each case gets a fresh folder, and a newline is appended so every config ends with one.
        TempDir dir;
        RunResult result = run_config(dir, c.config + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(after_echo(result.out), c.message + "\n" + kUsage);
    }
}

// Some editors begin a UTF-8 file with a byte-order mark; the first key is read all the same.
TEST(Driver, AByteOrderMarkBeforeTheFirstKeyIsSkipped)
{
    TempDir dir;
    RunResult result = run_config(dir, "\xEF\xBB\xBFRADIUS=-2\nNUM_THREADS=65536\n");
    EXPECT_EQ(result.status, 1);
    // A BOM left in place would glue onto "RADIUS" and produce an unknown-key message; its absence
    // shows that the key was recognised.
    EXPECT_EQ(result.out.find("Invalid config"), std::string::npos) << result.out;
    // 65536 is accepted, so the thread limit is inclusive; the echo pads each key to a fixed
    // width.
    EXPECT_NE(result.out.find("\t* NUM_THREADS         = 65536\n"), std::string::npos);
    EXPECT_EQ(after_echo(result.out), "ERROR: Invalid RADIUS -2\n" + kUsage);
}

TEST(Driver, UnconvertibleValuesAreReportedFirstInFileOrderAndChangeNothing)
{
    TempDir dir;
    // RADIUS comes first in the file, yet its rule error is printed after the three conversion
    // errors, which keep file order among themselves.
    RunResult result =
        run_config(dir, "RADIUS=-2\nNUM_THREADS=x\nDESCENT_LIMIT=1e400\nNOISE_THRESHOLD=0.5\nMAX_CLUSTERS=junk\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\t* NOISE_THRESHOLD     = 0.5\n"), std::string::npos);
    // A rejected MAX_CLUSTERS leaves it unset, so it is not echoed at all.
    EXPECT_EQ(result.out.find("MAX_CLUSTERS        ="), std::string::npos);
    // The unconvertible DESCENT_LIMIT leaves the value it already had, which echoes as 0.
    EXPECT_NE(result.out.find("\t* DESCENT_LIMIT       = 0\n"), std::string::npos);
    EXPECT_EQ(after_echo(result.out),
              "ERROR: Invalid NUM_THREADS x\nERROR: Invalid DESCENT_LIMIT 1e400\nERROR: Invalid MAX_CLUSTERS junk\n"
              "ERROR: Invalid RADIUS -2\n" +
                  kUsage);
}

TEST(Driver, ConversionWritesTheBinaryFileAndNothingElse)
{
    TempDir dir;
    write_file(dir.file("d.csv"), "1,2,3\n-4.5,5e-3,6\n");
    // The config also asks for sphere and tree files and gives RADIUS=-0, yet conversion mode
    // exits 0 and creates only the binary file.
    RunResult result = run_config(dir,
                                  "DATA_FILE=d.csv\nWRITE_DATA_BIN_FILE=d.bin\nWRITE_SPHERE_FILE=s.bin\n"
                                  "WRITE_DATA_TREE_FILE=t.bin\nOUTPUT_FOLDER=./\nRADIUS=-0\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(after_echo(result.out), "Finished writing d.csv to d.bin\n");
    // Two rows of three values give the header {2, 3}, followed by the six doubles in row order.
    EXPECT_EQ(read_file(dir.file("d.bin")), u64_bytes({2, 3}) + double_bytes({1, 2, 3, -4.5, 5e-3, 6}));
    EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"k.cfg", "d.csv", "d.bin"}));
}

TEST(Driver, AConversionOutputNamedJustDotBinIsAccepted)
{
    TempDir dir;
    write_file(dir.file("d.csv"), "1\n");
    // A file named just ".bin" counts as having the .bin extension, both for the conversion output
    // and for READ_DATA_TREE_FILE.
    RunResult result = run_config(dir, "DATA_FILE=d.csv\nWRITE_DATA_BIN_FILE=.bin\nREAD_DATA_TREE_FILE=.bin\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(after_echo(result.out), "Finished writing d.csv to .bin\n");
    EXPECT_EQ(read_file(dir.file(".bin")), u64_bytes({1, 1}) + double_bytes({1}));
}

TEST(Driver, AFailedConversionIsReportedAndNeverCalledFinished)
{
    struct Case
    {
        const char* name;
        std::string csv;  // empty: no data file at all
        std::string output;
        std::string err;
        std::string out;
    };
    // Printed on standard output when the CSV cannot be read; an unwritable output path prints
    // only to standard error.
    const std::string failed_load = "ERROR: failed to load file d.csv in order to write to binary.\n";
    const Case cases[] = {
        {"missing input", "", "d.bin", "ERROR: could not open input file d.csv\n", failed_load},
        {"malformed input", "1,2\n3,x\n", "d.bin", "ERROR: d.csv: line 2, field 2 is not a finite number\n",
         failed_load},
        {"unwritable output", "1,2\n", "no/such/d.bin", "ERROR: could not open binary output file no/such/d.bin\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.csv.empty()) write_file(dir.file("d.csv"), c.csv);
        RunResult result = run_config(dir, "DATA_FILE=d.csv\nWRITE_DATA_BIN_FILE=" + c.output + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(after_echo(result.out), c.out);
        // No case may leave a d.bin behind, whether complete or partial.
        EXPECT_FALSE(testsupport::file_exists(dir.file("d.bin")));
    }
}

// Editors and exports end files with blank lines. Whatever the file's end, the
// run sees the clean file's points: the same labels byte for byte (one per
// point, the seed's shuffle unchanged), the same output and the same converted
// binary file.
TEST(Driver, BlankLinesEndingTheDataFileChangeNoLabel)
{
    // A fixed generator seed makes the 600 points identical on every run.
    std::mt19937 random(35);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i)
    {
        char line[64];
        // The x offset cycles through 0, 6 and 12, so the points form three separated groups of
        // 200 points each.
        std::snprintf(line, sizeof line, "%.6f,%.6f", normal(random) + 6.0 * (i % 3), normal(random));
        lines.push_back(line);
    }
    auto joined = [&lines](const std::string& line_end)
    {
        std::string text;
        for (const std::string& line : lines) text += line + line_end;
        return text;
    };
    auto run_on = [](const std::string& csv)
    {
        TempDir dir;
        write_file(dir.file("d.csv"), csv);
        // FIXED_SEED=7 fixes the shuffle, so labels can be compared byte for byte; the second
        // config converts the same CSV in the same folder.
        const RunResult run = run_config(dir, "DATA_FILE=d.csv\nOUTPUT_FOLDER=./\nRADIUS=0.5\nFIXED_SEED=7\n");
        const RunResult conversion = run_config(dir, "DATA_FILE=d.csv\nWRITE_DATA_BIN_FILE=d.bin\n");
        const std::string labels = read_file(dir.file("data_labels_0.500000_1.000000_0.000000.csv"));
        // Reported timings differ from run to run, so each number before "seconds" is replaced
        // before outputs are compared.
        static const std::regex seconds("[-+0-9.e]+ seconds");
        return std::vector<std::string>{std::to_string(run.status), std::regex_replace(run.out, seconds, "T seconds"),
                                        run.err, labels, std::to_string(conversion.status),
                                        read_file(dir.file("d.bin"))};
    };
    const std::vector<std::string> clean = run_on(joined("\n"));
    ASSERT_EQ(clean[0], "0");
    // The clean run must succeed and write exactly one newline-terminated label line per point,
    // 600 in all.
    ASSERT_EQ(std::count(clean[3].begin(), clean[3].end(), '\n'), 600);
    const char* const parts[] = {"status", "output", "errors", "labels", "conversion status", "converted file"};
    const struct
    {
        const char* name;
        std::string csv;
    } endings[] = {
        {"no final newline", joined("\n").substr(0, joined("\n").size() - 1)},
        {"one empty line", joined("\n") + "\n"},
        {"several empty lines", joined("\n") + "\n\n\n"},
        {"blanks", joined("\n") + "   \n  "},
        {"tabs", joined("\n") + "\t\n\t \t\n"},
        {"CRLF", joined("\r\n") + "\r\n\r\n"},
    };
    for (const auto& ending : endings)
    {
        SCOPED_TRACE(ending.name);
        const std::vector<std::string> seen = run_on(ending.csv);
        // Comparing with == inside EXPECT_TRUE reports only the name of the differing part,
        // instead of printing the long outputs in full.
        for (size_t k = 0; k < clean.size(); ++k) EXPECT_TRUE(seen[k] == clean[k]) << parts[k] << " differ";
    }
}
