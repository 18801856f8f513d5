#ifndef KELVANE_VORONOI_CLUSTERING_H
#define KELVANE_VORONOI_CLUSTERING_H

// The clustering engine. It holds the points, a kd-tree over them, the sphere
// cover, the sphere graph and one label per point, and runs the pipeline:
// seeded shuffle, greedy cover, interior counting, sort by count, overlap
// graph, propagation and labelling. execute() chooses once how to select,
// count and link (its Plan) and runs the steps; repropagate() runs the last
// two again with other thresholds.
//
// The cover depends only on the points, the radius and the seed: every
// thread count selects the same centres in the same order, bit for bit.
//
// Two ways lead to the same results. The literal methods compare every
// candidate with every earlier centre (serially, then in parallel batches)
// and every pair of centres. The fast methods, used whenever the points are
// finite, let each new centre mark the points it covers and find overlapping
// spheres and nearest centres by searches over the centres. Every search is
// exact and every decision compares the one squared distance
// (SquaredDistance.h), so covers, index lists, graphs and labels come out
// identical. The engine calls its helpers, which know nothing of it:
//   PointGrid              three dimensions or fewer: cover through a grid of
//                          the points, links through a grid of the centres
//   ClusteringSmartTree    the data tree: interior lists and, above three
//                          dimensions, the cover; a tree of the centres links
//   CentreBlocks           above a hundred dimensions (no data tree): cover,
//                          counting and links against blocks of 16 centres
//   NearbyCentres          there, the centres within about 2r of each centre:
//                          a point is compared only with those of the centre
//                          that covered it, the graph's links come from them
//   z_order (ZOrder.h)     the order of the per-sphere searches, for the cache
//   SphereGraph            the graph, the propagation, the active clusters
//   NearestCentreLabeller  labels the points no qualifying sphere holds
//
// Every phase, warning, failure and line of the engine and what it calls goes
// to the run report that was current when the engine was made (Messages.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClusteringSmartTree.h"
#include "Configuration.h"
#include "NearbyCentres.h"
#include "SphereCover.h"
#include "SphereGraph.h"

class ListedNearestCentres;
class PointGrid;
class NearestCentreLabeller;

class ClusteringTimer;
namespace kelvane
{
class RunReport;
}

class VoronoiClustering
{
public:
    // Loads the points of a ".csv" or ".bin" file; an empty tree file name
    // means the data tree is built rather than read.
    // A run that writes neither the data tree nor the cover's interior lists
    // (structures_written false) leaves their order free to the engine.
    VoronoiClustering(std::string input_filename, double radius, double detail_ceiling, double descent_limit,
                      int num_threads, std::string tree_input_filename, bool structures_written = true);
    // Works on the caller's points and labels, which it never releases.
    VoronoiClustering(const double* data, size_t data_size, size_t data_dimensions, double radius,
                      double detail_ceiling, double descent_limit, int* data_labels, int num_threads,
                      std::string tree_input_filename);
    ~VoronoiClustering();

    VoronoiClustering(const VoronoiClustering&) = delete;
    VoronoiClustering& operator=(const VoronoiClustering&) = delete;

    void execute(int fixed_seed);
    // A new cover of the same points with these parameters, selected, linked
    // and labelled as a new engine's execute would; the data tree does not
    // depend on them and is kept. Without label_points the clusters are grown
    // but no point is labelled: the caller labels next, maybe only some points.
    void execute_again(double radius, double detail_ceiling, double descent_limit, int fixed_seed,
                       bool label_points = true);
    // After execute: grows the clusters again on the same graph with other
    // thresholds (kept in the configuration) and labels every point as
    // execute would have with them.
    void repropagate(double detail_ceiling, double descent_limit);
    // Both leave the labels as they are where they would come out the same:
    // every cluster active now and at the last labelling, which found a
    // qualifying sphere.
    void label_by_max_clusters(size_t max_clusters);
    void label_noise(double noise_threshold);
    // After execute: labellings after this give the points listed the labels
    // a full labelling would, and leave the labels of the other points
    // unspecified; their cost follows the listed points, not all points. An
    // empty list labels all points again. A parameter search scores a sample
    // this way. A new cover drops the list.
    void restrict_labelling(const std::vector<size_t>& points);
    void write_spheres_to_bin(std::string output_file);
    void load_spheres(std::string input_file);
    void write_data_tree_to_bin(std::string filename);
    void write_labels(std::string output_folder);

    size_t get_data_size() const { return _data_size; }
    size_t get_data_dimensions() const { return _data_dimensions; }
    const int* get_data_labels() const { return _data_labels; }
    const Configuration& get_configuration() const { return _cfg; }
    const kelvane::SphereCover& get_cover() const { return _cover; }
    size_t get_num_spheres() const { return _cover.size(); }
    const SphereGraph& get_sphere_graph() const { return _sphere_graph; }
    // Empty above a hundred dimensions.
    const ClusteringSmartTree& get_data_tree() const { return _data_tree; }
    // One metadata slot of every node; empty before the graph exists.
    std::vector<size_t> get_graph_metadata(size_t metadata_index);

    // The steps of execute that a run spread over several processes repeats
    // on its own data, so that it offers the same centres in the same order.
    // The seed of a run: the fixed one if above 0, else the clock's.
    static uint64_t choose_seed(int fixed_seed);
    static void announce_seed(int fixed_seed, uint64_t seed);
    // The point indices 0 .. data_size - 1 in the order they are offered as centres.
    static std::vector<int> seeded_pool(size_t data_size, uint64_t seed, int num_threads);
    // The first list capacity the graph's metadata reads out for every node
    // (it doubles whenever a list of that many links would fill it).
    static constexpr size_t initial_node_capacity = 10;
    // Whether the engine's run report has received a failure since the engine
    // was constructed.
    bool error_reported() const;
    // The run was refused for want of memory: nothing was computed, nothing is to be written.
    bool refused() const { return _refused; }

private:
    // Tests reach the selection and graph steps directly through this.
    friend struct VoronoiClusteringInspector;
    friend struct FastPipelineInspector;

    static constexpr size_t max_tree_dimensions = 100;  // above this, interior points are counted by brute force
    static constexpr size_t serial_run_size = 100;  // pool entries selected serially before the parallel batches
    static constexpr size_t points_per_job = 100;   // points per validity job of the parallel cover

    // How execute selects the cover, counts the interior points and links the
    // spheres: chosen once per run by choose_plan.
    struct Plan
    {
        enum class Selection
        {
            literal,
            point_grid,
            tree_search,
            centre_blocks
        };
        enum class Counting
        {
            literal_tree,
            literal_brute_force,
            tree_in_z_order,
            done_by_selection,
            centre_blocks,
            point_grid
        };
        enum class Linking
        {
            all_pairs,
            centre_grid,
            centre_tree,
            centre_blocks
        };
        Selection selection;
        Counting counting;
        Linking linking;
        double max_abs_coordinate;  // of the data: the rounding margin of the searches
    };

    // Construction and stored results.
    void refuse_run();
    void fill_configuration(double radius, double detail_ceiling, double descent_limit, int num_threads);
    void apply_thread_rule();
    void apply_dimension_rule();
    void build_or_load_data_tree(const std::string& tree_input_filename, ClusteringTimer& timer);
    bool loaded_tree_matches_data(const std::string& tree_input_filename);
    bool cover_fits_data(const std::string& input_file);
    void reset_spheres();

    // The pipeline's steps.
    Plan choose_plan() const;
    bool fast_methods_apply(double& max_abs_coordinate) const;
    bool grid_applies() const;
    void generate_cover(const Plan& plan, int fixed_seed);
    std::vector<int> shuffled_active_pool(int fixed_seed) const;
    void select_cover(const Plan& plan, const int* active_pool);
    void count_interior_points(const Plan& plan);
    void sort_spheres_by_count();
    void build_graph(const Plan& plan);
    bool graph_fits(const Plan& plan) const;
    void propagate_and_label();

    // Selection.
    void allocate_sphere_storage();
    void append_sphere(size_t data_index);
    void select_sphere_cover(const int* active_pool);
    void generate_sphere_cover(const int* active_pool, size_t active_pool_size);
    void generate_sphere_cover_parallel(const int* active_pool, size_t start_index);
    static bool is_valid_sphere(const double* data, size_t* batch_indices, size_t num_points, const size_t* centres,
                                size_t num_spheres, double radius2, size_t data_dimensions, bool* results);
    size_t make_batch(const int* active_pool, size_t start_index, size_t* batch_indices, size_t max_batch_size);
    void add_batch_to_spheres(size_t* batch_indices, bool* batch_validity, size_t batch_size);
    void select_with_grid(const int* active_pool, bool keep_grid);
    void select_and_count_with_tree(const int* active_pool, double max_abs_coordinate);
    void select_brute_force(const int* active_pool);

    // Counting: each strategy fills every interior of _cover at once.
    std::vector<size_t> spheres_in_selection_order() const;
    void count_interior_points_with_tree(const std::vector<size_t>& order);
    void count_interior_points_brute_force();
    void count_interior_points_in_blocks();
    void count_every_point_against_every_centre();

    // Linking.
    void build_sphere_graph();
    void build_sphere_graph_by_search(bool with_grid, double max_abs_coordinate);
    std::vector<std::vector<size_t>> later_neighbours_by_search(bool with_grid, double max_abs_coordinate) const;
    void build_sphere_graph_brute_force();
    void link_spheres(std::vector<std::vector<size_t>> later_neighbours);
    std::vector<double> sorted_centre_coordinates() const;
    std::vector<size_t> spheres_in_z_order(const std::vector<double>& centres) const;

    // Labelling.
    bool can_label() const;
    void label_from_enabled_spheres(bool inactive_as_noise);
    template <typename Index>
    void label_by_last_writer(Index* writer, const std::vector<int>& sphere_label);
    bool label_remaining(bool active_clusters_only);
    NearestCentreLabeller& labeller_for(std::vector<size_t> qualifying);
    std::vector<size_t> label_listed_from_nearby_centres(const std::vector<size_t>& qualifying);
    void list_spheres_holding_listed_points();
    void label_listed_from_enabled_spheres(bool inactive_as_noise);
    std::vector<int> labels_written(bool inactive_as_noise) const;
    bool labels_stand_for_all_clusters() const;
    std::vector<size_t> qualifying_spheres(bool active_clusters_only) const;
    void mark_unlabelled_as_noise();

    const double* point(size_t index) const { return _data + index * _data_dimensions; }

    kelvane::RunReport* _sink;  // current when the engine was made; every public method reports to it
    size_t _failures_at_start;
    Configuration _cfg;
    std::string _input_filename;
    const double* _data;  // the caller's points, or _owned_data's
    size_t _data_size;
    size_t _data_dimensions;
    ClusteringSmartTree _data_tree;
    bool _labelled_with_all_clusters = false;  // by the last labelling, through qualifying spheres
    bool _label_after_propagation = true;      // false while a run again leaves the labelling to its caller
    struct ListedPoints
    {
        std::vector<size_t> points;   // ascending, unique; empty: every point is labelled
        std::vector<size_t> offsets;  // spheres[offsets[k] .. offsets[k + 1]) hold points[k]
        std::vector<size_t> spheres;
        std::unique_ptr<ListedNearestCentres> nearest;  // built at the first labelling that can use it
    };
    ListedPoints _listed;
    std::vector<size_t> _labelling_order;      // the spheres in Z-order of their centres, once asked for; and
    int _fast_labelling = -1;                  // whether the fast methods apply (-1: not asked); both per cover
    double _labelling_max_abs_coordinate = 0;
    std::unique_ptr<NearestCentreLabeller> _labeller;  // over the centres of _labeller_qualifying's spheres
    std::vector<size_t> _labeller_qualifying;
    int* _data_labels;                         // the caller's labels, or _owned_labels'
    std::unique_ptr<double[]> _owned_data;     // points read from a file
    std::vector<int> _owned_labels;
    kelvane::SphereCover _cover;  // in count order once counted
    SphereGraph _sphere_graph;
    std::vector<double> _sphere_coordinates;  // centre copies in selection order, only without the data tree
    // Without the data tree, from selection to the graph: the centre that held
    // each point at selection (its own for a centre), and the nearby centres.
    std::vector<uint32_t> _covering_centre;
    std::unique_ptr<NearbyCentres> _nearby_centres;
    bool _structures_written = true;         // false: the tree's shape and interior order are free
    std::unique_ptr<PointGrid> _point_grid;  // from a grid selection to counting through it

    bool _literal_methods;                    // tests set it to check the fast methods against the literal ones
    bool _refused = false;                    // the run does not fit in memory: nothing is computed
};

#endif
