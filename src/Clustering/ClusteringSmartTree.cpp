#include "ClusteringSmartTree.h"

#include <omp.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ClusteringOutputFile.h"
#include "InPlaceTreeBuild.h"
#include "Messages.h"
#include "SquaredDistance.h"
#include "Utils.h"

namespace
{

constexpr size_t NO_ROOT = std::numeric_limits<size_t>::max();
constexpr size_t INITIAL_RESULT_CAPACITY = 10;
constexpr size_t GROWN_EMPTY_CAPACITY = 100;
constexpr uint64_t HEADER_BYTES = 40;
// Builds over points of at most this many values move all coordinates with
// the index array instead of gathering one coordinate per range.
constexpr size_t MAX_CARRIED_COLUMNS = 4;

// A stack that lives on the call stack up to INLINE_ENTRIES entries and
// spills to the heap beyond, so searches on trees of ordinary height never
// allocate. Searches keep at most one entry per level of their current path.
template <typename T>
class InlineStack
{
public:
    explicit InlineStack(size_t expected_size)
    {
        if (expected_size > INLINE_ENTRIES) reallocate(expected_size);
    }
    ~InlineStack()
    {
        if (_items != _inline) delete[] _items;
    }
    InlineStack(const InlineStack&) = delete;
    InlineStack& operator=(const InlineStack&) = delete;

    bool empty() const { return _size == 0; }
    size_t size() const { return _size; }
    void push(const T& item)
    {
        if (_size == _capacity) reallocate(2 * _capacity);
        _items[_size++] = item;
    }
    T pop() { return _items[--_size]; }
    T* data() { return _items; }

private:
    static constexpr size_t INLINE_ENTRIES = 128;

    void reallocate(size_t capacity)
    {
        T* grown = new T[capacity];
        for (size_t k = 0; k < _size; ++k) grown[k] = _items[k];
        if (_items != _inline) delete[] _items;
        _items = grown;
        _capacity = capacity;
    }

    T _inline[INLINE_ENTRIES];
    T* _items = _inline;
    size_t _size = 0;
    size_t _capacity = INLINE_ENTRIES;
};

// The point of a subtree's region nearest to the query point x: x clamped to
// the half-spaces of the splits above the subtree. Going right at a split
// raises one coordinate to at least the split value, going left lowers it to
// at most that; an undo log returns to an earlier subtree's region.
//
// Rounding is monotone, so distance_squared(x, corner) is never larger than
// the computed squared distance of any point in the region: a region whose
// corner is too far holds no point close enough.
class NearestCorner
{
public:
    NearestCorner(const double* x, size_t num_dim, size_t expected_depth) : _corner(num_dim), _undo(expected_depth)
    {
        for (size_t j = 0; j < num_dim; ++j) _corner.push(x[j]);
    }

    const double* point() { return _corner.data(); }
    size_t mark() const { return _undo.size(); }
    void restore(size_t mark)
    {
        while (_undo.size() > mark)
        {
            const Change change = _undo.pop();
            _corner.data()[change.d] = change.value;
        }
    }
    // Both return whether the corner moved (never for a NaN split value).
    bool enter_right(size_t d, double split) { return move(d, split, _corner.data()[d] < split); }
    bool enter_left(size_t d, double split) { return move(d, split, _corner.data()[d] > split); }

private:
    struct Change
    {
        size_t d;
        double value;  // the coordinate before the move
    };

    bool move(size_t d, double split, bool needed)
    {
        if (!needed) return false;
        _undo.push({d, _corner.data()[d]});
        _corner.data()[d] = split;
        return true;
    }

    InlineStack<double> _corner;
    InlineStack<Change> _undo;
};

// A node still to visit and its split dimension.
struct NodeAt
{
    size_t node;
    size_t d;
};

// Bytes a tree file of n points with f values each must have; false when that
// number does not fit in 64 bits.
bool tree_file_size(uint64_t n, uint64_t f, uint64_t& size)
{
    uint64_t values = 0, value_bytes = 0, index_bytes = 0;
    return !__builtin_mul_overflow(n, f, &values) && !__builtin_mul_overflow(values, uint64_t{8}, &value_bytes) &&
           !__builtin_mul_overflow(n, uint64_t{32}, &index_bytes) &&
           !__builtin_add_overflow(value_bytes, index_bytes, &size) &&
           !__builtin_add_overflow(size, HEADER_BYTES, &size);
}

template <typename T>
void write_array(ClusteringOutputFile& out, const T* values, size_t count)
{
    if (count > 0) out.write(values, count * sizeof(T));
}

template <typename T>
void read_array(std::ifstream& in, T* values, size_t count)
{
    if (count > 0) in.read(reinterpret_cast<char*>(values), static_cast<std::streamsize>(count * sizeof(T)));
}

// Index arrays go to and come from the file as 64-bit values, a block at a
// time. A value the tree cannot hold is read as `count`, out of range, so the
// content check refuses the file as it would any other stray link.
template <typename Index>
void write_indices(ClusteringOutputFile& out, const Index* values, size_t count)
{
    uint64_t block[4096];
    for (size_t first = 0; first < count; first += 4096)
    {
        const size_t n = std::min<size_t>(4096, count - first);
        for (size_t k = 0; k < n; ++k) block[k] = values[first + k];
        write_array(out, block, n);
    }
}

template <typename Index>
void read_indices(std::ifstream& in, Index* values, size_t count)
{
    uint64_t block[4096];
    for (size_t first = 0; first < count; first += 4096)
    {
        const size_t n = std::min<size_t>(4096, count - first);
        read_array(in, block, n);
        for (size_t k = 0; k < n; ++k) values[first + k] = static_cast<Index>(std::min<uint64_t>(block[k], count));
    }
}

// Whether descent from a range's median at target_pos would follow the
// partition: every key after it strictly greater, none before it greater
// (NaN is not greater, so it goes left).
bool splits_exactly(const double* keys, size_t target_pos, size_t left, size_t right)
{
    const double split = keys[target_pos];
    bool exact = true;
    for (size_t k = left; k < target_pos; ++k) exact &= !(keys[k] > split);
    for (size_t k = target_pos + 1; k <= right; ++k) exact &= keys[k] > split;
    return exact;
}

}  // namespace

// Build-time shortcut through runs of identical points. A point equal to a node
// on every dimension goes left at that node and at every identical node of the
// left chain below it, so its descent may jump to the end of that chain. This
// keeps a build over many duplicates near n log n instead of quadratic, and
// changes nothing about where a point is linked. The arrays are only allocated
// once a build meets its first duplicate: before that no chain can exist.
class ClusteringSmartTree::EqualRuns
{
public:
    explicit EqualRuns(size_t num_points) : _num_points(num_points) {}

    // Idempotent, and safe when tasks building different subtrees meet their
    // first duplicates at the same time; the chains themselves never cross
    // subtrees.
    void activate()
    {
        std::call_once(_activated,
                       [this]
                       {
                           _next.resize(_num_points);
                           _steps.assign(_num_points, 0);
                           for (size_t s = 0; s < _num_points; ++s) _next[s] = s;
                       });
    }

    // Last node of the identical left chain that starts at node, and the number
    // of left links from node to it. Compresses the path it followed.
    size_t end_of_chain(size_t node, size_t& steps)
    {
        size_t end = node;
        steps = 0;
        while (_next[end] != end)
        {
            steps += _steps[end];
            end = _next[end];
        }
        size_t remaining = steps;
        while (_next[node] != node)
        {
            const size_t next = _next[node];
            const size_t hop = _steps[node];
            _next[node] = end;
            _steps[node] = remaining;
            remaining -= hop;
            node = next;
        }
        return end;
    }

    // seed has just become the left child of the identical chain end `end`.
    void extend(size_t end, size_t seed)
    {
        _next[end] = seed;
        _steps[end] = 1;
    }

private:
    size_t _num_points;
    std::once_flag _activated;
    std::vector<size_t> _next;   // a node further down the chain, or the node itself at its end
    std::vector<size_t> _steps;  // left links from a node to its _next
};

// ---------------------------------------------------------------- lifecycle

ClusteringSmartTree::ClusteringSmartTree()
{
    init_memory();
}

ClusteringSmartTree::ClusteringSmartTree(size_t num_dim)
{
    init_memory();
    reset_tree(num_dim);
}

ClusteringSmartTree::~ClusteringSmartTree()
{
    clear_memory();
}

int ClusteringSmartTree::init_memory()
{
    _num_points = 0;
    _points_cap = 0;
    _num_dim = 0;
    _num_features = 0;
    _points = nullptr;
    _tree_origin = NO_ROOT;
    _tree_height = 0;
    _tree_right = nullptr;
    _tree_left = nullptr;
    _point_old_index = nullptr;
    _point_new_index = nullptr;
    return 0;
}

int ClusteringSmartTree::clear_memory()
{
    delete[] _points;
    delete[] _tree_right;
    delete[] _tree_left;
    delete[] _point_old_index;
    delete[] _point_new_index;
    return init_memory();
}

int ClusteringSmartTree::reset_tree(size_t num_dim)
{
    clear_memory();
    allocate_empty(num_dim, GROWN_EMPTY_CAPACITY);
    return 0;
}

// Fresh uninitialised arrays for capacity points of num_dim values; the tree
// must hold no arrays when this is called. Without rows, a build supplies them.
void ClusteringSmartTree::allocate_empty(size_t num_dim, size_t capacity, bool with_rows)
{
    _num_dim = num_dim;
    _num_features = num_dim;
    _points_cap = capacity;
    if (with_rows) _points = new double[_points_cap * _num_features];
    _tree_left = new Index[_points_cap];
    _tree_right = new Index[_points_cap];
    _point_new_index = new Index[_points_cap];
    _point_old_index = new Index[_points_cap];
}

int ClusteringSmartTree::set_points(size_t num_points, size_t num_dim, const double* points)
{
    if (_points_cap != 0)
        messages::warning(*_report, 
            "*** ClusteringSmartTree_Warning!! Improper use of set_points on populated tree. "
            "Clearing memory and continuing ***");
    // A tree of capacity 0 may still hold empty arrays; release them quietly.
    clear_memory();
    if (!holds(num_points)) return 1;
    allocate_empty(num_dim, num_points, num_points == 0);
    _num_points = num_points;
    // The arrays' first touch, shared by the threads that build.
    const int num_threads = _num_threads > 0 ? _num_threads : omp_get_max_threads();
#pragma omp parallel for num_threads(num_threads) schedule(static) if (_num_points >= parallel_build_min_points)
    for (size_t i = 0; i < _num_points; ++i)
    {
        _point_old_index[i] = i;
        _point_new_index[i] = i;
    }
    // The build reads the caller's rows and writes the tree's own in
    // pre-order, so they are copied once and never held twice.
    build_from(points);
    return 0;
}

// ---------------------------------------------------------------- building

// Working arrays of one build. The selections permute `order`, and every
// column moves with it: entry k of a column is a coordinate of the point that
// order[k] names. Points of few dimensions carry all their coordinates, so a
// selection reads its keys in sequence and nothing is ever gathered; others
// carry one column, refilled with the active coordinate for each range.
// `points` receives the finished tree's rows in pre-order positions; the tree
// takes it over at the end.
struct ClusteringSmartTree::BuildScratch
{
    BuildScratch(const double* original_points, size_t num_points, size_t num_features, size_t capacity)
        : source(original_points),
          num_points(num_points),
          order(new size_t[num_points]),
          carries_all(num_features <= MAX_CARRIED_COLUMNS),
          points(new double[capacity * num_features]),
          runs(num_points)
    {
        for (size_t i = 0; i < num_points; ++i) order[i] = i;
        const size_t num_columns = carries_all ? num_features : 1;
        for (size_t c = 0; c < num_columns; ++c)
        {
            column_store.emplace_back(new double[num_points]);
            columns.push_back(column_store.back().get());
        }
        if (carries_all)
            for (size_t i = 0; i < num_points; ++i)
                for (size_t f = 0; f < num_features; ++f) columns[f][i] = original_points[i * num_features + f];
    }

    // The column that holds coordinate d once the range's keys are in place.
    double* keys_on(size_t d) const { return carries_all ? columns[d] : columns[0]; }

    void swap_entries(size_t p, size_t q)
    {
        std::swap(order[p], order[q]);
        for (double* column : columns) std::swap(column[p], column[q]);
    }

    // Links in original positions for the ranges linked by descent, allocated
    // when the first of them is met (concurrent tasks may meet one at once).
    Links descent_links()
    {
        std::call_once(descent_links_allocated,
                       [this]
                       {
                           descent_right.reset(new Index[num_points]);
                           descent_left.reset(new Index[num_points]);
                       });
        return {descent_right.get(), descent_left.get()};
    }

    const double* const source;  // rows in original order, read only
    const size_t num_points;
    std::unique_ptr<size_t[]> order;
    const bool carries_all;
    std::vector<std::unique_ptr<double[]>> column_store;
    std::vector<double*> columns;
    std::unique_ptr<double[]> points;
    EqualRuns runs;
    std::once_flag descent_links_allocated;
    std::unique_ptr<Index[]> descent_right;
    std::unique_ptr<Index[]> descent_left;
};

void ClusteringSmartTree::set_num_threads(int num_threads)
{
    _num_threads = num_threads;
}

void ClusteringSmartTree::set_any_shape(bool any_shape)
{
    _any_shape = any_shape;
}

int ClusteringSmartTree::build_balanced_kd_tree()
{
    restore_original_order();
    build_from(_points);
    return 0;
}

// Builds over `rows`, the points in original order (the tree's own or a
// caller's), with both index maps the identity; the tree's rows become the
// build's pre-order copy.
void ClusteringSmartTree::build_from(const double* rows)
{
    _tree_origin = NO_ROOT;
    _tree_height = 0;
    if (_num_points == 0) return;
    if (_any_shape && build_in_place(rows)) return;

    BuildScratch build(rows, _num_points, _num_features, _points_cap);
    const int num_threads = _num_threads > 0 ? _num_threads : omp_get_max_threads();
    size_t height = 0;
    if (_num_points >= parallel_build_min_points && num_threads > 1)
    {
#pragma omp parallel num_threads(num_threads)
#pragma omp single
        height = kd_tree_balance_quicksort(_num_points / 2, 0, _num_points - 1, 0, {0, 1}, build);
    }
    else
    {
        height = kd_tree_balance_quicksort(_num_points / 2, 0, _num_points - 1, 0, {0, 1}, build);
    }
    _tree_height = height;
    re_enumerate_points_for_better_memory_access(build);
}

// The tree is the one that inserting each range's median, then its right part,
// then its left part, each point by descent from the root, would give. Every
// range's points form exactly the subtree below its median, stored as the block
// of pre-order positions that starts at the median's, right part first. Where a
// split is exact (right part strictly greater on the split coordinate, left part
// not) each part's median is the child on that side, so links and positions are
// set directly; below an inexact split (ties, NaN) the points are linked by
// descent. Returns the height of the range's subtree, counted from the root.
// The ranges halve at every level, so the recursion is about log2(n) deep; the
// two parts of a large range are built by concurrent tasks.
size_t ClusteringSmartTree::kd_tree_balance_quicksort(size_t target_pos, size_t left, size_t right, size_t active_dim,
                                                      SubtreeSlot slot, BuildScratch& build)
{
    kd_tree_quicksort_adjust_target_position(target_pos, left, right, active_dim, build);
    place_node(target_pos, slot, build);
    if (!splits_exactly(build.keys_on(active_dim), target_pos, left, right))
        return build_subtree_by_descent(target_pos, left, right, active_dim, slot, build);

    const size_t next_dim = active_dim + 1 == _num_dim ? 0 : active_dim + 1;
    const SubtreeSlot right_slot{slot.position + 1, slot.depth + 1};
    const SubtreeSlot left_slot{slot.position + 1 + (right - target_pos), slot.depth + 1};
    _tree_right[slot.position] = target_pos < right ? right_slot.position : slot.position;
    _tree_left[slot.position] = left < target_pos ? left_slot.position : slot.position;

    size_t right_height = slot.depth;
    size_t left_height = slot.depth;
    auto build_right = [&]
    {
        right_height =
            kd_tree_balance_quicksort((target_pos + 1 + right) / 2, target_pos + 1, right, next_dim, right_slot, build);
    };
    const bool right_as_task = target_pos + 1 < right && right - target_pos >= task_min_points;
    if (right_as_task)
    {
#pragma omp task default(none) firstprivate(build_right)
        build_right();
    }
    else if (target_pos + 1 < right)
    {
        build_right();
    }
    else if (target_pos < right)
    {
        right_height = place_leaf(right, right_slot, build);
    }

    if (left + 1 < target_pos)
        left_height =
            kd_tree_balance_quicksort((left + target_pos - 1) / 2, left, target_pos - 1, next_dim, left_slot, build);
    else if (left < target_pos)
        left_height = place_leaf(left, left_slot, build);
    if (right_as_task)
    {
#pragma omp taskwait
    }
    return std::max(right_height, left_height);
}

// Stores the point that order[entry] names at the slot's pre-order position.
void ClusteringSmartTree::place_node(size_t entry, const SubtreeSlot& slot, BuildScratch& build)
{
    const size_t point = build.order[entry];
    _point_old_index[slot.position] = point;
    double* row = build.points.get() + slot.position * _num_features;
    if (build.carries_all)
        for (size_t f = 0; f < _num_features; ++f) row[f] = build.columns[f][entry];
    else
        std::copy(build.source + point * _num_features, build.source + (point + 1) * _num_features, row);
}

size_t ClusteringSmartTree::place_leaf(size_t entry, const SubtreeSlot& slot, BuildScratch& build)
{
    place_node(entry, slot, build);
    _tree_right[slot.position] = slot.position;
    _tree_left[slot.position] = slot.position;
    return slot.depth;
}

// Below a median whose split is not exact: links the rest of the range in the
// order of the build, each point by descent from the median (the links above
// it send every point of the range there), then stores that subtree in
// pre-order. Links live in original positions until they are translated.
size_t ClusteringSmartTree::build_subtree_by_descent(size_t target_pos, size_t left, size_t right, size_t active_dim,
                                                     const SubtreeSlot& slot, BuildScratch& build)
{
    const Links links = build.descent_links();
    for (size_t k = left; k <= right; ++k)
    {
        links.left[build.order[k]] = build.order[k];
        links.right[build.order[k]] = build.order[k];
    }
    const size_t root = build.order[target_pos];
    const Descent from{root, active_dim, slot.depth};
    const size_t next_dim = active_dim + 1 == _num_dim ? 0 : active_dim + 1;
    size_t height = slot.depth;
    if (target_pos < right)
        height = std::max(height, insert_range_by_descent(target_pos + 1, right, next_dim, from, build));
    if (left < target_pos)
        height = std::max(height, insert_range_by_descent(left, target_pos - 1, next_dim, from, build));

    size_t num_traversed = slot.position;
    kd_tree_get_nodes_order(root, num_traversed, _point_old_index, links);
    for (size_t k = slot.position; k < num_traversed; ++k)
    {
        const size_t c = _point_old_index[k];
        _point_new_index[c] = k;
        const double* row = build.source + c * _num_features;
        std::copy(row, row + _num_features, build.points.get() + k * _num_features);
    }
    for (size_t k = slot.position; k < num_traversed; ++k)
    {
        const size_t c = _point_old_index[k];
        _tree_right[k] = _point_new_index[links.right[c]];
        _tree_left[k] = _point_new_index[links.left[c]];
    }
    return height;
}

// The build's insertion order over [left, right]: its median (the lower middle),
// then its right part, then its left part, each linked by descent. Returns the
// greatest depth reached.
size_t ClusteringSmartTree::insert_range_by_descent(size_t left, size_t right, size_t active_dim, const Descent& from,
                                                    BuildScratch& build)
{
    const Links links = build.descent_links();
    if (left == right) return descend_and_link(build.order[left], from, links, build.source, &build.runs);
    const size_t target_pos = (left + right) / 2;
    kd_tree_quicksort_adjust_target_position(target_pos, left, right, active_dim, build);
    size_t height = descend_and_link(build.order[target_pos], from, links, build.source, &build.runs);
    const size_t next_dim = active_dim + 1 == _num_dim ? 0 : active_dim + 1;
    if (target_pos < right)
        height = std::max(height, insert_range_by_descent(target_pos + 1, right, next_dim, from, build));
    if (left < target_pos)
        height = std::max(height, insert_range_by_descent(left, target_pos - 1, next_dim, from, build));
    return height;
}

// Quickselect with Hoare partitions on coordinate active_dim of the range:
// moves the entry of rank target_pos - left to target_pos, smaller or equal
// keys before it, greater or equal after it. Which of several equal keys lands
// where is part of the tree's structure, so this exact procedure is kept.
int ClusteringSmartTree::kd_tree_quicksort_adjust_target_position(size_t target_pos, size_t left, size_t right,
                                                                  size_t active_dim, BuildScratch& build) const
{
    double* keys = build.keys_on(active_dim);
    if (!build.carries_all)
        for (size_t k = left; k <= right; ++k) keys[k] = build.source[build.order[k] * _num_features + active_dim];
    for (;;)
    {
        size_t i = left;
        size_t j = right;
        const double pivot = keys[(left + right) / 2];
        while (j >= i)
        {
            while (pivot > keys[i]) ++i;
            while (keys[j] > pivot) --j;
            if (j >= i)
            {
                build.swap_entries(i, j);
                ++i;
                if (j != 0) --j;
            }
        }
        if (i < right && i <= target_pos && target_pos <= right)
            left = i;
        else if (j != 0 && left < j && left <= target_pos && target_pos <= j)
            right = j;
        else
            return 0;
    }
}

// Links the point at storage position seed_index (whose links are self-links)
// by descent from the root.
int ClusteringSmartTree::kd_tree_add_point(size_t seed_index)
{
    if (_tree_origin == NO_ROOT)
    {
        _tree_origin = seed_index;
        _tree_height = 1;
        return 0;
    }
    _tree_height = std::max(
        _tree_height, descend_and_link(seed_index, {_tree_origin, 0, 1}, {_tree_right, _tree_left}, _points, nullptr));
    return 0;
}

// Descends from `from` and links the seed below the node where the descent
// ends: right when strictly greater on the split dimension, left otherwise
// (ties and NaN). Returns the seed's depth. With runs (during a build) the
// descent skips chains of nodes identical to the seed.
size_t ClusteringSmartTree::descend_and_link(size_t seed_index, const Descent& from, const Links& links,
                                             const double* rows, EqualRuns* runs)
{
    const double* seed = rows + seed_index * _num_features;
    size_t parent_index = from.node;
    size_t d_index = from.dim;
    size_t branch_height = from.depth;
    for (;;)
    {
        ++branch_height;
        const double* parent = rows + parent_index * _num_features;
        if (seed[d_index] > parent[d_index])
        {
            if (links.right[parent_index] == parent_index)
            {
                links.right[parent_index] = seed_index;
                break;
            }
            parent_index = links.right[parent_index];
        }
        else
        {
            const bool duplicate = runs && seed[d_index] == parent[d_index] && same_point(seed, parent);
            if (duplicate)
            {
                runs->activate();
                size_t steps = 0;
                parent_index = runs->end_of_chain(parent_index, steps);
                branch_height += steps;
                d_index = (d_index + steps) % _num_dim;
            }
            if (links.left[parent_index] == parent_index)
            {
                links.left[parent_index] = seed_index;
                if (duplicate) runs->extend(parent_index, seed_index);
                break;
            }
            parent_index = links.left[parent_index];
        }
        if (++d_index == _num_dim) d_index = 0;
    }
    return branch_height;
}

// Equal on every split dimension; NaN is equal to nothing.
bool ClusteringSmartTree::same_point(const double* point1, const double* point2) const
{
    for (size_t j = 0; j < _num_dim; ++j)
        if (!(point1[j] == point2[j])) return false;
    return true;
}

// The any-shape build, where it serves the points; false leaves the tree as
// it was for the exact build.
bool ClusteringSmartTree::build_in_place(const double* rows)
{
    if (_num_features != _num_dim || _num_dim > InPlaceTreeBuild::max_dimensions) return false;
    std::unique_ptr<double[]> stored(new double[_points_cap * _num_features]);
    const InPlaceTreeBuild::Tree tree{stored.get(), _point_old_index, _point_new_index, _tree_right, _tree_left};
    const int num_threads = _num_threads > 0 ? _num_threads : omp_get_max_threads();
    const size_t height = InPlaceTreeBuild::build(rows, _num_points, _num_dim, tree, num_threads);
    if (height == 0) return false;
    delete[] _points;
    _points = stored.release();
    _tree_height = height;
    _tree_origin = 0;
    return true;
}

// Installs the rows that the build stored in pre-order, the order of its links,
// so that searches, which visit nodes in that same order, read _points forward,
// and inverts _point_old_index in one pass (cheaper than scattering the entries
// one node at a time while building).
int ClusteringSmartTree::re_enumerate_points_for_better_memory_access(BuildScratch& build)
{
    delete[] _points;
    _points = build.points.release();
    for (size_t k = 0; k < _num_points; ++k) _point_new_index[_point_old_index[k]] = k;
    _tree_origin = 0;
    return 0;
}

// First step of a build: storage back into original order, both maps the
// identity. The links are stale until the build relinks every node. Storage
// that is already in original order (as set_points leaves it) stays put.
int ClusteringSmartTree::restore_original_order()
{
    bool in_original_order = true;
    for (size_t s = 0; s < _num_points; ++s) in_original_order &= _point_old_index[s] == s;
    if (in_original_order) return 0;  // and _point_new_index, its inverse, is the identity too
    double* old_points = new double[_points_cap * _num_features];
    for (size_t s = 0; s < _num_points; ++s)
    {
        const size_t o = _point_old_index[s];
        for (size_t f = 0; f < _num_features; ++f) old_points[o * _num_features + f] = _points[s * _num_features + f];
    }
    for (size_t s = 0; s < _num_points; ++s)
    {
        _point_old_index[s] = s;
        _point_new_index[s] = s;
    }
    delete[] _points;
    _points = old_points;
    return 0;
}

// Pre-order walk node, right subtree, left subtree, with an explicit stack so
// that a degenerate tree as high as it has points cannot exhaust the call stack.
int ClusteringSmartTree::kd_tree_get_nodes_order(size_t node_index, size_t& num_traversed, Index* ordered_indices,
                                                 const Links& links) const
{
    std::vector<size_t> pending{node_index};
    while (!pending.empty())
    {
        const size_t node = pending.back();
        pending.pop_back();
        ordered_indices[num_traversed++] = node;
        if (links.left[node] != node) pending.push_back(links.left[node]);
        if (links.right[node] != node) pending.push_back(links.right[node]);
    }
    return 0;
}

std::vector<size_t> ClusteringSmartTree::walk_positions() const
{
    std::vector<size_t> places(_num_points);
    if (_num_points == 0) return places;
    std::vector<Index> visited(_num_points);
    size_t num_traversed = 0;
    kd_tree_get_nodes_order(_tree_origin, num_traversed, visited.data(), Links{_tree_right, _tree_left});
    for (size_t place = 0; place < num_traversed; ++place) places[_point_old_index[visited[place]]] = place;
    return places;
}

// ---------------------------------------------------------------- queries

double ClusteringSmartTree::distance_squared(const double* point1, const double* point2) const
{
    return squared_distance(point1, point2, _num_dim);
}

// The search fills a buffer that each thread keeps between queries; the
// caller's array is then allocated once, at the exact length, instead of
// growing by doubling for every sphere.
int ClusteringSmartTree::get_tree_points_in_sphere(const double* x, double r,
                                                   std::vector<size_t>& points_in_sphere) const
{
    points_in_sphere.clear();
    if (_num_points == 0) return 1;
    thread_local std::unique_ptr<size_t[]> buffer;
    thread_local size_t buffer_capacity = 0;
    if (!buffer)
    {
        buffer_capacity = INITIAL_RESULT_CAPACITY;
        buffer.reset(new size_t[buffer_capacity]);
    }
    size_t* found = buffer.release();
    size_t num_found = 0;
    kd_tree_get_seeds_in_sphere(x, r, 0, _tree_origin, num_found, found, buffer_capacity);
    buffer.reset(found);
    points_in_sphere.assign(found, found + num_found);
    return 0;
}

// Visits the subtree below node_index in the order node, right, left. A side
// is skipped when the squared gap between x and the split value already
// reaches r * r: every point on that side is at least that far on the split
// dimension alone, and rounding is monotone, so none of them can pass the
// distance test. (Comparing x[d] +- r with the split value instead can skip a
// point that passes: x = 1, r = 0.1 rounds x - r onto a split value of 0.9.)
// The result array always keeps one free entry: it doubles as soon as an
// append fills it.
int ClusteringSmartTree::kd_tree_get_seeds_in_sphere(const double* x, double r, size_t d_index, size_t node_index,
                                                     size_t& num_points_in_sphere, size_t*& points_in_sphere,
                                                     size_t& capacity) const
{
    // The usual dimension counts get a loop the compiler unrolls; the sum is the same.
    switch (_num_dim)
    {
        case 2:
            return seeds_in_sphere<2>(x, r, d_index, node_index, num_points_in_sphere, points_in_sphere, capacity);
        case 3:
            return seeds_in_sphere<3>(x, r, d_index, node_index, num_points_in_sphere, points_in_sphere, capacity);
        default:
            return seeds_in_sphere<0>(x, r, d_index, node_index, num_points_in_sphere, points_in_sphere, capacity);
    }
}

// Dims is the dimension count, or 0 for any (then _num_dim).
template <size_t Dims>
int ClusteringSmartTree::seeds_in_sphere(const double* x, double r, size_t d_index, size_t node_index,
                                         size_t& num_points_in_sphere, size_t*& points_in_sphere,
                                         size_t& capacity) const
{
    const size_t dims = Dims ? Dims : _num_dim;
    const double r_squared = r * r;
    auto may_reach = [r_squared](double gap) { return !(gap > 0) || gap * gap < r_squared; };
    // Local copies: writes through the result array cannot alias them.
    size_t* found = points_in_sphere;
    size_t num_found = num_points_in_sphere;
    size_t room = capacity;
    InlineStack<NodeAt> pending_left(_tree_height);
    size_t node = node_index;
    size_t d = d_index;
    for (;;)
    {
        if (d == dims) d = 0;
        const double* point = _points + node * _num_features;
        if (squared_distance(point, x, dims) < r_squared)
        {
            found[num_found++] = _point_old_index[node];
            if (num_found == room) room = utils::resize_array(found, 1, num_found, 2 * room);
        }
        const size_t right = _tree_right[node];
        const size_t left = _tree_left[node];
        const bool visit_right = right != node && may_reach(point[d] - x[d]);
        const bool visit_left = left != node && may_reach(x[d] - point[d]);
        if (visit_right)
        {
            if (visit_left) pending_left.push({left, d + 1});
            node = right;
            ++d;
        }
        else if (visit_left)
        {
            node = left;
            ++d;
        }
        else if (!pending_left.empty())
        {
            const NodeAt next = pending_left.pop();
            node = next.node;
            d = next.d;
        }
        else
        {
            break;
        }
    }
    points_in_sphere = found;
    num_points_in_sphere = num_found;
    capacity = room;
    return 0;
}

// The list holds every point inside (see kd_tree_get_seeds_in_sphere), so
// marking the listed points marks them all.
int ClusteringSmartTree::get_tree_points_in_sphere_covering(const double* x, double r, double /*r_search*/,
                                                            std::vector<size_t>& points_in_sphere, bool* covered) const
{
    const int result = get_tree_points_in_sphere(x, r, points_in_sphere);
    for (size_t index : points_in_sphere) covered[index] = true;
    return result;
}

// With u = DBL_EPSILON / 2 and M = max_abs_coordinate: a point p whose
// computed squared distance to x is below r * r has every computed difference
// |fl(p[d] - x[d])| below r (the sum only adds nonnegative terms and rounding
// is monotone), so |p[d] - x[d]| < r / (1 - u). A walk reaches p through each
// split value s on its path if fl(x[d] + r_search) >= p[d] (> s where p lies
// right of s) and fl(x[d] - r_search) < p[d] (<= s where it lies left). The
// first holds once r_search >= r / (1 - u); the second once the exact
// x[d] - r_search lies below p[d] by more than its rounding, u (M + r_search).
// r * (1 + 1e-9) exceeds r / (1 - u)^2 by far, 8 * DBL_EPSILON * (M + r)
// exceeds u * M / (1 - u) by far, and DBL_TRUE_MIN keeps the result above r
// where r is so small that the other terms round away. Each of the four
// operations here loses at most a factor 1 - u, which the margins absorb.
double ClusteringSmartTree::conservative_search_radius(double r, double max_abs_coordinate)
{
    return r * (1 + 1e-9) + 8 * DBL_EPSILON * (max_abs_coordinate + r) + DBL_TRUE_MIN;
}

int ClusteringSmartTree::get_closest_tree_point(const double* x, size_t& closest_tree_point,
                                                double& closest_distance) const
{
    closest_tree_point = NO_ROOT;
    closest_distance = std::numeric_limits<double>::max();
    if (_num_points == 0) return 1;
    kd_tree_get_closest_seed(x, 0, _tree_origin, closest_tree_point, closest_distance);
    return 0;
}

// The point that the walk node, right subtree, left subtree would keep: the
// smallest distance, and of equal distances the first met in that order, as
// only a strictly smaller distance replaces the best. The search itself goes
// to the side of x first, which finds a close point early and prunes most of
// the tree; a subtree is skipped when the corner of its region is farther
// than the best in squared distance by more than rounding can hide a tie, so
// nothing in it could replace the best.
//
// Ties are settled by walk order: where the paths from the root of two nodes
// part, the one that went right comes first, and an ancestor comes before its
// descendants. The search keeps how long a prefix the current path shares
// with the best one's and which way the best one went after it.
int ClusteringSmartTree::kd_tree_get_closest_seed(const double* x, size_t d_index, size_t node_index,
                                                  size_t& closest_seed, double& closest_distance) const
{
    // Any squared distance whose root equals closest_distance lies below
    // closest_squared * (1 + 2^-45); past that bound the root is larger.
    double closest_squared = std::numeric_limits<double>::infinity();
    double tie_bound = closest_squared;
    auto may_win = [&](double squared) { return squared < tie_bound; };

    size_t closest_depth = 0;
    size_t shared_depth = 0;          // length of the prefix shared by both paths
    bool closest_went_right = false;  // after it, when the best is no ancestor
    auto walks_before_closest = [&](size_t depth)
    {
        if (shared_depth == closest_depth) return false;  // the best is an ancestor
        if (shared_depth == depth) return true;           // the best is a descendant
        return !closest_went_right;
    };

    struct FarSide
    {
        size_t parent, d, depth, corner_mark;
        double corner_distance;
    };
    InlineStack<FarSide> far_sides(_tree_height);
    NearestCorner corner(x, _num_dim, _tree_height);
    // 0, or NaN for a query at no distance from anything (NaN or infinite).
    double corner_distance = distance_squared(x, corner.point());
    size_t node = node_index;
    size_t d = d_index;
    size_t depth = 0;
    for (;;)
    {
        if (d == _num_dim) d = 0;
        const double* point = _points + node * _num_features;
        const double squared = distance_squared(x, point);
        if (may_win(squared))
        {
            const double dst = std::sqrt(squared);
            if (dst < closest_distance || (dst == closest_distance && walks_before_closest(depth)))
            {
                closest_seed = _point_old_index[node];
                closest_distance = dst;
                closest_squared = squared;
                tie_bound = squared * (1 + 0x1p-45);
                closest_depth = depth;
                shared_depth = depth;
            }
        }
        const bool right_is_near = x[d] > point[d];
        const size_t near_child = right_is_near ? _tree_right[node] : _tree_left[node];
        const size_t far_child = right_is_near ? _tree_left[node] : _tree_right[node];
        if (far_child != node) far_sides.push({node, d, depth, corner.mark(), corner_distance});
        if (near_child != node)
        {
            // x lies on this side of the split, so the corner stays where it is.
            node = near_child;
            ++d;
            ++depth;
            continue;
        }
        bool descended = false;
        while (!descended && !far_sides.empty())
        {
            const FarSide next = far_sides.pop();
            const double split = _points[next.parent * _num_features + next.d];
            const bool far_is_right = !(x[next.d] > split);
            const double gap = far_is_right ? split - x[next.d] : x[next.d] - split;
            if (gap > 0 && !may_win(gap * gap)) continue;
            corner.restore(next.corner_mark);
            const bool moved = far_is_right ? corner.enter_right(next.d, split) : corner.enter_left(next.d, split);
            const double child_distance = moved ? distance_squared(x, corner.point()) : next.corner_distance;
            if (may_win(child_distance))
            {
                if (next.depth < shared_depth)
                {
                    // The best lies below the near side of this parent.
                    shared_depth = next.depth;
                    closest_went_right = !far_is_right;
                }
                node = far_is_right ? _tree_right[next.parent] : _tree_left[next.parent];
                d = next.d + 1;
                depth = next.depth + 1;
                corner_distance = child_distance;
                descended = true;
            }
        }
        if (!descended) return 0;
    }
}

int ClusteringSmartTree::get_tree_point(size_t point_index, double* point) const
{
    const double* row = _points + _point_new_index[point_index] * _num_features;
    for (size_t f = 0; f < _num_features; ++f) point[f] = row[f];
    return 0;
}

size_t ClusteringSmartTree::get_tree_height() const
{
    return _tree_height;
}

size_t ClusteringSmartTree::get_num_tree_points() const
{
    return _num_points;
}

size_t ClusteringSmartTree::get_num_features() const
{
    return _num_features;
}

size_t ClusteringSmartTree::get_num_dimensions() const
{
    return _num_dim;
}

// ---------------------------------------------------------------- insertion

int ClusteringSmartTree::add_point(const double* pnt, double balance_factor)
{
    if (_num_features == 0)
    {
        messages::warning(*_report, "*** ClusteringSmartTree_ERORR!! Number of Smart Tree Features is zero!! ***");
        return 1;
    }
    if (!holds(_num_points + 1)) return 1;
    if (_points_cap == 0)
        grow_capacity(GROWN_EMPTY_CAPACITY);
    else if (_num_points == _points_cap)
        grow_capacity(2 * _points_cap);

    append_point(pnt);
    kd_tree_add_point(_num_points - 1);
    rebuild_if_too_deep(balance_factor);
    return 0;
}

int ClusteringSmartTree::add_points(size_t num_points, const double* pnts, double balance_factor)
{
    if (_num_features == 0)
    {
        messages::warning(*_report, "*** ClusteringSmartTree_ERORR!! Number of Smart Tree Features is zero!! ***");
        return 1;
    }
    if (!holds(_num_points + num_points)) return 1;
    // Grow once, leaving at least one free entry beyond the batch.
    size_t capacity = _points_cap == 0 ? GROWN_EMPTY_CAPACITY : _points_cap;
    while (_num_points + num_points >= capacity) capacity *= 2;
    if (capacity != _points_cap) grow_capacity(capacity);

    const size_t first_new = _num_points;
    for (size_t i = 0; i < num_points; ++i) append_point(pnts + i * _num_features);
    for (size_t s = first_new; s < _num_points; ++s) kd_tree_add_point(s);
    rebuild_if_too_deep(balance_factor);
    return 0;
}

// Whether the tree can hold num_points points; says why not where it cannot.
bool ClusteringSmartTree::holds(size_t num_points) const
{
    if (num_points <= max_points) return true;
    messages::fail(*_report, kelvane::FailureCode::no_data, MessageStream::error,
                   "a kd-tree holds at most " + std::to_string(max_points) + " points; " + std::to_string(num_points) +
                       " were given");
    return false;
}

// Reallocates all five arrays to new_capacity points, keeping the points held.
// Capacity beyond the points (one free entry) may exceed max_points by one.
void ClusteringSmartTree::grow_capacity(size_t new_capacity)
{
    utils::resize_array(_points, _num_features, _num_points, new_capacity);
    utils::resize_array(_tree_left, 1, _num_points, new_capacity);
    utils::resize_array(_tree_right, 1, _num_points, new_capacity);
    utils::resize_array(_point_new_index, 1, _num_points, new_capacity);
    utils::resize_array(_point_old_index, 1, _num_points, new_capacity);
    _points_cap = new_capacity;
}

// Stores pnt at the next storage position, which is also its original index,
// with self-links until the descent links it. The caller guarantees room.
void ClusteringSmartTree::append_point(const double* pnt)
{
    const size_t s = _num_points;
    for (size_t f = 0; f < _num_features; ++f) _points[s * _num_features + f] = pnt[f];
    _tree_left[s] = s;
    _tree_right[s] = s;
    _point_new_index[s] = s;
    _point_old_index[s] = s;
    ++_num_points;
}

bool ClusteringSmartTree::rebuild_if_too_deep(double balance_factor)
{
    if (!(balance_factor > 0)) return false;
    const size_t balanced_height = static_cast<size_t>(std::ceil(std::log2(static_cast<double>(_num_points + 1))));
    if (!(static_cast<double>(_tree_height) > static_cast<double>(balanced_height) * balance_factor)) return false;
    build_balanced_kd_tree();
    return true;
}

// ---------------------------------------------------------------- files

void ClusteringSmartTree::write_tree_to_binary(std::string filename) const
{
    // Renamed over the target only when complete: a failed or killed write
    // keeps the previous tree file.
    ClusteringOutputFile out(filename, "ClusteringSmartTree output file", MessageStream::error, *_report);
    if (!out.is_open()) return;
    const uint64_t header[5] = {_num_points, _num_dim, _num_features, _tree_origin, _tree_height};
    write_array(out, header, 5);
    write_array(out, _points, _num_points * _num_features);
    write_indices(out, _tree_left, _num_points);
    write_indices(out, _tree_right, _num_points);
    write_indices(out, _point_old_index, _num_points);
    write_indices(out, _point_new_index, _num_points);
    out.commit();
}

bool ClusteringSmartTree::init_from_binary(std::string filename)
{
    std::ifstream in(filename, std::ios::binary);
    if (!in.is_open())
    {
        messages::fail(*_report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "could not open ClusteringSmartTree file " + filename);
        return false;
    }
    auto refuse = [&](const std::string& reason)
    {
        clear_memory();
        messages::fail(*_report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                       "invalid ClusteringSmartTree file " + filename + ": " + reason);
        return false;
    };

    uint64_t header[5] = {0, 0, 0, 0, 0};
    read_array(in, header, 5);
    in.seekg(0, std::ios::end);
    const std::streamoff file_size = in.tellg();
    in.seekg(static_cast<std::streamoff>(HEADER_BYTES), std::ios::beg);
    const uint64_t n = header[0], num_dim = header[1], num_features = header[2];

    // Everything about the file's size is settled before anything is allocated.
    uint64_t expected_size = 0;
    if (!in || file_size < 0 || !tree_file_size(n, num_features, expected_size) ||
        static_cast<uint64_t>(file_size) != expected_size)
        return refuse("its size does not match the point and feature counts of its header");
    if (num_dim != num_features) return refuse("dimension and feature counts differ");
    if (num_dim == 0 && n > 0) return refuse("points without dimensions");
    if (num_dim > utils::max_point_dimensions)
        return refuse("dimension " + std::to_string(num_dim) + " is more than the " +
                      std::to_string(utils::max_point_dimensions) + " a point may have");
    if (n > max_points)
        return refuse(std::to_string(n) + " points are more than the " + std::to_string(max_points) +
                      " a tree may hold");

    clear_memory();
    allocate_empty(num_dim, n);
    _num_points = n;
    _tree_origin = header[3];
    _tree_height = header[4];
    read_array(in, _points, _num_points * _num_features);
    read_indices(in, _tree_left, _num_points);
    read_indices(in, _tree_right, _num_points);
    read_indices(in, _point_old_index, _num_points);
    read_indices(in, _point_new_index, _num_points);
    if (!in) return refuse("it could not be read to the end");

    const std::string fault = check_tree_content();
    if (!fault.empty()) return refuse(fault);
    return true;
}

// Checks what a file can get wrong that would make queries read outside the
// arrays or never end: the root, every link, the two index maps, and that the
// links form one tree over all points whose height is the stored one.
std::string ClusteringSmartTree::check_tree_content() const
{
    if (_num_points == 0)
    {
        if (_tree_origin != NO_ROOT) return "a tree without points has a root";
        if (_tree_height != 0) return "a tree without points has a height";
        return "";
    }
    if (_tree_origin >= _num_points) return "root out of range";
    if (_tree_height < 1 || _tree_height > _num_points) return "height out of range";
    for (size_t s = 0; s < _num_points; ++s)
        if (_tree_left[s] >= _num_points || _tree_right[s] >= _num_points) return "link out of range";
    for (size_t s = 0; s < _num_points; ++s)
        if (_point_old_index[s] >= _num_points || _point_new_index[s] >= _num_points ||
            _point_new_index[_point_old_index[s]] != s)
            return "index maps are not inverse permutations";

    std::vector<bool> reached(_num_points, false);
    std::vector<std::pair<size_t, size_t>> pending{{_tree_origin, 1}};
    size_t num_reached = 0;
    size_t height = 0;
    while (!pending.empty())
    {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (reached[node]) return "links do not form a tree";
        reached[node] = true;
        ++num_reached;
        if (depth > height) height = depth;
        if (_tree_left[node] != node) pending.emplace_back(_tree_left[node], depth + 1);
        if (_tree_right[node] != node) pending.emplace_back(_tree_right[node], depth + 1);
    }
    if (num_reached != _num_points) return "links do not reach every point";
    if (height != _tree_height) return "stored height differs from the height of its links";
    return "";
}

int ClusteringSmartTree::save_tree_csv(std::string file_name) const
{
    std::ofstream out(file_name, std::ios::trunc);
    if (!out.is_open())
    {
        messages::fail(*_report, kelvane::FailureCode::unwritable_file, MessageStream::error,
                       "could not open ClusteringSmartTree CSV file " + file_name);
        return 1;
    }
    out.precision(16);
    out << "x1 coord";
    for (size_t k = 2; k <= _num_dim; ++k) out << ",x" << k << "coord";
    out << '\n';
    for (size_t i = 0; i < _num_points; ++i)
    {
        const double* row = _points + _point_new_index[i] * _num_features;
        for (size_t f = 0; f < _num_dim; ++f)
        {
            if (f > 0) out << ',';
            out << row[f];
        }
        out << '\n';
    }
    out.close();
    if (!out)
    {
        messages::fail(*_report, kelvane::FailureCode::unwritable_file, MessageStream::error,
                       "could not write ClusteringSmartTree CSV file " + file_name);
        return 1;
    }
    return 0;
}
