#ifndef KELVANE_CLUSTERING_SMART_TREE_H
#define KELVANE_CLUSTERING_SMART_TREE_H

// A kd-tree over n-dimensional points ("seeds") that keeps its own copy of
// them. It answers radius queries (strict interior test) and nearest-point
// queries, grows point by point with a rebuild once it is too deep, and can be
// written to and read back from a binary tree file.
//
// Every index it returns is an original index: the position at which the point
// was given to the tree. Internally points live at storage positions; after a
// build storage is the pre-order walk node, right subtree, left subtree (the
// walk order), so the radius search, which visits nodes in that order, reads
// the points forward. A missing child is a link back to the node itself. Split
// dimension = depth modulo _num_dim; the right subtree holds points strictly
// greater on it, the left subtree the rest (ties and NaN).
//
// Both searches agree exactly with a brute-force scan using the same distance
// arithmetic: they prune only subtrees that rounding cannot bring close enough.
// Queries are const and keep their state on the caller's stack, so any number
// of threads may query one tree while nobody modifies it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "InPlaceTreeBuild.h"
#include "Messages.h"

class ClusteringSmartTree
{
public:
    ClusteringSmartTree();
    explicit ClusteringSmartTree(size_t num_dim);
    ~ClusteringSmartTree();
    ClusteringSmartTree(const ClusteringSmartTree&) = delete;
    ClusteringSmartTree& operator=(const ClusteringSmartTree&) = delete;

    int clear_memory();
    int reset_tree(size_t num_dim);
    int set_points(size_t num_points, size_t num_dim, const double* points);
    int build_balanced_kd_tree();
    // Threads for the balanced builds that follow (set_points, rebuilds):
    // below 1, the OpenMP default. Small builds run on one thread. Every
    // thread count gives the same tree.
    void set_num_threads(int num_threads);
    // Where the tree's warnings and failures go: the process's printing report until set.
    void report_to(kelvane::RunReport& report) { _report = &report; }
    // True when nobody will see the tree's shape (no tree file, no list in
    // walk order shown): the balanced builds that follow may then arrange
    // equal keys their own, faster way (InPlaceTreeBuild.h). Every radius
    // query still lists the same points; over distinct keys the tree is the same.
    void set_any_shape(bool any_shape);

    // Lists the original indices of the points strictly inside the sphere of
    // radius r around x, in walk order, into points_in_sphere (whatever it
    // held before is dropped). Returns 1 for a tree without points.
    int get_tree_points_in_sphere(const double* x, double r, std::vector<size_t>& points_in_sphere) const;
    // Radius query for cover selection: returns exactly what
    // get_tree_points_in_sphere(x, r, ...) returns (same indices, same order,
    // same allocation rule, same result code) and in addition sets
    // covered[i] = true for every original index i whose distance_squared to x
    // is < r * r; other entries of covered are left as they are. The radius
    // search already reaches every such point (its pruning never drops a point
    // that passes the distance test), so r_search, any value >= r, never needs
    // to widen it and is not used.
    int get_tree_points_in_sphere_covering(const double* x, double r, double r_search,
                                           std::vector<size_t>& points_in_sphere, bool* covered) const;
    // A search radius >= r large enough that rounding in the pruning tests
    // x[d] + r_search > split and split > x[d] - r_search can't hide a point
    // whose computed squared distance to any query point with coordinates of
    // magnitude <= max_abs_coordinate is below r * r.
    static double conservative_search_radius(double r, double max_abs_coordinate);
    // Nearest point and its (unsquared) distance; of equal distances the first
    // met in walk order wins. Returns 1 for a tree without points.
    int get_closest_tree_point(const double* x, size_t& closest_tree_point, double& closest_distance) const;
    int get_tree_point(size_t point_index, double* point) const;
    // Per original index, the point's place in walk order: radius queries
    // list their points by increasing place.
    std::vector<size_t> walk_positions() const;
    size_t get_tree_height() const;

    // A balance factor above 0 rebuilds the tree once its height exceeds that
    // many times the height of a perfectly balanced tree of the same size.
    int add_point(const double* pnt, double balance_factor);
    int add_points(size_t num_points, const double* pnts, double balance_factor);

    void write_tree_to_binary(std::string filename) const;
    bool init_from_binary(std::string filename);
    int save_tree_csv(std::string file_name) const;

    // The squared distance every query compares: differences squared and
    // summed over the tree's dimensions in increasing order, from 0.
    double distance_squared(const double* point1, const double* point2) const;

    size_t get_num_tree_points() const;
    size_t get_num_features() const;
    size_t get_num_dimensions() const;

    // Links and index maps hold 32-bit positions (half the memory of the
    // points' 64-bit ones, at 3-D a quarter of the tree): a tree holds at
    // most this many points. Tree files keep 64-bit values.
    static constexpr size_t max_points = UINT32_MAX - 1;
    // Builds (exact or any-shape) over fewer points run on one thread; ranges
    // smaller than task_min_points are not split into separate tasks.
    static constexpr size_t parallel_build_min_points = InPlaceTreeBuild::parallel_build_min_points;
    static constexpr size_t task_min_points = InPlaceTreeBuild::task_min_points;

private:
    using Index = uint32_t;
    class EqualRuns;
    struct BuildScratch;
    // Pre-order storage position and depth (root 1) given to a range's median.
    struct SubtreeSlot
    {
        size_t position;
        size_t depth;
    };
    // Where a descent starts: a node (storage position), its split dimension and depth.
    struct Descent
    {
        size_t node;
        size_t dim;
        size_t depth;
    };
    // Child links by node: the tree's own, or those a build links by descent.
    struct Links
    {
        Index* right;
        Index* left;
    };

    int init_memory();
    size_t kd_tree_balance_quicksort(size_t target_pos, size_t left, size_t right, size_t active_dim, SubtreeSlot slot,
                                     BuildScratch& build);
    void place_node(size_t entry, const SubtreeSlot& slot, BuildScratch& build);
    size_t place_leaf(size_t entry, const SubtreeSlot& slot, BuildScratch& build);
    size_t build_subtree_by_descent(size_t target_pos, size_t left, size_t right, size_t active_dim,
                                    const SubtreeSlot& slot, BuildScratch& build);
    size_t insert_range_by_descent(size_t left, size_t right, size_t active_dim, const Descent& from,
                                   BuildScratch& build);
    int kd_tree_quicksort_adjust_target_position(size_t target_pos, size_t left, size_t right, size_t active_dim,
                                                 BuildScratch& build) const;
    int kd_tree_add_point(size_t seed_index);
    size_t descend_and_link(size_t seed_index, const Descent& from, const Links& links, const double* rows,
                            EqualRuns* runs);
    bool same_point(const double* point1, const double* point2) const;
    void build_from(const double* rows);
    bool build_in_place(const double* rows);
    int re_enumerate_points_for_better_memory_access(BuildScratch& build);
    int restore_original_order();
    int kd_tree_get_nodes_order(size_t node_index, size_t& num_traversed, Index* ordered_indices,
                                const Links& links) const;

    int kd_tree_get_seeds_in_sphere(const double* x, double r, size_t d_index, size_t node_index,
                                    size_t& num_points_in_sphere, size_t*& points_in_sphere, size_t& capacity) const;
    template <size_t Dims>
    int seeds_in_sphere(const double* x, double r, size_t d_index, size_t node_index, size_t& num_points_in_sphere,
                        size_t*& points_in_sphere, size_t& capacity) const;
    int kd_tree_get_closest_seed(const double* x, size_t d_index, size_t node_index, size_t& closest_seed,
                                 double& closest_distance) const;

    void allocate_empty(size_t num_dim, size_t capacity, bool with_rows = true);
    bool holds(size_t num_points) const;
    void grow_capacity(size_t new_capacity);
    void append_point(const double* pnt);
    bool rebuild_if_too_deep(double balance_factor);
    std::string check_tree_content() const;

    size_t _num_points;
    size_t _points_cap;
    size_t _num_dim;
    size_t _num_features;
    double* _points;
    size_t _tree_origin;
    size_t _tree_height;
    Index* _tree_right;
    Index* _tree_left;
    Index* _point_old_index;
    Index* _point_new_index;
    int _num_threads = 0;     // kept across clear_memory: settings, not content
    kelvane::RunReport* _report = &messages::standard();
    bool _any_shape = false;
};

#endif
