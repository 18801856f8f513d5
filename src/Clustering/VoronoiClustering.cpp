/*
 * Runs the clustering pipeline over points that either come from a file (owned in _owned_data and
 * _owned_labels) or come from the caller. Both constructors fill the configuration, then build the
 * kd-tree, or load it from a file and check it point by point against the data. execute chooses a
 * plan and releases or rebuilds the tree to suit it. It then selects, counts and sorts a cover (or
 * uses one loaded and checked by load_spheres), links it into the sphere graph, grows clusters and
 * labels points. Every stage's failure is recorded in _report; a memory refusal calls refuse_run,
 * after which execute does nothing. repropagate and the labelling methods act only after a graph
 * exists.
 */
#include "VoronoiClustering.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "ClusteringTimer.h"
#include "CountingStage.h"
#include "LinkingStage.h"
#include "MemoryBudget.h"
#include "Messages.h"
#include "PipelineMessages.h"
#include "SeededPool.h"
#include "StoredCoverCheck.h"
#include "ThreadCount.h"
#include "Utils.h"

using kelvane::FailureCode;

// Every refusal of the engine goes through here, with its code, to the report's output stream.
void VoronoiClustering::fail(FailureCode code, const std::string& message)
{
    messages::fail(_report, code, MessageStream::output, message);
}

// ---------------------------------------------------------------- construction

VoronoiClustering::VoronoiClustering(kelvane::RunReport& report, std::string input_filename, double radius,
                                     double detail_ceiling, double descent_limit, int num_threads,
                                     std::string tree_input_filename, bool interior_order_shown, bool tree_shape_shown)
    : _report(report),
      _input_filename(input_filename),
      _data(nullptr),
      _data_size(0),
      _data_dimensions(0),
      _data_labels(nullptr),
      _interior_order_shown(interior_order_shown),
      _tree_shape_shown(tree_shape_shown)
{
    // Filled first because the tree build below reads num_threads and use_data_tree; use_data_tree
    // always starts true here.
    fill_configuration(radius, detail_ceiling, descent_limit, num_threads);
    ClusteringTimer timer;

    // Checked here because load_points returns nothing for another kind without saying why, so the
    // engine words that refusal itself.
    if (utils::file_kind(_input_filename) == utils::FileKind::other)
    {
        pipeline_messages::unknown_file_kind(_report, _input_filename);
        return;
    }
    std::optional<utils::Points> points = utils::load_points(_input_filename, _report);
    if (!points) return;  // the reader has said why
    _data_size = points->size;
    _data_dimensions = points->dimensions;
    // Moving the vector keeps its buffer, so _data stays valid until _owned_data is reassigned in
    // refuse_run.
    _owned_data = std::move(points->values);
    _data = _owned_data.data();

    pipeline_messages::data_loaded(_report, timer.report_timing());
    timer.reset_timer();
    // A CSV file's size is known once it is read: the rest of the run must fit
    // too, or the run stops here with the one line of run_fits' failure.
    if (!kelvane::record(_report, MemoryBudget::run_fits(_data_size, _data_dimensions, _cfg.num_threads,
                                                         _data_size * _data_dimensions * sizeof(double))))
    {
        // Returns before the labels are allocated, so a refused file run keeps _data_labels null
        // and _data_size zero.
        refuse_run();
        return;
    }

    // Past this dimension no tree is built or loaded, and the stages run without it.
    if (_data_dimensions > max_tree_dimensions) _cfg.use_data_tree = false;
    build_or_load_data_tree(tree_input_filename, timer, tree_shape_shown);
    // One zero label per point, owned by the engine; allocated only once the run is known to fit.
    _owned_labels.assign(_data_size, 0);
    _data_labels = _owned_labels.data();
}

// No memory check and no file kind here: the caller's arrays are taken as they are, and _refused
// stays false.
VoronoiClustering::VoronoiClustering(kelvane::RunReport& report, const double* data, size_t data_size,
                                     size_t data_dimensions, double radius, double detail_ceiling,
                                     double descent_limit, int* data_labels, int num_threads,
                                     std::string tree_input_filename, bool tree_shape_shown,
                                     bool interior_order_shown)
    : _report(report),
      _data(data),
      _data_size(data_size),
      _data_dimensions(data_dimensions),
      _data_labels(data_labels),
      _interior_order_shown(interior_order_shown),
      _tree_shape_shown(tree_shape_shown)
{
    fill_configuration(radius, detail_ceiling, descent_limit, num_threads);
    ClusteringTimer timer;
    if (_data_dimensions > max_tree_dimensions) _cfg.use_data_tree = false;
    build_or_load_data_tree(tree_input_filename, timer, tree_shape_shown);
}

VoronoiClustering::~VoronoiClustering()
{
    // Drops the cover and the labelling; owned points and labels go with their vectors, and the
    // caller's arrays are left alone.
    reset_spheres();
}

void VoronoiClustering::fill_configuration(double radius, double detail_ceiling, double descent_limit, int num_threads)
{
    _cfg.radius = radius;
    // Squared once so that distance tests compare squares, e.g. radius 0.5 gives radius2 0.25.
    _cfg.radius2 = radius * radius;
    _cfg.detail_ceiling = detail_ceiling;
    _cfg.descent_limit = descent_limit;
    _cfg.max_clusters = 0;
    _cfg.noise_threshold = 0.0;
    // Reset to true on every call; execute_again restores the previous value afterwards.
    _cfg.use_data_tree = true;
    _cfg.num_threads = thread_count(num_threads);
}

void VoronoiClustering::set_num_threads(int num_threads)
{
    _cfg.num_threads = thread_count(num_threads);
    // The tree gets the same count, so its later rebuilds (fit_tree_to_plan) use it too.
    _data_tree.set_num_threads(_cfg.num_threads);
}

void VoronoiClustering::build_or_load_data_tree(const std::string& tree_input_filename, ClusteringTimer& timer,
                                                bool tree_shape_shown)
{
    if (!_cfg.use_data_tree) return;
    _data_tree.report_to(_report);
    // A file is read only when a name is given; when init_from_binary fails, the tree is built
    // from the data as if no name had been given.
    if (!tree_input_filename.empty() && _data_tree.init_from_binary(tree_input_filename))
    {
        if (loaded_tree_matches_data(tree_input_filename))
        {
            pipeline_messages::tree_ready(_report, true, timer.report_timing());
            return;
        }
        // After a mismatch has been reported, the run goes on with a tree built from the data.
        _data_tree.clear_memory();  // so that set_points starts from an empty tree
    }
    _data_tree.set_num_threads(_cfg.num_threads);
    // The tree may take any shape only when no file will show it.
    _data_tree.set_any_shape(!tree_shape_shown);
    _data_tree.set_points(_data_size, _data_dimensions, _data);
    pipeline_messages::tree_ready(_report, false, timer.report_timing());
}

// The engine takes the tree's point indices as rows of its own data, so a tree
// written for other data would silently give wrong interiors.
bool VoronoiClustering::loaded_tree_matches_data(const std::string& tree_input_filename)
{
    const size_t tree_points = _data_tree.get_num_tree_points();
    const size_t tree_dimensions = _data_tree.get_num_dimensions();
    // Sizes are compared before any point is read, so get_tree_point never reads beyond the tree's
    // points.
    if (tree_points != _data_size || tree_dimensions != _data_dimensions ||
        _data_tree.get_num_features() != _data_dimensions)
    {
        fail(FailureCode::refused_file,
             "refused tree file " + tree_input_filename + ": it holds " + std::to_string(tree_points) + " points of " +
                 std::to_string(tree_dimensions) + " dimensions, the data " + std::to_string(_data_size) +
                 " points of " + std::to_string(_data_dimensions) + " dimensions.");
        return false;
    }
    std::vector<double> tree_point(_data_dimensions);
    for (size_t i = 0; i < _data_size; ++i)
    {
        _data_tree.get_tree_point(i, tree_point.data());
        // A bytewise comparison: a point must match bit for bit, so 0.0 against -0.0 counts as a
        // difference, as does any rounding.
        if (std::memcmp(tree_point.data(), point(i), _data_dimensions * sizeof(double)) != 0)
        {
            fail(FailureCode::refused_file, "refused tree file " + tree_input_filename + ": its point " +
                                                std::to_string(i) + " differs from point " + std::to_string(i) +
                                                " of the data.");
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- stored results

void VoronoiClustering::reset_spheres()
{
    _selected.clear();
    _labelling.reset();
}

void VoronoiClustering::load_spheres(std::string input_file)
{
    // A cover that is already present, whether selected or loaded, is refused rather than
    // replaced.
    if (!_selected.cover.empty())
    {
        fail(FailureCode::wrong_state, "Attempting to read sphere data from file after initializing.");
        return;
    }
    reset_spheres();
    _selected.cover = utils::load_spheres(input_file, _report);
    // Any failed read or failed check leaves no cover, so the next execute selects one.
    if (_selected.cover.empty() || !cover_fits_data(input_file)) reset_spheres();
}

// A cover holds data point indices; one written for other data would send the
// graph and the labelling outside the points, or label them by another cover.
bool VoronoiClustering::cover_fits_data(const std::string& input_file)
{
    const std::string refused = "refused sphere file " + input_file + ": sphere ";
    const std::string data_size = " but the data has " + std::to_string(_data_size) + " points.";
    const kelvane::SphereCover& cover = _selected.cover;
    std::vector<uint64_t> interior;
    // For each sphere, in order: its centre, then its count, then every listed point; the first
    // index outside the data ends the check.
    for (size_t i = 0; i < cover.size(); ++i)
    {
        if (cover.centre(i) >= _data_size)
        {
            fail(FailureCode::refused_file,
                 refused + std::to_string(i) + " is centred on point " + std::to_string(cover.centre(i)) + data_size);
            return false;
        }
        if (cover.count(i) > _data_size)
        {
            fail(FailureCode::refused_file,
                 refused + std::to_string(i) + " counts " + std::to_string(cover.count(i)) + " points" + data_size);
            return false;
        }
        // interior is refilled for sphere i on each pass, so a single vector serves every sphere.
        cover.widen_interior(i, interior);
        for (const uint64_t p : interior)
        {
            if (p >= _data_size)
            {
                fail(FailureCode::refused_file,
                     refused + std::to_string(i) + " lists point " + std::to_string(p) + data_size);
                return false;
            }
        }
    }
    // The tree is passed only while it is in use and still held; otherwise the check gets a null
    // tree.
    const bool tree_at_hand = _cfg.use_data_tree && !_data_tree_released;
    const std::string problem = kelvane::stored_cover_problem(
        cover, {_data, _data_size, _data_dimensions, _cfg.radius, _cfg.radius2, tree_at_hand ? &_data_tree : nullptr});
    // An empty string means the cover passed every check.
    if (problem.empty()) return true;
    fail(FailureCode::refused_file, "refused sphere file " + input_file + ": " + problem + ".");
    return false;
}

void VoronoiClustering::write_spheres_to_bin(std::string output_file)
{
    if (_selected.cover.empty())
    {
        // Only a warning: nothing is written and the run goes on.
        messages::warning(_report, "Warning: Attempting to write sphere data to file before initializing.");
        return;
    }
    utils::write_spheres_to_bin(_selected.cover, output_file, _report);
}

void VoronoiClustering::write_data_tree_to_bin(std::string filename)
{
    // A tree that is not in use, or holds no points, cannot be written.
    if (_cfg.use_data_tree && _data_size != 0)
        _data_tree.write_tree_to_binary(filename);
    else
        fail(FailureCode::wrong_state, "could not write data tree to bin" + filename + ". Tree not initialized.");
}

std::vector<size_t> VoronoiClustering::get_graph_metadata(size_t metadata_index)
{
    // An empty list, rather than a failure, before execute has built the graph.
    return _sphere_graph.is_built() ? _sphere_graph.get_nodes_metadata(metadata_index) : std::vector<size_t>();
}

// ---------------------------------------------------------------- pipeline

// Nothing of a refused run is computed or written; its error line is printed.
void VoronoiClustering::refuse_run()
{
    reset_spheres();
    _owned_data = std::vector<double>();  // gives the memory back
    // _data pointed into the released buffer, or at the caller's points, which are only forgotten.
    _data = nullptr;
    _data_size = 0;
    // Later calls to execute return at once, and refused() tells the caller that nothing is to be
    // written.
    _refused = true;
}

void VoronoiClustering::execute(int fixed_seed, Methods methods)
{
    if (_refused) return;
    // A size the pipeline cannot run is recorded and stops the run before a plan is chosen.
    if (!kelvane::record(_report, pipeline_messages::runnable_size(_data_size))) return;
    ClusteringTimer total_time;
    // The plan depends on the input, on how many spheres were loaded, on the methods and on
    // whether interior order is free; it is kept in _plan for the later labellings of this cover.
    _plan = choose_plan(stage_input(), _selected.cover.size(), methods, !_interior_order_shown);
    const PipelinePlan& plan = _plan;
    fit_tree_to_plan(plan);
    // A loaded cover also skips counting and sorting, which happen only inside generate_cover, so
    // its stored order is used as it stands.
    if (!_selected.cover.empty())
        messages::line(_report, MessageStream::output,
                       std::to_string(_selected.cover.size()) + " spheres loaded from file, so skipping selection...");
    else if (!kelvane::record(_report, generate_cover(plan, fixed_seed)))
    {
        refuse_run();
        return;
    }
    // The graph's memory is checked before any linking; on failure, refuse_run drops the cover and
    // the engine's points.
    if (!kelvane::record(_report, links_fit(plan, stage_input(), _selected.cover)))
    {
        refuse_run();
        return;
    }
    build_graph(plan);
    propagate_and_label();
    pipeline_messages::total_time(_report, total_time.report_timing());
}

void VoronoiClustering::execute_again(double radius, double detail_ceiling, double descent_limit, int fixed_seed,
                                      bool label_points, Methods methods)
{
    // fill_configuration sets use_data_tree to true, so its old value is saved and restored;
    // otherwise a tree turned off for high dimensions would be turned on again.
    reset_spheres();
    const bool use_data_tree = _cfg.use_data_tree;
    fill_configuration(radius, detail_ceiling, descent_limit, _cfg.num_threads);
    _cfg.use_data_tree = use_data_tree;
    _label_after_propagation = label_points;
    execute(fixed_seed, methods);
    // Restored, so that repropagate and later runs label as usual.
    _label_after_propagation = true;
}

// A data tree that no stage searches and no file shows is given back before
// the cover is made: after the points it is the run's largest allocation.
// Should a later run of this engine search it, it is built again.
void VoronoiClustering::fit_tree_to_plan(const PipelinePlan& plan)
{
    if (plan.searches_data_tree())
    {
        // A tree released by an earlier run is rebuilt from the points before any stage searches
        // it.
        if (_data_tree_released) _data_tree.set_points(_data_size, _data_dimensions, _data);
        _data_tree_released = false;
    }
    else if (_cfg.use_data_tree && !_tree_shape_shown && !_data_tree_released)
    {
        _data_tree.clear_memory();
        _data_tree_released = true;
    }
}

// Shuffle, select, count and sort: the cover, its interior lists in count
// order; the failure when the selection would not fit in memory.
kelvane::Outcome<void> VoronoiClustering::generate_cover(const PipelinePlan& plan, int fixed_seed)
{
    ClusteringTimer timer;
    {
        // Released before counting, whose interior lists are the largest allocation.
        const uint64_t seed = choose_seed(fixed_seed);
        announce_seed(_report, fixed_seed, seed);
        // One entry per point, the seeded order in which points are offered; it is freed when the
        // block ends, before counting.
        const std::vector<int> active_pool = seeded_pool(_data_size, seed, _cfg.num_threads);
        pipeline_messages::pool_drawn(_report, timer.report_timing());
        timer.reset_timer();
        // Selection starts from an empty cover and labelling.
        reset_spheres();
        kelvane::Outcome<void> selected = select_cover(plan, stage_input(), active_pool.data(), _selected, _report);
        // The failure is returned before any counting; execute records it and refuses the run.
        if (!selected) return selected;
        _selected.cover.shrink_to_fit();  // the doubling's spare room would stay for the whole run
    }
    pipeline_messages::spheres_selected(_report, _selected.cover.size(), timer.report_timing());
    timer.reset_timer();

    count_interiors(plan, stage_input(), _selected, _report);
    pipeline_messages::interiors_counted(_report, plan.counts_with_tree(), timer.report_timing());
    timer.reset_timer();

    // The sort comes after counting because it orders spheres by their counts.
    _selected.cover.sort_by_count();
    pipeline_messages::interiors_sorted(_report, timer.report_timing());
    return {};
}

void VoronoiClustering::build_graph(const PipelinePlan& plan)
{
    ClusteringTimer timer;
    // The nearby centres are moved into the linking stage, so _selected no longer holds them.
    _sphere_graph = link_spheres(plan, stage_input(), _selected.cover, std::move(_selected.nearby_centres));
    _sphere_graph.report_to(_report);
    pipeline_messages::graph_generated(_report, timer.report_timing());
}

void VoronoiClustering::repropagate(double detail_ceiling, double descent_limit)
{
    // The thresholds are stored before the check, so they stay in the configuration even when
    // repropagation is refused.
    _cfg.detail_ceiling = detail_ceiling;
    _cfg.descent_limit = descent_limit;
    if (!can_label())
    {
        fail(FailureCode::wrong_state, "VoronoiClustering::repropagate needs the sphere graph of an executed run.");
        return;
    }
    propagate_and_label();
}

// Clusters grown on the graph with the configured thresholds, then the
// first labelling, of every cluster.
void VoronoiClustering::propagate_and_label()
{
    ClusteringTimer timer;
    // Uses the cover's counts, which are in count order once the cover has been counted and
    // sorted.
    _sphere_graph.cluster_propagation(_selected.cover.counts(), _cfg.detail_ceiling, _cfg.descent_limit);
    pipeline_messages::clusters_grown(_report, timer.report_timing());
    timer.reset_timer();

    // Called even when no labelling follows, so the next labelling does not treat labels from the
    // old clusters as current.
    _labelling.clusters_changed();
    // Only execute_again with label_points false stops here.
    if (!_label_after_propagation) return;
    label_every_cluster();
    pipeline_messages::data_labelled(_report, timer.report_timing());
}

// ---------------------------------------------------------------- labelling

// Labels need a propagated graph: an engine whose execute stopped early has none.
bool VoronoiClustering::can_label() const
{
    // False after a refused or stopped run, or before execute has run.
    return _data_size != 0 && _sphere_graph.is_built();
}

LabellingStage::Target VoronoiClustering::labelling_target()
{
    // Built afresh on each call, so a labelling always sees the current cover, graph, plan and
    // labels.
    return {{_data, _data_size, _data_dimensions}, _cfg, _selected.cover, _sphere_graph, _data_labels, _plan, _report};
}

void VoronoiClustering::label_every_cluster()
{
    if (!can_label()) return;
    _sphere_graph.activate_all_clusters();
    // false: points of inactive clusters are not marked as noise.
    label_active_clusters(false);
}

void VoronoiClustering::label_by_max_clusters(size_t max_clusters)
{
    if (!can_label()) return;
    // The size_t overload, which keeps at most max_clusters clusters active.
    _sphere_graph.set_active_clusters(max_clusters);
    label_active_clusters(false);
}

void VoronoiClustering::label_noise(double noise_threshold)
{
    if (!can_label()) return;
    // The double overload picks the active clusters by threshold; the true below labels points of
    // inactive clusters as noise.
    _sphere_graph.set_active_clusters(noise_threshold);
    label_active_clusters(true);
}

void VoronoiClustering::label_active_clusters(bool inactive_as_noise)
{
    _labelling.label(labelling_target(), inactive_as_noise);
}

kelvane::Outcome<void> VoronoiClustering::restrict_labelling(const std::vector<size_t>& points)
{
    // No can_label check here; the point list is validated and kept by the labelling stage.
    return _labelling.restrict_to(labelling_target(), points);
}

// ---------------------------------------------------------------- output

void VoronoiClustering::write_labels(std::string output_folder)
{
    // Named from the current configuration with six decimals, e.g. radius 0.5, ceiling 10 and
    // limit 0.1 give data_labels_0.500000_10.000000_0.100000.csv.
    utils::write_labels(utils::labels_file_name(output_folder, _cfg.radius, _cfg.detail_ceiling, _cfg.descent_limit),
                        _data_labels, _data_size, _report);
}
