// The picture's legend line and its cluster palette.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScatterPlot.h"

namespace
{

// Any negative label counts as noise: {-1, -2, 3} has two of three negative, so it gives 66.7%.
// Empty input reports no points.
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
    // Only neighbouring labels from 0 to 200 are compared, so colours may repeat further apart.
    // Label -2 must get the noise colour.
    for (int label = 0; label < 200; ++label)
    {
        EXPECT_FALSE(ScatterPlot::cluster_colour(label) == ScatterPlot::cluster_colour(label + 1)) << label;
        EXPECT_FALSE(ScatterPlot::cluster_colour(label) == ScatterPlot::kNoiseColour) << label;
    }
    EXPECT_TRUE(ScatterPlot::cluster_colour(-2) == ScatterPlot::kNoiseColour);
}

}  // namespace
