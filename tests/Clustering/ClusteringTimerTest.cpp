/*
 * Tests a timer class that reports elapsed seconds as a double. The first test reads it across a
 * 50 ms sleep and checks that readings start near zero and never decrease. The second checks that
 * start() and reset_timer() both return 0 and restart the count, by comparing against a second
 * timer that is never reset.
 */
#include "ClusteringTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <type_traits>

namespace
{

static_assert(std::is_trivially_copyable<ClusteringTimer>::value, "a timer owns nothing");

const double pause_seconds = 0.05;
// One millisecond of tolerance, to absorb rounding in the clock and in the sleep, so an exact 50
// ms gap still passes.
const double clock_slack = 1e-3;

void pause()
{
    std::this_thread::sleep_for(std::chrono::duration<double>(pause_seconds));
}

TEST(ClusteringTimerTest, ReadingsStartNearZeroAndNeverGoBack)
{
    ClusteringTimer timer;
    double first = timer.report_timing();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    pause();
    double second = timer.report_timing();
    EXPECT_GE(second, first + pause_seconds - clock_slack);
    EXPECT_GE(timer.report_timing(), second);
}

// Compared with a timer that is never reset, so a slow machine cannot make
// the check fail.
TEST(ClusteringTimerTest, ResetCountsOnlyTheTimeSinceTheReset)
{
    for (bool use_start : {false, true})
    {
        ClusteringTimer total;
        ClusteringTimer phase;
        pause();
        // Both start() and reset_timer() must return 0; the loop runs the same checks once for
        // each.
        EXPECT_EQ(use_start ? phase.start() : phase.reset_timer(), 0);
        double since_reset = phase.report_timing();
        double overall = total.report_timing();
        EXPECT_GE(since_reset, 0.0);
        // Example: if total reads 0.060, phase restarted after at least 0.050 had passed, so it
        // may show at most 0.060 - 0.050 + 0.001 = 0.011.
        EXPECT_LE(since_reset, overall - pause_seconds + clock_slack);
    }
}

}  // namespace
