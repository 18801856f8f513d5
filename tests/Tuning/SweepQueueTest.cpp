// The order of a search's units, skipped radii and a worker that runs alone.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SweepQueue.h"

namespace
{

using kelvane::SweepQueue;

std::vector<std::pair<size_t, size_t>> take_all(SweepQueue& queue)
{
    std::vector<std::pair<size_t, size_t>> units;
    SweepQueue::Unit unit{};
    while (queue.take(unit))
    {
        units.emplace_back(unit.radius, unit.seed);
        queue.finish(unit);
    }
    return units;
}

TEST(SweepQueue, HandsOutRadiusByRadiusTheFirstSeedLast)
{
    SweepQueue queue(2, 3);
    EXPECT_EQ(take_all(queue), (std::vector<std::pair<size_t, size_t>>{{0, 2}, {0, 1}, {0, 0}, {1, 2}, {1, 1}, {1, 0}}));
    EXPECT_TRUE(queue.wait_for_radius(1));
    EXPECT_TRUE(queue.all_done());
}

// The units of a skipped radius not yet taken are dropped; the radius is
// complete once the taken one finishes.
TEST(SweepQueue, SkippedRadiusDropsItsUntakenUnits)
{
    SweepQueue queue(2, 3);
    SweepQueue::Unit unit{};
    ASSERT_TRUE(queue.take(unit));
    queue.skip(0, "too large");
    EXPECT_FALSE(queue.all_done());
    queue.finish(unit);
    EXPECT_EQ(take_all(queue), (std::vector<std::pair<size_t, size_t>>{{1, 2}, {1, 1}, {1, 0}}));
    EXPECT_TRUE(queue.wait_for_radius(0));
    EXPECT_EQ(queue.skip_reason(0), "too large");
    EXPECT_EQ(queue.skip_reason(1), "");
}

// A worker that asks to run alone waits for the other's unit to finish, and
// no one takes a unit until it is done.
TEST(SweepQueue, AWorkerRunsAloneAfterTheOthersFinish)
{
    SweepQueue queue(1, 3);
    SweepQueue::Unit first{};
    SweepQueue::Unit second{};
    ASSERT_TRUE(queue.take(first));
    ASSERT_TRUE(queue.take(second));
    std::atomic<bool> other_finished{false};
    std::atomic<bool> alone_ended{false};
    std::atomic<bool> took_while_alone{false};
    std::thread other(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            other_finished = true;
            queue.finish(second);
            SweepQueue::Unit next{};
            ASSERT_TRUE(queue.take(next));
            took_while_alone = !alone_ended;
            queue.finish(next);
        });
    queue.begin_alone();
    EXPECT_TRUE(other_finished);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    alone_ended = true;
    queue.end_alone();
    queue.finish(first);
    other.join();
    EXPECT_FALSE(took_while_alone);
    EXPECT_TRUE(queue.wait_for_radius(0));
}

TEST(SweepQueue, StopWakesWaitersAndHandsOutNothing)
{
    SweepQueue queue(2, 1);
    std::thread waiter([&] { EXPECT_FALSE(queue.wait_for_radius(1)); });
    queue.stop();
    waiter.join();
    SweepQueue::Unit unit{};
    EXPECT_FALSE(queue.take(unit));
}

}  // namespace
