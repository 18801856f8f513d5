#ifndef KELVANE_IN_PLACE_TREE_BUILD_H
#define KELVANE_IN_PLACE_TREE_BUILD_H

// The kd-tree build for a tree whose shape nobody sees (ClusteringSmartTree's
// any-shape builds). Any tree that keeps the searches' split rule (dimension =
// depth modulo the dimension count, right subtree strictly greater on it, left
// the rest) lists the same points for every radius query, so this build may
// arrange ties as suits it. It permutes the tree's own rows and index array
// in place: each range's median by rank is selected around sampled pivots
// (Floyd-Rivest) with block partitions, and the range's node moved to its
// front, so the ranges become the tree's storage order (node, right subtree,
// left subtree) and no scratch copy or pre-order copy is made. The root's
// median is selected by all the threads together, each side's below it by one.
//
// Over distinct keys the medians, hence the tree, are the exact build's. Where
// equal keys straddle a median the split moves to the side of the equal block
// that balances better, and a range of identical points becomes one left chain.

#include <cstddef>
#include <cstdint>

class InPlaceTreeBuild
{
public:
    // The tree's arrays, num_points entries each (rows: num_points * num_dim).
    struct Tree
    {
        double* rows;         // storage order
        uint32_t* old_index;  // original index by storage position
        uint32_t* new_index;  // storage position by original index
        uint32_t* right;      // child links, the node itself for none
        uint32_t* left;
    };

    // The build serves points of this many coordinates or fewer.
    static constexpr size_t max_dimensions = 4;
    // Shared with the tree's exact build: below the first, one thread builds;
    // ranges below the second are not split into tasks of their own.
    static constexpr size_t parallel_build_min_points = 1 << 16;
    static constexpr size_t task_min_points = 1 << 14;

    // Builds over `points` (num_points rows of num_dim values, original order)
    // into `tree`, the root at storage position 0; returns the height (root 1).
    // Returns 0 when the build does not serve the points (num_dim outside
    // 1..max_dimensions, no points, or a NaN coordinate, which the exact build
    // sends left at every split); rows and old_index may then hold a copy of
    // the points and the identity.
    static size_t build(const double* points, size_t num_points, size_t num_dim, const Tree& tree, int num_threads);
};

#endif
