#ifndef KELVANE_HALO_COVER_H
#define KELVANE_HALO_COVER_H

// One process's part of the greedy cover of a distributed run. It holds the
// points of its slab (owned) and those of the neighbouring slabs within reach
// (halo), in the order the seeded pool offers them, and decides its owned
// points as the single-process rule would: a point becomes a centre exactly
// when no earlier centre lies within the radius. An owned point that no
// centre covers yet waits while an earlier point within the radius is
// undecided (a waiting owned point, or a halo point whose owner has not said);
// every other point is decided at once. The owners' decisions of halo points
// arrive through settle(); a sweep after them decides what they released.
// The earliest undecided point of all processes is never waiting, so rounds
// of sweeps and exchanges end with every point decided.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ClusteringSmartTree.h"

class HaloCover
{
public:
    enum class State : uint8_t
    {
        undecided,
        centre,
        covered
    };

    // rows: num_points (below 2^32) rows of dims values in pool order;
    // owned[i] says whether this process decides point i.
    HaloCover(const double* rows, size_t num_points, size_t dims, std::vector<char> owned, double radius,
              int num_threads);

    // Decides, in pool order, every waiting owned point that nothing holds
    // back any more; returns their positions.
    std::vector<uint32_t> sweep();
    // The owner's decision of halo point `position`.
    void settle(size_t position, bool centre);

    State state(size_t position) const { return _state[position]; }
    bool is_owned(size_t position) const { return _owned[position] != 0; }
    size_t num_points() const { return _state.size(); }
    size_t num_waiting() const { return _waiting.size(); }
    // The positions of the points strictly inside the sphere of the radius
    // around point `position`, in the search's order.
    std::vector<size_t> points_inside(size_t position) const;
    // The search tree over the points, which the stages read them through.
    const ClusteringSmartTree& tree() const { return _tree; }
    // Per position, its place in the search tree's walk: near points, near places.
    std::vector<size_t> walk_positions() const { return _tree.walk_positions(); }

private:
    bool held_back(size_t position, const std::vector<size_t>& inside) const;

    const double* _rows;
    size_t _dims;
    double _radius;
    std::vector<char> _owned;
    std::vector<State> _state;
    std::vector<char> _covered;      // inside the sphere of a known centre
    std::vector<uint32_t> _waiting;  // owned and undecided, ascending
    ClusteringSmartTree _tree;
};

#endif
