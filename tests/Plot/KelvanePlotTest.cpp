// End to end: the real kelvane-plot binary on hand-made point and label files
// in a temporary folder. The picture is decoded with libpng and checked where
// the points must appear; bad input gives its status and one line.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ScatterPlot.h"
#include "TestSupport.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

const std::string kUsage =
    "usage: kelvane-plot DATA LABELS OUT.png [--size W|WxH] [--title TEXT] [--axes I,J] [--xy FILE] "
    "[--window XMIN,XMAX,YMIN,YMAX]";

RunResult run_plot(const TempDir& dir, const std::vector<std::string>& args)
{
    return testsupport::run_program(KELVANE_PLOT_BINARY, args, dir.path());
}

struct Picture
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const
    {
        const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
};

Picture decode_png(const std::string& filename)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, filename.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

struct Position
{
    int x, y;
};

std::vector<Position> pixels_of_colour(const Picture& picture, Rgb colour)
{
    std::vector<Position> found;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y) == colour) found.push_back({x, y});
    return found;
}

// A mix of white and colour, strictly between the two.
bool is_faint(Rgb pixel, Rgb colour)
{
    auto between = [](int value, int full) { return value <= 255 && value >= full; };
    return between(pixel.r, colour.r) && between(pixel.g, colour.g) && between(pixel.b, colour.b) &&
           !(pixel == colour) && !(pixel == ScatterPlot::kBackground);
}

// The data square [0, 10]^2: cluster 0 crowds its bottom left corner (nine
// points) with one point top left, cluster 1 crowds the top right corner with
// one point bottom right; noise sits in the centre and, unlabelled, bottom middle.
TEST(KelvanePlotTest, DrawsClustersNoiseAndDensityWhereThePointsAre)
{
    TempDir dir;
    std::string points, labels;
    auto add = [&](const std::string& point, int label, int times)
    {
        for (int i = 0; i < times; ++i)
        {
            points += point + "\n";
            labels += std::to_string(label) + "\n";
        }
    };
    add("0,0", 0, 9);
    add("0,10", 0, 1);
    add("10,10", 1, 9);
    add("10,0", 1, 1);
    add("5,5", -1, 1);
    add("5,0", -2, 1);
    write_file(dir.file("points.csv"), points);
    write_file(dir.file("labels.csv"), labels);

    const RunResult run = run_plot(dir, {"points.csv", "labels.csv", "out.png", "--size", "100x100", "--title", "T"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const Picture picture = decode_png(dir.file("out.png"));
    ASSERT_EQ(picture.width, 100);
    ASSERT_EQ(picture.height, 100);

    // The crowded corners show their clusters' colours in full, one pixel each.
    const Rgb first = ScatterPlot::cluster_colour(0), second = ScatterPlot::cluster_colour(1);
    ASSERT_FALSE(first == second);
    const std::vector<Position> crowded_first = pixels_of_colour(picture, first);
    const std::vector<Position> crowded_second = pixels_of_colour(picture, second);
    ASSERT_EQ(crowded_first.size(), 1u);
    ASSERT_EQ(crowded_second.size(), 1u);
    const int left = crowded_first[0].x, bottom = crowded_first[0].y;
    const int right = crowded_second[0].x, top = crowded_second[0].y;
    EXPECT_LT(left, right);
    EXPECT_LT(top, bottom);
    // One scale on both axes: the square stays square, and fills most of the picture.
    EXPECT_NEAR(right - left, bottom - top, 1);
    EXPECT_GT(bottom - top, 70);

    // The lone points are fainter versions of their clusters' colours.
    EXPECT_TRUE(is_faint(picture.at(left, top), first));
    EXPECT_TRUE(is_faint(picture.at(right, bottom), second));

    // Noise and unlabelled points in the light grey, where they lie.
    const std::vector<Position> noise = pixels_of_colour(picture, ScatterPlot::kNoiseColour);
    ASSERT_EQ(noise.size(), 2u);
    const double middle_x = (left + right) / 2.0, middle_y = (top + bottom) / 2.0;
    EXPECT_NEAR(noise[0].x, middle_x, 1.0);
    EXPECT_NEAR(noise[0].y, middle_y, 1.0);
    EXPECT_NEAR(noise[1].x, middle_x, 1.0);
    EXPECT_EQ(noise[1].y, bottom);

    // Title and legend are drawn above the points.
    const std::vector<Position> text = pixels_of_colour(picture, ScatterPlot::kTextColour);
    ASSERT_FALSE(text.empty());
    for (const Position& p : text) EXPECT_LT(p.y, top);
}

struct Dot
{
    int label, x, y;
};

// Every option that decides where points go, on pictures small enough to
// place each pixel by hand. Each cluster holds one point, so each is drawn in
// its full colour; the expected pixels are the only ones below the legend.
//
// --size 106 gives a margin of 3 pixels, one legend line of 10 and a plot
// 100 pixels wide, so a region 11 wide and 5 high is drawn at 9 pixels per
// unit: a plot 46 pixels high, a picture of 106 x 62, (0, 0) at pixel (3, 58)
// and (11, 5) at (102, 13). In 206x62 the margin is 2 and the plot 202 x 48:
// 9.4 pixels per unit, from the height, and the region centred across.
TEST(KelvanePlotTest, EachOptionPlacesThePointsWhereItSays)
{
    TempDir dir;
    write_file(dir.file("labels.csv"), "0\n1\n");
    write_file(dir.file("labels3.csv"), "0\n1\n2\n");
    write_file(dir.file("flat.csv"), "0,0\n11,5\n");
    write_file(dir.file("deep.csv"), "0,500,0\n5,-500,11\n");  // coordinates 2 and 0 are (0, 0), (11, 5)
    write_file(dir.file("elsewhere.csv"), "1,1,1\n2,7,2\n");   // positions come from --xy
    write_file(dir.file("deep_xy.csv"), "9,0,0\n9,5,11\n");    // coordinates 2 and 1 are (0, 0), (11, 5)
    write_file(dir.file("wide.csv"), "0,0\n5.5,2.5\n11,5\n");  // the third point lies outside the window
    write_file(dir.file("beside.csv"),
               "0,0\n5.5,2.5\n6.5,1\n");  // the third point lies in the margin beside the window
    const std::vector<Dot> corners = {{0, 3, 58}, {1, 102, 13}};

    const struct
    {
        std::vector<std::string> args;
        int width, height;
        std::vector<Dot> dots;
    } cases[] = {
        {{"flat.csv", "labels.csv", "out.png", "--size", "106"}, 106, 62, corners},
        {{"deep.csv", "labels.csv", "out.png", "--size", "106", "--axes", "2,0"}, 106, 62, corners},
        {{"elsewhere.csv", "labels.csv", "out.png", "--size", "106", "--xy", "flat.csv"}, 106, 62, corners},
        {{"elsewhere.csv", "labels.csv", "out.png", "--size", "106", "--xy", "deep_xy.csv", "--axes", "2,1"},
         106,
         62,
         corners},
        {{"wide.csv", "labels3.csv", "out.png", "--size", "106", "--window", "0,5.5,0,2.5"}, 106, 62, corners},
        {{"flat.csv", "labels.csv", "out.png", "--size", "206x62"}, 206, 62, {{0, 51, 59}, {1, 154, 12}}},
        {{"beside.csv", "labels3.csv", "out.png", "--size", "206x62", "--window", "0,5.5,0,2.5"},
         206,
         62,
         {{0, 51, 59}, {1, 154, 12}}},
    };
    for (const auto& c : cases)
    {
        std::string command;
        for (const std::string& a : c.args) command += " " + a;
        SCOPED_TRACE("kelvane-plot" + command);
        const RunResult run = run_plot(dir, c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture picture = decode_png(dir.file("out.png"));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        std::vector<Position> drawn;
        const int plot_top = c.dots[1].y;  // the highest point marks the plot's top row
        for (int y = plot_top; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (!(picture.at(x, y) == ScatterPlot::kBackground)) drawn.push_back({x, y});
        ASSERT_EQ(drawn.size(), c.dots.size());
        for (const Dot& dot : c.dots)
            EXPECT_TRUE(picture.at(dot.x, dot.y) == ScatterPlot::cluster_colour(dot.label))
                << "cluster " << dot.label << " at " << dot.x << "," << dot.y;
    }
}

// At 400 pixels a line holds 62 characters: this title takes two lines, both
// inside the margins, and the plot starts below the third (the legend).
TEST(KelvanePlotTest, LongTitlesWrapWithinThePicture)
{
    TempDir dir;
    write_file(dir.file("p.csv"), "0,0\n1,1\n");
    write_file(dir.file("l.csv"), "0\n1\n");
    const std::string title =
        "world cities on the unit sphere, drawn on longitude and latitude, RADIUS for 50 km, tuned";
    const RunResult run = run_plot(dir, {"p.csv", "l.csv", "out.png", "--size", "400", "--title", title});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = decode_png(dir.file("out.png"));
    ASSERT_EQ(picture.width, 400);
    const int margin = 13, line_height = 10, glyph_height = 7;
    std::vector<int> text_in_line(4, 0);
    for (const Position& p : pixels_of_colour(picture, ScatterPlot::kTextColour))
    {
        EXPECT_GE(p.x, margin);
        EXPECT_LT(p.x, picture.width - margin);
        const int line = (p.y - margin) / line_height;
        ASSERT_GE(p.y, margin);
        ASSERT_LT(line, 3) << "text below the legend at row " << p.y;
        EXPECT_LT((p.y - margin) % line_height, glyph_height);
        ++text_in_line[line];
    }
    for (int line = 0; line < 3; ++line) EXPECT_GT(text_in_line[line], 0) << "line " << line;
    // The two points sit at the plot's corners, below the legend.
    EXPECT_TRUE(picture.at(margin, picture.height - 1 - margin) == ScatterPlot::cluster_colour(0));
    EXPECT_TRUE(picture.at(picture.width - 1 - margin, margin + 3 * line_height) == ScatterPlot::cluster_colour(1));
}

TEST(KelvanePlotTest, HelpGoesToStandardOutput)
{
    TempDir dir;
    const RunResult run = run_plot(dir, {"a.csv", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, kUsage.size() + 1), kUsage + "\n");
    EXPECT_EQ(run.err, "");
}

// Every failure prints one line on stderr and leaves an existing picture as it was.
TEST(KelvanePlotTest, BadInputGivesItsStatusAndOneLine)
{
    TempDir dir;
    write_file(dir.file("p.csv"), "0,0\n1,1\n2,0\n");
    write_file(dir.file("p.txt"), "0,0\n1,1\n2,0\n");
    write_file(dir.file("short.bin"), "12345678");
    write_file(dir.file("l.txt"), "0\n0\n-1\n");
    write_file(dir.file("l2.txt"), "0\n0\n");
    write_file(dir.file("fraction.txt"), "0\n1.5\n-1\n");
    write_file(dir.file("minus3.txt"), "0\n1\n-3");
    write_file(dir.file("two.csv"), "0,0\n1,1\n");
    const std::string old_picture = "an earlier picture";
    write_file(dir.file("old.png"), old_picture);
    auto usage = [](const std::string& problem) { return "kelvane-plot: " + problem + "; " + kUsage; };
    auto bad_size = [&](const std::string& value)
    { return usage("--size must be W or WxH, integers from 16 to 20000, not '" + value + "'"); };
    auto bad_axes = [&](const std::string& value)
    { return usage("--axes must be I,J, two different coordinates counted from 0, not '" + value + "'"); };
    auto bad_window = [&](const std::string& value)
    {
        return usage("--window must be XMIN,XMAX,YMIN,YMAX, finite numbers with XMIN < XMAX and YMIN < YMAX, not '" +
                     value + "'");
    };

    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string line;
    } cases[] = {
        {{}, 2, usage("expected DATA, LABELS and OUT.png, got 0 file name(s)")},
        {{"p.csv", "l.txt"}, 2, usage("expected DATA, LABELS and OUT.png, got 2 file name(s)")},
        {{"p.csv", "l.txt", "old.png", "x.png"}, 2, usage("expected DATA, LABELS and OUT.png, got 4 file name(s)")},
        {{"p.csv", "l.txt", "old.png", "--colour", "red"}, 2, usage("unknown option --colour")},
        {{"p.csv", "l.txt", "old.png", "--size"}, 2, usage("--size needs a value")},
        {{"p.csv", "l.txt", "old.png", "--title"}, 2, usage("--title needs a value")},
        {{"p.csv", "l.txt", "old.png", "--size", "15"}, 2, bad_size("15")},
        {{"--size", "20001", "p.csv", "l.txt", "old.png"}, 2, bad_size("20001")},
        {{"p.csv", "l.txt", "old.png", "--size", "64px"}, 2, bad_size("64px")},
        {{"p.csv", "l.txt", "old.png", "--axes"}, 2, usage("--axes needs a value")},
        {{"p.csv", "l.txt", "old.png", "--xy"}, 2, usage("--xy needs a value")},
        {{"p.csv", "l.txt", "old.png", "--xy", ""}, 2, usage("--xy needs a file name")},
        {{"p.csv", "l.txt", "old.png", "--window"}, 2, usage("--window needs a value")},
        {{"p.csv", "l.txt", "old.png", "--size", "100x"}, 2, bad_size("100x")},
        {{"p.csv", "l.txt", "old.png", "--size", "100x15"}, 2, bad_size("100x15")},
        {{"p.csv", "l.txt", "old.png", "--size", "100x100x100"}, 2, bad_size("100x100x100")},
        {{"p.csv", "l.txt", "old.png", "--axes", "1"}, 2, bad_axes("1")},
        {{"p.csv", "l.txt", "old.png", "--axes", "1,1"}, 2, bad_axes("1,1")},
        {{"p.csv", "l.txt", "old.png", "--axes", "-1,0"}, 2, bad_axes("-1,0")},
        {{"p.csv", "l.txt", "old.png", "--axes", "0,1,2"}, 2, bad_axes("0,1,2")},
        {{"p.csv", "l.txt", "old.png", "--axes", "0,"}, 2, bad_axes("0,")},
        {{"p.csv", "l.txt", "old.png", "--axes", "0,2"},
         2,
         usage("--axes 0,2: p.csv has 2 coordinate(s), counted from 0")},
        {{"p.csv", "l.txt", "old.png", "--xy", "two.csv"}, 2, usage("--xy two.csv holds 2 points, not the 3 of p.csv")},
        {{"p.csv", "l.txt", "old.png", "--xy", "two.csv", "--axes", "1,0"},
         2,
         usage("--xy two.csv holds 2 points, not the 3 of p.csv")},
        {{"p.csv", "l.txt", "old.png", "--xy", "missing.csv"}, 1, "ERROR: could not open input file missing.csv"},
        {{"p.csv", "l.txt", "old.png", "--window", "0,1,0"}, 2, bad_window("0,1,0")},
        {{"p.csv", "l.txt", "old.png", "--window", "1,0,0,1"}, 2, bad_window("1,0,0,1")},
        {{"p.csv", "l.txt", "old.png", "--window", "0,1,1,1"}, 2, bad_window("0,1,1,1")},
        {{"p.csv", "l.txt", "old.png", "--window", "0,1,0,inf"}, 2, bad_window("0,1,0,inf")},
        {{"p.csv", "l.txt", "old.png", "--window", "0,1,a,1"}, 2, bad_window("0,1,a,1")},
        {{"p.csv", "l.txt", "old.png", "--window", "0,1,0,1,2"}, 2, bad_window("0,1,0,1,2")},
        {{"missing.csv", "l.txt", "old.png"}, 1, "ERROR: could not open input file missing.csv"},
        {{"p.txt", "l.txt", "old.png"}, 1, "ERROR: data file p.txt must be .csv or .bin"},
        {{"short.bin", "l.txt", "old.png"},
         1,
         "ERROR: binary input file short.bin is too short for its 16-byte header"},
        {{"p.csv", "missing.txt", "old.png"},
         1,
         "ERROR: could not open labels file missing.txt: No such file or directory"},
        {{"p.csv", ".", "old.png"}, 1, "ERROR: could not read labels file .: Is a directory"},
        {{"p.csv", "l2.txt", "old.png"}, 1, "ERROR: labels file l2.txt holds 2 labels for the 3 points of p.csv"},
        {{"p.csv", "fraction.txt", "old.png"},
         1,
         "ERROR: labels file fraction.txt: line 2 holds '1.5', not a label (an integer from -2 up)"},
        {{"p.csv", "minus3.txt", "old.png"},
         1,
         "ERROR: labels file minus3.txt: line 3 holds '-3', not a label (an integer from -2 up)"},
        {{"p.csv", "l.txt", "no/such/folder/out.png"}, 1, "ERROR: could not open picture no/such/folder/out.png"},
        {{"p.csv", "l.txt", "/dev/full"}, 1, "ERROR: could not write picture /dev/full: No space left on device"},
    };
    for (const auto& c : cases)
    {
        std::string command;
        for (const std::string& a : c.args) command += " " + a;
        SCOPED_TRACE("kelvane-plot" + command);
        const RunResult run = run_plot(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(dir.file("old.png")), old_picture);
    }
}

}  // namespace
