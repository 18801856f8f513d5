#ifndef KELVANE_K_DISTANCE_H
#define KELVANE_K_DISTANCE_H

// The k-distance of a point: its distance to its k-th nearest other point at
// another place (points that repeat it, at distance 0, are skipped: a radius
// of 0 holds nothing). Its distribution over the data suggests sphere radii:
// a radius near a high quantile covers most points with spheres that hold
// about k of them. Points that repeat one another are one place with copies,
// so a query meets each place once however many points share it; a kd-tree
// holds the places. The distances are measured for all points, or for a
// seeded sample of them when there are more than max_sample.
//
// The places are searched through a tree in few dimensions; in many, where a
// tree query visits nearly every node, by comparing each place with tiles of
// sample points a block at a time (the same distances, so the same values).

#include <cstddef>
#include <memory>
#include <vector>

namespace kelvane
{

// How the k-distances are searched: `automatic` takes the blocks from
// blocked_from_dimensions on, for finite points; the others force a method
// (the tree whenever a point is not finite).
enum class KDistanceSearch
{
    automatic,
    tree,
    blocks
};

class KDistance
{
public:
    static constexpr size_t blocked_from_dimensions = 8;

    // Builds the search over n points of d values (row-major); the points must
    // stay alive while this object exists. Throws InvalidArgument for
    // fewer than 2 points, no dimension or a null array.
    KDistance(const double* points, size_t n, size_t d, int num_threads,
              KDistanceSearch search = KDistanceSearch::automatic);
    ~KDistance();
    KDistance(const KDistance&) = delete;
    KDistance& operator=(const KDistance&) = delete;

    // The k-distance of point i; k above the points at other places is taken
    // as their number; 0 when every point is at point i's place.
    double of_point(size_t i, size_t k) const;
    // k-distances of all points, or of max_sample points drawn without
    // replacement with `seed` (any seed gives a reproducible draw), in
    // increasing order. Throws InvalidArgument when every point lies
    // at one place: no radius above 0 tells them apart.
    std::vector<double> sorted_sample(size_t k, size_t max_sample, int seed) const;

    // The q-quantile of sorted values, interpolated linearly between the
    // values at positions floor(q (m - 1)) and ceil(q (m - 1)).
    static double quantile(const std::vector<double>& sorted, double q);

    // The distinct places the points lie at.
    size_t num_places() const { return _copies.size(); }

private:
    void group_places(const double* points);
    std::vector<double> sorted_blocked(const std::vector<size_t>& sample, size_t k) const;
    double through_tree(size_t i, size_t k) const;

    size_t _n;
    size_t _d;
    int _num_threads;
    std::vector<double> _places;      // one row per distinct place (-0.0 taken as 0.0)
    std::vector<size_t> _copies;      // points at each place
    std::vector<size_t> _place_of;    // of each point
    // One of the two searches over the places (internal): the tree, or the
    // blocks that take its place in many dimensions.
    struct Tree;
    std::unique_ptr<Tree> _tree;
    struct Blocks;
    std::unique_ptr<Blocks> _blocks;
    double _spacing;  // of evenly spread points in the bounding box; scales the first query
};

// The given quantiles (each in [0, 1]) of the k-distances of the points, for
// callers outside C++ as well; every one above 0. Throws InvalidArgument
// as KDistance, for a quantile outside [0, 1] and when every point lies at one
// place. `num_places`, when given, receives the number of distinct places.
std::vector<double> k_distance_quantiles(const double* points, size_t n, size_t d, size_t k,
                                         const std::vector<double>& quantiles, size_t max_sample, int seed,
                                         int threads, size_t* num_places = nullptr);

}  // namespace kelvane

#endif
