#ifndef KELVANE_BLOCKED_K_DISTANCES_H
#define KELVANE_BLOCKED_K_DISTANCES_H

// k-distances in many dimensions, where a kd-tree's queries visit nearly every
// node: every place is compared with a tile of query points a block of
// sixteen places at a time (CentreBlocks: the one ordered sum, stopped once
// it cannot matter), so a block is read from memory once per tile. The places
// are grouped around pivots, each group's blocks in thin shells around its
// pivot; a group or block that lies, by the triangle inequality with a
// rounding margin, beyond a query's k-th distance so far is skipped. The bound only skips groups: every distance that decides is the
// exact ordered sum, so the k-distances equal the tree's bit for bit.
// Finite places only.

#include <cstddef>
#include <vector>

#include "CentreBlocks.h"

namespace kelvane
{

class BlockedKDistances
{
public:
    // num_places distinct places of d values (row-major) and the points at
    // each; both arrays must outlive this object.
    BlockedKDistances(const double* places, const size_t* copies, size_t num_places, size_t d, int num_threads);

    // The k-distance of a point at each of the given places (k at most the
    // points elsewhere, at least 1), in the order given.
    std::vector<double> of_places(const std::vector<size_t>& queries, size_t k) const;

private:
    struct Group
    {
        size_t first_block;
        size_t num_blocks;
        double radius;  // the farthest member's computed distance from the pivot
    };
    struct Shell  // the nearest and farthest computed distance from the pivot of a block's places
    {
        double nearest;
        double farthest;
    };
    struct Tile;

    void group_places();
    std::vector<double> pivot_distances(const double* x) const;
    void add_lane(size_t values_of, size_t place);
    void search_tile(Tile& tile, size_t k) const;
    void add_nearer_places(Tile& tile, size_t q, double norm, size_t b, const double* dots) const;

    const double* _places;
    const size_t* _copies;
    size_t _num_places;
    size_t _d;
    int _num_threads;
    size_t _points = 0;                 // in all
    CentreBlocks _pivots;               // one pivot per group
    std::vector<Group> _groups;
    // The places group by group in blocks of `lanes`, each group from a fresh
    // block: row j of block b, lane l, at (b * d + j) * lanes + l.
    std::vector<double> _rows;
    std::vector<double> _norms;         // squared, of each lane
    std::vector<size_t> _place_of_lane; // of lane l of block b at b * lanes + l; absent: padding
    std::vector<Shell> _shells;         // of each block
};

}  // namespace kelvane

#endif
