/*
 * Hands out the units in one fixed index order under one mutex, and wakes every waiter on the
 * single condition variable whenever something a waiter tests may have changed: a unit finished,
 * units dropped, a worker leaving its solitude, a stop. Index i stands for radius i / num_seeds.
 * `_left` counts down per radius both when a unit finishes and when take() drops a unit of a
 * skipped radius, so wait_for_radius() sees a skipped radius complete without its remaining units
 * ever running.
 */
#include "SweepQueue.h"

namespace kelvane
{

SweepQueue::SweepQueue(size_t num_radii, size_t num_seeds)
    : _num_seeds(num_seeds), _left(num_radii, num_seeds), _skip_reasons(num_radii)
{
}

bool SweepQueue::take(Unit& unit)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // No unit is handed out while a worker is alone or waiting to be, so new covers cannot keep a
    // retry waiting for ever.
    _changed.wait(lock, [this] { return _stopped || (!_alone && _waiting_alone == 0); });
    const size_t total = _left.size() * _num_seeds;
    const size_t first = _next;
    // Every unit of a skipped radius is dropped here, in order, until a unit of a radius that is
    // not skipped comes up.
    for (; _next < total && !_skip_reasons[_next / _num_seeds].empty(); ++_next) --_left[_next / _num_seeds];
    const bool dropped = _next != first;  // units of a skipped radius
    const bool found = !_stopped && _next < total;
    if (found)
    {
        unit.radius = _next / _num_seeds;
        // With 3 seeds, indices 3, 4 and 5 give radius 1 with seeds 2, 1 and 0.
        unit.seed = _num_seeds - 1 - _next % _num_seeds;  // the first seed last
        ++_next;
        ++_running;
    }
    lock.unlock();
    // Dropped units may have completed a radius that wait_for_radius() is waiting for.
    if (dropped) _changed.notify_all();
    return found;
}

void SweepQueue::finish(const Unit& unit)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        --_left[unit.radius];
        --_running;
    }
    _changed.notify_all();
}

void SweepQueue::skip(size_t radius, const std::string& reason)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // The first reason given for a radius is kept.
    if (_skip_reasons[radius].empty()) _skip_reasons[radius] = reason;
}

void SweepQueue::begin_alone()
{
    std::unique_lock<std::mutex> lock(_mutex);
    --_running;  // a worker waiting here holds no cover
    ++_waiting_alone;
    _changed.notify_all();
    // Only one waiter becomes alone at a time, because `_alone` is set under the same lock that
    // this condition reads.
    _changed.wait(lock, [this] { return _stopped || (!_alone && _running == 0); });
    --_waiting_alone;
    ++_running;
    _alone = true;
}

void SweepQueue::end_alone()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _alone = false;
    }
    _changed.notify_all();
}

bool SweepQueue::wait_for_radius(size_t radius)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this, radius] { return _stopped || _left[radius] == 0; });
    return !_stopped;
}

bool SweepQueue::all_done()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    for (const size_t left : _left)
        if (left != 0) return false;
    return true;
}

void SweepQueue::stop()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
    }
    _changed.notify_all();
}

}  // namespace kelvane
