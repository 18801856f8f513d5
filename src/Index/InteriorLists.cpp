/*
 * Gathers interior lists found on several threads and hands them to the cover as one members
 * array. InteriorsBySphere keeps each thread's lists in fixed-size blocks and joins them in thread
 * order, passing the sphere order along. InteriorsByPoint keeps each point's spheres where its
 * thread left them, then regroups them by sphere with a counting sort.
 */
#include "InteriorLists.h"

#include <algorithm>
#include <utility>

InteriorsBySphere::InteriorsBySphere(size_t num_spheres, size_t num_threads)
    : _count(num_spheres, 0), _parts(num_threads)
{
}

void InteriorsBySphere::put(size_t thread, size_t sphere, const std::vector<size_t>& interior)
{
    // Only this thread's part is written, and _count has one slot per sphere, so threads never
    // write the same place while each sphere is put once.
    Part& part = _parts[thread];
    _count[sphere] = interior.size();
    part.spheres.push_back(sphere);
    part.size += interior.size();
    // A list may span blocks: the last block is filled up to block_members before a new one
    // starts, e.g. 5 free slots and 12 members take 5, then 7.
    for (size_t done = 0; done < interior.size();)
    {
        if (part.blocks.empty() || part.blocks.back().size() == block_members)
        {
            part.blocks.emplace_back();
            part.blocks.back().reserve(block_members);
        }
        std::vector<Member>& block = part.blocks.back();
        const size_t take = std::min(interior.size() - done, block_members - block.size());
        block.insert(block.end(), interior.begin() + static_cast<std::ptrdiff_t>(done),
                     interior.begin() + static_cast<std::ptrdiff_t>(done + take));
        done += take;
    }
}

void InteriorsBySphere::put_next(const std::vector<size_t>& interior)
{
    // The new sphere's index is the old size, so spheres get consecutive indices.
    _count.push_back(0);
    put(0, _count.size() - 1, interior);
}

// The threads' parts are joined one after the other, each block released
// once copied.
void InteriorsBySphere::move_into(kelvane::SphereCover& cover)
{
    size_t total = 0;
    for (const Part& part : _parts) total += part.size;
    std::vector<Member> members;
    members.reserve(total);  // filled by the copies alone, never set to zero first
    std::vector<size_t> filled;
    filled.reserve(_count.size());
    for (Part& part : _parts)
    {
        for (std::vector<Member>& block : part.blocks)
        {
            members.insert(members.end(), block.begin(), block.end());
            std::vector<Member>().swap(block);
        }
        // The spheres are recorded in the same order as their lists in members, so the cover can
        // find each list through _count.
        filled.insert(filled.end(), part.spheres.begin(), part.spheres.end());
        part = Part();
    }
    cover.set_interiors(std::move(_count), std::move(members), filled);
}

InteriorsByPoint::InteriorsByPoint(size_t num_points, size_t num_threads)
    : _hits_of_point(num_points, Hits{0, 0, 0}), _found(num_threads)
{
}

void InteriorsByPoint::point_done(size_t thread, size_t point, size_t first)
{
    // The point's spheres are those appended to this thread's list since position first.
    _hits_of_point[point] = {static_cast<uint32_t>(thread), static_cast<uint32_t>(_found[thread].size() - first),
                             first};
}

// A count pass gives every sphere its place; a fill pass in point order then
// lists each sphere's points ascending.
void InteriorsByPoint::move_into(kelvane::SphereCover& cover) const
{
    const size_t num_spheres = cover.size();
    std::vector<size_t> counts(num_spheres, 0);
    for (const std::vector<uint32_t>& found : _found)
        for (uint32_t k : found) ++counts[k];
    std::vector<size_t> next(num_spheres, 0);
    // An exclusive prefix sum: counts {2, 1, 3} give next {0, 2, 3}, so sphere 2 fills slots 3 to
    // 5 of six.
    for (size_t k = 1; k < num_spheres; ++k) next[k] = next[k - 1] + counts[k - 1];
    std::vector<kelvane::SphereCover::Member> members(num_spheres == 0 ? 0 : next.back() + counts.back());
    // Points are taken in increasing p, so each sphere's slots fill in ascending order, whichever
    // thread found them.
    for (size_t p = 0; p < _hits_of_point.size(); ++p)
    {
        const Hits& at = _hits_of_point[p];
        const uint32_t* found = _found[at.thread].data() + at.first;
        for (size_t h = 0; h < at.count; ++h) members[next[found[h]]++] = static_cast<kelvane::SphereCover::Member>(p);
    }
    cover.set_interiors(std::move(counts), std::move(members));
}
