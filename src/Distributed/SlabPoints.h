#ifndef KELVANE_SLAB_POINTS_H
#define KELVANE_SLAB_POINTS_H

// The points one process of a distributed run holds: its slab of the space
// (slabs along the widest coordinate, balanced by count) and the halo of
// points within twice the radius of it, each with its data index and pool
// position. It deals the points out, runs the halo cover's rounds, and keeps
// them in pool order until the interiors are counted, then in walk order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HaloCover.h"
#include "MpiExchange.h"
#include "SlabPartition.h"
#include "StageInput.h"

class SlabPoints
{
public:
    // Partitions the space over every process's share (rows `first_row` on,
    // with their pool positions) and deals the points out.
    SlabPoints(MpiExchange& exchange, std::vector<double> share, std::vector<uint32_t> share_pool_rank,
               size_t first_row, size_t dims, double radius, int threads);

    // The halo cover's rounds, each a sweep of every process and an exchange
    // of the decisions of halo points; the owned centres, in pool order.
    std::vector<size_t> select_cover(size_t& rounds);
    // The search tree over the points, until they are put in walk order.
    const ClusteringSmartTree& tree() const { return _cover->tree(); }
    std::vector<size_t> put_in_walk_order();

    size_t size() const { return _index.size(); }
    PointRows rows() const { return {_rows.data(), _index.size(), _dims}; }
    const double* row(size_t position) const { return _rows.data() + position * _dims; }
    uint64_t index(size_t position) const { return _index[position]; }
    uint32_t pool_rank(size_t position) const { return _pool_rank[position]; }
    // In walk order: whether this process owns the point.
    bool owned(size_t position) const { return _owned[position] != 0; }
    // The position of the point of data index `index`, which this process holds.
    size_t position_of(uint64_t index) const;
    // The process that owns the point at `position`.
    size_t owner_of(size_t position) const;
    // Of every process's points: the rounding margin of the searches.
    double max_abs_coordinate() const { return _max_abs_coordinate; }

private:
    void partition_space(const std::vector<double>& share);
    void distribute_points(std::vector<double>& share, std::vector<uint32_t>& share_pool_rank, size_t first_row);
    void receive_points(std::vector<std::vector<char>>& incoming);
    void send_decisions(const std::vector<uint32_t>& decided);

    MpiExchange& _ex;
    size_t _dims;
    double _radius;
    int _threads;
    double _max_abs_coordinate = 0;
    std::unique_ptr<SlabPartition> _slabs;
    double _halo_reach = 0;
    std::vector<double> _rows;
    std::vector<uint64_t> _index;
    std::vector<uint32_t> _pool_rank;
    std::vector<uint32_t> _by_index;    // the positions, by increasing index
    std::unique_ptr<HaloCover> _cover;  // until the points are put in walk order
    std::vector<char> _owned;           // then which points are owned
};

#endif
