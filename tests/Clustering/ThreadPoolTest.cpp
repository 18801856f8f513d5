#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{

void spin_until_idle(ThreadPool& pool)
{
    while (pool.busy()) std::this_thread::yield();
}

// A job that holds its worker until the test opens the gate.
struct Gate
{
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();

    std::function<void()> job(int* finished)
    {
        return [this, finished]
        {
            entered.set_value();
            opened.wait();
            *finished = 1;
        };
    }
};

TEST(ThreadPoolTest, IdleRightAfterStart)
{
    ThreadPool pool(3);
    pool.start();
    EXPECT_FALSE(pool.busy());
    pool.wait_idle();  // returns at once
}

TEST(ThreadPoolTest, BusyUntilTheJobHasRunToCompletion)
{
    ThreadPool pool(2);
    pool.start();
    Gate gate;
    int finished = 0;
    pool.queue_job(gate.job(&finished));
    EXPECT_TRUE(pool.busy());  // queued or already taken: busy either way
    gate.entered.get_future().wait();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.busy());
    gate.open.set_value();
    spin_until_idle(pool);
    EXPECT_EQ(finished, 1);  // the job's plain write is visible once idle
}

// More jobs than workers: every job runs once, never more than W at a time,
// and each job's own slice of a shared array is visible to the caller after
// the wait, as the parallel cover relies on.
TEST(ThreadPoolTest, RunsEveryJobWithAtMostOneJobPerWorker)
{
    for (bool sleep_wait : {false, true})
    {
        SCOPED_TRACE(sleep_wait ? "wait_idle" : "spin on busy");
        const size_t workers = 3;
        const int jobs = 60;
        ThreadPool pool(workers);
        pool.start();
        std::atomic<int> running(0), most_running(0);
        std::vector<int> written(jobs, 0);
        for (int round = 0; round < 3; ++round)
        {
            for (int j = 0; j < jobs; ++j)
            {
                pool.queue_job(
                    [&, j]
                    {
                        int now = ++running;
                        int seen = most_running.load();
                        while (now > seen && !most_running.compare_exchange_weak(seen, now))
                        {
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        written[j] += 1;
                        --running;
                    });
            }
            if (sleep_wait)
                pool.wait_idle();
            else
                spin_until_idle(pool);
            for (int j = 0; j < jobs; ++j) ASSERT_EQ(written[j], round + 1) << "job " << j;
        }
        EXPECT_LE(most_running.load(), int(workers));
        EXPECT_GE(most_running.load(), 1);
    }
}

// The one worker holds the first job; stop() is requested while ten more are
// queued. The held job finishes, the queued ones never run and are released
// with the queue.
TEST(ThreadPoolTest, StopDropsQueuedJobs)
{
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran(0);
    int finished = 0;
    Gate gate;
    {
        ThreadPool pool(1);
        pool.start();
        pool.queue_job(gate.job(&finished));
        gate.entered.get_future().wait();
        for (int j = 0; j < 10; ++j) pool.queue_job([&ran, token] { ++ran; });

        std::thread stopper([&pool] { pool.stop(); });
        pool.wait_idle();  // still busy, so this returns only once stop() has been requested
        gate.open.set_value();
        stopper.join();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(ran.load(), 0);
        EXPECT_TRUE(pool.busy());  // the dropped jobs are still queued until destruction
        EXPECT_EQ(token.use_count(), 11);
    }
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(ThreadPoolTest, DestructionOfStartedStoppedAndNeverStartedPools)
{
    {
        ThreadPool idle(4);
        idle.start();
    }  // joins idle workers
    {
        ThreadPool stopped(2);
        stopped.start();
        stopped.stop();
        stopped.stop();  // nothing left to join
    }
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran(0);
    {
        ThreadPool never(2);
        never.queue_job([&ran, token] { ++ran; });
        EXPECT_TRUE(never.busy());
        never.stop();  // no thread to touch
    }
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(ThreadPoolTest, SecondStartKeepsTheFirstWorkers)
{
    std::atomic<int> ran(0);
    {
        ThreadPool pool(2);
        pool.start();
        pool.start();
        for (int j = 0; j < 20; ++j) pool.queue_job([&ran] { ++ran; });
        pool.wait_idle();
        EXPECT_EQ(ran.load(), 20);
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPoolTest, JobsQueuedBeforeStartRunOnceStarted)
{
    std::atomic<int> ran(0);
    ThreadPool pool(2);
    for (int j = 0; j < 5; ++j) pool.queue_job([&ran] { ++ran; });
    pool.start();
    spin_until_idle(pool);
    EXPECT_EQ(ran.load(), 5);
}

}  // namespace
