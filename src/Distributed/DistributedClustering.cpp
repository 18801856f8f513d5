/*
 * Runs the clustering across MPI processes. Each process reads a share of the rows, draws the
 * shared pool, selects and counts the spheres whose centres it owns, and reports memberships for
 * its owned points. The root gathers the spheres, orders and links them, grows the clusters and
 * chooses the labelling, and the owners then label their points. Every exchange, broadcast, sum
 * and step is collective, so every process must make the same calls in the same order, even when
 * it contributes nothing.
 */
#include "DistributedClustering.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

#include "ClusteringRun.h"
#include "ClusteringTimer.h"
#include "CountingStage.h"
#include "LabellingStage.h"
#include "Messages.h"
#include "NearestCentreLabeller.h"
#include "PackedRecords.h"
#include "PipelineMessages.h"
#include "PipelinePlan.h"
#include "RootSpheres.h"
#include "RowShares.h"
#include "SeededPool.h"
#include "SelectionStage.h"
#include "ThreadCount.h"
#include "Utils.h"
#include "VoronoiClustering.h"

namespace
{

// Fills each process's share of labels before the messages arrive, so a row that no message labels
// keeps this value.
const int unlabelled = NearestCentreLabeller::unlabelled;

// Prints a phase's line with the seconds since the timer started, then starts it again.
void print_timing(kelvane::RunReport& report, void (*line)(kelvane::RunReport&, double), ClusteringTimer& timer)
{
    // The time is read before the reset, so the next phase is timed from this line.
    line(report, timer.report_timing());
    timer.reset_timer();
}

}  // namespace

// radius2 is computed once for the distance tests. For example, radius 0.5 gives 0.25.
DistributedClustering::DistributedClustering(MpiExchange& exchange, const ClusteringOptionParser& options,
                                             kelvane::RunReport& report)
    : _ex(exchange),
      _options(options),
      _report(report),
      _threads(thread_count(options.num_threads)),
      _radius(options.radius),
      _radius2(options.radius * options.radius)
{
}

void DistributedClustering::run()
{
    // A sphere file to read sends the whole one-process run to the root, while the others only
    // join its collective steps.
    if (!_options.read_sphere_file.empty())
    {
        run_on_root();
        return;
    }
    // Only these options need the root's own engine and data tree. write_sphere_file later reads
    // that tree through _root_engine.
    if (!_options.read_data_tree_file.empty() || !_options.write_data_tree_file.empty() ||
        !_options.write_sphere_file.empty())
    {
        _ex.step("building the data tree",
                 [&]
                 {
                     // Non-root processes still enter the step and return at once, which keeps the
                     // step collective.
                     if (!_ex.is_root()) return;
                     _root_engine.reset(new VoronoiClustering(_report, _options.data_file, _options.radius,
                                                              _options.detail_ceiling, _options.descent_limit,
                                                              _options.num_threads, _options.read_data_tree_file));
                     if (!_options.write_data_tree_file.empty())
                         _root_engine->write_data_tree_to_bin(_options.write_data_tree_file);
                 });
    }
    run_distributed();
}

void DistributedClustering::run_on_root()
{
    _ex.step("running on the root",
             [&]
             {
                 if (_ex.is_root()) kelvane::run_configuration(_options, _report);
             });
    _ex.agree();
}

void DistributedClustering::run_distributed()
{
    double pool_seconds = 0;
    // Returns after prepare's error line when there is nothing to cluster, so execute never sees a
    // missing _slab.
    if (!prepare(pool_seconds)) return;
    execute(pool_seconds);
    // execute has already labelled once with the plain rule. A noise threshold, if set, wins over
    // a cluster limit.
    if (_options.use_noise_threshold)
        label(true, 0, _options.noise_threshold);
    else if (_options.use_max_clusters)
        label(false, _options.max_clusters, 0);
    write_labels();
    if (!_options.write_sphere_file.empty()) write_sphere_file();
}

// Load, pool and partition, with the lines the one-process engine prints when
// it is constructed; false (after its error line) when there is nothing to cluster.
bool DistributedClustering::prepare(double& pool_seconds)
{
    // The root's engine, when there is one, has printed the loading lines.
    kelvane::RunReport quiet(kelvane::RunReport::Mode::quiet);
    // Failures from the quiet report still reach _report, so only the loading lines are
    // suppressed.
    quiet.forward_to(_report, kelvane::RunReport::Forward::failures_only);
    // Loading lines go to _report only when no root engine has already printed them.
    kelvane::RunReport& loading = _root_engine ? quiet : _report;
    ClusteringTimer timer;
    load_share(loading);
    print_timing(loading, pipeline_messages::data_loaded, timer);

    const kelvane::Outcome<void> runnable = pipeline_messages::runnable_size(_data_size);
    if (runnable)
    {
        ClusteringTimer pool_timer;
        draw_pool();
        // The pool's time is taken on its own and the timer is reset, so the partition line
        // excludes the pool draw.
        pool_seconds = pool_timer.report_timing();
        timer.reset_timer();
        // The rows and their pool ranks are handed over to the slab, which from here on holds this
        // process's points and halo.
        _slab = std::make_unique<SlabPoints>(_ex, std::move(_share), std::move(_share_pool_rank), _first_row, _dims,
                                             _radius, _threads);
        _max_abs_coordinate = _slab->max_abs_coordinate();
    }
    // Where one process builds its data tree (up to a hundred dimensions).
    if (_dims <= max_tree_dimensions) pipeline_messages::points_partitioned(loading, timer.report_timing());
    return kelvane::record(_report, runnable);
}

// What the one-process execute does, with its lines.
void DistributedClustering::execute(double pool_seconds)
{
    ClusteringTimer total_time;
    announce_seed(_report, _options.fixed_seed, _seed);
    pipeline_messages::pool_drawn(_report, pool_seconds);
    ClusteringTimer timer;
    // Each process gets the centres it owns, and their sum over all processes is the sphere count.
    _owned_centres = _slab->select_cover(_rounds);
    _num_spheres = _ex.sum(_owned_centres.size());
    pipeline_messages::spheres_selected(_report, _num_spheres, timer.report_timing());
    timer.reset_timer();
    count_owned_interiors();
    pipeline_messages::interiors_counted(_report, _dims <= max_tree_dimensions, timer.report_timing());
    timer.reset_timer();
    gather_and_sort_spheres();
    print_timing(_report, pipeline_messages::interiors_sorted, timer);
    collect_memberships();
    link_on_root();
    print_timing(_report, pipeline_messages::graph_generated, timer);
    // Only the root holds _spheres, so only the root grows the clusters.
    if (_ex.is_root()) _spheres->propagate(_options.detail_ceiling, _options.descent_limit);
    print_timing(_report, pipeline_messages::clusters_grown, timer);
    // The first labelling always uses the plain rule. run_distributed may then relabel with a
    // noise threshold or a cluster limit.
    label(false, 0, 0);
    print_timing(_report, pipeline_messages::data_labelled, timer);
    pipeline_messages::total_time(_report, total_time.report_timing());
}

// What the stages read of the run's parameters.
Configuration DistributedClustering::stage_configuration() const
{
    const bool use_data_tree = _dims <= max_tree_dimensions;
    // The data tree is used only up to max_tree_dimensions dimensions.
    return {_radius, _radius2, _options.detail_ceiling, _options.descent_limit, 0, 0, use_data_tree, _threads};
}

// ---------------------------------------------------------------- load

void DistributedClustering::load_share(kelvane::RunReport& report)
{
    _readers = std::make_unique<RowShares>(_ex, _options.data_file, report);
    _data_size = _readers->data_size();
    _dims = _readers->dims();
    // This process's rows begin at first_row_of its own rank, and the next rank's first row ends
    // them.
    _first_row = _readers->first_row_of(static_cast<size_t>(_ex.rank()));
    _share = _readers->take_rows();
}

// ---------------------------------------------------------------- pool and partition

void DistributedClustering::draw_pool()
{
    // The seed is chosen on the root and broadcast, so every process draws positions from the same
    // seed.
    if (_ex.is_root()) _seed = choose_seed(_options.fixed_seed);
    _seed = _ex.broadcast_value(_seed);
    _ex.step("drawing the pool", [&] { _share_pool_rank = _readers->pool_positions(_seed, _threads); });
}

// ---------------------------------------------------------------- counting and sorting

// The counting stage over this process's slab and halo, searched through the
// cover's tree, for the owned centres: the interiors as one process finds them.
void DistributedClustering::count_owned_interiors()
{
    _ex.step("counting interior points",
             [&]
             {
                 const StageInput slab{_slab->rows(), stage_configuration(), _slab->tree()};
                 SelectedCover owned;
                 for (const size_t position : _owned_centres) owned.cover.add_centre(position);
                 // Whatever the run's options, owned interiors are always counted through the slab
                 // tree, with the centres in Z-order.
                 const PipelinePlan plan{PipelinePlan::Selection::tree_search, PipelinePlan::Counting::tree_in_z_order,
                                         PipelinePlan::Linking::centre_tree, _max_abs_coordinate};
                 count_interiors(plan, slab, owned, _report);
                 // The prefix sums of the counts mark where each owned centre's list starts. For
                 // example, counts 3, 0 and 2 give 0, 3, 3, 5, so centre c's points are
                 // _interior[start[c]] up to _interior[start[c+1]].
                 _interior_start.assign(1, 0);
                 for (const size_t count : owned.cover.counts())
                     _interior_start.push_back(_interior_start.back() + count);
                 _interior.reserve(_interior_start.back());
                 for (size_t c = 0; c < owned.cover.size(); ++c)
                     for (const uint32_t position : owned.cover.interior(c)) _interior.push_back(position);
             });
    _ex.step("putting the points in walk order",
             [&]
             {
                 // place maps each old slab position to its position in walk order. The centres
                 // and interior lists are remapped here, after they were copied, so that later
                 // positions index the reordered slab.
                 const std::vector<size_t> place = _slab->put_in_walk_order();
                 for (size_t& position : _owned_centres) position = place[position];
                 for (uint32_t& position : _interior) position = static_cast<uint32_t>(place[position]);
             });
}

// The root orders the spheres as the one-process run does: selection order is
// pool order, then a stable sort by count.
void DistributedClustering::gather_and_sort_spheres()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    for (size_t c = 0; c < _owned_centres.size(); ++c)
    {
        // Every record goes into buffer 0, so all the centres are sent to rank 0.
        Packer out(outgoing[0]);
        const size_t position = _owned_centres[c];
        // Each record holds the pool rank, the global row index, the interior count and the
        // centre's coordinates.
        out.put<uint32_t>(_slab->pool_rank(position));
        out.put<uint64_t>(_slab->index(position));
        out.put<uint64_t>(_interior_start[c + 1] - _interior_start[c]);
        out.put_row(_slab->row(position), _dims);
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    // Clearing frees the send buffers once the exchange is done.
    outgoing.clear();

    std::vector<uint32_t> centre_pool_ranks;
    std::vector<uint32_t> sorted_position;
    _ex.step("sorting the spheres",
             [&]
             {
                 if (!_ex.is_root()) return;
                 _spheres = std::make_unique<RootSpheres>(_dims, _report);
                 _spheres->order(incoming, centre_pool_ranks, sorted_position);
             });
    // The root's two lists reach every process, index for index.
    _ex.broadcast(centre_pool_ranks);
    _ex.broadcast(sorted_position);
    learn_sorted_positions(centre_pool_ranks, sorted_position);
}

// Every owned centre learns its sphere's place in count order from its place
// in pool order among the centres.
void DistributedClustering::learn_sorted_positions(const std::vector<uint32_t>& centre_pool_ranks,
                                                   const std::vector<uint32_t>& sorted_position)
{
    _ex.step("placing the spheres",
             [&]
             {
                 // Positions that are not owned centres keep no_sphere.
                 _sorted_position.assign(_slab->size(), no_sphere);
                 for (const size_t position : _owned_centres)
                 {
                     // The binary search finds this centre's pool rank, and the same index in
                     // sorted_position gives its sphere's place in count order. For example, ranks
                     // {2, 5, 9} with places {1, 2, 0} give the centre of rank 5 the place 2.
                     const auto found = std::lower_bound(centre_pool_ranks.begin(), centre_pool_ranks.end(),
                                                         _slab->pool_rank(position));
                     _sorted_position[position] =
                         sorted_position[static_cast<size_t>(found - centre_pool_ranks.begin())];
                 }
             });
}

// Which spheres hold each owned point: an owner's own interiors, and the
// pairs other processes found for points they hold in their halo.
void DistributedClustering::collect_memberships()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    _ex.step("listing memberships",
             [&]
             {
                 for (size_t c = 0; c < _owned_centres.size(); ++c)
                     for (size_t k = _interior_start[c]; k < _interior_start[c + 1]; ++k)
                     {
                         const uint32_t position = _interior[k];
                         // Owned points are handled locally in hold_owned_points. Only halo points
                         // become messages, sent to the process that owns them.
                         if (_slab->owned(position)) continue;
                         Packer out(outgoing[_slab->owner_of(position)]);
                         // Each pair holds the point's global row index and the sphere's place in
                         // count order.
                         out.put<uint64_t>(_slab->index(position));
                         out.put<uint32_t>(_sorted_position[_owned_centres[c]]);
                     }
             });
    const std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    _ex.step("listing memberships", [&] { hold_owned_points(incoming); });
}

// Every owned point, ascending, with the spheres that hold it, ascending:
// counted first, then listed into place, without a list of pairs.
void DistributedClustering::hold_owned_points(const std::vector<std::vector<char>>& incoming)
{
    // Visits every pair of an owned point and a sphere: the local interiors first, then the
    // received pairs. It runs twice, once to count and once to fill, so the second pass must see
    // exactly the same pairs.
    auto each_membership = [&](auto&& visit)
    {
        for (size_t c = 0; c < _owned_centres.size(); ++c)
            for (size_t k = _interior_start[c]; k < _interior_start[c + 1]; ++k)
                if (_slab->owned(_interior[k])) visit(_interior[k], _sorted_position[_owned_centres[c]]);
        for (const std::vector<char>& bytes : incoming)
        {
            Unpacker in(bytes);
            while (!in.done())
            {
                const size_t position = _slab->position_of(in.take<uint64_t>());
                visit(position, in.take<uint32_t>());
            }
        }
    };
    // Entries for positions that are not owned stay 0 and are never read.
    std::vector<uint32_t> slot(_slab->size(), 0);  // an owned point's place among the owned
    for (size_t position = 0; position < _slab->size(); ++position)
    {
        if (!_slab->owned(position)) continue;
        slot[position] = static_cast<uint32_t>(_held.points.size());
        _held.points.push_back(position);
    }
    std::vector<size_t>& offsets = _held.offsets;
    offsets.assign(_held.points.size() + 1, 0);
    // Counts go one slot to the right, so the prefix sum gives each list's end. For example,
    // counts 2, 1 and 3 give {0,2,1,3}, which becomes {0,2,3,6}.
    each_membership([&](size_t position, uint32_t) { ++offsets[slot[position] + 1]; });
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    _held.spheres.resize(offsets.back());
    // Each list is filled from its end, which leaves offsets[k + 1] at the start of list k.
    each_membership([&](size_t position, uint32_t sphere) { _held.spheres[--offsets[slot[position] + 1]] = sphere; });
    // Dropping the first entry and appending the total gives {0,2,3,6}, where offsets[k] is the
    // start of list k.
    offsets.erase(offsets.begin());
    offsets.push_back(_held.spheres.size());
    // The fill order mixes local and received pairs, so each list is sorted ascending.
    for (size_t k = 0; k < _held.points.size(); ++k)
        std::sort(_held.spheres.begin() + static_cast<std::ptrdiff_t>(offsets[k]),
                  _held.spheres.begin() + static_cast<std::ptrdiff_t>(offsets[k + 1]));
}

// ---------------------------------------------------------------- graph

void DistributedClustering::link_on_root()
{
    _ex.step("linking the spheres",
             [&]
             {
                 // Only the root holds the spheres, so only the root builds the graph.
                 if (_ex.is_root()) _spheres->link(stage_configuration(), _max_abs_coordinate);
             });
}

// ---------------------------------------------------------------- labelling

// The one-process run's label_noise (noise) or label_by_max_clusters: the
// root sets the active clusters and applies the labelling rule
// (sphere_labelling); every owner labels its points.
void DistributedClustering::label(bool noise, size_t max_clusters, double noise_threshold)
{
    uint8_t changed = 0;
    SphereLabelling rule;
    if (_ex.is_root()) changed = _spheres->choose_labelling(noise, max_clusters, noise_threshold, rule);
    // The root's verdict is broadcast. When nothing changed, every process returns together and
    // the earlier labels stay.
    if (!_ex.broadcast_value(changed)) return;
    // Sphere places are sent in 32 bits, as every message of the run sends them.
    std::vector<uint32_t> qualifying(rule.qualifying.begin(), rule.qualifying.end());
    _ex.broadcast(rule.written);
    _ex.broadcast(qualifying);
    label_from_memberships(rule.written);
    const bool labelled = label_remaining(qualifying);
    // Only the root records whether the leftover points found a centre.
    if (_ex.is_root()) _spheres->labelled(labelled);
}

// The labelling stage's rule for the owned points; the halo's are left to their owners.
void DistributedClustering::label_from_memberships(const std::vector<int>& sphere_label)
{
    // Labels cover the whole slab, halo included, and start at zero. label_points writes the owned
    // points.
    _labels.assign(_slab->size(), 0);
    _held.label_points(sphere_label, _labels.data(), _threads);
}

// Points no sphere labelled take the label of the nearest qualifying centre;
// false when none qualifies and they become noise.
bool DistributedClustering::label_remaining(const std::vector<uint32_t>& qualifying)
{
    if (qualifying.empty())
    {
        // The per-process counts are summed, so a single warning covers the whole run.
        warn_marked_as_noise(_report, _ex.sum(mark_unlabelled_as_noise(_labels.data(), _labels.size())));
        return false;
    }
    // INT_MIN marks the centres this process does not own. The max over processes then leaves each
    // entry with its owner's label.
    std::vector<int> centre_labels(qualifying.size(), INT_MIN);
    for (size_t position : _owned_centres)
    {
        // The binary search finds the centre's sphere place in qualifying, and only an exact match
        // sets the entry.
        const auto found = std::lower_bound(qualifying.begin(), qualifying.end(), _sorted_position[position]);
        if (found != qualifying.end() && *found == _sorted_position[position])
            centre_labels[static_cast<size_t>(found - qualifying.begin())] = _labels[position];
    }
    _ex.max_in_place(centre_labels);
    std::vector<double> centres;
    // Only the root holds the centre rows. The broadcast gives every process the same rows for its
    // labeller.
    if (_ex.is_root()) centres = _spheres->centre_rows(qualifying);
    _ex.broadcast(centres);
    _ex.step("labelling the remaining points",
             [&]
             {
                 const NearestCentreLabeller labeller(centres.data(), std::move(centre_labels), _dims, _radius,
                                                      _max_abs_coordinate);
                 labeller.label_unlabelled_rows(_slab->rows().data, _labels.data(), _slab->size(), _threads);
             });
    return true;
}

// ---------------------------------------------------------------- output

// Labels go back to the processes that read their rows; the root writes the
// file through one checked temporary file, each process's part in turn.
void DistributedClustering::write_labels()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    // Each owned point's label is sent to the process that read its row, so the file's parts line
    // up with the row ranges read.
    for (size_t position = 0; position < _slab->size(); ++position)
    {
        if (!_slab->owned(position)) continue;
        Packer out(outgoing[_readers->reader_of(_slab->index(position))]);
        out.put<uint64_t>(_slab->index(position));
        out.put<int32_t>(_labels[position]);
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    std::vector<int> share_labels;
    _ex.step("gathering the labels",
             [&]
             {
                 // The share's length is the next rank's first row minus this rank's first row.
                 share_labels.assign(_readers->first_row_of(static_cast<size_t>(_ex.rank()) + 1) - _first_row,
                                     unlabelled);
                 for (const std::vector<char>& bytes : incoming)
                 {
                     Unpacker in(bytes);
                     while (!in.done())
                     {
                         const uint64_t index = in.take<uint64_t>();
                         // Subtracting _first_row turns the global index into a place in this
                         // share.
                         share_labels[index - _first_row] = in.take<int32_t>();
                     }
                 }
             });
    incoming.clear();

    std::unique_ptr<utils::LabelsFile> file;
    uint8_t open = 0;
    if (_ex.is_root())
    {
        file = std::make_unique<utils::LabelsFile>(utils::labels_file_name(
                                                               _options.output_folder, _options.radius,
                                                               _options.detail_ceiling, _options.descent_limit),
                                                           _report);
        open = file->is_open();
    }
    // The open flag is broadcast, so if the root cannot open the file, every process returns at
    // this same point.
    if (!_ex.broadcast_value(open)) return;
    // One exchange per rank, in rank order, so the root appends the parts in row order. Every
    // process joins each exchange, even when its part is empty.
    for (size_t rank = 0; rank < static_cast<size_t>(_ex.size()); ++rank)
    {
        std::vector<std::vector<char>> part(static_cast<size_t>(_ex.size()));
        // Sent as the file's lines, which are shorter than the labels' bytes.
        if (static_cast<size_t>(_ex.rank()) == rank)
        {
            std::string lines;
            utils::append_label_lines(lines, share_labels.data(), share_labels.size());
            part[0].assign(lines.begin(), lines.end());
        }
        const std::vector<std::vector<char>> arrived = _ex.exchange(part);
        // The root keeps only the part sent by the rank whose turn it is.
        if (_ex.is_root()) file->append_lines(arrived[rank].data(), arrived[rank].size());
    }
    // The file is committed only after every rank's part has been appended.
    if (_ex.is_root()) file->commit();
}

// Each interior, as the owner of its centre found it.
void DistributedClustering::write_sphere_file()
{
    // The gathering is collective, so every process takes part, though only the root uses the
    // result.
    std::vector<std::vector<size_t>> interiors = gather_interiors_at_root();
    _ex.step("writing the sphere file",
             [&]
             {
                 if (_ex.is_root())
                     _spheres->write_sphere_file(std::move(interiors), _root_engine->get_data_tree(), _data_size,
                                                 _options.write_sphere_file);
             });
}

std::vector<std::vector<size_t>> DistributedClustering::gather_interiors_at_root()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    // One buffer to rank 0 carries every owned centre's records.
    Packer out(outgoing[0]);
    for (size_t c = 0; c < _owned_centres.size(); ++c)
    {
        // Each record is the sphere's place in count order, its count, then the global indices of
        // its points.
        out.put<uint32_t>(_sorted_position[_owned_centres[c]]);
        out.put<uint64_t>(_interior_start[c + 1] - _interior_start[c]);
        for (size_t k = _interior_start[c]; k < _interior_start[c + 1]; ++k)
            out.put<uint64_t>(_slab->index(_interior[k]));
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    std::vector<std::vector<size_t>> interiors;
    _ex.step("gathering the interiors",
             [&]
             {
                 if (!_ex.is_root()) return;
                 // There is one list per sphere in the whole run, filled from the records of every
                 // process.
                 interiors.resize(_num_spheres);
                 for (std::vector<char>& bytes : incoming)
                 {
                     Unpacker in(bytes);
                     take_lists<uint64_t>(in, interiors);
                     // Each buffer is freed as soon as it has been read.
                     std::vector<char>().swap(bytes);
                 }
             });
    return interiors;
}
