#include "SlabPoints.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "PackedRecords.h"
#include "PipelinePlan.h"

SlabPoints::SlabPoints(MpiExchange& exchange, std::vector<double> share, std::vector<uint32_t> share_pool_rank,
                       size_t first_row, size_t dims, double radius, int threads)
    : _ex(exchange), _dims(dims), _radius(radius), _threads(threads)
{
    partition_space(share);
    distribute_points(share, share_pool_rank, first_row);
}

size_t SlabPoints::owner_of(size_t position) const
{
    return _slabs->owner(row(position));
}

// Slabs across the coordinate with the widest spread, cut where the points
// are balanced; the halo reaches twice the radius, with room for rounding.
void SlabPoints::partition_space(const std::vector<double>& share)
{
    std::vector<double> low(_dims, HUGE_VAL), high(_dims, -HUGE_VAL);
    const size_t count = share.size() / _dims;
    for (size_t p = 0; p < count; ++p)
        for (size_t d = 0; d < _dims; ++d)
        {
            const double value = share[p * _dims + d];
            low[d] = std::min(low[d], value);
            high[d] = std::max(high[d], value);
        }
    _max_abs_coordinate = _ex.max(scan_coordinates({share.data(), count, _dims}, _threads).largest_abs);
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
        ++histogram[SlabPartition::bin_of(share[p * _dims + widest], low[widest], high[widest], num_bins)];
    _ex.sum_in_place(histogram);
    _slabs = std::make_unique<SlabPartition>(
        SlabPartition::balanced(widest, low[widest], high[widest], histogram, static_cast<size_t>(_ex.size())));
    _halo_reach = ClusteringSmartTree::conservative_search_radius(2 * _radius, _max_abs_coordinate);
}

// Every point goes to its owner and to every process whose halo holds it,
// with its index and pool position; each process keeps them in pool order.
void SlabPoints::distribute_points(std::vector<double>& share, std::vector<uint32_t>& share_pool_rank, size_t first_row)
{
    const size_t processes = static_cast<size_t>(_ex.size());
    std::vector<std::vector<char>> outgoing(processes);
    _ex.step("dealing out the points",
             [&]
             {
                 const size_t count = share.size() / _dims;
                 const size_t record = 8 + 4 + 1 + _dims * sizeof(double);
                 std::vector<size_t> bytes(processes, 0);  // reserved exactly: the buffers are the step's peak
                 for (size_t p = 0; p < count; ++p)
                 {
                     const std::pair<size_t, size_t> near = _slabs->slabs_within(share.data() + p * _dims, _halo_reach);
                     for (size_t rank = near.first; rank <= near.second; ++rank) bytes[rank] += record;
                 }
                 for (size_t rank = 0; rank < processes; ++rank) outgoing[rank].reserve(bytes[rank]);
                 for (size_t p = 0; p < count; ++p)
                 {
                     const double* point = share.data() + p * _dims;
                     const size_t owner = _slabs->owner(point);
                     const std::pair<size_t, size_t> near = _slabs->slabs_within(point, _halo_reach);
                     for (size_t rank = near.first; rank <= near.second; ++rank)
                     {
                         Packer out(outgoing[rank]);
                         out.put<uint64_t>(first_row + p);
                         out.put<uint32_t>(share_pool_rank[p]);
                         out.put<uint8_t>(rank == owner ? 1 : 0);
                         out.put_row(point, _dims);
                     }
                 }
                 std::vector<double>().swap(share);
                 std::vector<uint32_t>().swap(share_pool_rank);
             });
    std::vector<std::vector<char>> incoming = _ex.exchange(outgoing);
    outgoing.clear();
    _ex.step("receiving the points", [&] { receive_points(incoming); });
}

// Records are unpacked as they come, each buffer released once read, then put
// in pool order one array at a time (the peak is one extra array, not a copy
// of everything).
void SlabPoints::receive_points(std::vector<std::vector<char>>& incoming)
{
    const size_t record = 8 + 4 + 1 + _dims * sizeof(double);
    size_t total = 0;
    for (const std::vector<char>& bytes : incoming) total += bytes.size() / record;
    if (total >= UINT32_MAX) throw MpiExchange::Failure{"more than 2^32 - 1 points in one slab and its halo"};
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
    _cover = std::make_unique<HaloCover>(_rows.data(), total, _dims, std::move(owned), _radius, _threads);
}

size_t SlabPoints::position_of(uint64_t index) const
{
    return *std::lower_bound(_by_index.begin(), _by_index.end(), index,
                             [&](uint32_t position, uint64_t wanted) { return _index[position] < wanted; });
}

// The cover's rounds: a sweep of every process, then the exchange of its
// decisions, until no process has a point waiting.
std::vector<size_t> SlabPoints::select_cover(size_t& rounds)
{
    while (true)
    {
        std::vector<uint32_t> decided;
        _ex.step("selecting the cover", [&] { decided = _cover->sweep(); });
        ++rounds;
        send_decisions(decided);
        if (_ex.sum(_cover->num_waiting()) == 0) break;
    }
    std::vector<size_t> owned_centres;
    for (size_t position = 0; position < _cover->num_points(); ++position)
        if (_cover->is_owned(position) && _cover->state(position) == HaloCover::State::centre)
            owned_centres.push_back(position);
    return owned_centres;
}

// Each decision goes to every process that holds the point in its halo.
void SlabPoints::send_decisions(const std::vector<uint32_t>& decided)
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
    _ex.step("settling the halo",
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

// After counting, nothing needs pool order: the points are renumbered in the
// search tree's walk order, so that the steps that go from spheres to their
// points (memberships, labels) read memory near where they last did.
// Which points are owned is kept and the cover itself goes first;
// returns each old position's new one.
std::vector<size_t> SlabPoints::put_in_walk_order()
{
    const std::vector<size_t> place = _cover->walk_positions();
    const size_t count = _index.size();
    _owned.assign(count, 0);
    for (size_t old = 0; old < count; ++old) _owned[place[old]] = _cover->is_owned(old);
    _cover.reset();
    scatter(_rows, place, _dims);
    scatter(_index, place);
    scatter(_pool_rank, place);
    for (uint32_t& position : _by_index) position = static_cast<uint32_t>(place[position]);
    return place;
}
