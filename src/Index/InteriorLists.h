#ifndef KELVANE_INTERIOR_LISTS_H
#define KELVANE_INTERIOR_LISTS_H

// The two ways counting gathers interiors on several threads before they go
// into the cover's one members array (SphereCover.h):
//   InteriorsBySphere  a thread lists one sphere's interior at a time (the
//                      tree's searches); each list keeps the order it came in
//   InteriorsByPoint   a thread finds the spheres holding one point at a time
//                      (comparisons with centres); every sphere then lists its
//                      points ascending, whatever the threads did
// Each thread writes only its own part, so no lock is taken.

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Messages.h"
#include "SphereCover.h"

class InteriorsBySphere
{
public:
    using Member = kelvane::SphereCover::Member;

    InteriorsBySphere(size_t num_spheres, size_t num_threads);

    // On thread `thread`, once per sphere: sphere k's interior.
    void put(size_t thread, size_t sphere, const std::vector<size_t>& interior);
    // On one thread, the spheres in order: the next sphere's interior.
    void put_next(const std::vector<size_t>& interior);
    // Every sphere of the cover has been put.
    void move_into(kelvane::SphereCover& cover);

    // Lists are kept in blocks of a fixed size rather than one growing array:
    // growing would copy, and hold the old and the new array at once. Each is
    // one huge page (LargePages.h): one page fault per 2 MiB of members.
    static constexpr size_t block_members = (size_t{2} << 20) / sizeof(Member);

    // Fills every interior of the cover on num_threads threads, searching
    // the spheres in the order given: search(k, found) lists sphere k's
    // interior into found. Progress goes to `report`.
    template <typename Search>
    static void fill(kelvane::SphereCover& cover, const std::vector<size_t>& order, int num_threads,
                     kelvane::RunReport& report, Search search)
    {
        const size_t num_spheres = order.size();
        InteriorsBySphere interiors(num_spheres, static_cast<size_t>(num_threads));
#pragma omp parallel num_threads(num_threads)
        {
            const size_t thread = static_cast<size_t>(omp_get_thread_num());
            std::vector<size_t> found;
#pragma omp for schedule(dynamic, 64)
            for (size_t position = 0; position < num_spheres; ++position)
            {
                messages::progress_at(report, "counting interior points", position, num_spheres);
                const size_t k = order[position];
                search(k, found);
                interiors.put(thread, k, found);
            }
        }
        interiors.move_into(cover);
    }

private:

    struct alignas(64) Part  // one thread's, on a cache line of its own
    {
        std::vector<std::vector<Member>> blocks;  // the lists one after the other
        std::vector<size_t> spheres;              // in the order put
        size_t size = 0;
    };

    std::vector<size_t> _count;  // per sphere
    std::vector<Part> _parts;    // per thread
};

class InteriorsByPoint
{
public:
    InteriorsByPoint(size_t num_points, size_t num_threads);

    // On thread `thread`: the spheres holding point p are appended to
    // spheres_found(thread), then point_done(thread, p, first) says that those
    // from position `first` on are p's.
    std::vector<uint32_t>& spheres_found(size_t thread) { return _found[thread]; }
    void point_done(size_t thread, size_t point, size_t first);
    // Every point has been done.
    void move_into(kelvane::SphereCover& cover) const;

private:
    struct Hits  // where a point's spheres were left
    {
        uint32_t thread;
        uint32_t count;
        size_t first;
    };

    std::vector<Hits> _hits_of_point;
    std::vector<std::vector<uint32_t>> _found;  // per thread
};

#endif
