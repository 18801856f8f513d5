#ifndef KELVANE_SPHEREGRAPH_H
#define KELVANE_SPHEREGRAPH_H

// The graph of overlapping spheres, the cluster propagation over it, and the
// selection of active clusters.
//
// Node k stands for sphere k of the engine's (count-sorted) sphere array. Each
// node is one size_t array: five header slots, then its neighbour ids:
//   [0] neighbour capacity  [1] neighbour count  [2] visited flag
//   [3] enabled flag (0 = border sphere)  [4] cluster id (SIZE_MAX = none)
// Labelling reads slots 3 and 4 through is_enabled and cluster_of. Links are stored per
// direction; the engine always links both ways, in ascending id order, and the
// propagation's visiting order depends on that list order.

#include <cstddef>
#include <cstdint>
#include <vector>

class SphereGraph
{
public:
    static const size_t metadata_size = 5;
    static const size_t capacity_slot = 0;
    static const size_t count_slot = 1;
    static const size_t visited_slot = 2;
    static const size_t enabled_slot = 3;
    static const size_t cluster_slot = 4;
    static const size_t no_cluster = SIZE_MAX;

    bool is_initialized;
    size_t** graph;    // _graph_capacity entries; null where no node exists
    size_t num_nodes;  // nodes 0 .. num_nodes - 1 exist

    SphereGraph();
    explicit SphereGraph(size_t initial_size);
    ~SphereGraph();
    SphereGraph(const SphereGraph&) = delete;
    SphereGraph& operator=(const SphereGraph&) = delete;

    void initialize(size_t initial_size);
    // Copies the nodes (header slots and links) of input into this graph,
    // which must not hold nodes yet; cluster sizes and flags are not copied.
    void initialize(SphereGraph* input);

    void add_node(size_t new_node, size_t node_capacity);
    // Nodes 0 .. later_neighbours.size() - 1, each made by add_node with
    // node_capacity, linked as connect_graph_nodes(i, j) for every i
    // ascending and every j of later_neighbours[i] (all > i, ascending)
    // would link them: every list ascending, with the same capacities,
    // without the duplicate scans and regrowth. The graph must hold no node.
    void connect_ascending(const std::vector<std::vector<size_t>>& later_neighbours, size_t node_capacity);
    void connect_graph_nodes(size_t inode, size_t jnode);
    void connect_graph_nodes_directional(size_t inode, size_t jnode);
    bool is_connected(size_t inode, size_t jnode);
    size_t get_capacity() const;

    // Header slots of an existing node.
    bool is_enabled(size_t node) const { return graph[node][enabled_slot] != 0; }
    size_t cluster_of(size_t node) const { return graph[node][cluster_slot]; }

    // Grows clusters from the densest unvisited sphere, taking next the
    // densest sphere of the front; counts[k] is node k's interior count.
    void cluster_propagation(const std::vector<size_t>& counts, double detail_ceiling, double descent_limit);
    // The same propagation with the front scanned linearly for its densest
    // entry, as the plain definition reads; kept as the reference that the
    // indexed front must match exactly.
    void cluster_propagation_linear_scan(const std::vector<size_t>& counts, double detail_ceiling,
                                         double descent_limit);

    // Each selection starts from all clusters active. Pass max_clusters as a
    // size_t: a plain 0 matches both forms. 0 keeps every cluster.
    void set_active_clusters(size_t max_clusters);
    void set_active_clusters(double noise_threshold);
    // cluster_id below get_num_clusters(); read-only, safe from several threads.
    bool is_cluster_active(size_t cluster_id) const;
    // What a labelling writes into the interior points of `node`: its cluster
    // when that is active, else -1 (noise) when inactive clusters count as
    // noise. False, label untouched, when it writes nothing (a border sphere,
    // or an inactive cluster's otherwise).
    bool label_written_by(size_t node, bool inactive_as_noise, int& label) const;
    bool all_clusters_active() const;
    // Header slot metadata_index of every node; empty (after a warning) for
    // an index of metadata_size or more.
    std::vector<size_t> get_nodes_metadata(size_t metadata_index);

    // Results of the last propagation: number of clusters and, per cluster,
    // the sum of the counts of its enabled spheres.
    size_t get_num_clusters() const;
    size_t get_cluster_points(size_t cluster_id) const;

    // The propagation front: node ids reached but not yet taken, in an
    // unsorted array. take() removes the densest entry, ties going to the
    // entry nearest the beginning, by swapping it with the last entry; so the
    // array order decides among equal counts and is kept exactly.
    // An indexed front keeps a tournament tree over the array positions whose
    // root is the densest position (a left subtree holds the lower positions,
    // so it wins ties): push and take cost O(log size). Otherwise take() scans
    // the array. Both choose the same entry every time.
    class PropagationFront
    {
    public:
        explicit PropagationFront(bool indexed);

        bool empty() const { return _front_size == 0; }
        size_t size() const { return _front_size; }
        void push(size_t node, size_t count);
        size_t take();

    private:
        bool _indexed;
        size_t _front_capacity;
        size_t _front_size;
        std::vector<size_t> _node_front;  // _front_capacity entries, the first _front_size in use
        std::vector<size_t> _counts;      // count of each entry, beside it for a cache-friendly scan
        size_t _leaves;                   // a power of two, at least _front_capacity
        std::vector<size_t> _winner;      // 2 * _leaves entries: [_leaves + p] = p, [i] = denser of [2i], [2i + 1]

        size_t scan_densest() const;
        size_t denser(size_t a, size_t b) const;
        void refresh(size_t position);
        void grow();
        void rebuild_tree();
    };

private:
    size_t _graph_capacity;
    size_t _num_clusters;
    std::vector<size_t> _cluster_points;  // by cluster id: the sum of its enabled spheres' counts
    std::vector<char> _active_clusters;   // by cluster id; bytes, so threads read them without packing

    void copy_node(const size_t* input, size_t* output);
    void reset_visited();
    void clear_cluster_ids();
    void grow_node_table(size_t new_node);
    // Appends without a duplicate check into room the list is known to have.
    void append_link(size_t inode, size_t jnode);
    bool node_exists(size_t node) const;
    void propagate(const std::vector<size_t>& counts, double detail_ceiling, double descent_limit, bool indexed_front);
    bool is_disabled(size_t current, const std::vector<size_t>& counts, double max_count, double detail_ceiling,
                     double descent_limit) const;
    void record_cluster(size_t num_cluster_points);
    void reset_active_flags();
};

#endif
