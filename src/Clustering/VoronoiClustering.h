#ifndef KELVANE_VORONOI_CLUSTERING_H
#define KELVANE_VORONOI_CLUSTERING_H

// The clustering engine. It holds the points, a kd-tree over them, the sphere
// cover, the sphere graph and one label per point, and runs the pipeline as
// a sequence of stages, each a function over these values:
//   seeded pool     the order in which points are offered (SeededPool.h)
//   plan            how each stage works for these points, chosen once
//                   (PipelinePlan.h)
//   selection       the cover (SelectionStage.h)
//   counting        the interiors (CountingStage.h), then the sort by count
//   linking         the sphere graph (LinkingStage.h)
//   propagation     the clusters (SphereGraph)
//   labelling       the labels (LabellingStage.h)
// repropagate() runs the last two again with other thresholds.
//
// The cover depends only on the points, the radius and the seed: every
// thread count and every strategy of the plan selects the same centres in
// the same order, bit for bit, and yields the same interiors, graph and
// labels (every decision compares the one squared distance, SquaredDistance.h).
//
// Every phase, warning, failure and line of the engine and what it calls goes
// to the run report it is made with, which it hands to every stage; the
// stages return their failures (Outcome.h) and the engine records them there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClusteringSmartTree.h"
#include "Configuration.h"
#include "LabellingStage.h"
#include "Outcome.h"
#include "PipelinePlan.h"
#include "SelectionStage.h"
#include "SphereCover.h"
#include "SphereGraph.h"

class ClusteringTimer;

class VoronoiClustering
{
public:
    // Loads the points of a ".csv" or ".bin" file; an empty tree file name
    // means the data tree is built rather than read.
    // A run that never shows the order of an interior list (writes no sphere
    // file: interior_order_shown false) leaves that order free to the engine;
    // one that shows neither that order nor the data tree (tree_shape_shown
    // false: no tree file written either) leaves the tree's shape free too.
    VoronoiClustering(kelvane::RunReport& report, std::string input_filename, double radius, double detail_ceiling,
                      double descent_limit, int num_threads, std::string tree_input_filename,
                      bool interior_order_shown = true, bool tree_shape_shown = true);
    // Works on the caller's points and labels, which it never releases.
    // tree_shape_shown and interior_order_shown as above.
    VoronoiClustering(kelvane::RunReport& report, const double* data, size_t data_size, size_t data_dimensions,
                      double radius, double detail_ceiling, double descent_limit, int* data_labels, int num_threads,
                      std::string tree_input_filename, bool tree_shape_shown = true,
                      bool interior_order_shown = true);
    ~VoronoiClustering();

    VoronoiClustering(const VoronoiClustering&) = delete;
    VoronoiClustering& operator=(const VoronoiClustering&) = delete;

    // The plan of the run follows `methods`; it is kept for the labellings of its cover.
    void execute(int fixed_seed, Methods methods = Methods::fastest);
    // A new cover of the same points with these parameters, selected, linked
    // and labelled as a new engine's execute would; the data tree does not
    // depend on them and is kept. Without label_points the clusters are grown
    // but no point is labelled: the caller labels next, maybe only some points.
    void execute_again(double radius, double detail_ceiling, double descent_limit, int fixed_seed,
                       bool label_points = true, Methods methods = Methods::fastest);
    // After execute: grows the clusters again on the same graph with other
    // thresholds (kept in the configuration) and labels every point as
    // execute would have with them.
    void repropagate(double detail_ceiling, double descent_limit);
    // All three leave the labels as they are where they would come out the
    // same: every cluster active now and at the last labelling, which found a
    // qualifying sphere. label_every_cluster is the labelling a run ends with.
    void label_every_cluster();
    void label_by_max_clusters(size_t max_clusters);
    void label_noise(double noise_threshold);
    // After execute: labellings after this give the points listed the labels
    // a full labelling would, and leave the labels of the other points
    // unspecified; their cost follows the listed points, not all points. An
    // empty list labels all points again. A parameter search scores a sample
    // this way. A new cover drops the list. The failure (the list kept as it
    // was) for a point beyond the data.
    kelvane::Outcome<void> restrict_labelling(const std::vector<size_t>& points);
    // The threads of the runs and labellings after this; no result depends on them.
    void set_num_threads(int num_threads);
    void write_spheres_to_bin(std::string output_file);
    void load_spheres(std::string input_file);
    void write_data_tree_to_bin(std::string filename);
    void write_labels(std::string output_folder);

    size_t get_data_size() const { return _data_size; }
    size_t get_data_dimensions() const { return _data_dimensions; }
    const int* get_data_labels() const { return _data_labels; }
    const Configuration& get_configuration() const { return _cfg; }
    const kelvane::SphereCover& get_cover() const { return _selected.cover; }
    size_t get_num_spheres() const { return _selected.cover.size(); }
    const SphereGraph& get_sphere_graph() const { return _sphere_graph; }
    // Empty above a hundred dimensions.
    const ClusteringSmartTree& get_data_tree() const { return _data_tree; }
    // The last run gave the data tree back: no stage searched it and no file shows it.
    bool data_tree_released() const { return _data_tree_released; }
    // One metadata slot of every node; empty before the graph exists.
    std::vector<size_t> get_graph_metadata(size_t metadata_index);

    // The run was refused for want of memory: nothing was computed, nothing is to be written.
    bool refused() const { return _refused; }

private:
    // Construction and stored results.
    void refuse_run();
    void fill_configuration(double radius, double detail_ceiling, double descent_limit, int num_threads);
    void build_or_load_data_tree(const std::string& tree_input_filename, ClusteringTimer& timer,
                                 bool tree_shape_shown = true);
    bool loaded_tree_matches_data(const std::string& tree_input_filename);
    bool cover_fits_data(const std::string& input_file);
    void reset_spheres();

    // The pipeline's stages, in order.
    StageInput stage_input() const { return {{_data, _data_size, _data_dimensions}, _cfg, _data_tree}; }
    LabellingStage::Target labelling_target();
    kelvane::Outcome<void> generate_cover(const PipelinePlan& plan, int fixed_seed);
    void fit_tree_to_plan(const PipelinePlan& plan);
    void build_graph(const PipelinePlan& plan);
    void propagate_and_label();
    void label_active_clusters(bool inactive_as_noise);
    bool can_label() const;

    const double* point(size_t index) const { return _data + index * _data_dimensions; }
    void fail(kelvane::FailureCode code, const std::string& message);

    kelvane::RunReport& _report;  // every public method and every stage it runs reports here
    Configuration _cfg;
    std::string _input_filename;
    const double* _data;  // the caller's points, or _owned_data's
    size_t _data_size;
    size_t _data_dimensions;
    ClusteringSmartTree _data_tree;
    bool _label_after_propagation = true;  // false while a run again leaves the labelling to its caller
    int* _data_labels;                     // the caller's labels, or _owned_labels'
    std::vector<double> _owned_data;       // points read from a file
    std::vector<int> _owned_labels;
    PipelinePlan _plan{};     // the last run's, read by the labellings of its cover
    SelectedCover _selected;  // the cover, in count order once counted, and what its stages hand on
    SphereGraph _sphere_graph;
    LabellingStage _labelling;
    bool _interior_order_shown = true;  // false: interiors may be listed in any order
    bool _tree_shape_shown = true;      // false: no file will hold or show the data tree
    bool _data_tree_released = false;   // given back: no stage of the last run searched it
    bool _refused = false;  // the run does not fit in memory: nothing is computed
};

#endif
