#include "SphereGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <utility>
#include <vector>

#include "Messages.h"
#include "Utils.h"

namespace
{

// The value of a node's link slots that hold no neighbour yet.
const size_t no_link = SIZE_MAX;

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

SphereGraph::SphereGraph() : is_initialized(false), graph(nullptr), num_nodes(0), _graph_capacity(0), _num_clusters(0)
{
}

SphereGraph::SphereGraph(size_t initial_size) : SphereGraph()
{
    initialize(initial_size);
}

SphereGraph::~SphereGraph()
{
    if (graph != nullptr)
    {
        for (size_t k = 0; k < _graph_capacity; ++k) delete[] graph[k];
        delete[] graph;
    }
}

void SphereGraph::initialize(size_t initial_size)
{
    if (is_initialized) return;
    _graph_capacity = initial_size;
    num_nodes = 0;
    graph = new size_t*[initial_size];
    for (size_t k = 0; k < initial_size; ++k) graph[k] = nullptr;
    is_initialized = true;
}

void SphereGraph::initialize(SphereGraph* input)
{
    // Copying over existing nodes would write past their arrays or mix two graphs.
    if (num_nodes != 0)
    {
        messages::warning("Warning: initialize from a graph refused: this graph already holds " +
                          std::to_string(num_nodes) + " nodes.");
        return;
    }
    initialize(input->get_capacity());
    for (size_t k = 0; k < input->num_nodes; ++k)
    {
        add_node(k, input->graph[k][capacity_slot]);
        copy_node(input->graph[k], graph[k]);
    }
}

void SphereGraph::add_node(size_t new_node, size_t node_capacity)
{
    if (node_exists(new_node))
    {
        messages::warning("Warning: add_node node " + std::to_string(new_node) + " already exists.");
        return;
    }
    if (new_node >= _graph_capacity) grow_node_table(new_node);
    // A list needs one free slot to receive its first link.
    const size_t capacity = std::max<size_t>(node_capacity, 1);
    size_t* node = new size_t[metadata_size + capacity];
    node[capacity_slot] = capacity;
    node[count_slot] = 0;
    node[visited_slot] = 0;
    node[enabled_slot] = 1;
    node[cluster_slot] = no_cluster;
    std::fill(node + metadata_size, node + metadata_size + capacity, no_link);
    graph[new_node] = node;
    ++num_nodes;
}

void SphereGraph::connect_ascending(const std::vector<std::vector<size_t>>& later_neighbours, size_t node_capacity)
{
    const size_t count = later_neighbours.size();
    initialize(count);
    std::vector<size_t> links(count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        links[i] += later_neighbours[i].size();
        for (size_t j : later_neighbours[i]) ++links[j];
    }
    // A list doubles whenever a link fills it, so it ends with the first
    // capacity, doubling from node_capacity, above its link count.
    for (size_t k = 0; k < count; ++k)
    {
        size_t capacity = std::max<size_t>(node_capacity, 1);
        while (capacity <= links[k]) capacity *= 2;
        add_node(k, capacity);
    }
    // Node j takes its earlier neighbours while i runs below j, then its later ones.
    for (size_t i = 0; i < count; ++i)
    {
        for (size_t j : later_neighbours[i])
        {
            append_link(i, j);
            append_link(j, i);
        }
    }
}

void SphereGraph::append_link(size_t inode, size_t jnode)
{
    size_t* node = graph[inode];
    node[metadata_size + node[count_slot]++] = jnode;
}

void SphereGraph::grow_node_table(size_t new_node)
{
    // An empty table has nothing to double: start from one entry.
    size_t capacity = std::max<size_t>(_graph_capacity, 1);
    while (capacity <= new_node && capacity != SIZE_MAX) capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
    const size_t old_capacity = _graph_capacity;
    _graph_capacity = utils::resize_array(graph, 1, old_capacity, capacity);
    for (size_t k = old_capacity; k < _graph_capacity; ++k) graph[k] = nullptr;
}

bool SphereGraph::node_exists(size_t node) const
{
    return node < _graph_capacity && graph[node] != nullptr;
}

void SphereGraph::connect_graph_nodes(size_t inode, size_t jnode)
{
    connect_graph_nodes_directional(inode, jnode);
    connect_graph_nodes_directional(jnode, inode);
}

void SphereGraph::connect_graph_nodes_directional(size_t inode, size_t jnode)
{
    if (!node_exists(inode))
    {
        messages::warning("Warning: connect_graph_nodes_directional node " + std::to_string(inode) +
                          " does not exist.");
        return;
    }
    size_t* node = graph[inode];
    const size_t count = node[count_slot];
    for (size_t k = 0; k < count; ++k)
        if (node[metadata_size + k] == jnode) return;
    node[metadata_size + count] = jnode;
    node[count_slot] = count + 1;
    if (node[count_slot] < node[capacity_slot]) return;

    // Keep one free slot after every link: double the list.
    const size_t capacity = 2 * node[capacity_slot];
    size_t* grown = new size_t[metadata_size + capacity];
    copy_node(node, grown);
    grown[capacity_slot] = capacity;
    std::fill(grown + metadata_size + grown[count_slot], grown + metadata_size + capacity, no_link);
    delete[] node;
    graph[inode] = grown;
}

bool SphereGraph::is_connected(size_t inode, size_t jnode)
{
    if (!node_exists(inode))
    {
        messages::warning("Warning: is_connected node " + std::to_string(inode) + " does not exist.");
        return false;
    }
    const size_t* node = graph[inode];
    for (size_t k = 0; k < node[count_slot]; ++k)
        if (node[metadata_size + k] == jnode) return true;
    return false;
}

size_t SphereGraph::get_capacity() const
{
    return _graph_capacity;
}

void SphereGraph::copy_node(const size_t* input, size_t* output)
{
    std::copy(input, input + metadata_size + input[count_slot], output);
}

void SphereGraph::reset_visited()
{
    for (size_t k = 0; k < num_nodes; ++k) graph[k][visited_slot] = 0;
}

// Ids left by an earlier propagation would make nodes waiting in the front
// look like members of another cluster to the consistency check.
void SphereGraph::clear_cluster_ids()
{
    for (size_t k = 0; k < num_nodes; ++k) graph[k][cluster_slot] = no_cluster;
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
    const size_t chosen = _indexed ? _winner[1] : scan_densest();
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

// a lies before b in the array. Positions past the end never win; valid
// positions form a prefix, so an invalid a implies an invalid b.
size_t SphereGraph::PropagationFront::denser(size_t a, size_t b) const
{
    if (b >= _front_size) return a;
    if (a >= _front_size) return b;
    return _counts[b] > _counts[a] ? b : a;
}

void SphereGraph::PropagationFront::refresh(size_t position)
{
    for (size_t i = (_leaves + position) >> 1; i >= 1; i >>= 1) _winner[i] = denser(_winner[2 * i], _winner[2 * i + 1]);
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
    _winner.assign(2 * _leaves, 0);
    for (size_t p = 0; p < _leaves; ++p) _winner[_leaves + p] = p;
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
    reset_visited();
    clear_cluster_ids();
    _num_clusters = 0;
    _cluster_points.clear();
    PropagationFront front(indexed_front);

    for (size_t start_node = 0; start_node < num_nodes; ++start_node)
    {
        if (graph[start_node][visited_slot] != 0) continue;
        const double max_count = static_cast<double>(counts[start_node]);
        graph[start_node][visited_slot] = 1;
        front.push(start_node, counts[start_node]);
        size_t num_cluster_points = 0;
        size_t num_cluster_nodes = 0;

        while (!front.empty())
        {
            const size_t current = front.take();
            size_t* node = graph[current];
            node[cluster_slot] = _num_clusters;
            if (is_disabled(current, counts, max_count, detail_ceiling, descent_limit))
            {
                node[enabled_slot] = 0;
                continue;
            }
            node[enabled_slot] = 1;
            ++num_cluster_nodes;
            num_cluster_points += counts[current];
            for (size_t k = 0; k < node[count_slot]; ++k)
            {
                const size_t neighbour = node[metadata_size + k];
                if (graph[neighbour][visited_slot] != 0) continue;
                graph[neighbour][visited_slot] = 1;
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
    const size_t* node = graph[current];
    for (size_t k = 0; k < node[count_slot]; ++k)
    {
        const size_t neighbour = node[metadata_size + k];
        const size_t* other = graph[neighbour];
        if (other[visited_slot] != 0)
        {
            // Only a one-way link can let an enabled node of another cluster be reached.
            if (other[cluster_slot] != no_cluster && other[cluster_slot] != _num_clusters && other[enabled_slot] == 1)
                messages::warning("Error: Two clusters connected directly, without border sphere.");
            continue;
        }
        if (below_ceiling && static_cast<double>(counts[neighbour]) > rise) return true;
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
        messages::warning("Warning: negative noise threshold is invalid. Setting to 0.");
        noise_threshold = 0;
    }
    reset_active_flags();
    std::vector<std::pair<size_t, size_t>> clusters(_num_clusters);  // (cluster id, size)
    uint64_t total_points = 0;
    for (size_t id = 0; id < _num_clusters; ++id)
    {
        clusters[id] = {id, _cluster_points[id]};
        total_points += _cluster_points[id];
    }
    std::sort(clusters.begin(), clusters.end(),
              [](const std::pair<size_t, size_t>& a, const std::pair<size_t, size_t>& b)
              {
                  if (a.second != b.second) return a.second < b.second;
                  return a.first > b.first;
              });
    const uint64_t cutoff = noise_cutoff(total_points, noise_threshold);
    uint64_t sum = 0;
    for (const auto& cluster : clusters)
    {
        if (sum + cluster.second >= cutoff) break;
        _active_clusters[cluster.first] = false;
        sum += cluster.second;
    }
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

std::vector<size_t> SphereGraph::get_nodes_metadata(size_t metadata_index)
{
    if (metadata_index >= metadata_size)
    {
        messages::warning("Warning: invalid metadata index " + std::to_string(metadata_index));
        return {};
    }
    std::vector<size_t> values(num_nodes);
    for (size_t k = 0; k < num_nodes; ++k) values[k] = graph[k][metadata_index];
    return values;
}

size_t SphereGraph::get_num_clusters() const
{
    return _num_clusters;
}

size_t SphereGraph::get_cluster_points(size_t cluster_id) const
{
    return _cluster_points[cluster_id];
}
