// The plane a picture is drawn in: low dimensions kept as they are, higher
// ones projected on their two principal components.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PlaneProjection.h"

namespace
{

constexpr double kTolerance = 1e-9;

// Points o + a[i] * e1 + b[i] * e2 of a plane lying askew in `dimensions`
// dimensions, e1 and e2 orthonormal.
std::vector<double> points_on_tilted_plane(const std::vector<double>& o, const std::vector<double>& e1,
                                           const std::vector<double>& e2, const std::vector<double>& a,
                                           const std::vector<double>& b)
{
    const size_t d = o.size();
    std::vector<double> data;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < d; ++k) data.push_back(o[k] + a[i] * e1[k] + b[i] * e2[k]);
    return data;
}

TEST(PlaneProjectionTest, KeepsOneAndTwoDimensionsAsTheyAre)
{
    const std::vector<double> line = {3.0, -1.5, 7.25};
    EXPECT_EQ(PlaneProjection::project(line.data(), 3, 1), (std::vector<double>{3.0, 0.0, -1.5, 0.0, 7.25, 0.0}));
    const std::vector<double> plane = {1.0, 2.0, -3.0, 4.5};
    EXPECT_EQ(PlaneProjection::project(plane.data(), 2, 2), plane);
}

TEST(PlaneProjectionTest, TiltedLineIn3DLiesOnTheFirstAxis)
{
    const std::vector<double> t = {-4.0, 0.5, 1.0, 2.0, 9.0};
    const std::vector<double> data =
        points_on_tilted_plane({5.0, -2.0, 1.0}, {1.0 / 3, 2.0 / 3, 2.0 / 3}, {0.0, 0.0, 0.0}, t, {0, 0, 0, 0, 0});
    const std::vector<double> plane = PlaneProjection::project(data.data(), t.size(), 3);
    const double direction = plane[2] > plane[0] ? 1.0 : -1.0;  // the axis may point either way
    for (size_t i = 0; i < t.size(); ++i)
    {
        EXPECT_NEAR(plane[2 * i], direction * (t[i] - 1.7), kTolerance) << i;  // 1.7: the mean of t
        EXPECT_NEAR(plane[2 * i + 1], 0.0, kTolerance) << i;
    }
}

// A plane in 5-D with more spread along e1 than e2 comes out as itself:
// x follows a, y follows b, each up to its sign, both centred.
TEST(PlaneProjectionTest, TiltedPlaneIn5DComesOutUnchangedUpToSigns)
{
    const double s = 1.0 / std::sqrt(2.0);
    const std::vector<double> e1 = {s, 0.0, s, 0.0, 0.0};
    const std::vector<double> e2 = {0.0, 0.6, 0.0, 0.0, 0.8};
    const std::vector<double> a = {-6.0, -3.0, 0.0, 3.0, 6.0, 0.0};
    const std::vector<double> b = {1.0, -1.0, 2.0, -1.0, 1.0, -2.0};  // a and b both average 0
    const std::vector<double> data = points_on_tilted_plane({10.0, -20.0, 30.0, 1.0, 2.0}, e1, e2, a, b);
    const std::vector<double> plane = PlaneProjection::project(data.data(), a.size(), 5);
    const double x_sign = plane[0] < 0.0 ? 1.0 : -1.0;
    const double y_sign = plane[1] > 0.0 ? 1.0 : -1.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR(plane[2 * i], x_sign * a[i], kTolerance) << i;
        EXPECT_NEAR(plane[2 * i + 1], y_sign * b[i], kTolerance) << i;
    }
}

TEST(PlaneProjectionTest, ChosenCoordinatesAreTakenAsTheyAreInTheOrderGiven)
{
    const std::vector<double> data = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};  // two 3-D points
    EXPECT_EQ(PlaneProjection::coordinates(data.data(), 2, 3, 2, 0), (std::vector<double>{3.0, 1.0, 6.0, 4.0}));
    EXPECT_EQ(PlaneProjection::coordinates(data.data(), 3, 2, 1, 0),
              (std::vector<double>{2.0, 1.0, 4.0, 3.0, 6.0, 5.0}));
}

TEST(PlaneProjectionTest, IdenticalPointsAllLandOnTheOrigin)
{
    const std::vector<double> data = {1.0, 2.0, 3.0, 1.0, 2.0, 3.0};
    EXPECT_EQ(PlaneProjection::project(data.data(), 2, 3), (std::vector<double>(4, 0.0)));
}

}  // namespace
