#include "DistributedClustering.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

#include "ClusteringOutputFile.h"
#include "ClusteringRun.h"
#include "ClusteringSmartTree.h"
#include "ClusteringTimer.h"
#include "CoverGrowth.h"
#include "Kelvane.h"
#include "LabellingStage.h"
#include "LinkingStage.h"
#include "Messages.h"
#include "NearestCentreLabeller.h"
#include "PipelineMessages.h"
#include "PipelinePlan.h"
#include "SeededPool.h"
#include "SquaredDistance.h"
#include "ThreadCount.h"
#include "Utils.h"
#include "VoronoiClustering.h"

namespace
{

const int noise_label = NearestCentreLabeller::noise_label;
const int unlabelled = NearestCentreLabeller::unlabelled;

// "<name> in <seconds> seconds", then the timer starts again.
void print_timing(kelvane::RunReport& report, const std::string& name, ClusteringTimer& timer)
{
    messages::phase(report, name, timer.report_timing());
    timer.reset_timer();
}

// A step of this process failed for a reason it can name.
struct Failure
{
    std::string reason;
};

// Values appended to a byte buffer and read back in the same order.
class Packer
{
public:
    explicit Packer(std::vector<char>& out) : _out(out) {}
    template <typename T>
    void put(const T& value)
    {
        const char* bytes = reinterpret_cast<const char*>(&value);
        _out.insert(_out.end(), bytes, bytes + sizeof(T));
    }
    void put_row(const double* row, size_t dims)
    {
        const char* bytes = reinterpret_cast<const char*>(row);
        _out.insert(_out.end(), bytes, bytes + dims * sizeof(double));
    }

private:
    std::vector<char>& _out;
};

class Unpacker
{
public:
    explicit Unpacker(const std::vector<char>& in) : _at(in.data()), _end(in.data() + in.size()) {}
    bool done() const { return _at >= _end; }
    template <typename T>
    T take()
    {
        T value;
        std::memcpy(&value, _at, sizeof(T));
        _at += sizeof(T);
        return value;
    }
    void take_row(double* row, size_t dims)
    {
        std::memcpy(row, _at, dims * sizeof(double));
        _at += dims * sizeof(double);
    }

private:
    const char* _at;
    const char* _end;
};

// Lists sent as (sphere, count of type T, count values of type T), each into
// lists[sphere], until the buffer ends.
template <typename T>
void take_lists(Unpacker& in, std::vector<std::vector<size_t>>& lists)
{
    while (!in.done())
    {
        std::vector<size_t>& list = lists[in.take<uint32_t>()];
        const T count = in.take<T>();
        for (T k = 0; k < count; ++k) list.push_back(in.take<T>());
    }
}

std::string first_failure(const kelvane::RunReport& report)
{
    const std::vector<kelvane::Failure> failures = report.failures();
    return failures.empty() ? "failed" : failures.front().message;
}

}  // namespace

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

// Runs one step's own work; a failure of this process (a reason, or memory)
// reaches the others at their next collective.
template <typename Step>
void DistributedClustering::step(const std::string& doing, Step&& body)
{
    std::string reason;
    try
    {
        body();
        return;
    }
    catch (const Failure& failure)
    {
        reason = failure.reason;
    }
    catch (const std::bad_alloc&)
    {
        reason = "out of memory while " + doing;
    }
    _ex.fail(reason);
}

void DistributedClustering::run()
{
    if (!_options.read_sphere_file.empty())
    {
        run_on_root();
        return;
    }
    if (!_options.read_data_tree_file.empty() || !_options.write_data_tree_file.empty() ||
        !_options.write_sphere_file.empty())
    {
        step("building the data tree",
             [&]
             {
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
    step("running on the root",
         [&]
         {
             if (_ex.is_root()) kelvane::run_configuration(_options, _report);
         });
    _ex.agree();
}

void DistributedClustering::run_distributed()
{
    double pool_seconds = 0;
    if (!prepare(pool_seconds)) return;
    execute(pool_seconds);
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
    quiet.forward_to(_report, kelvane::RunReport::Forward::failures_only);
    kelvane::RunReport& loading = _root_engine ? quiet : _report;
    ClusteringTimer timer;
    load_share(loading);
    print_timing(loading, "data loaded from file", timer);

    const kelvane::Outcome<void> runnable = pipeline_messages::runnable_size(_data_size);
    if (runnable)
    {
        ClusteringTimer pool_timer;
        draw_pool();
        pool_seconds = pool_timer.report_timing();
        timer.reset_timer();
        partition_space();
        distribute_points();
    }
    // The output is the one-process run's: where it builds its data tree (up
    // to a hundred dimensions), the partition and distribution take its line.
    if (_dims <= max_tree_dimensions) pipeline_messages::tree_ready(loading, false, timer.report_timing());
    return kelvane::record(_report, runnable);
}

// What the one-process execute does, with its lines.
void DistributedClustering::execute(double pool_seconds)
{
    ClusteringTimer total_time;
    announce_seed(_report, _options.fixed_seed, _seed);
    pipeline_messages::pool_drawn(_report, pool_seconds);
    ClusteringTimer timer;
    select_cover();
    pipeline_messages::spheres_selected(_report, _num_spheres, timer.report_timing());
    timer.reset_timer();
    count_interiors();
    pipeline_messages::interiors_counted(_report, _dims <= max_tree_dimensions, timer.report_timing());
    timer.reset_timer();
    gather_and_sort_spheres();
    print_timing(_report, "interior points sorted", timer);
    collect_memberships();
    link_spheres();
    print_timing(_report, "graph generated", timer);
    if (_ex.is_root()) _graph.cluster_propagation(_sphere_count, _options.detail_ceiling, _options.descent_limit);
    print_timing(_report, "clustering", timer);
    label(false, 0, 0);
    print_timing(_report, "data labeled", timer);
    pipeline_messages::total_time(_report, total_time.report_timing());
}

// ---------------------------------------------------------------- load

size_t DistributedClustering::first_row_of(size_t rank) const
{
    return static_cast<size_t>(static_cast<unsigned __int128>(_data_size) * rank / static_cast<size_t>(_ex.size()));
}

size_t DistributedClustering::reader_of(size_t index) const
{
    const size_t processes = static_cast<size_t>(_ex.size());
    size_t rank = static_cast<size_t>(static_cast<unsigned __int128>(index) * processes / _data_size);
    while (rank + 1 < processes && first_row_of(rank + 1) <= index) ++rank;
    while (rank > 0 && first_row_of(rank) > index) --rank;
    return rank;
}

// The readers' messages are held back: a failure is printed once, by the
// root, naming the process; the root's warnings (short lines) as kelvane prints them.
void DistributedClustering::load_share(kelvane::RunReport& report)
{
    bool loaded = false;
    kelvane::RunReport collector(kelvane::RunReport::Mode::quiet);
    step("reading the points",
         [&]
         {
             loaded = read_share(collector);
         });
    if (!loaded) _ex.fail(first_failure(collector));
    for (const std::string& warning : collector.warnings()) messages::warning(report, warning);
    _data_size = _ex.broadcast_value(_data_size);
    _dims = _ex.broadcast_value(_dims);
    _first_row = first_row_of(static_cast<size_t>(_ex.rank()));
    if (utils::file_kind(_options.data_file) == utils::FileKind::csv) scatter_root_rows(_share);
}

// A CSV file is read whole by the root (its rows' places are known only once
// it is parsed) and dealt out; a binary file is read by offsets.
bool DistributedClustering::read_share(kelvane::RunReport& report)
{
    const std::string& file = _options.data_file;
    if (utils::file_kind(file) == utils::FileKind::binary)
    {
        const std::optional<utils::Points> header = utils::load_binary_rows(file, 0, 0, _data_size, report);
        if (!header) return false;
        _dims = header->dimensions;
        const size_t rank = static_cast<size_t>(_ex.rank());
        std::optional<utils::Points> rows =
            utils::load_binary_rows(file, first_row_of(rank), first_row_of(rank + 1) - first_row_of(rank), _data_size,
                                    report);
        if (!rows) return false;
        _share = std::move(rows->values);
        return true;
    }
    if (utils::file_kind(file) != utils::FileKind::csv)
    {
        pipeline_messages::unknown_file_kind(report, file);
        return false;
    }
    if (!_ex.is_root()) return true;  // the root deals the rows out below
    std::optional<utils::Points> points = utils::load_csv(file, report);
    if (!points) return false;
    _data_size = points->size;
    _dims = points->dimensions;
    _share = std::move(points->values);
    return true;
}

// ---------------------------------------------------------------- pool and partition

void DistributedClustering::draw_pool()
{
    if (_ex.is_root()) _seed = choose_seed(_options.fixed_seed);
    _seed = _ex.broadcast_value(_seed);
    step("drawing the pool",
         [&]
         {
             const std::vector<int> pool = seeded_pool(_data_size, _seed, _threads);
             const size_t first = _first_row;
             const size_t count = _share.size() / std::max<size_t>(_dims, 1);
             _share_pool_rank.assign(count, 0);
             for (size_t k = 0; k < pool.size(); ++k)
             {
                 const size_t i = static_cast<size_t>(pool[k]);
                 if (i >= first && i < first + count) _share_pool_rank[i - first] = static_cast<uint32_t>(k);
             }
         });
}

// The root holds every row of a CSV file: each process receives its share.
void DistributedClustering::scatter_root_rows(std::vector<double>& all_rows)
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    if (_ex.is_root())
    {
        for (size_t rank = 0; rank < outgoing.size(); ++rank)
        {
            const double* from = all_rows.data() + first_row_of(rank) * _dims;
            const size_t bytes = (first_row_of(rank + 1) - first_row_of(rank)) * _dims * sizeof(double);
            outgoing[rank].assign(reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(from) + bytes);
        }
        std::vector<double>().swap(all_rows);
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    const std::vector<char>& mine = incoming[0];
    all_rows.resize(mine.size() / sizeof(double));
    std::memcpy(all_rows.data(), mine.data(), mine.size());
}

// Slabs across the coordinate with the widest spread, cut where the points
// are balanced; the halo reaches twice the radius, with room for rounding.
void DistributedClustering::partition_space()
{
    std::vector<double> low(_dims, HUGE_VAL), high(_dims, -HUGE_VAL);
    double largest = 0;
    const size_t count = _share.size() / _dims;
    for (size_t p = 0; p < count; ++p)
        for (size_t d = 0; d < _dims; ++d)
        {
            const double value = _share[p * _dims + d];
            low[d] = std::min(low[d], value);
            high[d] = std::max(high[d], value);
            largest = std::max(largest, std::fabs(value));
        }
    _max_abs_coordinate = _ex.max(largest);
    size_t widest = 0;
    double widest_spread = -1;
    for (size_t d = 0; d < _dims; ++d)
    {
        low[d] = _ex.min(low[d]);
        high[d] = _ex.max(high[d]);
        if (high[d] - low[d] > widest_spread)
        {
            widest_spread = high[d] - low[d];
            widest = d;
        }
    }
    const size_t num_bins = size_t(1) << 16;
    std::vector<uint64_t> histogram(num_bins, 0);
    for (size_t p = 0; p < count; ++p)
        ++histogram[SlabPartition::bin_of(_share[p * _dims + widest], low[widest], high[widest], num_bins)];
    _ex.sum_in_place(histogram);
    _slabs.reset(new SlabPartition(SlabPartition::balanced(widest, low[widest], high[widest], histogram,
                                                           static_cast<size_t>(_ex.size()))));
    _halo_reach = ClusteringSmartTree::conservative_search_radius(2 * _radius, _max_abs_coordinate);
}

// Every point goes to its owner and to every process whose halo holds it,
// with its index and pool position; each process keeps them in pool order.
void DistributedClustering::distribute_points()
{
    const size_t processes = static_cast<size_t>(_ex.size());
    std::vector<std::vector<char>> outgoing(processes);
    step("dealing out the points",
         [&]
         {
             const size_t count = _share.size() / _dims;
             const size_t record = 8 + 4 + 1 + _dims * sizeof(double);
             std::vector<size_t> bytes(processes, 0);  // reserved exactly: the buffers are the step's peak
             for (size_t p = 0; p < count; ++p)
             {
                 const std::pair<size_t, size_t> near = _slabs->slabs_within(_share.data() + p * _dims, _halo_reach);
                 for (size_t rank = near.first; rank <= near.second; ++rank) bytes[rank] += record;
             }
             for (size_t rank = 0; rank < processes; ++rank) outgoing[rank].reserve(bytes[rank]);
             for (size_t p = 0; p < count; ++p)
             {
                 const double* point = _share.data() + p * _dims;
                 const size_t owner = _slabs->owner(point);
                 const std::pair<size_t, size_t> near = _slabs->slabs_within(point, _halo_reach);
                 for (size_t rank = near.first; rank <= near.second; ++rank)
                 {
                     Packer out(outgoing[rank]);
                     out.put<uint64_t>(_first_row + p);
                     out.put<uint32_t>(_share_pool_rank[p]);
                     out.put<uint8_t>(rank == owner ? 1 : 0);
                     out.put_row(point, _dims);
                 }
             }
             std::vector<double>().swap(_share);
             std::vector<uint32_t>().swap(_share_pool_rank);
         });
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    step("receiving the points", [&] { receive_points(incoming); });
}

namespace
{

// values[k] = values[order[k] & low 32 bits], for each k.
template <typename T>
void permute(std::vector<T>& values, const std::vector<uint64_t>& order, size_t width = 1)
{
    std::vector<T> permuted(values.size());
    for (size_t k = 0; k < order.size(); ++k)
    {
        const size_t from = static_cast<uint32_t>(order[k]);
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(from * width),
                  values.begin() + static_cast<std::ptrdiff_t>((from + 1) * width),
                  permuted.begin() + static_cast<std::ptrdiff_t>(k * width));
    }
    values.swap(permuted);
}

// moved[place[k]] = values[k], for each k.
template <typename T>
void scatter(std::vector<T>& values, const std::vector<size_t>& place, size_t width = 1)
{
    std::vector<T> moved(values.size());
    for (size_t k = 0; k < place.size(); ++k)
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(k * width),
                  values.begin() + static_cast<std::ptrdiff_t>((k + 1) * width),
                  moved.begin() + static_cast<std::ptrdiff_t>(place[k] * width));
    values.swap(moved);
}

}  // namespace

// Records are unpacked as they come, each buffer released once read, then put
// in pool order one array at a time (the peak is one extra array, not a copy
// of everything).
void DistributedClustering::receive_points(std::vector<std::vector<char>>& incoming)
{
    const size_t record = 8 + 4 + 1 + _dims * sizeof(double);
    size_t total = 0;
    for (const std::vector<char>& bytes : incoming) total += bytes.size() / record;
    if (total >= UINT32_MAX) throw Failure{"more than 2^32 - 1 points in one slab and its halo"};
    _index.resize(total);
    _pool_rank.resize(total);
    std::vector<char> owned(total);
    _rows.resize(total * _dims);
    size_t k = 0;
    for (std::vector<char>& bytes : incoming)
    {
        Unpacker in(bytes);
        for (; !in.done(); ++k)
        {
            _index[k] = in.take<uint64_t>();
            _pool_rank[k] = in.take<uint32_t>();
            owned[k] = static_cast<char>(in.take<uint8_t>());
            in.take_row(_rows.data() + k * _dims, _dims);
        }
        std::vector<char>().swap(bytes);
    }
    std::vector<uint64_t> order(total);
    for (k = 0; k < total; ++k) order[k] = static_cast<uint64_t>(_pool_rank[k]) << 32 | k;
    std::sort(order.begin(), order.end());
    permute(_index, order);
    permute(_pool_rank, order);
    permute(owned, order);
    permute(_rows, order, _dims);
    // Each reader sends its rows in index order, and the readers' shares follow
    // one another: the records arrived by increasing index.
    _by_index.resize(total);
    for (size_t position = 0; position < total; ++position)
        _by_index[static_cast<uint32_t>(order[position])] = static_cast<uint32_t>(position);
    std::vector<uint64_t>().swap(order);
    _cover.reset(new HaloCover(_rows.data(), total, _dims, std::move(owned), _radius, _threads));
}

size_t DistributedClustering::position_of(uint64_t index) const
{
    return *std::lower_bound(_by_index.begin(), _by_index.end(), index,
                             [&](uint32_t position, uint64_t wanted) { return _index[position] < wanted; });
}

// ---------------------------------------------------------------- cover

void DistributedClustering::select_cover()
{
    while (true)
    {
        std::vector<uint32_t> decided;
        step("selecting the cover", [&] { decided = _cover->sweep(); });
        ++_rounds;
        send_decisions(decided);
        if (_ex.sum(_cover->num_waiting()) == 0) break;
    }
    for (size_t position = 0; position < _cover->num_points(); ++position)
        if (_cover->is_owned(position) && _cover->state(position) == HaloCover::State::centre)
            _owned_centres.push_back(position);
    _num_spheres = _ex.sum(_owned_centres.size());
}

// Each decision goes to every process that holds the point in its halo.
void DistributedClustering::send_decisions(const std::vector<uint32_t>& decided)
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    const size_t me = static_cast<size_t>(_ex.rank());
    for (uint32_t position : decided)
    {
        const std::pair<size_t, size_t> near = _slabs->slabs_within(row(position), _halo_reach);
        for (size_t rank = near.first; rank <= near.second; ++rank)
        {
            if (rank == me) continue;
            Packer out(outgoing[rank]);
            out.put<uint64_t>(_index[position]);
            out.put<uint8_t>(_cover->state(position) == HaloCover::State::centre ? 1 : 0);
        }
    }
    const std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    step("settling the halo",
         [&]
         {
             for (const std::vector<char>& bytes : incoming)
             {
                 Unpacker in(bytes);
                 while (!in.done())
                 {
                     const uint64_t index = in.take<uint64_t>();
                     _cover->settle(position_of(index), in.take<uint8_t>() != 0);
                 }
             }
         });
}

// ---------------------------------------------------------------- counting and sorting

// The centres are taken in the search tree's walk order, close ones together
// (pool order would jump across the slab at every centre). Each thread lists
// a contiguous run of them; the lists are then put in centre order.
void DistributedClustering::count_interiors()
{
    std::vector<size_t> place;
    step("counting interior points",
         [&]
         {
             const size_t num_centres = _owned_centres.size();
             place = _cover->walk_positions();
             _centres_near_first.resize(num_centres);
             std::iota(_centres_near_first.begin(), _centres_near_first.end(), uint32_t{0});
             std::sort(_centres_near_first.begin(), _centres_near_first.end(),
                       [&](uint32_t a, uint32_t b) { return place[_owned_centres[a]] < place[_owned_centres[b]]; });

             std::vector<uint32_t> counts(num_centres);
             std::vector<size_t> found_at(num_centres);  // where in its thread's part a centre's list starts
             std::vector<std::vector<uint32_t>> parts(static_cast<size_t>(_threads));
             std::vector<size_t> part_of(num_centres);
#pragma omp parallel num_threads(_threads)
             {
                 const size_t team = static_cast<size_t>(omp_get_num_threads());
                 const size_t thread = static_cast<size_t>(omp_get_thread_num());
                 std::vector<uint32_t>& part = parts[thread];
                 for (size_t j = num_centres * thread / team; j < num_centres * (thread + 1) / team; ++j)
                 {
                     const size_t c = _centres_near_first[j];
                     const std::vector<size_t> inside = _cover->points_inside(_owned_centres[c]);
                     found_at[c] = part.size();
                     part_of[c] = thread;
                     part.insert(part.end(), inside.begin(), inside.end());
                     counts[c] = static_cast<uint32_t>(inside.size());
                 }
             }
             _interior_start.assign(1, 0);
             for (uint32_t count : counts) _interior_start.push_back(_interior_start.back() + count);
             _interior.resize(_interior_start.back());
             for (size_t c = 0; c < num_centres; ++c)
             {
                 const std::vector<uint32_t>& part = parts[part_of[c]];
                 std::copy(part.begin() + static_cast<std::ptrdiff_t>(found_at[c]),
                           part.begin() + static_cast<std::ptrdiff_t>(found_at[c] + counts[c]),
                           _interior.begin() + static_cast<std::ptrdiff_t>(_interior_start[c]));
             }
         });
    step("putting the points in walk order", [&] { put_in_walk_order(place); });
}

// After counting, nothing needs pool order: the points are renumbered in the
// search tree's walk order, so that the steps that go from spheres to their
// points (memberships, labels, links) read memory near where they last did.
// The cover's states are kept as two flags and the cover itself goes first.
void DistributedClustering::put_in_walk_order(const std::vector<size_t>& place)
{
    const size_t count = _index.size();
    _owned.assign(count, 0);
    _is_centre.assign(count, 0);
    for (size_t old = 0; old < count; ++old)
    {
        _owned[place[old]] = _cover->is_owned(old);
        _is_centre[place[old]] = _cover->state(old) == HaloCover::State::centre;
    }
    _cover.reset();
    scatter(_rows, place, _dims);
    scatter(_index, place);
    scatter(_pool_rank, place);
    for (size_t& position : _owned_centres) position = place[position];
    for (uint32_t& position : _interior) position = static_cast<uint32_t>(place[position]);
    for (uint32_t& position : _by_index) position = static_cast<uint32_t>(place[position]);
}

// The root orders the spheres as the one-process run does: selection order is
// pool order, then a stable sort by count.
void DistributedClustering::gather_and_sort_spheres()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    for (size_t c = 0; c < _owned_centres.size(); ++c)
    {
        Packer out(outgoing[0]);
        const size_t position = _owned_centres[c];
        out.put<uint32_t>(_pool_rank[position]);
        out.put<uint64_t>(_index[position]);
        out.put<uint64_t>(_interior_start[c + 1] - _interior_start[c]);
        out.put_row(row(position), _dims);
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();

    std::vector<uint32_t> centre_pool_ranks;
    std::vector<uint32_t> sorted_position;
    step("sorting the spheres",
         [&]
         {
             if (_ex.is_root()) order_spheres(incoming, centre_pool_ranks, sorted_position);
         });
    _ex.broadcast(centre_pool_ranks);
    _ex.broadcast(sorted_position);
    learn_sorted_positions(centre_pool_ranks, sorted_position);
}

// The root's sphere array in count order and its centres; per sphere in
// selection order, the centre's pool position and the sphere's place in count order.
void DistributedClustering::order_spheres(std::vector<std::vector<char>>& incoming,
                                          std::vector<uint32_t>& centre_pool_ranks,
                                          std::vector<uint32_t>& sorted_position)
{
    std::vector<uint32_t> pool_rank;
    std::vector<double> rows;
    std::vector<size_t> arrived_centre, arrived_count;
    for (std::vector<char>& bytes : incoming)
    {
        Unpacker in(bytes);
        while (!in.done())
        {
            pool_rank.push_back(in.take<uint32_t>());
            arrived_centre.push_back(in.take<uint64_t>());
            arrived_count.push_back(in.take<uint64_t>());
            rows.resize(rows.size() + _dims);
            in.take_row(rows.data() + rows.size() - _dims, _dims);
        }
        std::vector<char>().swap(bytes);
    }
    std::vector<size_t> selection(arrived_centre.size());  // arrival numbers in pool order
    std::iota(selection.begin(), selection.end(), size_t{0});
    std::sort(selection.begin(), selection.end(), [&](size_t a, size_t b) { return pool_rank[a] < pool_rank[b]; });
    std::vector<size_t> selected_counts(selection.size());
    for (size_t k = 0; k < selection.size(); ++k)
    {
        selected_counts[k] = arrived_count[selection[k]];
        centre_pool_ranks.push_back(pool_rank[selection[k]]);
    }
    _sphere_selection = kelvane::SphereCover::count_order(selected_counts);
    _sphere_centre.resize(selection.size());
    _sphere_count.resize(selection.size());
    sorted_position.resize(selection.size());
    _centres.resize(selection.size() * _dims);
    for (size_t k = 0; k < selection.size(); ++k)
    {
        const size_t selected = _sphere_selection[k];
        _sphere_centre[k] = arrived_centre[selection[selected]];
        _sphere_count[k] = selected_counts[selected];
        sorted_position[selected] = static_cast<uint32_t>(k);
        const double* centre = rows.data() + selection[selected] * _dims;
        std::copy(centre, centre + _dims, _centres.begin() + static_cast<std::ptrdiff_t>(k * _dims));
    }
}

// Every centre this process holds, owned or in the halo, learns its place in
// count order from its place in pool order among the centres.
void DistributedClustering::learn_sorted_positions(const std::vector<uint32_t>& centre_pool_ranks,
                                                   const std::vector<uint32_t>& sorted_position)
{
    step("placing the spheres",
         [&]
         {
             _sorted_position.assign(_index.size(), no_sphere);
             for (size_t position = 0; position < _index.size(); ++position)
             {
                 if (!_is_centre[position]) continue;
                 const auto found =
                     std::lower_bound(centre_pool_ranks.begin(), centre_pool_ranks.end(), _pool_rank[position]);
                 _sorted_position[position] = sorted_position[static_cast<size_t>(found - centre_pool_ranks.begin())];
             }
         });
}

// Which spheres hold each owned point: an owner's own interiors, and the
// pairs other processes found for points they hold in their halo.
void DistributedClustering::collect_memberships()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    step("listing memberships",
         [&]
         {
             for (size_t c = 0; c < _owned_centres.size(); ++c)
             {
                 const uint32_t sphere = _sorted_position[_owned_centres[c]];
                 for (size_t k = _interior_start[c]; k < _interior_start[c + 1]; ++k)
                 {
                     const uint32_t position = _interior[k];
                     if (_owned[position])
                     {
                         _memberships.emplace_back(position, sphere);
                         continue;
                     }
                     Packer out(outgoing[_slabs->owner(row(position))]);
                     out.put<uint64_t>(_index[position]);
                     out.put<uint32_t>(sphere);
                 }
             }
         });
    const std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    step("listing memberships",
         [&]
         {
             for (const std::vector<char>& bytes : incoming)
             {
                 Unpacker in(bytes);
                 while (!in.done())
                 {
                     const size_t position = position_of(in.take<uint64_t>());
                     _memberships.emplace_back(static_cast<uint32_t>(position), in.take<uint32_t>());
                 }
             }
         });
}

// ---------------------------------------------------------------- graph

// The positions among `rows` (as held by `tree`) strictly closer than `limit`
// in squared distance to x; `reach` squared must be at least `limit`.
std::vector<size_t> DistributedClustering::points_within(const ClusteringSmartTree& tree, const double* rows,
                                                         const double* x, double reach, double limit) const
{
    std::vector<size_t> found;
    tree.get_tree_points_in_sphere(x, reach, found);
    std::vector<size_t> within;
    for (size_t index : found)
        if (squared_distance(x, rows + index * _dims, _dims) < limit) within.push_back(index);
    return within;
}

// Each owner lists, for its centres, the overlapping spheres that come later
// in count order; the root links them as the one-process run does.
void DistributedClustering::link_spheres()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    step("linking the spheres",
         [&]
         {
             require_links_fit();
             const std::vector<std::vector<uint32_t>> later = later_overlaps();
             Packer out(outgoing[0]);
             for (size_t c = 0; c < _owned_centres.size(); ++c)
             {
                 out.put<uint32_t>(_sorted_position[_owned_centres[c]]);
                 out.put<uint32_t>(static_cast<uint32_t>(later[c].size()));
                 for (uint32_t other : later[c]) out.put<uint32_t>(other);
             }
         });
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    step("building the graph",
         [&]
         {
             if (!_ex.is_root()) return;
             std::vector<std::vector<size_t>> later(_num_spheres);
             for (std::vector<char>& bytes : incoming)
             {
                 Unpacker in(bytes);
                 take_lists<uint32_t>(in, later);
                 std::vector<char>().swap(bytes);
             }
             _graph = graph_from_later_neighbours(std::move(later));
         });
}

// Each process projects the pairs of its own centres before listing them
// (CoverGrowth::links_fit, 36 bytes a pair as in one process); a refusal
// stops every process with this one's lines.
void DistributedClustering::require_links_fit() const
{
    std::vector<size_t> centres;
    for (size_t position = 0; position < _index.size(); ++position)
        if (_sorted_position[position] != no_sphere) centres.push_back(position);
    const double overlap_limit = 4 * _radius2;
    auto near = [&](size_t k)
    {
        const size_t own = _owned_centres[k];
        size_t found = 0;
        for (const size_t other : centres)
            found += other != own && squared_distance(row(own), row(other), _dims) < overlap_limit;
        return found;
    };
    const kelvane::Outcome<void> fits = CoverGrowth::links_fit(_owned_centres.size(), _dims, near, 36.0, _radius, _threads);
    if (!fits) throw Failure{fits.failure().failure.message};
}

// Per owned centre, the places in count order of the spheres after it whose
// centres (owned or in the halo) lie closer than twice the radius, ascending.
std::vector<std::vector<uint32_t>> DistributedClustering::later_overlaps() const
{
    std::vector<size_t> centres;
    for (size_t position = 0; position < _index.size(); ++position)
        if (_sorted_position[position] != no_sphere) centres.push_back(position);
    std::vector<double> centre_rows(centres.size() * _dims);
    for (size_t c = 0; c < centres.size(); ++c)
        std::copy(row(centres[c]), row(centres[c]) + _dims, centre_rows.begin() + static_cast<std::ptrdiff_t>(c * _dims));
    ClusteringSmartTree tree;
    tree.set_num_threads(_threads);
    tree.set_points(centres.size(), _dims, centre_rows.data());
    const double overlap_limit = 4 * _radius2;
    const double reach =
        widened_reach(ClusteringSmartTree::conservative_search_radius(2 * _radius, _max_abs_coordinate), overlap_limit);

    std::vector<std::vector<uint32_t>> later(_owned_centres.size());
#pragma omp parallel for num_threads(_threads) schedule(dynamic, 64)
    for (size_t j = 0; j < _owned_centres.size(); ++j)
    {
        const size_t c = _centres_near_first[j];
        const uint32_t own = _sorted_position[_owned_centres[c]];
        for (size_t k : points_within(tree, centre_rows.data(), row(_owned_centres[c]), reach, overlap_limit))
        {
            const uint32_t other = _sorted_position[centres[k]];
            if (other > own) later[c].push_back(other);
        }
        std::sort(later[c].begin(), later[c].end());
    }
    return later;
}

// ---------------------------------------------------------------- labelling

// The one-process run's label_noise (noise) or label_by_max_clusters: the
// root sets the active clusters and applies the labelling rule
// (sphere_labelling); every owner labels its points.
void DistributedClustering::label(bool noise, size_t max_clusters, double noise_threshold)
{
    uint8_t unchanged = 0;
    SphereLabelling rule;
    if (_ex.is_root())
    {
        if (noise)
            _graph.set_active_clusters(noise_threshold);
        else
            _graph.set_active_clusters(max_clusters);
        unchanged = _labels_stand.still_stand(_graph);
        rule = sphere_labelling(_graph, _num_spheres, noise);
    }
    if (_ex.broadcast_value(unchanged)) return;
    // Sphere places are sent in 32 bits, as every message of the run sends them.
    std::vector<uint32_t> qualifying(rule.qualifying.begin(), rule.qualifying.end());
    _ex.broadcast(rule.written);
    _ex.broadcast(qualifying);
    label_from_memberships(rule.written);
    const bool labelled = label_remaining(qualifying);
    if (_ex.is_root()) _labels_stand.labelled(labelled, _graph);
}

// Of the spheres holding a point, the last in count order that writes a label
// gives it (they agree: spheres sharing a point are linked).
void DistributedClustering::label_from_memberships(const std::vector<int>& sphere_label)
{
    _labels.assign(_index.size(), 0);
    for (size_t position = 0; position < _index.size(); ++position)
        if (_owned[position]) _labels[position] = unlabelled;
    std::vector<uint32_t> written_by(_index.size(), 0);  // 1 + the sphere that wrote the label
    for (const std::pair<uint32_t, uint32_t>& membership : _memberships)
    {
        const int label = sphere_label[membership.second];
        if (label == unlabelled || membership.second + 1 <= written_by[membership.first]) continue;
        _labels[membership.first] = label;
        written_by[membership.first] = membership.second + 1;
    }
}

// Points no sphere labelled take the label of the nearest qualifying centre;
// false when none qualifies and they become noise.
bool DistributedClustering::label_remaining(const std::vector<uint32_t>& qualifying)
{
    if (qualifying.empty())
    {
        uint64_t marked = 0;
        for (int& label : _labels)
            if (label == unlabelled)
            {
                label = noise_label;
                ++marked;
            }
        warn_marked_as_noise(_report, _ex.sum(marked));
        return false;
    }
    std::vector<int> centre_labels(qualifying.size(), INT_MIN);
    for (size_t position : _owned_centres)
    {
        const auto found = std::lower_bound(qualifying.begin(), qualifying.end(), _sorted_position[position]);
        if (found != qualifying.end() && *found == _sorted_position[position])
            centre_labels[static_cast<size_t>(found - qualifying.begin())] = _labels[position];
    }
    _ex.max_in_place(centre_labels);
    std::vector<double> centres;
    if (_ex.is_root())
        for (uint32_t k : qualifying)
            centres.insert(centres.end(), _centres.begin() + static_cast<std::ptrdiff_t>(k * _dims),
                           _centres.begin() + static_cast<std::ptrdiff_t>((k + 1) * _dims));
    _ex.broadcast(centres);
    step("labelling the remaining points",
         [&]
         {
             const NearestCentreLabeller labeller(centres.data(), std::move(centre_labels), _dims, _radius,
                                                  _max_abs_coordinate);
             labeller.label_unlabelled_rows(_rows.data(), _labels.data(), _index.size(), _threads);
         });
    return true;
}

// ---------------------------------------------------------------- output

// Labels go back to the processes that read their rows; the root writes the
// file through one checked temporary file, each process's part in turn.
void DistributedClustering::write_labels()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    for (size_t position = 0; position < _index.size(); ++position)
    {
        if (!_owned[position]) continue;
        Packer out(outgoing[reader_of(_index[position])]);
        out.put<uint64_t>(_index[position]);
        out.put<int32_t>(_labels[position]);
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    std::vector<int> share_labels;
    step("gathering the labels",
         [&]
         {
             share_labels.assign(first_row_of(static_cast<size_t>(_ex.rank()) + 1) - _first_row, unlabelled);
             for (const std::vector<char>& bytes : incoming)
             {
                 Unpacker in(bytes);
                 while (!in.done())
                 {
                     const uint64_t index = in.take<uint64_t>();
                     share_labels[index - _first_row] = in.take<int32_t>();
                 }
             }
         });
    incoming.clear();

    std::unique_ptr<ClusteringOutputFile> file;
    uint8_t open = 0;
    if (_ex.is_root())
    {
        file.reset(new ClusteringOutputFile(utils::labels_file_name(_options.output_folder, _options.radius,
                                                                    _options.detail_ceiling, _options.descent_limit),
                                            "output file", MessageStream::output, _report));
        open = file->is_open();
    }
    if (!_ex.broadcast_value(open)) return;
    for (size_t rank = 0; rank < static_cast<size_t>(_ex.size()); ++rank)
    {
        std::vector<std::vector<char>> part(static_cast<size_t>(_ex.size()));
        if (static_cast<size_t>(_ex.rank()) == rank)
        {
            std::string text;
            utils::append_label_lines(text, share_labels.data(), share_labels.size());
            part[0].assign(text.begin(), text.end());
        }
        const std::vector<std::vector<char>> arrived = _ex.exchange(part);
        if (_ex.is_root()) file->write(arrived[rank].data(), arrived[rank].size());
    }
    if (_ex.is_root()) file->commit();
}

// Each interior, as the owner of its centre found it, sorted into the order
// the one-process run lists it: the data tree's walk, or point order where
// there is no tree (above a hundred dimensions).
void DistributedClustering::write_sphere_file()
{
    std::vector<std::vector<size_t>> interiors = gather_interiors_at_root();
    step("writing the sphere file",
         [&]
         {
             if (!_ex.is_root()) return;
             const ClusteringSmartTree& tree = _root_engine->get_data_tree();
             if (tree.get_num_tree_points() == _data_size)
             {
                 const std::vector<size_t> place = tree.walk_positions();
                 for (std::vector<size_t>& list : interiors)
                     std::sort(list.begin(), list.end(), [&](size_t a, size_t b) { return place[a] < place[b]; });
             }
             else
             {
                 for (std::vector<size_t>& list : interiors) std::sort(list.begin(), list.end());
             }
             kelvane::SphereCover cover;
             size_t num_members = 0;
             for (const std::vector<size_t>& list : interiors) num_members += list.size();
             cover.reserve(_num_spheres, num_members);
             for (size_t k = 0; k < _num_spheres; ++k)
             {
                 cover.add_sphere(_sphere_selection[k], _sphere_centre[k], interiors[k].data(), interiors[k].size());
                 std::vector<size_t>().swap(interiors[k]);
             }
             utils::write_spheres_to_bin(cover, _options.write_sphere_file, _report);
         });
}

std::vector<std::vector<size_t>> DistributedClustering::gather_interiors_at_root()
{
    std::vector<std::vector<char>> outgoing(static_cast<size_t>(_ex.size()));
    Packer out(outgoing[0]);
    for (size_t c = 0; c < _owned_centres.size(); ++c)
    {
        out.put<uint32_t>(_sorted_position[_owned_centres[c]]);
        out.put<uint64_t>(_interior_start[c + 1] - _interior_start[c]);
        for (size_t k = _interior_start[c]; k < _interior_start[c + 1]; ++k) out.put<uint64_t>(_index[_interior[k]]);
    }
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    std::vector<std::vector<size_t>> interiors;
    step("gathering the interiors",
         [&]
         {
             if (!_ex.is_root()) return;
             interiors.resize(_num_spheres);
             for (std::vector<char>& bytes : incoming)
             {
                 Unpacker in(bytes);
                 take_lists<uint64_t>(in, interiors);
                 std::vector<char>().swap(bytes);
             }
         });
    return interiors;
}
