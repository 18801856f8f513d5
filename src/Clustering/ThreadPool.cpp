#include "ThreadPool.h"

ThreadPool::ThreadPool(size_t num_threads) : _should_terminate(false), _active_threads(0), _num_threads(num_threads)
{
}

ThreadPool::~ThreadPool()
{
    // A never-started pool owns no thread; any jobs left queued are dropped
    // with the queue.
    if (_started) stop();
}

void ThreadPool::start()
{
    // A second set of workers would overwrite the first, which could then
    // never be joined.
    if (_started) return;
    _started = true;
    _threads_busy.assign(_num_threads, 0);
    for (size_t i = 0; i < _num_threads; ++i) _threads.emplace_back(&ThreadPool::thread_loop, this, i);
    _active_threads = _num_threads;
}

void ThreadPool::queue_job(const std::function<void()>& job)
{
    {
        std::lock_guard<std::mutex> lock(_queue_mutex);
        _jobs.push(job);
    }
    _mutex_condition.notify_one();
}

bool ThreadPool::busy()
{
    std::lock_guard<std::mutex> lock(_queue_mutex);
    return busy_locked();
}

bool ThreadPool::busy_locked() const
{
    if (!_jobs.empty()) return true;
    for (char busy : _threads_busy)
        if (busy) return true;
    return false;
}

void ThreadPool::wait_idle()
{
    std::unique_lock<std::mutex> lock(_queue_mutex);
    // Termination is tested first: once stop() may release the flags, they
    // are not read here any more.
    _idle_condition.wait(lock, [this] { return _should_terminate || !busy_locked(); });
}

void ThreadPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(_queue_mutex);
        _should_terminate = true;
    }
    _mutex_condition.notify_all();
    _idle_condition.notify_all();
    if (!_started) return;  // never started, or already stopped
    for (std::thread& thread : _threads) thread.join();
    _threads.clear();
    _threads_busy.clear();
    _started = false;
    _active_threads = 0;
}

void ThreadPool::thread_loop(size_t thread_index)
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(_queue_mutex);
            _threads_busy[thread_index] = false;
            if (!busy_locked()) _idle_condition.notify_all();
            _mutex_condition.wait(lock, [this] { return !_jobs.empty() || _should_terminate; });
            // Termination wins over queued jobs: they are dropped, not run.
            if (_should_terminate) return;
            _threads_busy[thread_index] = true;
            job = std::move(_jobs.front());
            _jobs.pop();
        }
        job();
    }
}
