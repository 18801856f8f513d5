// Configuration files that parse and validate: how lines become parameters and
// what the parameter echo shows. Paths that end the process (help, unreadable
// file, invalid values) run the real binary in DriverTest.cpp.

#include <gtest/gtest.h>

#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "ClusteringOptionParser.h"
#include "TestSupport.h"

namespace
{

struct Parsed
{
    std::unique_ptr<ClusteringOptionParser> parser;
    std::string out;
};

Parsed parse(const std::string& config, std::vector<std::string> extra_args = {})
{
    testsupport::TempDir dir;
    // Every call writes its configuration into a fresh temporary folder under one fixed name.
    testsupport::write_file(dir.file("k.cfg"), config);
    std::vector<std::string> args = {"kelvane", dir.file("k.cfg")};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive while the parser is constructed.
    for (std::string& arg : args) argv.push_back(arg.data());
    Parsed parsed;
    testing::internal::CaptureStdout();
    parsed.parser = std::make_unique<ClusteringOptionParser>(static_cast<int>(argv.size()), argv.data());
    // Only stdout is captured, so the parameter echo and the invalid-line messages are what the
    // tests compare.
    parsed.out = testing::internal::GetCapturedStdout();
    return parsed;
}

bool has_line(const std::string& out, const std::string& line)
{
    // A leading newline lets the first line match; the text looked for must be a whole line
    // followed by a newline.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(ClusteringOptionParser, DefaultsWhenTheFileSetsNothing)
{
    Parsed p = parse("");
    const ClusteringOptionParser& o = *p.parser;
    EXPECT_EQ(o.appname, "kelvane");
    EXPECT_EQ(o.data_file, "");
    EXPECT_EQ(o.output_folder, "");
    EXPECT_EQ(o.radius, 1.0);
    // Without MAX_CLUSTERS the limit is the largest unsigned 64-bit value, and neither
    // post-processing is used.
    EXPECT_EQ(o.max_clusters, 18446744073709551615ull);
    EXPECT_EQ(o.noise_threshold, 0.0);
    EXPECT_FALSE(o.use_noise_threshold);
    EXPECT_FALSE(o.use_max_clusters);
    EXPECT_EQ(o.detail_ceiling, 1.0);
    EXPECT_EQ(o.descent_limit, 0.0);
    EXPECT_EQ(o.fixed_seed, -1);
    EXPECT_EQ(o.num_threads, 1);
    EXPECT_EQ(o.read_data_tree_file + o.write_data_tree_file + o.read_sphere_file + o.write_sphere_file +
                  o.write_data_binary_file,
              "");
}

TEST(ClusteringOptionParser, AcceptsEveryFormOfAnAssignment)
{
    // Spaces or '=' separate key and value, spaces around them and a trailing carriage return are
    // dropped, the number is read from its start (".25abc" gives 0.25), and a hexadecimal float
    // 0x1p-2 equals 0.25.
    const char* lines[] = {"RADIUS = 0.25",          "RADIUS=0.25",   "RADIUS 0.25",
                           "   RADIUS  =   0.25   ", "RADIUS=0.25\r", "RADIUS=.25abc",
                           "RADIUS= 2.5e-1",         "RADIUS=0x1p-2", "= RADIUS = 0.25 ="};
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        Parsed p = parse(std::string(line) + "\n");
        EXPECT_EQ(p.parser->radius, 0.25);
        EXPECT_EQ(p.out.find("Invalid"), std::string::npos) << p.out;
    }
}

TEST(ClusteringOptionParser, SkipsInvalidLinesAndParametersAndGoesOn)
{
    struct Case
    {
        std::string line;
        std::string message;
    };
    // Only spaces and '=' separate: a tab stays part of the key, a third item (a space in a value,
    // a second '=') makes the line invalid, and keys are case-sensitive.
    const Case cases[] = {
        {"", "Invalid config line: "},
        {"    ", "Invalid config line:     "},
        {"RADIUS", "Invalid config line: RADIUS"},
        {"DATA_FILE=my data.csv", "Invalid config line: DATA_FILE=my data.csv"},
        {"RADIUS=1=2", "Invalid config line: RADIUS=1=2"},
        {"#RADIUS", "Invalid config line: #RADIUS"},
        {"# RADIUS=3", "Invalid config line: # RADIUS=3"},
        {"# word", "Invalid config parameter: #"},
        {"radius=3", "Invalid config parameter: radius"},
        {"RADIUS\t=3", "Invalid config parameter: RADIUS\t"},
        {"\tRADIUS=3", "Invalid config parameter: \tRADIUS"},
        {"DATA_FILE\r", "Invalid config line: DATA_FILE\r"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // A valid line follows each bad one to prove that reading goes on after a skipped line.
        Parsed p = parse(c.line + "\nDESCENT_LIMIT=0.5\n");
        EXPECT_TRUE(has_line(p.out, c.message)) << p.out;
        EXPECT_EQ(p.parser->radius, 1.0);
        EXPECT_EQ(p.parser->data_file, "");
        EXPECT_EQ(p.parser->descent_limit, 0.5);  // the next line still counts
    }
}

TEST(ClusteringOptionParser, TheLastOccurrenceOfAKeyWins)
{
    Parsed p = parse("RADIUS=1\nDATA_FILE=a.csv\nRADIUS=3\nDATA_FILE=b.csv\nFIXED_SEED=4\nFIXED_SEED=9");
    EXPECT_EQ(p.parser->radius, 3.0);
    EXPECT_EQ(p.parser->data_file, "b.csv");
    EXPECT_EQ(p.parser->fixed_seed, 9);
}

TEST(ClusteringOptionParser, ThePostProcessingKeyGivenLastDecides)
{
    Parsed max_last = parse("NOISE_THRESHOLD=0.1\nMAX_CLUSTERS=5\n");
    EXPECT_TRUE(max_last.parser->use_max_clusters);
    EXPECT_FALSE(max_last.parser->use_noise_threshold);
    EXPECT_EQ(max_last.parser->max_clusters, 5u);
    // The threshold read earlier stays in its field, but only the last post-processing key decides
    // which one is used and echoed.
    EXPECT_EQ(max_last.parser->noise_threshold, 0.1);  // stored, not used
    EXPECT_TRUE(has_line(max_last.out, "\t* MAX_CLUSTERS        = 5"));
    EXPECT_EQ(max_last.out.find("NOISE_THRESHOLD"), std::string::npos);

    Parsed noise_last = parse("MAX_CLUSTERS=5\nNOISE_THRESHOLD=0.1\n");
    EXPECT_FALSE(noise_last.parser->use_max_clusters);
    EXPECT_TRUE(noise_last.parser->use_noise_threshold);
    EXPECT_TRUE(has_line(noise_last.out, "\t* NOISE_THRESHOLD     = 0.1"));
    EXPECT_EQ(noise_last.out.find("MAX_CLUSTERS"), std::string::npos);
}

TEST(ClusteringOptionParser, IntegersConvertLikeStrtolAndMaxClustersSignExtends)
{
    Parsed p = parse("MAX_CLUSTERS=-1\nNUM_THREADS=0\nFIXED_SEED= 12.7\n");
    // -1 read into the unsigned MAX_CLUSTERS becomes the largest 64-bit value, and 12.7 stops at
    // the point, giving 12.
    EXPECT_EQ(p.parser->max_clusters, 18446744073709551615ull);
    EXPECT_EQ(p.parser->num_threads, 0);
    EXPECT_EQ(p.parser->fixed_seed, 12);
    EXPECT_TRUE(has_line(p.out, "\t* MAX_CLUSTERS        = 18446744073709551615"));
    EXPECT_TRUE(has_line(p.out, "\t* NUM_THREADS         = 0"));

    Parsed limits = parse("FIXED_SEED=-2147483648\nNUM_THREADS=2147483647\n");
    // The int limits convert exactly; the minimum is written as -2147483647 - 1 because 2147483648
    // does not fit an int literal.
    EXPECT_EQ(limits.parser->fixed_seed, -2147483647 - 1);
    EXPECT_EQ(limits.parser->num_threads, 2147483647);
}

TEST(ClusteringOptionParser, AnUnderflowConvertsToZeroAndIsAccepted)
{
    Parsed p = parse("RADIUS=1e-400\n");
    // A value too small for a double is taken as 0 without a conversion failure.
    EXPECT_EQ(p.parser->radius, 0.0);
}

TEST(ClusteringOptionParser, CrlfFilesKeepTheCarriageReturnInValues)
{
    Parsed p = parse("DATA_FILE=points.bin\r\nRADIUS=0.5\r\nOUTPUT_FOLDER=out/\r\n");
    // The carriage return stays in text values, but RADIUS still reads as 0.5 since number
    // conversion stops at it.
    EXPECT_EQ(p.parser->data_file, "points.bin\r");
    EXPECT_EQ(p.parser->output_folder, "out/\r");
    EXPECT_EQ(p.parser->radius, 0.5);
}

TEST(ClusteringOptionParser, OnlyTheFirstArgumentIsTheConfigurationFile)
{
    Parsed p = parse("RADIUS=2\n", {"/no/such/second.cfg"});
    EXPECT_EQ(p.parser->radius, 2.0);
    // The extra argument is kept in argvec and found by option_exists as a whole argument, not by
    // prefix.
    EXPECT_EQ(p.parser->argvec.size(), 2u);
    EXPECT_TRUE(p.parser->option_exists("/no/such/second.cfg"));
    EXPECT_FALSE(p.parser->option_exists("/no/such/"));
}

TEST(ClusteringOptionParser, EchoesEveryParameterInOrder)
{
    Parsed p = parse(
        "DATA_FILE=d.csv\nOUTPUT_FOLDER=out/\nRADIUS=2000000\nNOISE_THRESHOLD=1e-5\nDETAIL_CEILING=0.85\n"
        "DESCENT_LIMIT=0.123456789\nFIXED_SEED=7\nREAD_DATA_TREE_FILE=rt.bin\nWRITE_DATA_TREE_FILE=wt.bin\n"
        "READ_SPHERE_FILE=rs.bin\nWRITE_SPHERE_FILE=ws.bin\nNUM_THREADS=-3\n");
    // Numbers echo with six significant digits (2e+06, 1e-05, 0.123457); only the post-processing
    // key in use is shown, an unset WRITE_DATA_BIN_FILE appears empty, and NUM_THREADS echoes -3
    // as given.
    const std::string expected =
        "Kelvane input parameters:\n"
        "\t* DATA_FILE           = d.csv\n"
        "\t* OUTPUT_FOLDER       = out/\n"
        "\t* RADIUS              = 2e+06\n"
        "\t* NOISE_THRESHOLD     = 1e-05\n"
        "\t* DETAIL_CEILING      = 0.85\n"
        "\t* DESCENT_LIMIT       = 0.123457\n"
        "\t* FIXED_SEED          = 7\n"
        "\t* READ_DATA_TREE_FILE = rt.bin\n"
        "\t* WRITE_DATA_TREE_FILE= wt.bin\n"
        "\t* READ_SPHERE_FILE    = rs.bin\n"
        "\t* WRITE_SPHERE_FILE   = ws.bin\n"
        "\t* WRITE_DATA_BIN_FILE = \n"
        "\t* NUM_THREADS         = -3\n"
        "\t\t---> omp_get_num_procs() = " +
        std::to_string(omp_get_num_procs()) + "\n";
    EXPECT_EQ(p.out, expected);
}

namespace
{

// Other tools read the same file with read_quietly: the same fields, the
// same notes, nothing printed and no exit.
TEST(ClusteringOptionParser, ReadsQuietlyWhatTheProgramReads)
{
    // The text mixes the space form of an assignment, a line of three items and an unknown key, to
    // compare both readers on notes and on values.
    const std::string config = "DATA_FILE = d.csv\nRADIUS 0.25\nbogus line here\nLIMIT=3\nNOISE_THRESHOLD=0.1\n";
    Parsed loud = parse(config);
    testsupport::TempDir dir;
    // A value that does not convert ends the program; here it is only listed.
    testsupport::write_file(dir.file("k.cfg"), config + "FIXED_SEED=x\n");
    std::vector<std::string> notes;
    std::unique_ptr<ClusteringOptionParser> quiet;
    const testsupport::Output output =
        testsupport::capture([&] { quiet = ClusteringOptionParser::read_quietly(dir.file("k.cfg"), notes); });
    EXPECT_EQ(output.out + output.err, "");
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->data_file, "d.csv");
    EXPECT_EQ(quiet->radius, 0.25);
    EXPECT_TRUE(quiet->use_noise_threshold);
    // A value that does not convert is kept as its key and raw value, separated by a space.
    EXPECT_EQ(quiet->conversion_failures(), (std::vector<std::string>{"FIXED_SEED x"}));
    EXPECT_EQ(notes,
              (std::vector<std::string>{"Invalid config line: bogus line here", "Invalid config parameter: LIMIT"}));
    for (const std::string& note : notes) EXPECT_TRUE(has_line(loud.out, note));
    EXPECT_EQ(ClusteringOptionParser::read_quietly(dir.file("missing.cfg"), notes), nullptr);
    // Both a missing file and a folder give null rather than ending the process.
    EXPECT_EQ(ClusteringOptionParser::read_quietly(dir.path(), notes), nullptr);
}

}  // namespace
