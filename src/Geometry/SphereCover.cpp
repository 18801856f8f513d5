/*
 * Builds, reorders and reads the cover's parallel per-sphere arrays and its shared members array.
 * Centres come from add_centre or set_centres, and set_interiors then attaches counts and works
 * out offsets; add_sphere appends a whole stored sphere at once. sort_by_count permutes the
 * per-sphere arrays together and leaves the members alone. widen_interior restores indices that
 * did not fit in 32 bits from the _wide list.
 */
#include "SphereCover.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace kelvane
{

void SphereCover::widen_interior(size_t k, std::vector<uint64_t>& indices) const
{
    const Interior members = interior(k);
    indices.assign(members.begin(), members.end());
    // Without wide indices the 32-bit members are already the full interior.
    if (_wide.empty()) return;
    // _wide is ascending by place because add_sphere appends at a growing _members size; the pair
    // (offset, 0) sorts before any entry at that place.
    const std::pair<size_t, uint64_t> first{_offset[k], 0};
    for (auto at = std::lower_bound(_wide.begin(), _wide.end(), first);
         at != _wide.end() && at->first < _offset[k] + _count[k]; ++at)
        indices[at->first - _offset[k]] = at->second;
}

void SphereCover::clear()
{
    *this = SphereCover();
}

void SphereCover::reserve(size_t num_spheres, size_t num_members)
{
    for (std::vector<size_t>* values : {&_centre, &_selection, &_count, &_offset}) values->reserve(num_spheres);
    _members.reserve(num_members);
}

void SphereCover::add_centre(size_t data_index)
{
    // A centre's selection index is its position, so selection order and cover order agree until
    // sorted.
    _selection.push_back(_centre.size());
    _centre.push_back(data_index);
}

void SphereCover::set_centres(std::vector<size_t> data_indices)
{
    _centre = std::move(data_indices);
    _selection.resize(_centre.size());
    std::iota(_selection.begin(), _selection.end(), size_t{0});
}

void SphereCover::add_sphere(size_t selection_index, size_t data_index, const size_t* interior, size_t count)
{
    _selection.push_back(selection_index);
    _centre.push_back(data_index);
    _count.push_back(count);
    _offset.push_back(_members.size());
    for (size_t k = 0; k < count; ++k)
    {
        // Larger indices store the maximum as a placeholder and keep the full value in _wide.
        if (interior[k] > std::numeric_limits<Member>::max())
        {
            _wide.emplace_back(_members.size(), interior[k]);
            _members.push_back(std::numeric_limits<Member>::max());
        }
        else
            _members.push_back(static_cast<Member>(interior[k]));
    }
}

std::vector<size_t> SphereCover::count_order(const std::vector<size_t>& counts)
{
    std::vector<size_t> order(counts.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Example: counts {3, 5, 3} give order {1, 0, 2}; the tied spheres 0 and 2 keep their order.
    std::stable_sort(order.begin(), order.end(), [&counts](size_t a, size_t b) { return counts[a] > counts[b]; });
    return order;
}

// The order is found on positions and applied to the per-sphere values
// through one spare array (faster than following its cycles); the members
// stay where they are.
void SphereCover::sort_by_count()
{
    const std::vector<size_t> order = count_order(_count);  // order[k]: the sphere that goes to position k
    std::vector<size_t> sorted(order.size());
    // _offset moves with the rest, so each sphere still points at its own unmoved interior.
    for (std::vector<size_t>* values : {&_centre, &_selection, &_count, &_offset})
    {
        for (size_t k = 0; k < order.size(); ++k) sorted[k] = (*values)[order[k]];
        // After the swap, sorted holds the old values, which the next pass overwrites in full.
        values->swap(sorted);
    }
}

void SphereCover::shrink_to_fit()
{
    for (std::vector<size_t>* values : {&_centre, &_selection, &_count, &_offset}) values->shrink_to_fit();
    _members.shrink_to_fit();
}

void SphereCover::set_interiors(std::vector<size_t> counts, std::vector<Member> members)
{
    std::vector<size_t> filled(counts.size());
    // Identity order: each sphere's interior follows the previous one.
    std::iota(filled.begin(), filled.end(), size_t{0});
    set_interiors(std::move(counts), std::move(members), filled);
}

void SphereCover::set_interiors(std::vector<size_t> counts, std::vector<Member> members,
                                const std::vector<size_t>& filled)
{
    _count = std::move(counts);
    _members = std::move(members);
    // Counted members are all 32-bit, so no wide entry applies any more.
    _wide.clear();
    _offset.resize(_count.size());
    size_t next = 0;
    // Example: counts {2, 4, 1} filled in order {2, 0, 1} give offsets 1, 3, 0 for spheres 0, 1
    // and 2.
    for (size_t k : filled)
    {
        _offset[k] = next;
        next += _count[k];
    }
}

}  // namespace kelvane
