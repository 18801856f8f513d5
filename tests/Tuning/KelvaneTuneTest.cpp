// The kelvane-tune binary end to end: its table, the tuned configuration that
// kelvane runs to the same labels, and its exit statuses.

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace
{

using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

// Runs the kelvane-tune binary inside dir with both streams captured; no shell command runs before
// it, unlike the memory test further down.
testsupport::RunResult run_tune(const std::vector<std::string>& args, const std::string& dir)
{
    return run_program(KELVANE_TUNE_BINARY, args, dir);
}

// Splits text at each '\n'. A last line without a newline still counts, and a trailing newline
// adds no empty line: "a\nb\n" gives 2 lines, while "a\n\nb" gives 3.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Rows between the table header and the best rows per radius.
size_t table_rows(const std::string& out)
{
    // Counts the lines after the first header that holds both "radius" and "eligible", stopping at
    // the line that starts with "best per radius:", or at the end if there is none. A header, five
    // rows and the best heading give 5.
    const std::vector<std::string> lines = lines_of(out);
    size_t rows = 0;
    bool inside = false;
    for (const std::string& line : lines)
    {
        // rfind with position 0 only matches at the start, so this is a prefix test.
        if (line.rfind("best per radius:", 0) == 0) break;
        // The count comes before the header test, so the header line itself is never counted.
        if (inside) ++rows;
        if (line.find("radius") != std::string::npos && line.find("eligible") != std::string::npos) inside = true;
    }
    return rows;
}

// Three blobs with a little background, written as a point CSV file.
class TuneRun : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed seed gives every test the same points.csv.
        std::mt19937_64 random(41);
        std::normal_distribution<double> spread(0.0, 0.4);
        std::uniform_real_distribution<double> box(-3.0, 23.0);
        std::ostringstream csv;
        // 600 points in all; later tests compare against this count.
        for (size_t i = 0; i < 600; ++i)
        {
            // Every 20th point, 30 in all, is background anywhere in the square from -3 to 23. The
            // other 570 lie with spread 0.4 around (10·(i%3), 5·(i%2)). For example, i = 7 lies
            // near (10, 5), and i%6 picks one of six centres.
            if (i % 20 == 0)
                csv << box(random) << "," << box(random) << "\n";
            else
                csv << 10.0 * static_cast<double>(i % 3) + spread(random) << ","
                    << 5.0 * static_cast<double>(i % 2) + spread(random) << "\n";
        }
        // Written with no header line; each line is "x,y".
        testsupport::write_file(dir.file("points.csv"), csv.str());
        // "out" is the OUTPUT_FOLDER that write_config names, and "all" receives the
        // per-combination labels of the first test.
        std::filesystem::create_directory(dir.file("out"));
        std::filesystem::create_directory(dir.file("all"));
    }
    // Paths in the configuration are relative, so they resolve only because every program runs
    // inside dir. extra is appended so each test can add FIXED_SEED or RADIUS.
    void write_config(const std::string& extra)
    {
        testsupport::write_file(dir.file("run.cfg"),
                                "DATA_FILE=points.csv\nOUTPUT_FOLDER=out/\nNUM_THREADS=2\n" + extra);
    }
    // A fresh folder for each test, removed with the fixture.
    TempDir dir;
};

TEST_F(TuneRun, TunedConfigurationGivesKelvanesLabels)
{
    // FIXED_SEED -1 makes the tune draw its seed from the clock. RADIUS 7 is expected to be
    // overridden by --radii, since the tuned file must hold 0.5 or 0.8.
    write_config("FIXED_SEED=-1\nRADIUS=7\n");
    // Two radii, two ceilings, three descents and two noise choices; the expected counts below
    // follow from these.
    const auto run = run_tune({"run.cfg", "--radii", "0.5,0.8", "--ceilings", "1,0.6", "--descents", "0,0.1,0.6",
                               "--noise", "none,0.05", "--csv", "out/table.csv", "--save-all-labels", "all"},
                              dir.path());
    // Streaming both outputs on failure shows what the tune printed.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");  // no progress line without a terminal
    // Descents below the ceiling only: (0, 0.1 under 0.6) + (0, 0.1, 0.6 under 1) = 5, times 2 radii and 2
    // post-processings.
    EXPECT_EQ(table_rows(run.out), 20u) << run.out;
    // 21 lines: the CSV header plus one line per table row.
    EXPECT_EQ(lines_of(read_file(dir.file("out/table.csv"))).size(), 21u);
    // The clock seed is announced, and the tuned file must replace it with a concrete seed so that
    // a rerun reproduces the labels.
    EXPECT_NE(run.out.find("FIXED_SEED -1 takes the clock"), std::string::npos) << run.out;

    // The tune writes its configuration into OUTPUT_FOLDER under this fixed name.
    const std::string config = read_file(dir.file("out/kelvane_tuned.cfg"));
    // Each value in the fewest digits that read back to it: 0.6, not 0.59999999999999998.
    EXPECT_TRUE(std::regex_search(config, std::regex("\nRADIUS=0\\.[58]\nDETAIL_CEILING=(1|0\\.6)\n"
                                                     "DESCENT_LIMIT=(0|0\\.1|0\\.6)\n(NOISE_THRESHOLD=0\\.05\n)?FIXED")))
        << config;
    EXPECT_EQ(config.find("FIXED_SEED=-1"), std::string::npos) << config;
    EXPECT_NE(config.find("FIXED_SEED="), std::string::npos) << config;
    // The labels file is found by its prefix; if there were several, the last one iterated would
    // win, and the directory order is unspecified.
    std::string labels_name;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
        if (entry.path().filename().string().rfind("data_labels_", 0) == 0) labels_name = entry.path().string();
    ASSERT_NE(labels_name, "");
    const std::string tuned_labels = read_file(labels_name);
    // One label line per point.
    EXPECT_EQ(lines_of(tuned_labels).size(), 600u);
    // Every combination's labels were saved, the pick's among them (named with its post-processing).
    size_t saved = 0;
    // A saved file counts as the pick's only when its bytes equal the tuned labels.
    bool pick_saved = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("all")))
    {
        ++saved;
        pick_saved = pick_saved || read_file(entry.path().string()) == tuned_labels;
    }
    // One saved file per table row.
    EXPECT_EQ(saved, 20u);
    EXPECT_TRUE(pick_saved);
    // Removed so that the rerun must write it again; a missing file would read back as empty and
    // fail the comparison.
    std::filesystem::remove(labels_name);

    // kelvane reads the tuned configuration, whose relative DATA_FILE and OUTPUT_FOLDER resolve
    // from dir.
    const auto rerun = testsupport::run_kelvane({"out/kelvane_tuned.cfg"}, dir.path());
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    // kelvane must write to the same name, and its bytes must equal the tune's, which holds only
    // if the concrete seed was written out.
    EXPECT_EQ(read_file(labels_name), tuned_labels) << config;
}

// One reader for every program: an empty line before the last point is a
// point with the same warning everywhere, blank lines after it are no points.
TEST_F(TuneRun, EveryProgramReadsThePointsAlikeWithTheSameWarning)
{
    std::string csv = read_file(dir.file("points.csv"));
    csv.insert(csv.find('\n', csv.find('\n') + 1) + 1, "\n");  // line 3 empty
    // The file already ends in "\n", so this adds an empty line, a line of space, tab and CR, and
    // a final tab with no newline; none of these may become points.
    testsupport::write_file(dir.file("points.csv"), csv + "\n \t\r\n\t");
    const std::string warning = "Warning: points.csv has 1 short line(s) (first at line 3); missing values set to 0.\n";
    write_config("FIXED_SEED=3\n");
    // A single-combination grid keeps the run short.
    const auto tune = run_tune({"run.cfg", "--radii", "0.8", "--ceilings", "1", "--descents", "0", "--noise", "none"},
                               dir.path());
    ASSERT_EQ(tune.status, 0) << tune.out << tune.err;
    EXPECT_NE(tune.out.find(warning), std::string::npos) << tune.out;
    // The same seed and radius as the tune, so kelvane writes the labels file checked below.
    write_config("FIXED_SEED=3\nRADIUS=0.8\n");
    const auto kelvane = testsupport::run_kelvane({"run.cfg"}, dir.path());
    ASSERT_EQ(kelvane.status, 0) << kelvane.out << kelvane.err;
    EXPECT_NE(kelvane.out.find(warning), std::string::npos) << kelvane.out;
    // The name carries the radius, ceiling and descent with six decimals each.
    const std::string labels = "out/data_labels_0.800000_1.000000_0.000000.csv";
    EXPECT_EQ(lines_of(read_file(dir.file(labels))).size(), 601u);
    // kelvane-plot reads the same two files, and its whole standard output must be the warning
    // alone.
    const auto plot = run_program(KELVANE_PLOT_BINARY, {"points.csv", labels, "out/p.png"}, dir.path());
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.out, warning);
}

TEST_F(TuneRun, RadiiComeFromKDistancesByDefaultAndPlotDrawsThePick)
{
    write_config("FIXED_SEED=3\n");
    // Without --radii, one radius per quantile of the distance to the 5th nearest point.
    const auto run = run_tune(
        {"run.cfg", "--ceilings", "1", "--descents", "0", "--noise", "none", "--k", "5", "--plot"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("radii: quantiles 0.5 0.75 0.9 0.95 0.99 of the distance to the k-th nearest point (k = 5"),
              std::string::npos);
    // Five quantile radii times one ceiling, descent and noise setting give 5 rows.
    EXPECT_EQ(table_rows(run.out), 5u) << run.out;
    // One best row per radius with an eligible row, the pick's among them.
    const size_t best_lines = run.out.find("best per radius:\n");
    ASSERT_NE(best_lines, std::string::npos) << run.out;
    // 15 skips "picked: RADIUS " itself, leaving the picked radius and what follows.
    const std::string picked = run.out.substr(run.out.find("picked: RADIUS ") + 15);
    // The first six characters after "picked: RADIUS " must start a "  RADIUS " line at or after
    // the best heading.
    EXPECT_NE(run.out.find("  RADIUS " + picked.substr(0, 6), best_lines), std::string::npos) << run.out;
    // --plot: the pick's picture beside the tuned configuration.
    EXPECT_EQ(read_file(dir.file("out/kelvane_tuned.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Width and height from a PNG file's header chunk.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes)
{
    // Reads 4 bytes at an offset as a big-endian number. The PNG signature (8 bytes), the chunk
    // length (4) and the type (4) put the width at 16 and the height at 20, so bytes 00 00 02 58
    // give 600.
    auto big_endian = [&bytes](size_t at)
    {
        uint32_t value = 0;
        // Stops at the end of the string, so a short file yields a smaller value rather than a
        // read past the end.
        for (size_t i = at; i < at + 4 && i < bytes.size(); ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
        return value;
    };
    // Returned as (width, height), the order the comparison with make_pair(600u, 600u) expects.
    return {big_endian(16), big_endian(20)};
}

// The output with the table's seconds column and the phase times masked.
std::string without_timings(const std::string& out)
{
    // A number with exactly three decimals before " yes" or " no" at a line end becomes T, with
    // its leading spaces. For example, "   12.345 yes\n" becomes " T yes\n", so column widths
    // cannot differ either.
    const std::string rows = std::regex_replace(out, std::regex(R"( +[0-9]+\.[0-9]{3} (yes|no)\n)"), " T $1\n");
    // Everything after "seconds: " on a line becomes T.
    return std::regex_replace(rows, std::regex(R"(seconds: [^\n]*\n)"), "seconds: T\n");
}

TEST_F(TuneRun, ReportShowsEachRadiusBestRowAndLeavesThePicksOutputsAsTheyAre)
{
    write_config("FIXED_SEED=3\n");
    const std::vector<std::string> grid = {"--radii", "0.5,0.8,1.5", "--ceilings", "1,0.6", "--descents", "0,0.1",
                                           "--noise", "none,0.05"};
    std::vector<std::string> args = {"run.cfg"};
    args.insert(args.end(), grid.begin(), grid.end());
    // The run without --report is the reference for the outputs and the text.
    const auto plain = run_tune(args, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const std::string config = read_file(dir.file("out/kelvane_tuned.cfg"));
    std::string labels_name;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
        if (entry.path().filename().string().rfind("data_labels_", 0) == 0) labels_name = entry.path().string();
    const std::string labels = read_file(labels_name);
    // out is emptied and remade so that the reported run's outputs are its own; labels_name keeps
    // pointing into out.
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::create_directory(dir.file("out"));

    // A folder that does not exist yet is made; the configuration's name is escaped in the page.
    std::filesystem::copy_file(dir.file("run.cfg"), dir.file("a&<b>.cfg"));
    // A name with HTML special characters checks escaping in the page.
    args[0] = "a&<b>.cfg";
    // page/new does not exist, and neither does page, so the run must make both levels.
    args.insert(args.end(), {"--report", "page/new"});
    const auto reported = run_tune(args, dir.path());
    ASSERT_EQ(reported.status, 0) << reported.out << reported.err;
    // --report must leave the pick's configuration and labels byte for byte as the plain run wrote
    // them.
    EXPECT_EQ(read_file(dir.file("out/kelvane_tuned.cfg")), config);
    EXPECT_EQ(read_file(labels_name), labels);
    // Everything printed before the report line must match the plain run once timings are masked.
    const size_t report_line = reported.out.find("wrote page/new/index.html with ");
    ASSERT_NE(report_line, std::string::npos) << reported.out;
    EXPECT_EQ(without_timings(reported.out.substr(0, report_line)), without_timings(plain.out));

    const std::string page = read_file(dir.file("page/new/index.html"));
    EXPECT_NE(page.find("<title>kelvane-tune report: a&amp;&lt;b&gt;.cfg</title>"), std::string::npos);
    // The raw name must appear nowhere, the title included.
    EXPECT_EQ(page.find("a&<b>"), std::string::npos);
    // One picture per line of "best per radius", each a 600 x 600 PNG the page names at that size.
    const std::string best = plain.out.substr(plain.out.find("best per radius:\n"));
    // Counts the newlines from the best heading to the end and takes off 4, relying on four of
    // those lines not being best rows.
    const size_t best_rows = static_cast<size_t>(std::count(best.begin(), best.end(), '\n')) - 4;
    ASSERT_GE(best_rows, 1u) << plain.out;
    // Goes one past the last row to check that no extra picture is written.
    for (size_t k = 1; k <= best_rows + 1; ++k)
    {
        const std::string name = "scale_" + std::to_string(k) + ".png";
        if (k > best_rows)
        {
            EXPECT_FALSE(testsupport::file_exists(dir.file("page/new/" + name))) << name;
            continue;
        }
        EXPECT_EQ(png_size(read_file(dir.file("page/new/" + name))), std::make_pair(600u, 600u)) << name;
        EXPECT_NE(page.find("<img src=\"" + name + "\" width=\"600\" height=\"600\""), std::string::npos) << name;
    }
    // The pick's figure holds the configuration file written for it, and only it is marked.
    const size_t pick = page.find("<figure class=\"pick\">");
    ASSERT_NE(pick, std::string::npos);
    EXPECT_EQ(page.find("<figure class=\"pick\">", pick + 1), std::string::npos);
    // 5 skips "<pre>". The text is compared raw, which works because this configuration holds no
    // character that HTML escaping would change.
    const size_t text = page.find("<pre>", pick) + 5;
    EXPECT_EQ(page.substr(text, page.find("</pre>", text) - text), config);
    // The page draws an inline SVG and carries no script.
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(TuneRun, XyPlacesTheReportsPointsAndMustMatchTheData)
{
    write_config("FIXED_SEED=3\n");
    const std::vector<std::string> args = {"run.cfg", "--radii", "0.8", "--ceilings", "1", "--descents", "0",
                                           "--noise", "none"};
    // Puts the shared grid arguments in front of the extra ones.
    auto with = [&args](std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), args.begin(), args.end());
        return extra;
    };
    // The pictures drawn from the data's own coordinates are the reference.
    ASSERT_EQ(run_tune(with({"--report", "plain"}), dir.path()).status, 0);
    // The points flipped left to right: the same clusters, another picture.
    std::ostringstream flipped;
    std::istringstream points(read_file(dir.file("points.csv")));
    for (std::string line; std::getline(points, line);)
        flipped << -std::stod(line.substr(0, line.find(','))) << line.substr(line.find(',')) << "\n";
    testsupport::write_file(dir.file("xy.csv"), flipped.str());
    const auto run = run_tune(with({"--report", "xy", "--xy", "xy.csv"}), dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Other positions for the same labels must change the picture.
    EXPECT_NE(read_file(dir.file("xy/scale_1.png")), read_file(dir.file("plain/scale_1.png")));

    // Two rows against the data's 600 must be refused with status 1.
    testsupport::write_file(dir.file("short.csv"), "1,2\n3,4\n");
    const auto short_xy = run_tune(with({"--report", "xy", "--xy", "short.csv"}), dir.path());
    EXPECT_EQ(short_xy.status, 1);
    EXPECT_EQ(short_xy.err, "ERROR: --xy short.csv holds 2 points, not the 600 of points.csv\n");
    // A file named taken stands where the report folder would go, so the folder cannot be made.
    testsupport::write_file(dir.file("taken"), "");
    const auto taken = run_tune(with({"--report", "taken"}), dir.path());
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err.rfind("ERROR: --report taken is not a folder and could not be made", 0), 0u) << taken.err;
}

// --plot --xy FILE draws each point at FILE's row, as kelvane-plot --xy does:
// the same picture, byte for byte, from the same labels. A FILE of another row
// count is refused before the search.
TEST_F(TuneRun, PlotWithXyDrawsThePickAtTheGivenPositionsAsKelvanePlotDoes)
{
    write_config("FIXED_SEED=3\n");
    std::string swapped;  // each point's coordinates the other way round
    // Swaps x and y on each line, so xy.csv has as many rows as points.csv.
    for (const std::string& line : lines_of(read_file(dir.file("points.csv"))))
        swapped += line.substr(line.find(',') + 1) + "," + line.substr(0, line.find(',')) + "\n";
    testsupport::write_file(dir.file("xy.csv"), swapped);
    const std::vector<std::string> args{"run.cfg",  "--radii", "0.8", "--ceilings", "1",       "--descents",
                                        "0",        "--noise", "none", "--plot",    "--xy",    "xy.csv"};
    const auto run = run_tune(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string labels = "out/data_labels_0.800000_1.000000_0.000000.csv";
    // kelvane-plot with the same labels, positions, 1200x1200 size and title must match the tune's
    // picture byte for byte.
    const auto plot = run_program(KELVANE_PLOT_BINARY,
                                  {"points.csv", labels, "plot.png", "--xy", "xy.csv", "--size", "1200x1200", "--title",
                                   "RADIUS 0.8, DETAIL_CEILING 1, DESCENT_LIMIT 0"},
                                  dir.path());
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(read_file(dir.file("out/kelvane_tuned.png")), read_file(dir.file("plot.png")));
    // Without --xy the picture differs, showing that the positions were used.
    const auto unswapped = run_program(KELVANE_PLOT_BINARY,
                                       {"points.csv", labels, "plain.png", "--size", "1200x1200", "--title",
                                        "RADIUS 0.8, DETAIL_CEILING 1, DESCENT_LIMIT 0"},
                                       dir.path());
    EXPECT_NE(read_file(dir.file("plain.png")), read_file(dir.file("plot.png")));

    testsupport::write_file(dir.file("short.csv"), "1,2\n3,4\n");
    std::vector<std::string> short_args = args;
    // The last argument is the --xy file; only that file changes.
    short_args.back() = "short.csv";
    const auto refused = run_tune(short_args, dir.path());
    EXPECT_EQ(refused.status, 1);
    // Refused before the search, so nothing reaches standard output.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ERROR: --xy short.csv holds 2 points, not the 600 of points.csv\n");
}

TEST_F(TuneRun, UsageErrorsGiveStatusTwoAndRunErrorsStatusOne)
{
    write_config("FIXED_SEED=3\n");
    // No arguments, an unknown option, a radius that is not a number, and --k with no value are
    // all usage errors.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"run.cfg", "--bogus"}, {"run.cfg", "--radii", "0.1,abc"}, {"run.cfg", "--k"}})
    {
        const auto run = run_tune(args, dir.path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = lines_of(run.err);
        // Exactly two lines of standard error.
        ASSERT_EQ(lines.size(), 2u) << run.err;  // the problem, then the usage line
        EXPECT_EQ(lines[0].rfind("kelvane-tune: ", 0), 0u) << run.err;
        EXPECT_EQ(lines[1].rfind("usage: kelvane-tune CONFIG", 0), 0u) << run.err;
    }

    testsupport::write_file(dir.file("missing.cfg"), "DATA_FILE=nowhere.csv\nOUTPUT_FOLDER=out/\n");
    testsupport::write_file(dir.file("bad.cfg"), "DATA_FILE=points.csv\nOUTPUT_FOLDER=out/\nFIXED_SEED=abc\n");
    // 70000 exceeds the 65536 threads the message names.
    testsupport::write_file(dir.file("threads.cfg"), "DATA_FILE=points.csv\nOUTPUT_FOLDER=out/\nNUM_THREADS=70000\n");
    // Each run must exit 1, and its whole standard error must be the given line plus a newline.
    const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
        {{"missing.cfg", "--radii", "0.5"}, "ERROR: could not open input file nowhere.csv"},
        {{"absent.cfg"}, "ERROR: could not open configuration file: absent.cfg"},
        {{"bad.cfg", "--radii", "0.5"}, "ERROR: Invalid FIXED_SEED abc"},
        {{"threads.cfg", "--radii", "0.5"}, "ERROR: Invalid NUM_THREADS 70000: more than the 65536 threads a run may use"},
        {{"run.cfg", "--radii", "-0.5"}, "ERROR: radius must be a finite number >= 0, not -0.5"},
        {{"run.cfg", "--radii", "0.5", "--csv", "nofolder/t.csv"},
         "ERROR: the folder of the CSV file nofolder is not an existing folder"},
        {{"run.cfg", "--radii", "100", "--ceilings", "1", "--descents", "0", "--noise", "none"},
         "ERROR: no combination gives 2 clusters of at least 1 % of the points each; try other radii (--radii)"},
    };
    for (const auto& failure : failures)
    {
        const auto run = run_tune(failure.first, dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, failure.second + "\n");
    }
}

}  // namespace

// Two far 128-D blobs: at RADIUS 9 nearly every point is a centre and the
// cover's pairs would outgrow the address-space limit, so that radius is
// skipped with the reason; RADIUS 20 goes on and is picked.
TEST(TuneMemory, RadiusThatWouldNotFitIsSkippedWithTheReasonAndTheOthersGoOn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit stops the sanitizers' runtime";
#endif
    TempDir dir;
    // 6000 points in 128 dimensions, in 2 blobs, with seed 7.
    testsupport::write_file(dir.file("blobs.bin"), testsupport::gaussian_blobs_file(6000, 128, 2, 7));
    testsupport::write_file(dir.file("run.cfg"), "DATA_FILE=blobs.bin\nFIXED_SEED=2\nNUM_THREADS=2\n");
    // ulimit -v counts in kilobytes, so the run's address space is capped near 300 MB.
    const auto run = run_program(KELVANE_TUNE_BINARY,
                                 {"run.cfg", "--radii", "9,20", "--ceilings", "1", "--descents", "0", "--noise", "none",
                                  "--csv", "table.csv"},
                                 dir.path(), "ulimit -v 300000");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Eleven spaces, then 9: the skipped radius's line, which regex_match must match whole.
    const std::regex skipped(
        "           9 skipped: this run needs about \\d+\\.\\d\\d GB of memory; \\d+\\.\\d\\d GB are available; "
        "with RADIUS 9 nearly every point becomes a centre \\(\\d+ % of the latest\\) and each sphere would lie "
        "within twice the radius of about \\d+ others: try a larger radius, or a smaller one to split the data");
    const std::vector<std::string> lines = lines_of(run.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&skipped](const std::string& line) { return std::regex_match(line, skipped); }),
              1)
        << run.out;
    // Two rows: the skipped radius keeps a row, and 20 fills the other.
    EXPECT_EQ(table_rows(run.out), 2u) << run.out;
    EXPECT_NE(run.out.find("picked: RADIUS 20,"), std::string::npos) << run.out;
    const std::vector<std::string> csv = lines_of(read_file(dir.file("table.csv")));
    ASSERT_EQ(csv.size(), 3u);
    // The CSV's last row holds the skip reason in quotes after zero fields.
    EXPECT_NE(csv.back().find(",0,0.000000,\"this run needs about "), std::string::npos) << csv.back();

    // With no radius that fits, the search fails with that reason.
    const auto none_fit = run_program(KELVANE_TUNE_BINARY, {"run.cfg", "--radii", "9"}, dir.path(), "ulimit -v 300000");
    EXPECT_EQ(none_fit.status, 1);
    EXPECT_EQ(none_fit.err.rfind("ERROR: this run needs about ", 0), 0u) << none_fit.err;
    EXPECT_NE(none_fit.err.find("; with RADIUS 9 nearly every point becomes a centre"), std::string::npos);
}

// Points that repeat one another: 3 000 at five places 3 apart. The k-distances skip
// the repeats, so no radius proposed is 0, and one line says why; points all
// at one place leave no radius to propose.
TEST(TuneDuplicates, RadiiSkipRepeatedPointsAndAreAboveZero)
{
    TempDir dir;
    std::string csv;
    // 600 points at each of x = 0, 3, 6, 9 and 12, with y = 1. Only distinct places count, so
    // every k-distance is 3 and 2995 = 3000 − 5 points repeat another point.
    for (int i = 0; i < 3000; ++i) csv += std::to_string(3 * (i % 5)) + ",1\n";  // 3 apart on a line
    testsupport::write_file(dir.file("repeated.csv"), csv);
    std::string same;
    for (int i = 0; i < 300; ++i) same += "1,2\n";
    testsupport::write_file(dir.file("same.csv"), same);
    testsupport::write_file(dir.file("repeated.cfg"), "DATA_FILE=repeated.csv\nFIXED_SEED=2\nNUM_THREADS=2\n");
    testsupport::write_file(dir.file("same.cfg"), "DATA_FILE=same.csv\nFIXED_SEED=2\nNUM_THREADS=2\n");
    const auto run = run_tune({"repeated.cfg", "--ceilings", "1", "--descents", "0", "--noise", "none"}, dir.path());
    // The default k of 10 and five quantiles all give 3.
    EXPECT_NE(run.out.find("of the distance to the k-th nearest point (k = 10, 3000 points): 3 3 3 3 3\n"
                           "duplicates: 2995 of the 3000 points repeat another point (5 distinct places); the "
                           "k-distances skip them, so every radius is above 0\n"),
              std::string::npos)
        << run.out << run.err;
    // 300 copies of one point leave no distance above 0, so the run fails with status 1.
    const auto one_place = run_tune({"same.cfg"}, dir.path());
    EXPECT_EQ(one_place.status, 1);
    EXPECT_EQ(one_place.err, "ERROR: all 300 points lie at one place: no radius above 0 can tell them apart\n");
}
