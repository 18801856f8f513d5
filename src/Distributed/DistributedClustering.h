#ifndef KELVANE_DISTRIBUTED_CLUSTERING_H
#define KELVANE_DISTRIBUTED_CLUSTERING_H

// A clustering run spread over the processes of an MPI job that writes what
// one process writes: the same labels file, sphere file and standard output
// lines (only the timings differ). The steps, each on every process, call the
// one-process stages where the points allow it:
//   load       each process reads a contiguous share of the rows (RowShares)
//   pool       every process draws the seeded pool and keeps the positions of
//              its share's points in it
//   partition  slabs along the widest coordinate, balanced by count: each
//              process receives its slab's points and the halo of points
//              within twice the radius of it (SlabPoints)
//   cover      HaloCover rounds, each a sweep and an exchange of the decisions
//              of points that other processes hold in their halo
//   count      the counting stage over the slab and its halo, for the owned centres
//   sort, link and propagate on the root, over the spheres only (RootSpheres:
//              centres and counts; the linking stage over the centres alone)
//   label      owners label their points by the labelling stage's rules from
//              the spheres that hold them and the nearest qualifying centres;
//              the labels go back to the readers of their rows, and the root
//              writes the file in order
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
#include "LabellingStage.h"
#include "MpiExchange.h"
#include "RootSpheres.h"
#include "RowShares.h"
#include "SlabPoints.h"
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

    // Steps of the run.
    void run_distributed();
    void run_on_root();
    bool prepare(double& pool_seconds);
    void execute(double pool_seconds);
    void load_share(kelvane::RunReport& report);
    void draw_pool();
    void count_owned_interiors();
    void gather_and_sort_spheres();
    void learn_sorted_positions(const std::vector<uint32_t>& centre_pool_ranks,
                                const std::vector<uint32_t>& sorted_position);
    void collect_memberships();
    void hold_owned_points(const std::vector<std::vector<char>>& incoming);
    void link_on_root();
    void label(bool noise, size_t max_clusters, double noise_threshold);
    void label_from_memberships(const std::vector<int>& sphere_label);
    bool label_remaining(const std::vector<uint32_t>& qualifying);
    void write_labels();
    void write_sphere_file();
    std::vector<std::vector<size_t>> gather_interiors_at_root();

    // Helpers.
    Configuration stage_configuration() const;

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
    std::unique_ptr<RowShares> _readers;     // who read which row
    std::vector<double> _share;              // the rows this process read
    std::vector<uint32_t> _share_pool_rank;  // their positions in the pool
    double _max_abs_coordinate = 0;

    std::unique_ptr<SlabPoints> _slab;  // this process's slab and halo
    size_t _rounds = 0;

    std::vector<size_t> _owned_centres;      // positions, in pool order of the centres
    std::vector<size_t> _interior_start;     // per owned centre, into _interior, and one past the last
    std::vector<uint32_t> _interior;         // positions
    std::vector<uint32_t> _sorted_position;  // per position: the sphere's place in count order, or no_sphere
    HoldingSpheres _held;                    // the owned points and the spheres holding them
    std::vector<int> _labels;                // per position; only owned points' count

    size_t _num_spheres = 0;
    std::unique_ptr<RootSpheres> _spheres;  // the root's
};

#endif
