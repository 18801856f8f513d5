#ifndef KELVANE_SWEEP_QUEUE_H
#define KELVANE_SWEEP_QUEUE_H

// The covers of a parameter search, one per radius and seed (a unit), handed
// to worker threads in the order one thread would take them: radius by
// radius, the first seed last. The scoring thread waits for each radius in
// turn. A worker whose cover did not fit beside the others' retries alone:
// no one takes a new unit until it is done. A skipped radius hands out no
// more units and is complete once its running ones finish.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kelvane
{

class SweepQueue
{
public:
    struct Unit
    {
        size_t radius;
        size_t seed;
    };

    SweepQueue(size_t num_radii, size_t num_seeds);

    // The next unit; false once none is left or the search stopped.
    bool take(Unit& unit);
    void finish(const Unit& unit);
    // The radius does not fit in memory, for this reason.
    void skip(size_t radius, const std::string& reason);
    // Waits until no other worker runs a unit; until end_alone() none starts one.
    void begin_alone();
    void end_alone();
    // Waits until every unit of the radius is finished or dropped; false when stopped.
    bool wait_for_radius(size_t radius);
    // Why the radius was skipped; empty when it was not. Read once it is complete.
    const std::string& skip_reason(size_t radius) const { return _skip_reasons[radius]; }
    // Every unit finished or dropped.
    bool all_done();
    // After an error: hands out nothing more and wakes every waiter.
    void stop();

private:
    size_t _num_seeds;
    size_t _next = 0;                       // units before it were handed out, or dropped
    std::vector<size_t> _left;              // per radius, its units not finished nor dropped
    std::vector<std::string> _skip_reasons; // per radius
    size_t _running = 0;                    // units taken and not finished, of workers not waiting to be alone
    size_t _waiting_alone = 0;
    bool _alone = false;
    bool _stopped = false;
    std::mutex _mutex;
    std::condition_variable _changed;
};

}  // namespace kelvane

#endif
