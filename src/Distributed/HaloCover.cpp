/*
 * Builds a search tree over the slab and halo points in pool order and decides the owned points by
 * the greedy cover rule. sweep() walks the waiting list in ascending order, and settle() records
 * the owners' verdicts on halo points. Both mark as covered every point strictly inside a new
 * centre's sphere. A point decided early in a sweep therefore already counts for the later points
 * of that same sweep.
 */
#include "HaloCover.h"

#include <algorithm>
#include <utility>

HaloCover::HaloCover(const double* rows, size_t num_points, size_t dims, std::vector<char> owned, double radius,
                     int num_threads)
    : _rows(rows),
      _dims(dims),
      _radius(radius),
      _owned(std::move(owned)),
      _state(num_points, State::undecided),
      _covered(num_points, 0)
{
    // Since i ascends, _waiting starts in ascending order, and sweep keeps that order by appending
    // to still_waiting in the same order.
    for (size_t i = 0; i < num_points; ++i)
        if (_owned[i]) _waiting.push_back(static_cast<uint32_t>(i));
    _tree.set_num_threads(num_threads);
    _tree.set_points(num_points, dims, rows);
}

std::vector<size_t> HaloCover::points_inside(size_t position) const
{
    std::vector<size_t> inside;
    _tree.get_tree_points_in_sphere(_rows + position * _dims, _radius, inside);
    return inside;
}

std::vector<uint32_t> HaloCover::sweep()
{
    std::vector<uint32_t> decided;
    std::vector<uint32_t> still_waiting;
    for (uint32_t i : _waiting)
    {
        // A point already inside a known centre's sphere can never be a centre, so it is decided
        // without a search.
        if (!_covered[i])
        {
            const std::vector<size_t> inside = points_inside(i);
            // It waits while an earlier point in its sphere is undecided, because that point may
            // yet become a centre that covers it.
            if (held_back(i, inside))
            {
                still_waiting.push_back(i);
                continue;
            }
            _state[i] = State::centre;
            for (size_t j : inside) _covered[j] = 1;
        }
        else
        {
            _state[i] = State::covered;
        }
        decided.push_back(i);
    }
    _waiting.swap(still_waiting);
    return decided;
}

bool HaloCover::held_back(size_t position, const std::vector<size_t>& inside) const
{
    // Only strictly earlier positions count, so the point's own undecided state never holds it
    // back.
    for (size_t j : inside)
        if (j < position && _state[j] == State::undecided) return true;
    return false;
}

void HaloCover::settle(size_t position, bool centre)
{
    if (!centre)
    {
        _state[position] = State::covered;
        return;
    }
    _state[position] = State::centre;
    // Marking the centre's sphere lets the owned points in reach become covered at the next sweep.
    for (size_t j : points_inside(position)) _covered[j] = 1;
}
