#include "VoronoiClustering.h"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BlockCover.h"
#include "CentreBlocks.h"
#include "ClusteringOutputFile.h"
#include "ClusteringRandomSampler.h"
#include "ClusteringTimer.h"
#include "CoverGrowth.h"
#include "GridCover.h"
#include "GridInteriors.h"
#include "InteriorLists.h"
#include "ListedNearestCentres.h"
#include "MemoryBudget.h"
#include "Messages.h"
#include "NearestCentreLabeller.h"
#include "PointGrid.h"
#include "SquaredDistance.h"
#include "ThreadCount.h"
#include "ThreadPool.h"
#include "Utils.h"
#include "ZOrder.h"

namespace
{

const int noise_label = NearestCentreLabeller::noise_label;
const int unlabelled = NearestCentreLabeller::unlabelled;

using kelvane::FailureCode;

void say(const std::string& text)
{
    messages::line(MessageStream::output, text);
}

void fail(FailureCode code, const std::string& message)
{
    messages::fail(code, MessageStream::output, message);
}

// "<name> in <seconds> seconds" for the time since the timer's last start.
void print_timing(const std::string& name, ClusteringTimer& timer)
{
    messages::phase(name, timer.report_timing());
}

}  // namespace

// ---------------------------------------------------------------- construction

VoronoiClustering::VoronoiClustering(std::string input_filename, double radius, double detail_ceiling,
                                     double descent_limit, int num_threads, std::string tree_input_filename,
                                     bool structures_written)
    : _sink(&messages::current()),
      _failures_at_start(_sink->failure_count()),
      _input_filename(input_filename),
      _data(nullptr),
      _data_size(0),
      _data_dimensions(0),
      _data_labels(nullptr),
      _structures_written(structures_written),
      _literal_methods(false)
{
    messages::ScopedReport scope(*_sink);
    fill_configuration(radius, detail_ceiling, descent_limit, num_threads);
    ClusteringTimer timer;
    apply_thread_rule();

    bool loaded;
    double* data = nullptr;
    if (utils::ends_with(_input_filename, ".csv"))
        loaded = utils::load_csv(_input_filename, _data_size, _data_dimensions, data);
    else if (utils::ends_with(_input_filename, ".bin"))
        loaded = utils::load_binary(_input_filename, &_data_size, &_data_dimensions, data);
    else
    {
        fail(FailureCode::unreadable_file,
             "failed to initialize VoronoiClustering. Input file " + _input_filename + " must be .csv or .bin.");
        return;
    }
    _owned_data.reset(data);  // whatever the reader allocated, even when it failed
    _data = data;
    if (!loaded) return;       // the reader has said why

    print_timing("data loaded from file", timer);
    timer.reset_timer();
    // A CSV file's size is known once it is read: the rest of the run must fit
    // too, or the run stops here with the one line run_fits prints.
    if (!MemoryBudget::run_fits(_data_size, _data_dimensions, _cfg.num_threads,
                                _data_size * _data_dimensions * sizeof(double)))
    {
        refuse_run();
        return;
    }

    apply_dimension_rule();
    build_or_load_data_tree(tree_input_filename, timer);
    _owned_labels.assign(_data_size, 0);
    _data_labels = _owned_labels.data();
}

VoronoiClustering::VoronoiClustering(const double* data, size_t data_size, size_t data_dimensions, double radius,
                                     double detail_ceiling, double descent_limit, int* data_labels, int num_threads,
                                     std::string tree_input_filename)
    : _sink(&messages::current()),
      _failures_at_start(_sink->failure_count()),
      _data(data),
      _data_size(data_size),
      _data_dimensions(data_dimensions),
      _data_labels(data_labels),
      _literal_methods(false)
{
    messages::ScopedReport scope(*_sink);
    fill_configuration(radius, detail_ceiling, descent_limit, num_threads);
    ClusteringTimer timer;
    apply_thread_rule();
    apply_dimension_rule();
    build_or_load_data_tree(tree_input_filename, timer);
}

VoronoiClustering::~VoronoiClustering()
{
    messages::ScopedReport scope(*_sink);
    reset_spheres();
}

void VoronoiClustering::fill_configuration(double radius, double detail_ceiling, double descent_limit, int num_threads)
{
    _cfg.radius = radius;
    _cfg.radius2 = radius * radius;
    _cfg.detail_ceiling = detail_ceiling;
    _cfg.descent_limit = descent_limit;
    _cfg.max_clusters = 0;
    _cfg.noise_threshold = 0.0;
    _cfg.use_data_tree = true;
    _cfg.num_threads = num_threads;
}

void VoronoiClustering::apply_thread_rule()
{
    _cfg.num_threads = thread_count(_cfg.num_threads);
}

void VoronoiClustering::apply_dimension_rule()
{
    if (_data_dimensions > max_tree_dimensions) _cfg.use_data_tree = false;
}

void VoronoiClustering::build_or_load_data_tree(const std::string& tree_input_filename, ClusteringTimer& timer)
{
    if (!_cfg.use_data_tree) return;
    if (!tree_input_filename.empty() && _data_tree.init_from_binary(tree_input_filename))
    {
        if (loaded_tree_matches_data(tree_input_filename))
        {
            print_timing("k-d tree loaded from file", timer);
            say("");
            return;
        }
        _data_tree.clear_memory();  // so that set_points starts from an empty tree
    }
    _data_tree.set_num_threads(_cfg.num_threads);
    _data_tree.set_shape_free(!_structures_written);
    _data_tree.set_points(_data_size, _data_dimensions, _data);
    print_timing("k-d tree constructed", timer);
    say("");
}

// The engine takes the tree's point indices as rows of its own data, so a tree
// written for other data would silently give wrong interiors.
bool VoronoiClustering::loaded_tree_matches_data(const std::string& tree_input_filename)
{
    const size_t tree_points = _data_tree.get_num_tree_points();
    const size_t tree_dimensions = _data_tree.get_num_dimensions();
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
    _cover.clear();
    _sphere_coordinates.clear();
    _covering_centre.clear();
    _nearby_centres.reset();
    _point_grid.reset();
    _labelling_order.clear();
    _fast_labelling = -1;
    _labeller.reset();
    _labeller_qualifying.clear();
    _listed = ListedPoints();
}

void VoronoiClustering::load_spheres(std::string input_file)
{
    messages::ScopedReport scope(*_sink);
    if (!_cover.empty())
    {
        fail(FailureCode::wrong_state, "Attempting to read sphere data from file after initializing.");
        return;
    }
    reset_spheres();
    _cover = utils::load_spheres(input_file);
    if (_cover.empty() || !cover_fits_data(input_file)) reset_spheres();
}

// A cover holds data point indices; one written for other data would send the
// graph and the labelling outside the points.
bool VoronoiClustering::cover_fits_data(const std::string& input_file)
{
    const std::string refused = "refused sphere file " + input_file + ": sphere ";
    const std::string data_size = " but the data has " + std::to_string(_data_size) + " points.";
    std::vector<uint64_t> interior;
    for (size_t i = 0; i < _cover.size(); ++i)
    {
        if (_cover.centre(i) >= _data_size)
        {
            fail(FailureCode::refused_file,
                 refused + std::to_string(i) + " is centred on point " + std::to_string(_cover.centre(i)) + data_size);
            return false;
        }
        if (_cover.count(i) > _data_size)
        {
            fail(FailureCode::refused_file,
                 refused + std::to_string(i) + " counts " + std::to_string(_cover.count(i)) + " points" + data_size);
            return false;
        }
        _cover.widen_interior(i, interior);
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
    return true;
}

void VoronoiClustering::write_spheres_to_bin(std::string output_file)
{
    messages::ScopedReport scope(*_sink);
    if (_cover.empty())
    {
        messages::warning("Warning: Attempting to write sphere data to file before initializing.");
        return;
    }
    utils::write_spheres_to_bin(_cover, output_file);
}

void VoronoiClustering::write_data_tree_to_bin(std::string filename)
{
    messages::ScopedReport scope(*_sink);
    if (_cfg.use_data_tree && _data_size != 0)
        _data_tree.write_tree_to_binary(filename);
    else
        fail(FailureCode::wrong_state, "could not write data tree to bin" + filename + ". Tree not initialized.");
}

bool VoronoiClustering::error_reported() const
{
    return _sink->failure_count() != _failures_at_start;
}

std::vector<size_t> VoronoiClustering::get_graph_metadata(size_t metadata_index)
{
    messages::ScopedReport scope(*_sink);
    return _sphere_graph.is_built() ? _sphere_graph.get_nodes_metadata(metadata_index) : std::vector<size_t>();
}

// ---------------------------------------------------------------- pipeline

// Nothing of a refused run is computed or written; its error line is printed.
void VoronoiClustering::refuse_run()
{
    reset_spheres();
    _owned_data.reset();
    _data = nullptr;
    _data_size = 0;
    _refused = true;
}

void VoronoiClustering::execute(int fixed_seed)
{
    messages::ScopedReport scope(*_sink);
    if (_refused) return;
    if (_data_size == 0)
    {
        fail(FailureCode::no_data, "VoronoiClustering::execute failed, data size is 0.");
        return;
    }
    if (_data_size > static_cast<size_t>(INT_MAX))  // the active pool holds ints
    {
        fail(FailureCode::no_data, "VoronoiClustering::execute failed, data size " + std::to_string(_data_size) +
                                       " exceeds the limit of " + std::to_string(INT_MAX) + " points.");
        return;
    }
    ClusteringTimer total_time;
    const Plan plan = choose_plan();
    if (!_cover.empty())
        say(std::to_string(_cover.size()) + " spheres loaded from file, so skipping selection...");
    else
        generate_cover(plan, fixed_seed);
    if (_refused) return;
    if (!graph_fits(plan))
    {
        refuse_run();
        return;
    }
    build_graph(plan);
    propagate_and_label();
    messages::phase("total time to execute", total_time.report_timing(), "total time to execute: ");
}

void VoronoiClustering::execute_again(double radius, double detail_ceiling, double descent_limit, int fixed_seed,
                                      bool label_points)
{
    messages::ScopedReport scope(*_sink);
    reset_spheres();
    _labelled_with_all_clusters = false;
    const bool use_data_tree = _cfg.use_data_tree;
    fill_configuration(radius, detail_ceiling, descent_limit, _cfg.num_threads);
    _cfg.use_data_tree = use_data_tree;
    _label_after_propagation = label_points;
    execute(fixed_seed);
    _label_after_propagation = true;
}

// The literal methods serve points that are not all finite (and tests that
// compare them with the fast ones). Otherwise the data tree's absence (above
// a hundred dimensions) means blocks of centres, three dimensions or fewer
// mean grids, and the rest the tree's searches. The plan is chosen before the
// cover exists: a selected cover has fewer spheres than the points, so the
// grid's limit on the spheres holds for it whenever it holds for the points.
VoronoiClustering::Plan VoronoiClustering::choose_plan() const
{
    double max_abs_coordinate = 0;
    if (!fast_methods_apply(max_abs_coordinate))
        return {Plan::Selection::literal,
                _cfg.use_data_tree ? Plan::Counting::literal_tree : Plan::Counting::literal_brute_force,
                Plan::Linking::all_pairs, max_abs_coordinate};
    if (!_cfg.use_data_tree)
        return {Plan::Selection::centre_blocks, Plan::Counting::centre_blocks, Plan::Linking::centre_blocks,
                max_abs_coordinate};
    if (grid_applies())
        return {Plan::Selection::point_grid,
                _structures_written ? Plan::Counting::tree_in_z_order : Plan::Counting::point_grid,
                Plan::Linking::centre_grid, max_abs_coordinate};
    // The tree's search counts the interior points while it selects.
    return {Plan::Selection::tree_search, Plan::Counting::done_by_selection, Plan::Linking::centre_tree,
            max_abs_coordinate};
}

// Shuffle, select, count and sort: the cover, its interior lists in count order.
void VoronoiClustering::generate_cover(const Plan& plan, int fixed_seed)
{
    ClusteringTimer timer;
    {
        // Released before counting, whose interior lists are the largest allocation.
        const std::vector<int> active_pool = shuffled_active_pool(fixed_seed);
        messages::phase("initialize active pool", timer.report_timing(), "initialize active pool ");
        timer.reset_timer();
        select_cover(plan, active_pool.data());
        if (_refused) return;
        _cover.shrink_to_fit();  // the doubling's spare room would stay for the whole run
    }
    messages::phase("spheres selected", timer.report_timing(), std::to_string(_cover.size()) + " spheres selected in ",
                    " ");
    timer.reset_timer();

    count_interior_points(plan);
    const bool with_tree =
        plan.counting != Plan::Counting::literal_brute_force && plan.counting != Plan::Counting::centre_blocks;
    print_timing(with_tree ? "interior points counted with data tree" : "interior points counted", timer);
    timer.reset_timer();

    sort_spheres_by_count();
    print_timing("interior points sorted", timer);
}

void VoronoiClustering::select_cover(const Plan& plan, const int* active_pool)
{
    allocate_sphere_storage();
    switch (plan.selection)
    {
        case Plan::Selection::literal:
            select_sphere_cover(active_pool);
            break;
        case Plan::Selection::point_grid:
            select_with_grid(active_pool, plan.counting == Plan::Counting::point_grid);
            break;
        case Plan::Selection::tree_search:
            select_and_count_with_tree(active_pool, plan.max_abs_coordinate);
            break;
        case Plan::Selection::centre_blocks:
            select_brute_force(active_pool);
            break;
    }
}

// Whatever the strategy, every interior of the cover is filled at once, in
// the order its sink keeps (InteriorLists.h); the tree's search during
// selection has filled them already.
void VoronoiClustering::count_interior_points(const Plan& plan)
{
    switch (plan.counting)
    {
        case Plan::Counting::literal_tree:
            count_interior_points_with_tree(spheres_in_selection_order());
            break;
        case Plan::Counting::literal_brute_force:
            count_interior_points_brute_force();
            break;
        case Plan::Counting::tree_in_z_order:
            count_interior_points_with_tree(spheres_in_z_order(sorted_centre_coordinates()));
            break;
        case Plan::Counting::done_by_selection:
            break;
        case Plan::Counting::centre_blocks:
            count_interior_points_in_blocks();
            break;
        case Plan::Counting::point_grid:
            GridInteriors::count(*_point_grid, _data, _data_dimensions, _cfg.radius2,
                                 spheres_in_z_order(sorted_centre_coordinates()), _cfg.num_threads, _cover);
            _point_grid.reset();
            break;
    }
}

// The pairs of centres the search paths will link, projected from a sample
// before any is listed; the blocks path charged its pairs while selecting.
// A pair costs, while linking, its later-neighbour entry and two graph
// links, 8 bytes each, with a doubling list's spare room: 36 bytes.
bool VoronoiClustering::graph_fits(const Plan& plan) const
{
    if (plan.linking == Plan::Linking::centre_blocks) return true;
    const double overlap_limit = 4 * _cfg.radius2;
    auto near = [&](size_t k)
    {
        size_t found = 0;
        const double* centre = point(_cover.centre(k));
        for (size_t j = 0; j < _cover.size(); ++j)
            found += j != k && squared_distance(centre, point(_cover.centre(j)), _data_dimensions) < overlap_limit;
        return found;
    };
    return CoverGrowth::links_fit(_cover.size(), _data_dimensions, near, 36.0, _cfg.radius, _cfg.num_threads);
}

void VoronoiClustering::build_graph(const Plan& plan)
{
    ClusteringTimer timer;
    switch (plan.linking)
    {
        case Plan::Linking::all_pairs:
            build_sphere_graph();
            break;
        case Plan::Linking::centre_grid:
            build_sphere_graph_by_search(true, plan.max_abs_coordinate);
            break;
        case Plan::Linking::centre_tree:
            build_sphere_graph_by_search(false, plan.max_abs_coordinate);
            break;
        case Plan::Linking::centre_blocks:
            build_sphere_graph_brute_force();
            break;
    }
    print_timing("graph generated", timer);
}

void VoronoiClustering::repropagate(double detail_ceiling, double descent_limit)
{
    messages::ScopedReport scope(*_sink);
    _cfg.detail_ceiling = detail_ceiling;
    _cfg.descent_limit = descent_limit;
    if (!can_label())
    {
        fail(FailureCode::wrong_state, "VoronoiClustering::repropagate needs the sphere graph of an executed run.");
        return;
    }
    propagate_and_label();
}

// Clusters grown on the graph with the configured thresholds, then every
// cluster kept for the first labelling.
void VoronoiClustering::propagate_and_label()
{
    ClusteringTimer timer;
    _sphere_graph.cluster_propagation(_cover.counts(), _cfg.detail_ceiling, _cfg.descent_limit);
    print_timing("clustering", timer);
    timer.reset_timer();

    _labelled_with_all_clusters = false;  // the clusters have just changed
    if (!_label_after_propagation) return;
    label_by_max_clusters(0);
    print_timing("data labeled", timer);
}

std::vector<int> VoronoiClustering::shuffled_active_pool(int fixed_seed) const
{
    const uint64_t seed = choose_seed(fixed_seed);
    announce_seed(fixed_seed, seed);
    return seeded_pool(_data_size, seed, _cfg.num_threads);
}

uint64_t VoronoiClustering::choose_seed(int fixed_seed)
{
    return fixed_seed > 0 ? static_cast<uint64_t>(fixed_seed) : static_cast<uint64_t>(std::time(nullptr));
}

void VoronoiClustering::announce_seed(int fixed_seed, uint64_t seed)
{
    say((fixed_seed > 0 ? "(fixed) random seed " : "random seed ") + std::to_string(seed));
}

// The point indices in the seeded order in which they are offered as centres.
// j is drawn over the whole pool, one draw per position: a fixed seed
// reproduces a cover only with exactly this sequence of draws and swaps.
std::vector<int> VoronoiClustering::seeded_pool(size_t data_size, uint64_t seed, int num_threads)
{
    std::vector<int> active_pool(data_size);
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (size_t i = 0; i < data_size; ++i) active_pool[i] = static_cast<int>(i);

    ClusteringRandomSampler rsampler(static_cast<int>(static_cast<uint32_t>(seed)));

    // The draws do not depend on the pool, so a block of them is taken ahead
    // and the entries they will swap are fetched into cache meanwhile; the
    // swaps themselves stay one per position, in order.
    const size_t ahead = 64;
    size_t targets[ahead];
    for (size_t start = 0; start < data_size; start += ahead)
    {
        const size_t stop = std::min(data_size, start + ahead);
        for (size_t i = start; i < stop; ++i)
        {
            double u = rsampler.generate_uniform_random_number();
            size_t j = static_cast<size_t>(static_cast<double>(data_size) * u);
            if (j > data_size - 1) j = data_size - 1;
            targets[i - start] = j;
            __builtin_prefetch(active_pool.data() + j, 1);
        }
        for (size_t i = start; i < stop; ++i) std::swap(active_pool[i], active_pool[targets[i - start]]);
    }
    return active_pool;
}

void VoronoiClustering::allocate_sphere_storage()
{
    reset_spheres();
}

// With several threads the first entries go through the serial rule, which
// gives the parallel batches a first set of spheres to test against.
void VoronoiClustering::select_sphere_cover(const int* active_pool)
{
    size_t initial_run_size = std::min(_data_size, serial_run_size);
    if (_cfg.num_threads <= 1) initial_run_size = _data_size;
    generate_sphere_cover(active_pool, initial_run_size);
    if (initial_run_size < _data_size) generate_sphere_cover_parallel(active_pool, initial_run_size);
}

std::vector<size_t> VoronoiClustering::spheres_in_selection_order() const
{
    std::vector<size_t> order(_cover.size());
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

// One search of the data tree per sphere, the spheres taken in the order
// given: in Z-order of the centres consecutive searches stay in one part of
// the tree. Each interior keeps the order of the tree's search.
void VoronoiClustering::count_interior_points_with_tree(const std::vector<size_t>& order)
{
    InteriorsBySphere::fill(_cover, order, _cfg.num_threads,
                            [this](size_t k, std::vector<size_t>& found)
                            { _data_tree.get_tree_points_in_sphere(point(_cover.centre(k)), _cfg.radius, found); });
}

// Every point against every centre, plainly; each thread takes a contiguous
// range of points, so every interior lists its points ascending.
void VoronoiClustering::count_interior_points_brute_force()
{
    const size_t num_spheres = _cover.size();
    const size_t data_size = _data_size;
    InteriorsByPoint interiors(data_size, static_cast<size_t>(_cfg.num_threads));
#pragma omp parallel num_threads(_cfg.num_threads)
    {
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        std::vector<uint32_t>& found = interiors.spheres_found(thread);
#pragma omp for schedule(static)
        for (size_t i = 0; i < data_size; ++i)
        {
            const size_t first = found.size();
            for (size_t k = 0; k < num_spheres; ++k)
            {
                if (squared_distance(point(i), _sphere_coordinates.data() + k * _data_dimensions, _data_dimensions) <
                    _cfg.radius2)
                    found.push_back(static_cast<uint32_t>(k));
            }
            interiors.point_done(thread, i, first);
        }
    }
    interiors.move_into(_cover);
}

void VoronoiClustering::sort_spheres_by_count()
{
    _cover.sort_by_count();
}

// One node per sphere in array order; an edge wherever two centres are closer
// than 2r, i.e. the spheres overlap, every pair compared.
void VoronoiClustering::build_sphere_graph()
{
    std::vector<std::vector<size_t>> later_neighbours(_cover.size());
    const double overlap_limit = 4 * _cfg.radius2;
    for (size_t i = 0; i < _cover.size(); ++i)
    {
        const double* centre_i = point(_cover.centre(i));
        for (size_t j = i + 1; j < _cover.size(); ++j)
        {
            if (squared_distance(centre_i, point(_cover.centre(j)), _data_dimensions) < overlap_limit)
                later_neighbours[i].push_back(j);
        }
    }
    link_spheres(std::move(later_neighbours));
}

// Every builder lists, per sphere i, the spheres j > i that overlap it,
// ascending; the graph links them both ways in that order, so every neighbour
// list is ascending, which the propagation's visiting order depends on.
void VoronoiClustering::link_spheres(std::vector<std::vector<size_t>> later_neighbours)
{
    _sphere_graph = SphereGraph::from_later_neighbours(std::move(later_neighbours), initial_node_capacity);
}

// ---------------------------------------------------------------- sphere cover

// A pool entry becomes a centre exactly when it lies outside every sphere
// chosen before it.
void VoronoiClustering::generate_sphere_cover(const int* active_pool, size_t active_pool_size)
{
    for (size_t i = 0; i < active_pool_size; ++i)
    {
        const size_t data_index = static_cast<size_t>(active_pool[i]);
        bool inside_sphere = false;
        for (size_t j = 0; j < _cover.size(); ++j)
        {
            if (squared_distance(point(_cover.centre(j)), point(data_index), _data_dimensions) < _cfg.radius2)
            {
                inside_sphere = true;
                break;
            }
        }
        if (!inside_sphere) append_sphere(data_index);
    }
}

// Workers test a batch against the spheres that existed before it while the
// calling thread prepares the next batch; the calling thread then settles the
// batch in pool order, which reproduces the serial rule exactly.
void VoronoiClustering::generate_sphere_cover_parallel(const int* active_pool, size_t start_index)
{
    const size_t num_worker_threads = static_cast<size_t>(_cfg.num_threads - 1);
    const size_t max_batch_size = num_worker_threads * points_per_job;
    // Workers write their flags side by side, so they are bools, not a std::vector<bool>.
    const std::unique_ptr<bool[]> validity = std::make_unique<bool[]>(max_batch_size);
    std::vector<size_t> batch(max_batch_size), prev_batch(max_batch_size), temp_batch(max_batch_size);
    bool* batch_validity = validity.get();
    size_t* batch_indices = batch.data();
    size_t* prev_batch_indices = prev_batch.data();
    size_t* temp_batch_indices = temp_batch.data();
    size_t prev_batch_size = 0;
    size_t batch_size = make_batch(active_pool, start_index, batch_indices, max_batch_size);

    {
        ThreadPool pool(num_worker_threads);
        pool.start();
        while (batch_size != 0)
        {
            std::copy(batch_indices, batch_indices + max_batch_size, temp_batch_indices);
            for (size_t i = 0; i < batch_size; i += points_per_job)
            {
                const size_t npoints = std::min(points_per_job, batch_size - i);
                pool.queue_job(
                    [this, i, temp_batch_indices, npoints, batch_validity]
                    {
                        is_valid_sphere(_data, temp_batch_indices + i, npoints, _cover.centres().data(), _cover.size(),
                                        _cfg.radius2, _data_dimensions, batch_validity + i);
                    });
            }
            std::copy(batch_indices, batch_indices + max_batch_size, prev_batch_indices);
            prev_batch_size = batch_size;
            start_index += prev_batch_size;

            batch_size = make_batch(active_pool, start_index, batch_indices, max_batch_size);
            pool.wait_idle();  // returns once busy() would be false
            add_batch_to_spheres(prev_batch_indices, batch_validity, prev_batch_size);
        }
    }
}

bool VoronoiClustering::is_valid_sphere(const double* data, size_t* batch_indices, size_t num_points,
                                        const size_t* centres, size_t num_spheres, double radius2,
                                        size_t data_dimensions, bool* results)
{
    for (size_t k = 0; k < num_points; ++k)
    {
        results[k] = true;
        const double* candidate = data + batch_indices[k] * data_dimensions;
        for (size_t j = 0; j < num_spheres; ++j)
        {
            const double* centre = data + centres[j] * data_dimensions;
            if (radius2 > squared_distance(candidate, centre, data_dimensions))
            {
                results[k] = false;
                break;
            }
        }
    }
    return true;
}

size_t VoronoiClustering::make_batch(const int* active_pool, size_t start_index, size_t* batch_indices,
                                     size_t max_batch_size)
{
    size_t batch_size = 0;
    while (batch_size < max_batch_size && start_index + batch_size < _data_size)
    {
        batch_indices[batch_size] = static_cast<size_t>(active_pool[start_index + batch_size]);
        ++batch_size;
    }
    return batch_size;
}

// When position i is settled, the earlier positions still valid are exactly
// the points of this batch that have just become centres.
void VoronoiClustering::add_batch_to_spheres(size_t* batch_indices, bool* batch_validity, size_t batch_size)
{
    for (size_t i = 0; i < batch_size; ++i)
    {
        if (!batch_validity[i]) continue;
        for (size_t j = 0; j < i; ++j)
        {
            if (batch_validity[j] &&
                squared_distance(point(batch_indices[i]), point(batch_indices[j]), _data_dimensions) < _cfg.radius2)
            {
                batch_validity[i] = false;
                break;
            }
        }
        if (batch_validity[i]) append_sphere(batch_indices[i]);
    }
}

void VoronoiClustering::append_sphere(size_t data_index)
{
    if (!_cfg.use_data_tree)
        _sphere_coordinates.insert(_sphere_coordinates.end(), point(data_index), point(data_index) + _data_dimensions);
    _cover.add_centre(data_index);
}

// ---------------------------------------------------------------- fast methods

// The fast methods are kept to finite points, which is all a data file can
// hold; points handed in by a caller may hold others. The largest coordinate
// sets the rounding margin of the cover's searches.
bool VoronoiClustering::fast_methods_apply(double& max_abs_coordinate) const
{
    if (_literal_methods) return false;
    const size_t num_values = _data_size * _data_dimensions;
    const double* data = _data;
    double largest = 0;
    bool finite = true;
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(static) reduction(max : largest) reduction(&& : finite)
    for (size_t k = 0; k < num_values; ++k)
    {
        finite = finite && std::isfinite(data[k]);
        largest = std::max(largest, std::fabs(data[k]));
    }
    max_abs_coordinate = largest;
    return finite;
}

// A pool entry becomes a centre exactly when no earlier centre covers it. Each
// new centre's search returns the list that counting would store and marks as
// covered every point whose squared distance is below r * r (= radius2).
void VoronoiClustering::select_and_count_with_tree(const int* active_pool, double max_abs_coordinate)
{
    const double r_search = ClusteringSmartTree::conservative_search_radius(_cfg.radius, max_abs_coordinate);
    const std::unique_ptr<bool[]> covered = std::make_unique<bool[]>(_data_size);
    InteriorsBySphere interiors(0, 1);
    std::vector<size_t> found;
    for (size_t i = 0; i < _data_size; ++i)
    {
        messages::progress_at("selecting spheres", i, _data_size);
        const size_t data_index = static_cast<size_t>(active_pool[i]);
        if (covered[data_index]) continue;
        append_sphere(data_index);
        _data_tree.get_tree_points_in_sphere_covering(point(data_index), _cfg.radius, r_search, found, covered.get());
        interiors.put_next(found);
    }
    interiors.move_into(_cover);
}

// The grid serves points of three coordinates or fewer, a positive radius,
// and (as it numbers its rows in 32 bits) fewer points and spheres than 2^32.
bool VoronoiClustering::grid_applies() const
{
    return _data_dimensions <= 3 && _cfg.radius > 0 && _data_size <= UINT32_MAX && _cover.size() <= UINT32_MAX;
}

// Through a grid of the points (GridCover), one slab of it per thread up to
// the processors there are. Unlike the tree search this lists nothing; the
// interior lists come from the counting step.
void VoronoiClustering::select_with_grid(const int* active_pool, bool keep_grid)
{
    auto kept = std::make_unique<PointGrid>(_data, _data_size, _data_dimensions, _cfg.radius, _cfg.num_threads);
    PointGrid& grid = *kept;
    GridCover cover(grid, _data, _data_dimensions, _cfg.radius2);
    // Nothing is taken out of the two columns at a slab's edges: slabs of at
    // least eight columns keep most of the grid's removals.
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t slabs = std::min(
        {static_cast<size_t>(std::max(_cfg.num_threads, 1)), processors, std::max<size_t>(1, grid.num_columns() / 8)});
    _cover.set_centres(cover.select(active_pool, _data_size, slabs));
    if (!keep_grid) return;
    grid.end_removals();
    _point_grid = std::move(kept);
}

// Without the tree: the serial rule, through blocks of centres (BlockCover.h),
// which also finds what counting and the graph need.
void VoronoiClustering::select_brute_force(const int* active_pool)
{
    BlockCover cover(_data, _data_size, _data_dimensions, _cfg.radius2, _cfg.num_threads);
    CoverGrowth growth(_data_size, _cfg.radius, _cfg.num_threads);
    if (!cover.select(active_pool, [this](size_t data_index) { append_sphere(data_index); }, &growth))
    {
        refuse_run();
        return;
    }
    _covering_centre = cover.take_covering_centres();
    _nearby_centres = cover.take_nearby_centres();
}

// Each point against the centre that covered it at selection and that
// centre's nearby ones (NearbyCentres.h says why no other can hold it); the
// nearby centres are kept for the graph. A radius too large for that argument
// leaves every point to be compared with every centre.
void VoronoiClustering::count_interior_points_in_blocks()
{
    if (!_nearby_centres)
    {
        count_every_point_against_every_centre();
        return;
    }
    _nearby_centres->count_interior_points(_data, _data_size, _covering_centre.data(), _sphere_coordinates.data(),
                                           _cover, _cfg.num_threads);
    std::vector<uint32_t>().swap(_covering_centre);
}

// Every point against every centre, a block of centres at a time, in one
// parallel loop over contiguous ranges of points; every interior lists its
// points ascending, whatever the number of threads.
void VoronoiClustering::count_every_point_against_every_centre()
{
    const size_t num_spheres = _cover.size();
    const double radius2 = _cfg.radius2;
    CentreBlocks centres(_data_dimensions);
    for (size_t k = 0; k < num_spheres; ++k) centres.append(_sphere_coordinates.data() + k * _data_dimensions);
    InteriorsByPoint interiors(_data_size, static_cast<size_t>(_cfg.num_threads));

#pragma omp parallel num_threads(_cfg.num_threads)
    {
        const size_t team = static_cast<size_t>(omp_get_num_threads());
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        std::vector<uint32_t>& found = interiors.spheres_found(thread);
        double sums[CentreBlocks::lanes];
        const size_t end = _data_size * (thread + 1) / team;
        const size_t begin = _data_size * thread / team;
        for (size_t q = begin; q < end; ++q)
        {
            messages::progress_at("counting interior points", q - begin, end - begin);
            const size_t first = found.size();
            for (size_t b = 0; b < centres.num_blocks(); ++b)
            {
                centres.distances_to_block(point(q), b, radius2, sums);
                for (size_t lane = 0; lane < centres.lanes_held(b); ++lane)
                    if (sums[lane] < radius2) found.push_back(static_cast<uint32_t>(b * CentreBlocks::lanes + lane));
            }
            interiors.point_done(thread, q, first);
        }
    }
    interiors.move_into(_cover);
}

// The centres in sphere array order, one row each.
std::vector<double> VoronoiClustering::sorted_centre_coordinates() const
{
    std::vector<double> centres(_cover.size() * _data_dimensions);
    for (size_t k = 0; k < _cover.size(); ++k)
        std::copy(point(_cover.centre(k)), point(_cover.centre(k)) + _data_dimensions,
                  centres.begin() + static_cast<std::ptrdiff_t>(k * _data_dimensions));
    return centres;
}

// The sphere indices in Z-order of their centres (rows of `centres`).
std::vector<size_t> VoronoiClustering::spheres_in_z_order(const std::vector<double>& centres) const
{
    return z_order(centres.data(), _cover.size(), _data_dimensions);
}

// For every sphere i, the spheres j > i whose centres are closer than 2r,
// found by a search over the centres, taken in Z-order: a grid in three
// dimensions or fewer, a kd-tree otherwise. Both find every centre whose
// squared distance is below 4 * radius2 (the tree's search radius covers 2r
// with its rounding margin); the graph's own comparison of squared_distance
// with 4 * radius2 decides.
void VoronoiClustering::build_sphere_graph_by_search(bool with_grid, double max_abs_coordinate)
{
    link_spheres(later_neighbours_by_search(with_grid, max_abs_coordinate));
}

// Per sphere i, the spheres j > i that overlap it, ascending.
std::vector<std::vector<size_t>> VoronoiClustering::later_neighbours_by_search(bool with_grid,
                                                                               double max_abs_coordinate) const
{
    const double overlap_limit = 4 * _cfg.radius2;
    double reach = 2 * _cfg.radius;
    while (reach * reach < overlap_limit) reach = std::nextafter(reach, HUGE_VAL);

    const size_t num_spheres = _cover.size();
    const size_t dims = _data_dimensions;
    const std::vector<double> centre_rows = sorted_centre_coordinates();
    const double* centres = centre_rows.data();
    const std::vector<size_t> order = spheres_in_z_order(centre_rows);
    std::vector<std::vector<size_t>> later_neighbours(num_spheres);
    auto keep_if_later_and_close = [&](size_t i, size_t j, const double* centre_j)
    {
        if (j > i && squared_distance(centres + i * dims, centre_j, dims) < overlap_limit)
            later_neighbours[i].push_back(j);
    };
    if (with_grid)
    {
        const PointGrid grid(centres, num_spheres, dims, reach, _cfg.num_threads);
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(dynamic, 256)
        for (size_t position = 0; position < num_spheres; ++position)
        {
            const size_t i = order[position];
            grid.visit_near(centres + i * dims,
                            [&](size_t j, const double* centre_j) { keep_if_later_and_close(i, j, centre_j); });
            std::sort(later_neighbours[i].begin(), later_neighbours[i].end());
        }
    }
    else
    {
        const double tree_reach = ClusteringSmartTree::conservative_search_radius(reach, max_abs_coordinate);
        ClusteringSmartTree centre_tree;
        centre_tree.set_points(num_spheres, dims, centres);
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(dynamic, 256)
        for (size_t position = 0; position < num_spheres; ++position)
        {
            const size_t i = order[position];
            std::vector<size_t> found;
            centre_tree.get_tree_points_in_sphere(centres + i * dims, tree_reach, found);
            for (size_t j : found) keep_if_later_and_close(i, j, centres + j * dims);
            std::sort(later_neighbours[i].begin(), later_neighbours[i].end());
        }
    }
    return later_neighbours;
}

// All pairs, as the plain graph does, but in parallel, each centre against
// blocks of later centres, distances stopping once they reach 4 * radius2.
// After counting has found the nearby centres, the overlapping pairs are
// among them, with the same sums.
void VoronoiClustering::build_sphere_graph_brute_force()
{
    const double overlap_limit = 4 * _cfg.radius2;
    if (_nearby_centres)
    {
        std::vector<std::vector<size_t>> later_neighbours = _nearby_centres->later_overlaps(_cover, overlap_limit);
        _nearby_centres.reset();
        link_spheres(std::move(later_neighbours));
        return;
    }
    const size_t num_spheres = _cover.size();
    CentreBlocks centres(_data_dimensions);
    for (size_t k = 0; k < num_spheres; ++k) centres.append(point(_cover.centre(k)));

    std::vector<std::vector<size_t>> later_neighbours(num_spheres);
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(dynamic, 16)
    for (size_t i = 0; i < num_spheres; ++i)
    {
        double sums[CentreBlocks::lanes];
        for (size_t b = (i + 1) / CentreBlocks::lanes; b < centres.num_blocks(); ++b)
        {
            centres.distances_to_block(point(_cover.centre(i)), b, overlap_limit, sums);
            for (size_t lane = 0; lane < centres.lanes_held(b); ++lane)
            {
                const size_t j = b * CentreBlocks::lanes + lane;
                if (j > i && sums[lane] < overlap_limit) later_neighbours[i].push_back(j);
            }
        }
    }
    link_spheres(std::move(later_neighbours));
}

// ---------------------------------------------------------------- labelling

// Labels need a propagated graph: an engine whose execute stopped early has none.
bool VoronoiClustering::can_label() const
{
    return _data_size != 0 && _sphere_graph.is_built();
}

void VoronoiClustering::label_by_max_clusters(size_t max_clusters)
{
    messages::ScopedReport scope(*_sink);
    if (!can_label()) return;
    _sphere_graph.set_active_clusters(max_clusters);
    if (labels_stand_for_all_clusters()) return;
    label_from_enabled_spheres(false);
    _labelled_with_all_clusters = label_remaining(true) && _sphere_graph.all_clusters_active();
}

void VoronoiClustering::label_noise(double noise_threshold)
{
    messages::ScopedReport scope(*_sink);
    if (!can_label()) return;
    _sphere_graph.set_active_clusters(noise_threshold);
    if (labels_stand_for_all_clusters()) return;
    label_from_enabled_spheres(true);
    _labelled_with_all_clusters = label_remaining(false) && _sphere_graph.all_clusters_active();
}

// With every cluster active, noise and size limits change nothing: both
// labellings write each enabled sphere's cluster and give the other points
// the nearest enabled centre's.
bool VoronoiClustering::labels_stand_for_all_clusters() const
{
    return _labelled_with_all_clusters && _sphere_graph.all_clusters_active();
}

// Every enabled sphere of an active cluster writes its cluster id into its
// interior points. Spheres sharing a point are linked and agree, except where
// rounding at the edge of two unlinked spheres puts a point in both: there the
// last sphere in count order decides, as one thread writing in order would.
void VoronoiClustering::label_from_enabled_spheres(bool inactive_as_noise)
{
    if (!_listed.points.empty())
    {
        label_listed_from_enabled_spheres(inactive_as_noise);
        return;
    }
    const std::vector<int> sphere_label = labels_written(inactive_as_noise);
    // The labels array holds the last writers until they are known.
    if (_cover.size() <= static_cast<size_t>(INT_MAX))
        label_by_last_writer(_data_labels, sphere_label);
    else
        label_by_last_writer(std::vector<int64_t>(_data_size).data(), sphere_label);
}

namespace
{

// Raises target to value, atomically; no change when it already holds as much.
template <typename Index>
inline void raise_to(Index& target, Index value)
{
    Index seen = __atomic_load_n(&target, __ATOMIC_RELAXED);
    while (seen < value &&
           !__atomic_compare_exchange_n(&target, &seen, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    {
    }
}

}  // namespace

// Each point's last writing sphere in count order, in `writer` (which may be
// the labels array itself), then its label. Each thread takes its spheres
// from the last: its first write to a point is its last in count order, so
// the others only read.
template <typename Index>
void VoronoiClustering::label_by_last_writer(Index* writer, const std::vector<int>& sphere_label)
{
    std::fill(writer, writer + _data_size, Index(-1));
    const size_t num_spheres = _cover.size();
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(static)
    for (size_t j = 0; j < num_spheres; ++j)
    {
        const size_t i = num_spheres - 1 - j;
        if (sphere_label[i] == unlabelled) continue;
        messages::progress_at("labelling", j, num_spheres);
        for (const size_t p : _cover.interior(i)) raise_to(writer[p], static_cast<Index>(i));
    }
    const ptrdiff_t num_points = static_cast<ptrdiff_t>(_data_size);
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(static)
    for (ptrdiff_t p = 0; p < num_points; ++p)
        _data_labels[p] = writer[p] < 0 ? unlabelled : sphere_label[static_cast<size_t>(writer[p])];
}

// Points still unlabelled take the label of the nearest qualifying centre;
// false when no sphere qualifies and they are marked as noise.
bool VoronoiClustering::label_remaining(bool active_clusters_only)
{
    std::vector<size_t> qualifying = qualifying_spheres(active_clusters_only);
    if (qualifying.empty())
    {
        mark_unlabelled_as_noise();
        return false;
    }
    // The data and the spheres stay as they are between labellings of one cover.
    if (_fast_labelling < 0) _fast_labelling = fast_methods_apply(_labelling_max_abs_coordinate) ? 1 : 0;
    if (!_listed.points.empty())
    {
        std::vector<size_t> unsettled = _listed.points;
        if (_fast_labelling == 1 && _cfg.radius > 0) unsettled = label_listed_from_nearby_centres(qualifying);
        if (!unsettled.empty()) labeller_for(std::move(qualifying)).label_listed(_data_labels, unsettled, _cfg.num_threads);
        return true;
    }
    if (_labelling_order.size() != _cover.size()) _labelling_order = spheres_in_z_order(sorted_centre_coordinates());
    labeller_for(std::move(qualifying)).label_unlabelled(_data_labels, _data_size, _labelling_order, _cfg.num_threads);
    return true;
}

// A post-processing by noise keeps the qualifying spheres of the labelling
// before it: their centre tree is built once for both.
NearestCentreLabeller& VoronoiClustering::labeller_for(std::vector<size_t> qualifying)
{
    if (!_labeller || _labeller_qualifying != qualifying)
    {
        _labeller_qualifying = qualifying;
        _labeller =
            std::make_unique<NearestCentreLabeller>(_data, _data_dimensions, _cover, std::move(qualifying), _cfg.radius,
                                                    _fast_labelling == 1, _labelling_max_abs_coordinate);
    }
    return *_labeller;
}

// The listed points' nearest qualifying centres from the centres near each,
// found once per cover and list; returns the points this leaves unlabelled.
// The reach of the labeller's first radius query settles most points.
std::vector<size_t> VoronoiClustering::label_listed_from_nearby_centres(const std::vector<size_t>& qualifying)
{
    if (!_listed.nearest)
        _listed.nearest = std::make_unique<ListedNearestCentres>(_data, _data_dimensions, _listed.points,
                                                                 _cover, 2 * _cfg.radius,
                                                                 _labelling_max_abs_coordinate);
    return _listed.nearest->label(_data_labels, unlabelled, qualifying, _cfg.num_threads);
}

void VoronoiClustering::restrict_labelling(const std::vector<size_t>& points)
{
    std::vector<size_t> listed = points;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (!listed.empty() && listed.back() >= _data_size)
        throw std::invalid_argument("point " + std::to_string(listed.back()) + " is beyond the " +
                                    std::to_string(_data_size) + " points of the data");
    _listed = ListedPoints();
    _listed.points = std::move(listed);
    _labelled_with_all_clusters = false;  // the points labelled change
    if (!_listed.points.empty()) list_spheres_holding_listed_points();
}

// Per listed point, the spheres whose interior holds it, ascending.
void VoronoiClustering::list_spheres_holding_listed_points()
{
    std::vector<size_t> slot(_data_size, SIZE_MAX);
    for (size_t k = 0; k < _listed.points.size(); ++k) slot[_listed.points[k]] = k;
    _listed.offsets.assign(_listed.points.size() + 1, 0);
    for (size_t i = 0; i < _cover.size(); ++i)
        for (const size_t p : _cover.interior(i))
            if (slot[p] != SIZE_MAX) ++_listed.offsets[slot[p] + 1];
    for (size_t k = 0; k < _listed.points.size(); ++k) _listed.offsets[k + 1] += _listed.offsets[k];
    _listed.spheres.resize(_listed.offsets.back());
    std::vector<size_t> next(_listed.offsets.begin(), _listed.offsets.end() - 1);
    for (size_t i = 0; i < _cover.size(); ++i)
        for (const size_t p : _cover.interior(i))
            if (slot[p] != SIZE_MAX) _listed.spheres[next[slot[p]]++] = i;
}

// The first pass for the listed points alone, and for the centres, whose
// labels the nearest-centre pass hands on (a centre lies in its own sphere
// only). As in the full pass, a point's last writing sphere decides.
void VoronoiClustering::label_listed_from_enabled_spheres(bool inactive_as_noise)
{
    const std::vector<int> sphere_label = labels_written(inactive_as_noise);
    const ptrdiff_t num_listed = static_cast<ptrdiff_t>(_listed.points.size());
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(static)
    for (ptrdiff_t k = 0; k < num_listed; ++k)
    {
        int label = unlabelled;
        for (size_t s = _listed.offsets[static_cast<size_t>(k) + 1]; s > _listed.offsets[static_cast<size_t>(k)]; --s)
            if ((label = sphere_label[_listed.spheres[s - 1]]) != unlabelled) break;
        _data_labels[_listed.points[static_cast<size_t>(k)]] = label;
    }
    const ptrdiff_t num_spheres = static_cast<ptrdiff_t>(_cover.size());
#pragma omp parallel for num_threads(_cfg.num_threads) schedule(static)
    for (ptrdiff_t i = 0; i < num_spheres; ++i)
        if (sphere_label[static_cast<size_t>(i)] != unlabelled)
            _data_labels[_cover.centre(static_cast<size_t>(i))] = sphere_label[static_cast<size_t>(i)];
}

// What each sphere writes into its interior points; unlabelled where it
// writes nothing (SphereGraph::label_written_by).
std::vector<int> VoronoiClustering::labels_written(bool inactive_as_noise) const
{
    std::vector<int> sphere_label(_cover.size(), unlabelled);
    for (size_t i = 0; i < _cover.size(); ++i) _sphere_graph.label_written_by(i, inactive_as_noise, sphere_label[i]);
    return sphere_label;
}

// The enabled spheres, of active clusters only if asked, in array order.
std::vector<size_t> VoronoiClustering::qualifying_spheres(bool active_clusters_only) const
{
    std::vector<size_t> qualifying;
    for (size_t i = 0; i < _cover.size(); ++i)
    {
        if (_sphere_graph.is_enabled(i) &&
            (!active_clusters_only || _sphere_graph.is_cluster_active(_sphere_graph.cluster_of(i))))
            qualifying.push_back(i);
    }
    return qualifying;
}

void VoronoiClustering::mark_unlabelled_as_noise()
{
    size_t marked = 0;
    auto mark = [this, &marked](size_t p)
    {
        if (_data_labels[p] != unlabelled) return;
        _data_labels[p] = noise_label;
        ++marked;
    };
    if (_listed.points.empty())
        for (size_t p = 0; p < _data_size; ++p) mark(p);
    else
        for (const size_t p : _listed.points) mark(p);
    if (marked > 0)
        messages::warning("Warning: no sphere qualifies for labelling; " + std::to_string(marked) +
                          " points marked as noise.");
}

// ---------------------------------------------------------------- output

void VoronoiClustering::write_labels(std::string output_folder)
{
    messages::ScopedReport scope(*_sink);
    utils::write_labels(utils::labels_file_name(output_folder, _cfg.radius, _cfg.detail_ceiling, _cfg.descent_limit),
                        _data_labels, _data_size);
}
