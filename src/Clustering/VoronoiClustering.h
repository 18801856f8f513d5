#ifndef KELVANE_VORONOI_CLUSTERING_H
#define KELVANE_VORONOI_CLUSTERING_H

// The clustering engine. It owns the points, a kd-tree over them, the sphere
// cover, the sphere graph and one label per point, and runs the pipeline:
// seeded shuffle, greedy cover (serial, then in parallel batches), interior
// counting, sort by count, overlap graph, propagation and labelling.
//
// The cover depends only on the points, the radius and the seed: every
// thread count selects the same centres in the same order, bit for bit.
//
// Two ways lead to the same results. The literal methods compare every
// candidate with every earlier centre and every pair of centres. The fast
// methods, used whenever the points are finite, let each new centre mark the
// points it covers (through a grid of the points up to three dimensions,
// through the data tree's search otherwise, by blocked direct distances above
// a hundred), and find overlapping spheres and nearest centres by searches
// over the centres. Every search is exact and every decision is the same
// comparison of the same squared distance, so covers, index lists, graphs and
// labels come out identical.

#include <cstddef>
#include <string>
#include <vector>

#include "ClusteringSmartTree.h"
#include "Configuration.h"
#include "Sphere.h"
#include "SphereGraph.h"

class ClusteringTimer;

class VoronoiClustering
{
public:
    // Loads the points of a ".csv" or ".bin" file; an empty tree file name
    // means the data tree is built rather than read.
    VoronoiClustering(std::string input_filename, double radius, double detail_ceiling, double descent_limit,
                      int num_threads, std::string tree_input_filename);
    // Works on the caller's points and labels, which it never releases.
    VoronoiClustering(double* data, size_t data_size, size_t data_dimensions, double radius, double detail_ceiling,
                      double descent_limit, int* data_labels, int num_threads, std::string tree_input_filename);
    ~VoronoiClustering();

    VoronoiClustering(const VoronoiClustering&) = delete;
    VoronoiClustering& operator=(const VoronoiClustering&) = delete;

    void execute(int fixed_seed);
    void label_by_max_clusters(size_t max_clusters);
    void label_noise(double noise_threshold);
    void write_spheres_to_bin(std::string output_file);
    void load_spheres(std::string input_file);
    void write_data_tree_to_bin(std::string filename);
    void write_labels(std::string output_folder);

    Sphere* get_spheres() { return _spheres; }
    size_t get_num_spheres() const { return _num_spheres; }
    size_t get_data_size() const { return _data_size; }
    const SphereGraph& get_sphere_graph() const { return _sphere_graph; }
    // A new array (owned by the caller) of one metadata slot of every node;
    // null before the graph exists.
    size_t* get_graph_metadata(size_t metadata_index);

private:
    // Tests reach the selection and graph steps directly through this.
    friend struct VoronoiClusteringInspector;
    friend struct FastPipelineInspector;

    static constexpr size_t max_tree_dimensions = 100;  // above this, interior points are counted by brute force
    static constexpr size_t initial_sphere_capacity = 100;
    static constexpr size_t serial_run_size = 100;      // pool entries selected serially before the parallel batches
    static constexpr size_t points_per_job = 100;       // points per validity job of the parallel cover
    static constexpr size_t initial_node_capacity = 10;

    void fill_configuration(double radius, double detail_ceiling, double descent_limit, int num_threads);
    void apply_thread_rule();
    void apply_dimension_rule();
    void build_or_load_data_tree(const std::string& tree_input_filename, ClusteringTimer& timer);
    bool loaded_tree_matches_data(const std::string& tree_input_filename);
    bool cover_fits_data(const std::string& input_file);

    int* shuffled_active_pool(int fixed_seed);
    void allocate_sphere_storage();
    void select_sphere_cover(int* active_pool);
    void count_interior_points_with_tree();
    void count_interior_points_brute_force();
    void sort_spheres_by_count();
    void build_sphere_graph();

    bool fast_methods_apply(double& max_abs_coordinate) const;
    void select_and_count_with_tree(int* active_pool, double max_abs_coordinate);
    bool grid_applies() const;
    void select_with_grid(int* active_pool);
    void count_interior_points_in_z_order();
    void select_brute_force(int* active_pool);
    void count_interior_points_in_blocks();
    void build_sphere_graph_by_search(double max_abs_coordinate);
    void build_sphere_graph_brute_force();
    double* sorted_centre_coordinates() const;
    void connect_sphere_graph(std::vector<std::vector<size_t>>& later_neighbours);

    void generate_sphere_cover(int* active_pool, size_t active_pool_size);
    void generate_sphere_cover_parallel(int* active_pool, size_t start_index);
    static bool is_valid_sphere(double* data, size_t* batch_indices, size_t num_points, Sphere* spheres,
                                size_t num_spheres, double radius2, size_t data_dimensions, bool* results);
    size_t make_batch(int* active_pool, size_t start_index, size_t* batch_indices, size_t max_batch_size);
    void add_batch_to_spheres(size_t* batch_indices, bool* batch_validity, size_t batch_size);
    void append_sphere(size_t data_index);
    double distance_squared(const double* point1, const double* point2) const;
    double* point(size_t index) const { return _data + index * _data_dimensions; }

    void reset_spheres();
    bool can_label() const;
    void label_from_enabled_spheres(bool inactive_as_noise);
    void label_remaining(bool active_clusters_only);
    bool nearest_centre_by_radius(const ClusteringSmartTree& node_tree, const size_t* tree_id_map, double* x,
                                  double max_abs_coordinate, size_t& closest) const;
    bool nearest_of(const size_t* candidates, size_t num_candidates, const size_t* tree_id_map, double* x,
                    double beyond, size_t& closest) const;

    Configuration _cfg;
    std::string _input_filename;
    double* _data;
    size_t _data_size;
    size_t _data_dimensions;
    ClusteringSmartTree _data_tree;
    int* _data_labels;
    Sphere* _spheres;
    size_t _num_spheres;
    size_t _spheres_capacity;
    SphereGraph _sphere_graph;
    double* _sphere_coordinates;  // centre copies in selection order, only without the data tree
    bool _external_allocation;    // _data and _data_labels belong to the caller
    bool _literal_methods;        // tests set it to check the fast methods against the literal ones
};

#endif
