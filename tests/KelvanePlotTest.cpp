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

const std::string kUsage = "usage: kelvane-plot DATA LABELS OUT.png [--size PIXELS] [--title TEXT]";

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

    const RunResult run = run_plot(dir, {"points.csv", "labels.csv", "out.png", "--size", "100", "--title", "T"});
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
    const std::string old_picture = "an earlier picture";
    write_file(dir.file("old.png"), old_picture);
    auto usage = [](const std::string& problem) { return "kelvane-plot: " + problem + "; " + kUsage; };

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
        {{"p.csv", "l.txt", "old.png", "--size", "15"},
         2,
         usage("--size must be an integer from 16 to 20000, not '15'")},
        {{"--size", "20001", "p.csv", "l.txt", "old.png"},
         2,
         usage("--size must be an integer from 16 to 20000, not '20001'")},
        {{"p.csv", "l.txt", "old.png", "--size", "64px"},
         2,
         usage("--size must be an integer from 16 to 20000, not '64px'")},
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
