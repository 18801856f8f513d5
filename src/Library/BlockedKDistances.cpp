#include "BlockedKDistances.h"

#include "SquaredDistance.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

namespace kelvane
{

namespace
{

constexpr size_t lanes = CentreBlocks::lanes;
constexpr size_t absent = std::numeric_limits<size_t>::max();
constexpr size_t tile_size = 32;          // query points that share each block read
constexpr size_t places_per_group = 256;
constexpr size_t max_groups = 256;
// A computed distance lies within a relative (d + 2) * 2^-53 of the true one
// (and within ~1e-160 where squares underflow); these margins cover that many
// times over, so no group that could hold a nearer place is skipped.
constexpr double relative_margin = 1e-8;
constexpr double absolute_margin = 1e-150;
// |x|^2 + |y|^2 - 2 x.y, summed in any order in d dimensions, lies within
// (2 d + 4) 2^-53 (|x|^2 + |y|^2) of the squared distance: the filter allows
// four times that (and for sums that underflow).
double filter_margin(size_t d, double squared_norms)
{
    return static_cast<double>(d + 4) * 0x1p-50 * squared_norms + 1e-300;
}

typedef double Octet __attribute__((vector_size(8 * sizeof(double))));
constexpr size_t octets = lanes / 8;

// Functions built for AVX-512 and AVX2 too, taken where the processor has
// them. The loader picks the version before ThreadSanitizer's runtime starts,
// which crashes a build with it: such builds keep the default code.
#if defined(__SANITIZE_THREAD__)
#define wide_clones
#else
#define wide_clones __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// The dot products of two query points with the places of one block (rows:
// dimension by dimension, the block's lanes side by side), each loaded value
// used twice from registers. Any order of summation serves: these sums only
// filter. Compiled for AVX-512 and AVX2 too, taken where the processor has them.
wide_clones void dot_products(const double* x, const double* y, const double* rows, size_t d, double* x_dots,
                              double* y_dots)
{
    Octet x_sums[octets] = {};
    Octet y_sums[octets] = {};
    for (size_t j = 0; j < d; ++j, rows += lanes)
    {
        const Octet xj = Octet{} + x[j];
        const Octet yj = Octet{} + y[j];
        for (size_t v = 0; v < octets; ++v)
        {
            Octet row;
            __builtin_memcpy(&row, rows + 8 * v, sizeof row);
            x_sums[v] = x_sums[v] + xj * row;
            y_sums[v] = y_sums[v] + yj * row;
        }
    }
    __builtin_memcpy(x_dots, x_sums, sizeof x_sums);
    __builtin_memcpy(y_dots, y_sums, sizeof y_sums);
}

double squared_norm(const double* x, size_t d)
{
    double sum = 0;
    for (size_t j = 0; j < d; ++j) sum = sum + x[j] * x[j];
    return sum;
}

// The points nearest one query so far: (squared distance, points at that
// place), increasing, cut after the entry where the points reach k.
class NearestPlaces
{
public:
    explicit NearestPlaces(size_t k) : _k(k) {}

    // Only distances below the limit can change the k-th.
    double limit() const { return _limit; }

    void add(double squared, size_t copies)
    {
        const auto at = std::upper_bound(_nearest.begin(), _nearest.end(), std::make_pair(squared, copies));
        _nearest.insert(at, {squared, copies});
        size_t counted = 0;
        for (size_t m = 0; m < _nearest.size(); ++m)
            if ((counted += _nearest[m].second) >= _k)
            {
                _nearest.resize(m + 1);
                _limit = _nearest[m].first;
                return;
            }
    }

private:
    size_t _k;
    double _limit = HUGE_VAL;
    std::vector<std::pair<double, size_t>> _nearest;
};

}  // namespace

// Query points whose nearest pivots agree, searched together.
struct BlockedKDistances::Tile
{
    std::vector<size_t> places;                  // the query points' places
    std::vector<std::vector<double>> to_pivots;  // of each query: its distance to each pivot
    std::vector<NearestPlaces> nearest;
};

BlockedKDistances::BlockedKDistances(const double* places, const size_t* copies, size_t num_places, size_t d,
                                     int num_threads)
    : _places(places), _copies(copies), _num_places(num_places), _d(d), _num_threads(num_threads), _pivots(d)
{
    _points = std::accumulate(copies, copies + num_places, size_t{0});
    group_places();
}

std::vector<double> BlockedKDistances::pivot_distances(const double* x) const
{
    std::vector<double> distances(_pivots.num_blocks() * lanes);
    for (size_t b = 0; b < _pivots.num_blocks(); ++b) _pivots.distances_to_block(x, b, HUGE_VAL, &distances[b * lanes]);
    distances.resize(_groups.size());
    for (double& distance : distances) distance = std::sqrt(distance);
    return distances;
}

// Pivots evenly strided through the places; each place joins its nearest
// pivot's group (the first on a tie). Only the speed depends on the groups.
void BlockedKDistances::group_places()
{
    const size_t num_groups = std::clamp<size_t>(_num_places / places_per_group, 1, max_groups);
    for (size_t g = 0; g < num_groups; ++g) _pivots.append(_places + (g * _num_places / num_groups) * _d);
    std::vector<size_t> group_of(_num_places);
    std::vector<double> distance_of(_num_places);
    const ptrdiff_t count = static_cast<ptrdiff_t>(_num_places);
#pragma omp parallel for num_threads(_num_threads) schedule(dynamic, 1024)
    for (ptrdiff_t i = 0; i < count; ++i)
    {
        const double* x = _places + static_cast<size_t>(i) * _d;
        double nearest = HUGE_VAL;
        size_t group = 0;
        double sums[lanes];
        for (size_t b = 0; b < _pivots.num_blocks(); ++b)
        {
            _pivots.distances_to_block(x, b, nearest, sums);
            for (size_t l = 0; l < _pivots.lanes_held(b); ++l)
                if (sums[l] < nearest)
                {
                    nearest = sums[l];
                    group = b * lanes + l;
                }
        }
        group_of[static_cast<size_t>(i)] = group;
        distance_of[static_cast<size_t>(i)] = std::sqrt(nearest);
    }
    std::vector<size_t> order(_num_places);
    std::iota(order.begin(), order.end(), size_t{0});
    // Within a group by distance from the pivot, so that each block spans a thin shell around it.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(group_of[a], distance_of[a], a) < std::tie(group_of[b], distance_of[b], b);
    });
    _groups.assign(num_groups, Group{0, 0, 0.0});
    const size_t most_blocks = _num_places / lanes + num_groups;
    _rows.reserve(most_blocks * _d * lanes);
    _norms.reserve(most_blocks * lanes);
    _place_of_lane.reserve(most_blocks * lanes);
    _shells.reserve(most_blocks);
    size_t appended = 0;
    for (size_t m = 0; m < _num_places; ++m)
    {
        const size_t place = order[m];
        Group& group = _groups[group_of[place]];
        if (m == 0 || group_of[order[m - 1]] != group_of[place])
        {
            for (; appended % lanes != 0; ++appended)  // a group starts a block: pad with a copy, never counted
                add_lane(order[m - 1], absent);
            group.first_block = appended / lanes;
        }
        if (appended % lanes == 0) _shells.push_back(Shell{distance_of[place], distance_of[place]});
        _shells.back().farthest = distance_of[place];
        add_lane(place, place);
        ++appended;
        group.num_blocks = appended / lanes - group.first_block + (appended % lanes != 0);
        group.radius = std::max(group.radius, distance_of[place]);
    }
    for (; appended % lanes != 0; ++appended) add_lane(order.back(), absent);
}

// The next lane holds the values of `values_of` for `place` (absent: padding).
void BlockedKDistances::add_lane(size_t values_of, size_t place)
{
    const size_t lane = _place_of_lane.size() % lanes;
    if (lane == 0) _rows.resize(_rows.size() + _d * lanes);
    double* rows = _rows.data() + _rows.size() - _d * lanes + lane;
    const double* x = _places + values_of * _d;
    for (size_t j = 0; j < _d; ++j) rows[j * lanes] = x[j];
    _norms.push_back(squared_norm(x, _d));
    _place_of_lane.push_back(place);
}

// Groups nearest the tile first, so that each query's limit soon falls to
// near its k-th distance; a group is searched for the queries whose limit
// its bound does not exceed, one block for all of them at a time.
void BlockedKDistances::search_tile(Tile& tile, size_t k) const
{
    const size_t queries = tile.places.size();
    std::vector<double> nearest_bound(_groups.size(), HUGE_VAL);
    auto bound = [&](size_t q, size_t g) {
        const double centre = tile.to_pivots[q][g];
        const double radius = _groups[g].radius;
        return centre - radius - relative_margin * (centre + radius) - absolute_margin;
    };
    for (size_t g = 0; g < _groups.size(); ++g)
        for (size_t q = 0; q < queries; ++q) nearest_bound[g] = std::min(nearest_bound[g], bound(q, g));
    std::vector<size_t> order(_groups.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nearest_bound[a] < nearest_bound[b]; });
    tile.nearest.assign(queries, NearestPlaces(k));
    std::vector<double> norms(queries);
    for (size_t q = 0; q < queries; ++q) norms[q] = squared_norm(_places + tile.places[q] * _d, _d);
    std::vector<size_t> active;
    std::vector<size_t> near_block;
    auto beyond_limit = [&](size_t q, double bound) {
        return bound > std::sqrt(tile.nearest[q].limit()) * (1 + relative_margin);
    };
    double dots[2][lanes];
    for (const size_t g : order)
    {
        if (_groups[g].num_blocks == 0) continue;
        active.clear();
        for (size_t q = 0; q < queries; ++q)
            if (!beyond_limit(q, bound(q, g))) active.push_back(q);
        for (size_t b = _groups[g].first_block; b < _groups[g].first_block + _groups[g].num_blocks; ++b)
        {
            // Outside or inside the block's shell around the pivot, by the triangle inequality.
            near_block.clear();
            for (const size_t q : active)
            {
                const double centre = tile.to_pivots[q][g];
                const Shell& shell = _shells[b];
                const double shell_bound = std::max(centre - shell.farthest, shell.nearest - centre) -
                                           relative_margin * (centre + shell.farthest) - absolute_margin;
                if (!beyond_limit(q, shell_bound)) near_block.push_back(q);
            }
            for (size_t a = 0; a < near_block.size(); a += 2)
            {
                const size_t pair[2] = {near_block[a], near_block[std::min(a + 1, near_block.size() - 1)]};
                dot_products(_places + tile.places[pair[0]] * _d, _places + tile.places[pair[1]] * _d,
                             _rows.data() + b * _d * lanes, _d, dots[0], dots[1]);
                for (size_t i = 0; i < 2 && a + i < near_block.size(); ++i)
                    add_nearer_places(tile, pair[i], norms[pair[i]], b, dots[i]);
            }
        }
    }
}

// The exact ordered sum for the places of block b that the dot products do
// not rule out for query q.
void BlockedKDistances::add_nearer_places(Tile& tile, size_t q, double norm, size_t b, const double* dots) const
{
    NearestPlaces& nearest = tile.nearest[q];
    const double* x = _places + tile.places[q] * _d;
    for (size_t l = 0; l < lanes; ++l)
    {
        const size_t place = _place_of_lane[b * lanes + l];
        if (place == absent || place == tile.places[q]) continue;
        const double norms = norm + _norms[b * lanes + l];
        const double estimate = norms - 2 * dots[l];
        if (estimate - filter_margin(_d, norms) > nearest.limit() * (1 + relative_margin)) continue;
        const double squared = squared_distance(x, _places + place * _d, _d);
        if (squared < nearest.limit()) nearest.add(squared, _copies[place]);
    }
}

std::vector<double> BlockedKDistances::of_places(const std::vector<size_t>& queries, size_t k) const
{
    std::vector<std::vector<double>> to_pivots(queries.size());
    std::vector<size_t> nearest_pivot(queries.size());
    const ptrdiff_t count = static_cast<ptrdiff_t>(queries.size());
#pragma omp parallel for num_threads(_num_threads) schedule(dynamic, 256)
    for (ptrdiff_t m = 0; m < count; ++m)
    {
        std::vector<double>& distances = to_pivots[static_cast<size_t>(m)];
        distances = pivot_distances(_places + queries[static_cast<size_t>(m)] * _d);
        nearest_pivot[static_cast<size_t>(m)] =
            static_cast<size_t>(std::min_element(distances.begin(), distances.end()) - distances.begin());
    }
    std::vector<size_t> order(queries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return nearest_pivot[a] < nearest_pivot[b]; });

    std::vector<double> k_distances(queries.size());
    const ptrdiff_t tiles = static_cast<ptrdiff_t>((queries.size() + tile_size - 1) / tile_size);
#pragma omp parallel for num_threads(_num_threads) schedule(dynamic, 1)
    for (ptrdiff_t t = 0; t < tiles; ++t)
    {
        Tile tile;
        const size_t first = static_cast<size_t>(t) * tile_size;
        const size_t last = std::min(queries.size(), first + tile_size);
        for (size_t m = first; m < last; ++m)
        {
            tile.places.push_back(queries[order[m]]);
            tile.to_pivots.push_back(std::move(to_pivots[order[m]]));
        }
        search_tile(tile, k);
        for (size_t m = first; m < last; ++m) k_distances[order[m]] = std::sqrt(tile.nearest[m - first].limit());
    }
    return k_distances;
}

}  // namespace kelvane
