#ifndef KELVANE_LISTED_NEAREST_CENTRES_H
#define KELVANE_LISTED_NEAREST_CENTRES_H

// For a restricted labelling (a parameter search labels one sample again and
// again on one cover), the centres of every sphere within a reach of each
// listed point, nearest first, found once per cover and point. A labelling
// then finds a point's nearest qualifying centre by reading down its list
// instead of searching a tree of the qualifying centres each time. A point
// is listed the first time a labelling leaves it unlabelled: most points lie
// in spheres that every labelling of the cover enables.
//
// The answer is the one NearestCentreLabeller gives: a qualifying centre at
// distance d below the reach that no other qualifying centre matches is the
// unique nearest one (every centre nearer than the reach is listed), which
// its radius queries and its walk both return. Ties and points with no
// qualifying centre within the reach are left to that labeller.
//
// A list holds only the centres nearer than the reach, and marks each entry
// whose distance equals the next entry's: an unmarked first qualifying entry
// is nearer than every later one, so no distance is measured again. A point
// whose list holds no qualifying centre has it found again at twice the
// reach, until one does (or the list holds every centre): a point of a
// border sphere has an enabled centre within three radii.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ClusteringSmartTree.h"
#include "SphereCover.h"

class ListedNearestCentres
{
public:
    // points: ascending data indices; cover: whose centres are searched (it
    // must outlive this); reach: at least the radius; max_abs_coordinate: of the data.
    ListedNearestCentres(const double* data, size_t dims, const std::vector<size_t>& points,
                         const kelvane::SphereCover& cover, double reach, double max_abs_coordinate);

    // Gives each listed point still labelled `unlabelled` the label of its
    // nearest qualifying centre (the centres of the spheres `qualifying`,
    // ascending) where that centre is the only one at the smallest distance,
    // reading the centres' labels from `labels`; returns the points it left
    // unlabelled, ascending. A point settles from its list; when few points
    // are left, each also scans every qualifying centre.
    std::vector<size_t> label(int* labels, int unlabelled, const std::vector<size_t>& qualifying, int num_threads);

private:
    // At most this many points left by the lists are scanned; more are left
    // to the labeller, whose centre tree then pays off.
    static constexpr size_t max_scanned = 32;

    void list_unlabelled(const int* labels, int unlabelled, int num_threads);
    std::vector<uint32_t> centres_near(const double* x, unsigned doublings, std::vector<size_t>& near,
                                       std::vector<std::pair<double, size_t>>& by_distance) const;
    bool nearest_qualifying(size_t k, const std::vector<char>& qualifies, size_t& sphere);
    enum class Found
    {
        nearest,
        tie,
        none
    };
    Found nearest_in_list(size_t k, const std::vector<char>& qualifies, size_t& sphere) const;
    struct Nearest
    {
        double best = HUGE_VAL;
        double second = HUGE_VAL;
        double best_squared = HUGE_VAL;  // what best and second are the roots of
        double second_squared = HUGE_VAL;
        size_t sphere = 0;
    };
    std::vector<Nearest> nearest_by_scan(const std::vector<size_t>& points, const std::vector<size_t>& qualifying) const;
    double distance(const double* x, size_t sphere) const;
    const double* centre(size_t sphere) const { return _data + _cover.centre(sphere) * _dims; }

    const double* _data;
    size_t _dims;
    std::vector<size_t> _points;
    const kelvane::SphereCover& _cover;
    double _reach;
    double _max_abs_coordinate;
    double _beyond;         // every centre nearer than this is a candidate, at the first reach
    std::vector<double> _centres;  // sphere by sphere: the data holds them scattered
    ClusteringSmartTree _centre_tree;
    std::vector<char> _listed;     // per point of _points, whether its list was found
    std::vector<unsigned char> _doublings;  // per point, of the reach its list holds
    // Spheres nearer than the reach to each point, by distance, then index;
    // fewer than 2^31 points, so the top bit is free for the tie mark.
    std::vector<std::vector<uint32_t>> _candidates;
    static constexpr uint32_t ties_next = 0x80000000u;
};

#endif
