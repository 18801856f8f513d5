#ifndef KELVANE_SPHEREGRAPH_H
#define KELVANE_SPHEREGRAPH_H

// The graph of overlapping spheres, the cluster propagation over it, and the
// selection of active clusters.
//
// Node k stands for sphere k of the engine's (count-sorted) sphere array. The
// links are compressed adjacency lists: node k's neighbours are
// _neighbours[_offsets[k] .. _offsets[k + 1]), in the order they were linked.
// The engine links both ways, so every list is ascending; the propagation's
// visiting order depends on that list order. Per node, the propagation keeps a
// visited flag, an enabled flag (0 = border sphere) and a cluster id
// (no_cluster = none) in vectors of their own; labelling reads the last two
// through is_enabled and cluster_of. A graph is built whole by one of the
// builders and never changes its links afterwards.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Messages.h"

class SphereGraph
{
public:
    // The per-node values get_nodes_metadata reads out, by index.
    static constexpr size_t metadata_size = 5;
    static constexpr size_t capacity_slot = 0;
    static constexpr size_t count_slot = 1;
    static constexpr size_t visited_slot = 2;
    static constexpr size_t enabled_slot = 3;
    static constexpr size_t cluster_slot = 4;
    static constexpr size_t no_cluster = SIZE_MAX;

    // One node's neighbours, read in place.
    class Neighbours
    {
    public:
        Neighbours(const size_t* begin, const size_t* end) : _begin(begin), _end(end) {}
        const size_t* begin() const { return _begin; }
        const size_t* end() const { return _end; }
        size_t size() const { return static_cast<size_t>(_end - _begin); }

    private:
        const size_t* _begin;
        const size_t* _end;
    };

    // An unbuilt graph: no nodes, nothing to propagate or label.
    SphereGraph();

    // Nodes 0 .. later_neighbours.size() - 1; later_neighbours[i] lists the
    // nodes j > i linked with i, ascending. Links go both ways and every list
    // comes out ascending: node j's earlier neighbours, then its later ones.
    // The lists are released as they are copied, to keep the peak low.
    // node_capacity only shapes the capacity read out as metadata.
    static SphereGraph from_later_neighbours(std::vector<std::vector<size_t>> later_neighbours, size_t node_capacity);
    // Node k's neighbours are neighbours[offsets[k] .. offsets[k + 1]): lists
    // that hold every link both ways and are each ascending, which is the
    // graph from_later_neighbours builds from the later halves.
    static SphereGraph from_neighbour_lists(std::vector<size_t> offsets, std::vector<size_t> neighbours,
                                            size_t node_capacity);
    // Nodes 0 .. num_nodes - 1 with directed links (from, to): `to` joins the
    // list of `from`, in the order given; a repeated link is kept once, at its
    // first place. A link with a node id out of range is refused with a warning.
    static SphereGraph from_links(size_t num_nodes, const std::vector<std::pair<size_t, size_t>>& links,
                                  size_t node_capacity, kelvane::RunReport& report = messages::standard());

    // Where the graph's warnings go: the process's printing report until set.
    void report_to(kelvane::RunReport& report) { _report = &report; }

    bool is_built() const { return _built; }
    size_t num_nodes() const { return _offsets.size() - 1; }
    Neighbours neighbours_of(size_t node) const
    {
        return Neighbours(_neighbours.data() + _offsets[node], _neighbours.data() + _offsets[node + 1]);
    }

    // Per-node state of an existing node, as the last propagation left it.
    bool is_enabled(size_t node) const { return _enabled[node] != 0; }
    size_t cluster_of(size_t node) const { return _cluster_ids[node]; }

    // Grows clusters from the densest unvisited sphere, taking next the
    // densest sphere of the front; counts[k] is node k's interior count.
    void cluster_propagation(const std::vector<size_t>& counts, double detail_ceiling, double descent_limit);
    // The same propagation with the front scanned linearly for its densest
    // entry, as the plain definition reads; kept as the reference that the
    // indexed front must match exactly.
    void cluster_propagation_linear_scan(const std::vector<size_t>& counts, double detail_ceiling,
                                         double descent_limit);

    // Every cluster active: the clusters as the propagation grew them.
    void activate_all_clusters();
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
    // One value of every node: the capacity its list would have grown to
    // (doubling from node_capacity while the list fills it), its number of
    // neighbours, or its visited flag, enabled flag or cluster id. Empty
    // (after a warning) for an index of metadata_size or more.
    std::vector<size_t> get_nodes_metadata(size_t metadata_index) const;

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
    // so it wins ties): push and take cost O(log size). Its nodes hold the
    // winner's count beside its position, so a comparison reads no other
    // array. Otherwise take() scans the array. Both choose the same entry
    // every time.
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
        struct Entry
        {
            size_t key;  // count + 1; 0 past the end of the front
            size_t position;
        };
        size_t _leaves;              // a power of two, at least _front_capacity
        std::vector<Entry> _winner;  // 2 * _leaves entries: [_leaves + p] = leaf(p), [i] = denser of [2i], [2i + 1]

        size_t scan_densest() const;
        Entry leaf(size_t position) const;
        static Entry denser(const Entry& a, const Entry& b);
        void refresh(size_t position);
        void grow();
        void rebuild_tree();
    };

private:
    bool _built;
    kelvane::RunReport* _report = &messages::standard();
    bool _two_way_ascending = false;  // every link both ways, every list ascending (from_later_neighbours)
    size_t _first_capacity;           // node_capacity of the builder
    std::vector<size_t> _offsets;     // num_nodes() + 1 entries, from 0 to _neighbours.size()
    std::vector<size_t> _neighbours;  // every node's list, one after the other
    std::vector<char> _visited;       // per node; bytes, so threads read them without packing
    std::vector<char> _enabled;
    std::vector<size_t> _cluster_ids;
    size_t _num_clusters;
    std::vector<size_t> _cluster_points;  // by cluster id: the sum of its enabled spheres' counts
    std::vector<char> _active_clusters;   // by cluster id
    std::vector<size_t> _smallest_first;  // cluster ids by size ascending, ties by id descending, once asked for

    explicit SphereGraph(size_t num_nodes, size_t node_capacity);
    void start_node_state();
    size_t capacity_of(size_t node) const;
    size_t metadata_of(size_t node, size_t metadata_index) const;
    void clear_cluster_ids();
    void propagate(const std::vector<size_t>& counts, double detail_ceiling, double descent_limit, bool indexed_front);
    bool is_disabled(size_t current, const std::vector<size_t>& counts, double max_count, double detail_ceiling,
                     double descent_limit) const;
    bool is_disabled_densest_first(size_t current, const std::vector<size_t>& counts, double max_count,
                                   double detail_ceiling, double descent_limit) const;
    void record_cluster(size_t num_cluster_points);
    void reset_active_flags();
    const std::vector<size_t>& clusters_smallest_first();
};

#endif
