#include "SphereGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "Messages.h"

namespace
{

// The number of cluster points below which the smallest clusters are noise.
// Doubles outside the range of uint64_t cannot be converted directly: NaN
// gives 0 (nothing is noise), 2^64 and above give all bits set.
uint64_t noise_cutoff(uint64_t total_points, double noise_threshold)
{
    const double product = static_cast<double>(total_points) * noise_threshold;
    if (std::isnan(product)) return 0;
    if (product >= 18446744073709551616.0) return UINT64_MAX;
    if (product <= 0.0) return 0;
    return static_cast<uint64_t>(product);
}

}  // namespace

SphereGraph::SphereGraph() : _built(false), _first_capacity(0), _offsets(1, 0), _num_clusters(0)
{
}

SphereGraph::SphereGraph(size_t num_nodes, size_t node_capacity)
    : _built(true), _first_capacity(node_capacity), _offsets(num_nodes + 1, 0), _num_clusters(0)
{
    start_node_state();
}

void SphereGraph::start_node_state()
{
    _visited.assign(num_nodes(), 0);
    _enabled.assign(num_nodes(), 1);
    _cluster_ids.assign(num_nodes(), no_cluster);
}

SphereGraph SphereGraph::from_later_neighbours(std::vector<std::vector<size_t>> later_neighbours, size_t node_capacity)
{
    const size_t count = later_neighbours.size();
    SphereGraph graph(count, node_capacity);
    std::vector<size_t>& offsets = graph._offsets;
    for (size_t i = 0; i < count; ++i)
    {
        offsets[i + 1] += later_neighbours[i].size();
        for (size_t j : later_neighbours[i]) ++offsets[j + 1];
    }
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    graph._neighbours.resize(offsets[count]);
    std::vector<size_t> next(offsets.begin(), offsets.end() - 1);
    // Node j takes its earlier neighbours while i runs below j, then its later ones.
    bool later_ascending = true;
    for (size_t i = 0; i < count; ++i)
    {
        size_t last = i;
        for (size_t j : later_neighbours[i])
        {
            later_ascending = later_ascending && j > last;
            last = j;
            graph._neighbours[next[i]++] = j;
            graph._neighbours[next[j]++] = i;
        }
        std::vector<size_t>().swap(later_neighbours[i]);
    }
    graph._two_way_ascending = later_ascending;
    return graph;
}

SphereGraph SphereGraph::from_neighbour_lists(std::vector<size_t> offsets, std::vector<size_t> neighbours,
                                              size_t node_capacity)
{
    SphereGraph graph(offsets.size() - 1, node_capacity);
    graph._offsets = std::move(offsets);
    graph._neighbours = std::move(neighbours);
    graph._two_way_ascending = true;
    return graph;
}

SphereGraph SphereGraph::from_links(size_t num_nodes, const std::vector<std::pair<size_t, size_t>>& links,
                                    size_t node_capacity, kelvane::RunReport& report)
{
    std::vector<std::vector<size_t>> lists(num_nodes);
    for (const auto& link : links)
    {
        if (link.first >= num_nodes || link.second >= num_nodes)
        {
            messages::warning(report, "Warning: link " + std::to_string(link.first) + " -> " + std::to_string(link.second) +
                              " refused: the graph has " + std::to_string(num_nodes) + " nodes.");
            continue;
        }
        std::vector<size_t>& list = lists[link.first];
        if (std::find(list.begin(), list.end(), link.second) == list.end()) list.push_back(link.second);
    }
    SphereGraph graph(num_nodes, node_capacity);
    for (size_t k = 0; k < num_nodes; ++k)
    {
        graph._neighbours.insert(graph._neighbours.end(), lists[k].begin(), lists[k].end());
        graph._offsets[k + 1] = graph._neighbours.size();
    }
    return graph;
}

// The capacity a list grown by doubling would have: room for one more link
// after its last, starting from node_capacity (at least 1).
size_t SphereGraph::capacity_of(size_t node) const
{
    const size_t links = _offsets[node + 1] - _offsets[node];
    size_t capacity = std::max<size_t>(_first_capacity, 1);
    while (capacity <= links) capacity *= 2;
    return capacity;
}

// Ids left by an earlier propagation would make nodes waiting in the front
// look like members of another cluster to the consistency check.
void SphereGraph::clear_cluster_ids()
{
    std::fill(_cluster_ids.begin(), _cluster_ids.end(), no_cluster);
}

SphereGraph::PropagationFront::PropagationFront(bool indexed)
    : _indexed(indexed),
      _front_capacity(100),
      _front_size(0),
      _node_front(_front_capacity),
      _counts(_front_capacity),
      _leaves(0)
{
    if (_indexed) rebuild_tree();
}

void SphereGraph::PropagationFront::push(size_t node, size_t count)
{
    if (_front_size == _front_capacity) grow();
    _node_front[_front_size] = node;
    _counts[_front_size] = count;
    ++_front_size;
    if (_indexed) refresh(_front_size - 1);
}

size_t SphereGraph::PropagationFront::take()
{
    const size_t chosen = _indexed ? _winner[1].position : scan_densest();
    const size_t last = _front_size - 1;
    std::swap(_node_front[chosen], _node_front[last]);
    std::swap(_counts[chosen], _counts[last]);
    --_front_size;
    if (_indexed)
    {
        refresh(chosen);
        refresh(last);
    }
    return _node_front[last];
}

// A later entry replaces the candidate only with a strictly greater count.
size_t SphereGraph::PropagationFront::scan_densest() const
{
    size_t best = 0;
    for (size_t p = 1; p < _front_size; ++p)
        if (_counts[p] > _counts[best]) best = p;
    return best;
}

// The leaf of a position: its count plus one, 0 past the end, so that
// positions past the end never win.
SphereGraph::PropagationFront::Entry SphereGraph::PropagationFront::leaf(size_t position) const
{
    return Entry{position < _front_size ? _counts[position] + 1 : 0, position};
}

// a lies before b in the array: b wins only with a strictly greater key.
SphereGraph::PropagationFront::Entry SphereGraph::PropagationFront::denser(const Entry& a, const Entry& b)
{
    return b.key > a.key ? b : a;
}

void SphereGraph::PropagationFront::refresh(size_t position)
{
    size_t i = _leaves + position;
    _winner[i] = leaf(position);
    for (i >>= 1; i >= 1; i >>= 1) _winner[i] = denser(_winner[2 * i], _winner[2 * i + 1]);
}

void SphereGraph::PropagationFront::grow()
{
    _front_capacity *= 2;
    _node_front.resize(_front_capacity);
    _counts.resize(_front_capacity);
    if (_indexed && _front_capacity > _leaves) rebuild_tree();
}

void SphereGraph::PropagationFront::rebuild_tree()
{
    _leaves = 1;
    while (_leaves < _front_capacity) _leaves *= 2;
    _winner.assign(2 * _leaves, Entry{0, 0});
    for (size_t p = 0; p < _leaves; ++p) _winner[_leaves + p] = leaf(p);
    for (size_t i = _leaves - 1; i >= 1; --i) _winner[i] = denser(_winner[2 * i], _winner[2 * i + 1]);
}

void SphereGraph::cluster_propagation(const std::vector<size_t>& counts, double detail_ceiling, double descent_limit)
{
    propagate(counts, detail_ceiling, descent_limit, true);
}

void SphereGraph::cluster_propagation_linear_scan(const std::vector<size_t>& counts, double detail_ceiling,
                                                  double descent_limit)
{
    propagate(counts, detail_ceiling, descent_limit, false);
}

// Clusters grow one at a time from the lowest unvisited id (the densest
// sphere left, in the engine's order). Both thresholds refer to the start
// node's count for the whole cluster. A disabled node stays in the cluster as
// a border sphere but passes the growth on to no neighbour.
void SphereGraph::propagate(const std::vector<size_t>& counts, double detail_ceiling, double descent_limit,
                            bool indexed_front)
{
    const bool densest_first = _two_way_ascending && std::is_sorted(counts.begin(), counts.end(), std::greater<>());
    std::fill(_visited.begin(), _visited.end(), 0);
    clear_cluster_ids();
    _num_clusters = 0;
    _cluster_points.clear();
    _smallest_first.clear();
    PropagationFront front(indexed_front);

    for (size_t start_node = 0; start_node < num_nodes(); ++start_node)
    {
        if (_visited[start_node] != 0) continue;
        const double max_count = static_cast<double>(counts[start_node]);
        _visited[start_node] = 1;
        front.push(start_node, counts[start_node]);
        size_t num_cluster_points = 0;
        size_t num_cluster_nodes = 0;

        while (!front.empty())
        {
            const size_t current = front.take();
            _cluster_ids[current] = _num_clusters;
            if (densest_first ? is_disabled_densest_first(current, counts, max_count, detail_ceiling, descent_limit)
                              : is_disabled(current, counts, max_count, detail_ceiling, descent_limit))
            {
                _enabled[current] = 0;
                continue;
            }
            _enabled[current] = 1;
            ++num_cluster_nodes;
            num_cluster_points += counts[current];
            for (size_t neighbour : neighbours_of(current))
            {
                if (_visited[neighbour] != 0) continue;
                _visited[neighbour] = 1;
                front.push(neighbour, counts[neighbour]);
            }
        }
        // A start node that was itself disabled records nothing; its cluster
        // id is the one the next recorded cluster receives.
        if (num_cluster_nodes != 0) record_cluster(num_cluster_points);
    }

    _active_clusters.assign(_num_clusters, 1);
}

// Descent limit: too sparse against the start node. Detail ceiling: below the
// ceiling and at the foot of a rise (more than 1 %) towards an unvisited node.
// Comparisons are in double; a NaN threshold disables nothing.
bool SphereGraph::is_disabled(size_t current, const std::vector<size_t>& counts, double max_count,
                              double detail_ceiling, double descent_limit) const
{
    const double count = static_cast<double>(counts[current]);
    if (max_count * descent_limit > count) return true;
    const bool below_ceiling = max_count * detail_ceiling > count;
    const double rise = count * 1.01;
    for (size_t neighbour : neighbours_of(current))
    {
        if (_visited[neighbour] != 0)
        {
            // Only a one-way link can let an enabled node of another cluster be reached.
            const size_t other = _cluster_ids[neighbour];
            if (other != no_cluster && other != _num_clusters && _enabled[neighbour] == 1)
                messages::warning(*_report, "Error: Two clusters connected directly, without border sphere.");
            continue;
        }
        if (below_ceiling && static_cast<double>(counts[neighbour]) > rise) return true;
    }
    return false;
}

// is_disabled where every link goes both ways, so no node of another
// cluster can be reached (an enabled node's neighbours all join its cluster),
// and counts never rise along the ascending lists: only the neighbours before
// the node can rise above it, and they stop rising at the first that does not.
bool SphereGraph::is_disabled_densest_first(size_t current, const std::vector<size_t>& counts, double max_count,
                                            double detail_ceiling, double descent_limit) const
{
    const double count = static_cast<double>(counts[current]);
    if (max_count * descent_limit > count) return true;
    if (!(max_count * detail_ceiling > count)) return false;
    const double rise = count * 1.01;
    for (const size_t neighbour : neighbours_of(current))
    {
        if (!(static_cast<double>(counts[neighbour]) > rise)) return false;
        if (_visited[neighbour] == 0) return true;
    }
    return false;
}

void SphereGraph::record_cluster(size_t num_cluster_points)
{
    _cluster_points.push_back(num_cluster_points);
    ++_num_clusters;
}

void SphereGraph::reset_active_flags()
{
    std::fill(_active_clusters.begin(), _active_clusters.end(), 1);
}

void SphereGraph::activate_all_clusters()
{
    reset_active_flags();
}

// Keeps the max_clusters largest clusters; among equal sizes the lower id
// counts as larger, so the choice does not depend on the sort.
void SphereGraph::set_active_clusters(size_t max_clusters)
{
    reset_active_flags();
    if (max_clusters == 0 || max_clusters >= _num_clusters) return;
    std::vector<size_t> ids(_num_clusters);
    std::iota(ids.begin(), ids.end(), size_t{0});
    std::sort(ids.begin(), ids.end(),
              [this](size_t a, size_t b)
              {
                  if (_cluster_points[a] != _cluster_points[b]) return _cluster_points[a] > _cluster_points[b];
                  return a < b;
              });
    for (size_t position = max_clusters; position < _num_clusters; ++position) _active_clusters[ids[position]] = false;
}

// Deactivates the longest run of smallest clusters whose sizes stay strictly
// below noise_threshold times the total. The walk takes the exact reverse of
// the selection-by-count order: size ascending, ties by id descending.
void SphereGraph::set_active_clusters(double noise_threshold)
{
    if (noise_threshold < 0)
    {
        messages::warning(*_report, "Warning: negative noise threshold is invalid. Setting to 0.");
        noise_threshold = 0;
    }
    reset_active_flags();
    uint64_t total_points = 0;
    for (size_t id = 0; id < _num_clusters; ++id) total_points += _cluster_points[id];
    const uint64_t cutoff = noise_cutoff(total_points, noise_threshold);
    uint64_t sum = 0;
    for (const size_t id : clusters_smallest_first())
    {
        if (sum + _cluster_points[id] >= cutoff) break;
        _active_clusters[id] = false;
        sum += _cluster_points[id];
    }
}

// Sorted once per propagation: a search post-processes one propagation with several thresholds.
const std::vector<size_t>& SphereGraph::clusters_smallest_first()
{
    if (_smallest_first.size() == _num_clusters) return _smallest_first;
    _smallest_first.resize(_num_clusters);
    std::iota(_smallest_first.begin(), _smallest_first.end(), size_t{0});
    std::sort(_smallest_first.begin(), _smallest_first.end(),
              [this](size_t a, size_t b)
              {
                  if (_cluster_points[a] != _cluster_points[b]) return _cluster_points[a] < _cluster_points[b];
                  return a > b;
              });
    return _smallest_first;
}

bool SphereGraph::all_clusters_active() const
{
    for (size_t id = 0; id < _num_clusters; ++id)
        if (!_active_clusters[id]) return false;
    return true;
}

bool SphereGraph::is_cluster_active(size_t cluster_id) const
{
    return _active_clusters[cluster_id];
}

bool SphereGraph::label_written_by(size_t node, bool inactive_as_noise, int& label) const
{
    if (!is_enabled(node)) return false;
    const size_t cluster = cluster_of(node);
    if (is_cluster_active(cluster))
        label = static_cast<int>(cluster);
    else if (inactive_as_noise)
        label = -1;
    else
        return false;
    return true;
}

std::vector<size_t> SphereGraph::get_nodes_metadata(size_t metadata_index) const
{
    if (metadata_index >= metadata_size)
    {
        messages::warning(*_report, "Warning: invalid metadata index " + std::to_string(metadata_index));
        return {};
    }
    std::vector<size_t> values(num_nodes());
    for (size_t k = 0; k < num_nodes(); ++k) values[k] = metadata_of(k, metadata_index);
    return values;
}

size_t SphereGraph::metadata_of(size_t node, size_t metadata_index) const
{
    switch (metadata_index)
    {
        case capacity_slot:
            return capacity_of(node);
        case count_slot:
            return neighbours_of(node).size();
        case visited_slot:
            return static_cast<size_t>(_visited[node]);
        case enabled_slot:
            return static_cast<size_t>(_enabled[node]);
        default:
            return _cluster_ids[node];
    }
}

size_t SphereGraph::get_num_clusters() const
{
    return _num_clusters;
}

size_t SphereGraph::get_cluster_points(size_t cluster_id) const
{
    return _cluster_points[cluster_id];
}
