#include "LabellingStage.h"

#include <gtest/gtest.h>

#include <vector>

#include "NearestCentreLabeller.h"

namespace
{

const int unlabelled = NearestCentreLabeller::unlabelled;
const int noise = NearestCentreLabeller::noise_label;

}  // namespace

// Of the spheres holding a point, the last in count order that writes a
// label gives it; a point no writing sphere holds stays unlabelled, and
// points not listed keep what they had.
TEST(HoldingSpheres, TheLastWritingSphereLabelsEachListedPoint)
{
    HoldingSpheres held;
    held.points = {0, 2, 3, 5};
    held.offsets = {0, 2, 3, 3, 6};
    held.spheres = {0, 2,  // point 0: spheres 0 and 2, both write
                    1,     // point 2: sphere 1, silent
                           // point 3: no sphere
                    0, 1, 3};  // point 5: the last writer is 3
    const std::vector<int> sphere_label = {4, unlabelled, 7, 9};
    for (int threads : {1, 3})
    {
        SCOPED_TRACE(threads);
        std::vector<int> labels(6, 42);
        held.label_points(sphere_label, labels.data(), threads);
        EXPECT_EQ(labels, (std::vector<int>{7, 42, unlabelled, unlabelled, 42, 9}));
    }
}

TEST(HoldingSpheres, NoPointsLeaveTheLabelsAsTheyAre)
{
    const HoldingSpheres held{{}, {0}, {}};
    std::vector<int> labels = {1, unlabelled};
    held.label_points({3}, labels.data(), 2);
    EXPECT_EQ(labels, (std::vector<int>{1, unlabelled}));
}

TEST(MarkUnlabelledAsNoise, MarksOnlyTheUnlabelledAndCountsThem)
{
    std::vector<int> labels = {0, unlabelled, 5, unlabelled, noise};
    EXPECT_EQ(mark_unlabelled_as_noise(labels.data(), labels.size()), 2u);
    EXPECT_EQ(labels, (std::vector<int>{0, noise, 5, noise, noise}));
    EXPECT_EQ(mark_unlabelled_as_noise(labels.data(), labels.size()), 0u);
}
