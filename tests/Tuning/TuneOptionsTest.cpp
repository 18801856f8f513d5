// kelvane-tune's command line.

#include <gtest/gtest.h>

#include "TuneOptions.h"

namespace
{

using kelvane::TuneOptions;

// Calls TuneOptions::parse the way main would, so each test lists only the arguments after the
// program name.
TuneOptions parse(std::vector<const char*> args)
{
    // argv[0] holds the program name: with no other argument, parse reports "missing CONFIG"
    // rather than taking the name as the configuration file.
    args.insert(args.begin(), "kelvane-tune");
    return TuneOptions::parse(static_cast<int>(args.size()), args.data());
}

TEST(TuneOptions, ReadsListsAndValuesInBothForms)
{
    // Mixes both forms, "--radii 0.5" and "--ceilings=1,0.5"; "1e-1" shows exponent notation read
    // as 0.1, and "none" in --noise stands for an empty threshold.
    const TuneOptions options = parse(
        {"run.cfg", "--radii", "0.5,1e-1", "--ceilings=1,0.5", "--noise", "none,0.05", "--k", "7", "--csv", "t.csv"});
    EXPECT_EQ(options.config_file, "run.cfg");
    EXPECT_EQ(*options.radii, (std::vector<double>{0.5, 0.1}));
    EXPECT_EQ(*options.detail_ceilings, (std::vector<double>{1, 0.5}));
    EXPECT_FALSE(options.descent_limits.has_value());
    ASSERT_EQ(options.noise_thresholds->size(), 2u);
    EXPECT_FALSE((*options.noise_thresholds)[0].has_value());
    EXPECT_EQ((*options.noise_thresholds)[1], 0.05);
    EXPECT_EQ(options.k, 7u);
    // No --sample is given, so this is its default.
    EXPECT_EQ(options.max_sample, 100000u);
    EXPECT_EQ(options.csv_file, "t.csv");
    EXPECT_TRUE(options.report_folder.empty() && options.xy_file.empty());
    // --xy is accepted here only because --plot or --report comes with it; alone it is a usage
    // error.
    EXPECT_EQ(parse({"run.cfg", "--plot", "--xy", "lonlat.csv"}).xy_file, "lonlat.csv");
    EXPECT_TRUE(parse({"--help"}).help);
    const TuneOptions report = parse({"run.cfg", "--report=page", "--xy", "lonlat.csv"});
    EXPECT_EQ(report.report_folder, "page");
    EXPECT_EQ(report.xy_file, "lonlat.csv");
}

TEST(TuneOptions, UsageErrorsNameTheProblem)
{
    // Each case pairs an argument list with a fragment that must appear in the error message.
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
        {{}, "missing CONFIG"},
        {{"a.cfg", "--bogus"}, "unknown option --bogus"},
        {{"a.cfg", "--radii", "0.5,x"}, "bad number 'x' for --radii"},
        {{"a.cfg", "--radii", "0.5,"}, "bad number '' for --radii"},
        {{"a.cfg", "--noise", "nothing"}, "bad number 'nothing' for --noise"},
        {{"a.cfg", "--k", "0"}, "bad count '0' for --k"},
        {{"a.cfg", "--k", "-3"}, "bad count '-3' for --k"},
        {{"a.cfg", "--sample", "1.5"}, "bad count '1.5' for --sample"},
        {{"a.cfg", "--seeds", "0"}, "bad count '0' for --seeds"},
        {{"a.cfg", "--descents"}, "option --descents needs a value"},
        {{"a.cfg", "b.cfg"}, "one configuration file only"},
        {{"a.cfg", "--report="}, "option --report needs a value"},
        {{"a.cfg", "--xy", "lonlat.csv"}, "--xy places the points of pictures: give --plot or --report"},
        {{"a.cfg", "--plot", "--xy="}, "option --xy needs a value"},
    };
    for (const auto& c : cases)
    {
        try
        {
            parse(c.first);
            // Reached only if parse returned, so the case is recorded as accepted and the loop
            // goes on; any other exception type escapes and fails the test.
            ADD_FAILURE() << "accepted: " << c.second;
        }
        catch (const TuneOptions::UsageError& error)
        {
            // The fragment is searched for, so the message may carry more text around it.
            EXPECT_NE(std::string(error.what()).find(c.second), std::string::npos) << error.what();
        }
    }
}

}  // namespace
