// The cover value and the two ways counting fills it: interiors stay with
// their spheres through sorting, whatever order and threads filled them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "InteriorLists.h"
#include "SphereCover.h"

namespace
{

using kelvane::SphereCover;

std::vector<size_t> interior_of(const SphereCover& cover, size_t k)
{
    return std::vector<size_t>(cover.interior(k).begin(), cover.interior(k).end());
}

// Centres 100 + k; sphere k holds `lists[k]`.
SphereCover counted_by_sphere(const std::vector<std::vector<size_t>>& lists, const std::vector<size_t>& put_order,
                              size_t num_threads)
{
    SphereCover cover;
    for (size_t k = 0; k < lists.size(); ++k) cover.add_centre(100 + k);
    InteriorsBySphere interiors(lists.size(), num_threads);
    for (size_t i = 0; i < put_order.size(); ++i) interiors.put(i % num_threads, put_order[i], lists[put_order[i]]);
    interiors.move_into(cover);
    return cover;
}

}  // namespace

TEST(SphereCover, SortingByCountIsStableAndKeepsEachInteriorWithItsSphere)
{
    const std::vector<std::vector<size_t>> lists = {{5, 1}, {7, 8, 9}, {3, 2}, {}, {4, 6, 0}};
    SphereCover cover = counted_by_sphere(lists, {4, 0, 3, 2, 1}, 2);
    cover.sort_by_count();

    const std::vector<size_t> selection = {1, 4, 0, 2, 3};  // counts 3, 3, 2, 2, 0
    ASSERT_EQ(cover.size(), selection.size());
    for (size_t k = 0; k < selection.size(); ++k)
    {
        SCOPED_TRACE("position " + std::to_string(k));
        EXPECT_EQ(cover.selection_index(k), selection[k]);
        EXPECT_EQ(cover.centre(k), 100 + selection[k]);
        EXPECT_EQ(cover.count(k), lists[selection[k]].size());
        EXPECT_EQ(cover.counts()[k], lists[selection[k]].size());
        EXPECT_EQ(interior_of(cover, k), lists[selection[k]]);
    }
}

// Lists longer than a block and lists put by any thread in any order come
// out whole, in the order they were put.
TEST(InteriorsBySphere, EveryInteriorComesOutAsPutWhateverTheThreadsAndOrder)
{
    std::vector<std::vector<size_t>> lists(40);
    for (size_t k = 0; k < lists.size(); ++k)
        for (size_t j = 0; j < (k % 7 == 3 ? InteriorsBySphere::block_members + 3000 * k : k % 5); ++j) lists[k].push_back((k * 7919 + j * 31) % 100003);
    std::vector<size_t> put_order;
    for (size_t k = 0; k < lists.size(); ++k) put_order.push_back((k * 17) % lists.size());

    for (size_t threads : {1u, 2u, 5u})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const SphereCover cover = counted_by_sphere(lists, put_order, threads);
        ASSERT_EQ(cover.size(), lists.size());
        for (size_t k = 0; k < lists.size(); ++k) ASSERT_EQ(interior_of(cover, k), lists[k]) << "sphere " << k;
    }
}

TEST(InteriorsByPoint, EverySphereListsItsPointsAscendingWhateverTheThreads)
{
    // Point p lies in the spheres p % 3 and, for even p, 3; found by two
    // threads taking the points in a scrambled order.
    const size_t num_points = 50;
    SphereCover cover;
    for (size_t k = 0; k < 4; ++k) cover.add_centre(k);
    InteriorsByPoint hits(num_points, 2);
    std::vector<std::vector<size_t>> expected(4);
    for (size_t p = 0; p < num_points; ++p)
    {
        expected[p % 3].push_back(p);
        if (p % 2 == 0) expected[3].push_back(p);
    }
    for (size_t i = 0; i < num_points; ++i)
    {
        const size_t p = (i * 23) % num_points, thread = i % 2;
        std::vector<uint32_t>& found = hits.spheres_found(thread);
        const size_t first = found.size();
        if (p % 2 == 0) found.push_back(3);
        found.push_back(static_cast<uint32_t>(p % 3));
        hits.point_done(thread, p, first);
    }
    hits.move_into(cover);
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ(interior_of(cover, k), expected[k]) << "sphere " << k;
        EXPECT_EQ(cover.count(k), expected[k].size());
    }
}
