#ifndef KELVANE_DISTRIBUTED_CLUSTERING_H
#define KELVANE_DISTRIBUTED_CLUSTERING_H

// A clustering run spread over the processes of an MPI job that writes what
// one process writes: the same labels file, sphere file and standard output
// lines (only the timings differ). The steps, each on every process:
//   load       each process reads a contiguous share of the rows
//   pool       every process draws the seeded pool and keeps the positions of
//              its share's points in it
//   partition  slabs along the widest coordinate, balanced by count: each
//              process receives its slab's points and the halo of points
//              within twice the radius of it
//   cover      HaloCover rounds, each a sweep and an exchange of the decisions
//              of points that other processes hold in their halo
//   count      each centre's interior, from its owner's points
//   sort, graph and propagation on the root, over the spheres only (centres,
//              counts and links; a few percent of the points)
//   label      owners label their points from the spheres that hold them and
//              the nearest qualifying centres; the labels go back to the
//              readers of their rows, and the root writes the file in order
// The files that hold one-process structures need them whole on the root: for
// a sphere file (each interior listed in the data tree's walk) and for tree
// files the root also builds the one-process engine over all points, which
// prints the loading lines; with a stored cover, whose interiors label the
// points, the root runs the whole one-process run and the others wait.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClusteringOptionParser.h"
#include "HaloCover.h"
#include "LabellingStage.h"
#include "MpiExchange.h"
#include "SlabPartition.h"
#include "SphereGraph.h"
#include "VoronoiClustering.h"

class DistributedClustering
{
public:
    // Every line, warning and failure of this process goes to `report`.
    DistributedClustering(MpiExchange& exchange, const ClusteringOptionParser& options, kelvane::RunReport& report);

    // The whole run; throws MpiExchange::Stopped when a process failed.
    void run();

    size_t cover_rounds() const { return _rounds; }

private:
    static constexpr uint32_t no_sphere = UINT32_MAX;

    template <typename Step>
    void step(const std::string& doing, Step&& body);

    // Steps of the run.
    void run_distributed();
    void run_on_root();
    bool prepare(double& pool_seconds);
    void execute(double pool_seconds);
    void load_share(kelvane::RunReport& report);
    bool read_share(kelvane::RunReport& report);
    void scatter_root_rows(std::vector<double>& all_rows);
    void draw_pool();
    void partition_space();
    void distribute_points();
    void receive_points(std::vector<std::vector<char>>& incoming);
    void select_cover();
    void send_decisions(const std::vector<uint32_t>& decided);
    void count_interiors();
    void put_in_walk_order(const std::vector<size_t>& place);
    void gather_and_sort_spheres();
    void order_spheres(std::vector<std::vector<char>>& incoming, std::vector<uint32_t>& centre_pool_ranks,
                       std::vector<uint32_t>& sorted_position);
    void learn_sorted_positions(const std::vector<uint32_t>& centre_pool_ranks,
                                const std::vector<uint32_t>& sorted_position);
    void collect_memberships();
    void link_spheres();
    std::vector<std::vector<uint32_t>> later_overlaps() const;
    void require_links_fit() const;
    void label(bool noise, size_t max_clusters, double noise_threshold);
    void label_from_memberships(const std::vector<int>& sphere_label);
    bool label_remaining(const std::vector<uint32_t>& qualifying);
    void write_labels();
    void write_sphere_file();
    std::vector<std::vector<size_t>> gather_interiors_at_root();

    // Helpers.
    size_t first_row_of(size_t rank) const;
    size_t reader_of(size_t index) const;
    size_t position_of(uint64_t index) const;
    const double* row(size_t position) const { return _rows.data() + position * _dims; }
    std::vector<size_t> points_within(const ClusteringSmartTree& tree, const double* rows, const double* x,
                                      double reach, double limit) const;

    std::unique_ptr<VoronoiClustering> _root_engine;  // rank 0, for sphere and tree files (see above)
    MpiExchange& _ex;
    const ClusteringOptionParser& _options;
    kelvane::RunReport& _report;
    int _threads;
    double _radius;
    double _radius2;
    uint64_t _seed = 0;

    size_t _data_size = 0;
    size_t _dims = 0;
    size_t _first_row = 0;
    std::vector<double> _share;             // the rows this process read
    std::vector<uint32_t> _share_pool_rank;  // their positions in the pool
    double _max_abs_coordinate = 0;

    std::unique_ptr<SlabPartition> _slabs;
    double _halo_reach = 0;
    // The points of this process's slab and its halo: in pool order until the
    // interiors are counted, then in walk order.
    std::vector<double> _rows;
    std::vector<uint64_t> _index;
    std::vector<uint32_t> _pool_rank;
    std::vector<uint32_t> _by_index;  // the positions, by increasing index
    std::unique_ptr<HaloCover> _cover;  // until the interiors are counted
    std::vector<char> _owned;           // then its states: owned points
    std::vector<char> _is_centre;       // and centres
    size_t _rounds = 0;

    std::vector<size_t> _owned_centres;         // positions, in pool order of the centres
    std::vector<uint32_t> _centres_near_first;  // indices into _owned_centres, near ones together
    std::vector<size_t> _interior_start;        // per owned centre, into _interior, and one past the last
    std::vector<uint32_t> _interior;            // positions
    std::vector<uint32_t> _sorted_position;     // per position: the sphere's place in count order, or no_sphere
    std::vector<std::pair<uint32_t, uint32_t>> _memberships;  // (owned position, sphere)
    std::vector<int> _labels;                   // per position; only owned points' count

    size_t _num_spheres = 0;
    // The root's: per sphere in count order its selection index, centre (a
    // data index) and count, without interiors; the centres' rows; the graph.
    std::vector<size_t> _sphere_selection;
    std::vector<size_t> _sphere_centre;
    std::vector<size_t> _sphere_count;
    std::vector<double> _centres;
    SphereGraph _graph;
    LabelsForAllClusters _labels_stand;
};

#endif
