// The picture's legend, its title wrapping and its cluster palette.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ScatterPlot.h"

namespace
{

// Noise share is the negative labels over all labels, to one decimal. For example, {0, 0, 1, -1}
// has two distinct labels, 0 and 1, and one negative label out of four, so it reads 25.0%. An
// empty list gives a phrase instead of a percentage.
TEST(ScatterPlotTest, LegendCountsClustersAndNoiseShare)
{
    const struct
    {
        std::vector<int> labels;
        std::string legend;
    } cases[] = {
        {{0, 0, 1, -1}, "2 clusters, noise 25.0%"}, {{7, 7, 7}, "1 cluster, noise 0.0%"},
        {{-1, -2, 3}, "1 cluster, noise 66.7%"},  // unlabelled points count as noise
        {{-2, -1}, "0 clusters, noise 100.0%"},     {{}, "0 clusters, no points"},
    };
    for (const auto& c : cases) EXPECT_EQ(ScatterPlot::legend(c.labels), c.legend);
}

TEST(ScatterPlotTest, NeighbouringClustersGetDistinctColoursNoneLikeNoise)
{
    // Only consecutive labels are compared, so a palette that repeats every few entries still
    // passes. Label -2 must map to the noise colour.
    for (int label = 0; label < 200; ++label)
    {
        EXPECT_FALSE(ScatterPlot::cluster_colour(label) == ScatterPlot::cluster_colour(label + 1)) << label;
        EXPECT_FALSE(ScatterPlot::cluster_colour(label) == ScatterPlot::kNoiseColour) << label;
    }
    EXPECT_TRUE(ScatterPlot::cluster_colour(-2) == ScatterPlot::kNoiseColour);
}

// A word longer than the width is cut at the width, and its rest joins the words after it. With
// "abcdefghijkl mn" at width 5, "kl" and "mn" share the third line. Runs of spaces vanish, leading
// and trailing ones included.
TEST(ScatterPlotTest, TitlesWrapAtSpacesAndCutOnlyWordsLongerThanALine)
{
    const struct
    {
        std::string title;
        size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"", 10, {}},
        {"short", 10, {"short"}},
        {"alpha beta gamma delta", 10, {"alpha beta", "gamma", "delta"}},
        {"alpha beta gamma delta", 11, {"alpha beta", "gamma delta"}},
        {"abcdefghijkl mn", 5, {"abcde", "fghij", "kl mn"}},
        {"  two   spaces  ", 5, {"two", "space", "s"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScatterPlot::wrap(c.title, c.width), c.lines) << c.title;
}

// CIELAB chroma (sqrt(a*^2 + b*^2)) of an sRGB colour, white point D65.
double lab_chroma(Rgb colour)
{
    auto linear = [](uint8_t value)
    {
        const double c = value / 255.0;
        // Decodes the sRGB transfer curve into linear light before the matrix to XYZ.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(colour.r), g = linear(colour.g), b = linear(colour.b);
    // Dividing by the D65 white makes any grey give x = y = z, so f gives equal values and the
    // chroma is 0.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    return std::hypot(500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z)));
}

// Blends through a one-pixel image over the plot background, so the colour tested is exactly what
// blend_pixel produces.
Rgb over_background(Rgb colour, double opacity)
{
    PngImage pixel(1, 1, ScatterPlot::kBackground);
    pixel.blend_pixel(0, 0, colour, opacity);
    return pixel.pixel(0, 0);
}

// The rule that keeps clusters apart from noise, over the whole palette and
// every opacity a cluster pixel is drawn with: noise pixels are grey, cluster
// pixels never are.
TEST(ScatterPlotTest, NoClusterColourComesNearTheNoiseGreyAtAnyOpacity)
{
    // Opacities are stepped in whole percents, from the faintest cluster opacity (rounded) up to
    // fully opaque.
    const int faintest = static_cast<int>(std::lround(100 * ScatterPlot::kFaintestCluster));
    for (int percent = faintest; percent <= 100; ++percent)
    {
        const Rgb noise = over_background(ScatterPlot::kNoiseColour, percent / 100.0);
        // The noise colour must keep three equal channels after blending at every opacity tried.
        EXPECT_TRUE(noise.r == noise.g && noise.g == noise.b) << percent << "%";
    }
    for (int label = 0; label < ScatterPlot::palette_size(); ++label)
    {
        // HUGE_VAL lets the first opacity's chroma set the running minimum.
        double least = HUGE_VAL;
        for (int percent = faintest; percent <= 100; ++percent)
            least = std::min(least, lab_chroma(over_background(ScatterPlot::cluster_colour(label), percent / 100.0)));
        EXPECT_GE(least, ScatterPlot::kMinimumChroma) << "palette entry " << label;
    }
}

}  // namespace
