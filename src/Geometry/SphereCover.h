#ifndef KELVANE_SPHERE_COVER_H
#define KELVANE_SPHERE_COVER_H

// The sphere cover as one value: per sphere its centre (a data index), its
// place in selection order and the number of points inside it, and all the
// interiors in one members array that per-sphere offsets point into.
//
// Spheres stand in the cover's order: selection order as selected, the order
// of non-increasing count once sorted (graph node k is sphere k then), file
// order when read from a sphere file. Sorting moves only the per-sphere
// values, never the members: sphere k's interior is
// members[offset(k) .. offset(k) + count(k)), in the order it was found.
// A cover is built either centre by centre in selection, then counted at once
// (between the two only centres and selection indices are set), or sphere by
// sphere whole (a stored cover).
//
// Members are 32-bit: the engine holds fewer than 2^31 points, and the
// interiors are the largest part of a run's memory after the points and the
// tree. A stored cover may list larger indices (it is then refused for any
// data); they are kept aside so that they can still be named and written.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvane
{

class SphereCover
{
public:
    using Member = uint32_t;

    // A read-only view of one sphere's interior points.
    struct Interior
    {
        const Member* first;
        size_t size;
        const Member* begin() const { return first; }
        const Member* end() const { return first + size; }
        Member operator[](size_t k) const { return first[k]; }
    };

    size_t size() const { return _centre.size(); }
    bool empty() const { return _centre.empty(); }
    size_t centre(size_t k) const { return _centre[k]; }
    size_t selection_index(size_t k) const { return _selection[k]; }
    size_t count(size_t k) const { return _count[k]; }
    Interior interior(size_t k) const { return {_members.data() + _offset[k], _count[k]}; }
    // Sphere k's interior as a sphere file holds it, larger indices included.
    void widen_interior(size_t k, std::vector<uint64_t>& indices) const;
    // One entry per sphere, in the cover's order.
    const std::vector<size_t>& centres() const { return _centre; }
    const std::vector<size_t>& counts() const { return _count; }

    void clear();
    void reserve(size_t num_spheres, size_t num_members);
    // Selection: the next centre, or all of them; a selection index is the
    // centre's position.
    void add_centre(size_t data_index);
    void set_centres(std::vector<size_t> data_indices);
    // A whole sphere at the end, its interior copied (a stored cover).
    void add_sphere(size_t selection_index, size_t data_index, const size_t* interior, size_t count);
    // Stable: spheres of equal count keep their order.
    void sort_by_count();
    // The positions of `counts` in that order: entry k is the one that goes to k.
    static std::vector<size_t> count_order(const std::vector<size_t>& counts);
    void shrink_to_fit();

    // Counting: the interiors of every sphere, at once: counts[k] and the
    // members in sphere order, taken over, not copied.
    void set_interiors(std::vector<size_t> counts, std::vector<Member> members);
    // The same from spheres listed in any order: members holds, one run after
    // the other, the interiors of the spheres in `filled` order.
    void set_interiors(std::vector<size_t> counts, std::vector<Member> members, const std::vector<size_t>& filled);

private:
    std::vector<size_t> _centre;     // data index of each centre
    std::vector<size_t> _selection;  // position in selection order
    std::vector<size_t> _count;      // points strictly inside
    std::vector<size_t> _offset;     // where the interior starts in _members
    std::vector<Member> _members;
    std::vector<std::pair<size_t, uint64_t>> _wide;  // (place in _members, index) of indices beyond 32 bits, ascending
};

}  // namespace kelvane

#endif
