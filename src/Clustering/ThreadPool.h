#ifndef KELVANE_THREAD_POOL_H
#define KELVANE_THREAD_POOL_H

// A fixed set of worker threads taking jobs from one shared first-in
// first-out queue. One mutex guards the queue, the busy flags and the
// termination flag; it is never held while a job runs.
//
// busy() is false only when no job is queued and no worker holds one: a job
// leaves the queue and its worker turns busy inside one critical section, and
// the worker turns idle again only in a later one, after the job has returned.
// So a caller that has seen busy() false also sees every write of those jobs.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

class ThreadPool
{
public:
    explicit ThreadPool(size_t num_threads);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void start();
    void queue_job(const std::function<void()>& job);
    bool busy();
    // Sleeps until busy() would report false, or until stop() has been
    // requested (no further job will run then). Meaningful only after start().
    void wait_idle();
    // Workers finish the job they hold and exit; jobs still queued never run.
    void stop();

private:
    void thread_loop(size_t thread_index);
    bool busy_locked() const;  // the caller holds _queue_mutex

    bool _should_terminate;  // never cleared: a stopped pool runs no more jobs
    size_t _active_threads;
    std::mutex _queue_mutex;
    std::condition_variable _mutex_condition;  // workers wait here for a job or for termination
    std::condition_variable _idle_condition;   // wait_idle() waits here
    bool _started = false;                     // workers exist: start() ran and stop() has not
    std::vector<std::thread> _threads;
    std::vector<char> _threads_busy;  // entry i: worker i holds a job, from taking it until it asks for the next
    std::queue<std::function<void()>> _jobs;
    size_t _num_threads;
};

#endif
