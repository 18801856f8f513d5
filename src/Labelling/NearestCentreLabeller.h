#ifndef KELVANE_NEAREST_CENTRE_LABELLER_H
#define KELVANE_NEAREST_CENTRE_LABELLER_H

// The engine's second labelling pass: every point that no qualifying sphere
// labelled takes the label of the nearest qualifying centre, as a kd-tree of
// those centres finds it (its nearest-point walk settles ties). The fast
// methods find the same centre by radius queries whenever it is the only one
// at the smallest distance, and leave ties to the walk.

#include <cstddef>
#include <vector>

#include "ClusteringSmartTree.h"
#include "RunReport.h"
#include "SphereCover.h"

class NearestCentreLabeller
{
public:
    static constexpr int noise_label = -1;  // also what a point with no nearest centre (NaN) becomes
    static constexpr int unlabelled = -2;   // the points this pass labels

    // Centre k of the labeller is the centre of sphere qualifying[k] of the cover;
    // qualifying is not empty. fast_methods holds when the data is finite;
    // max_abs_coordinate is then its largest coordinate.
    NearestCentreLabeller(const double* data, size_t dims, const kelvane::SphereCover& cover,
                          std::vector<size_t> qualifying, double radius, bool fast_methods, double max_abs_coordinate);
    // Centre k is the row centres[k * dims ...] and gives its points
    // centre_labels[k]; the rows stay the caller's. For points held apart
    // from the centres (each process of a distributed run holds a share).
    NearestCentreLabeller(const double* centres, std::vector<int> centre_labels, size_t dims, double radius,
                          double max_abs_coordinate);

    // Labels every point of `labels` still `unlabelled`. sphere_order lists
    // the spheres whose interiors may hold such points, in the order in which
    // those points are taken; points that none of them holds come last.
    // Progress goes to `report`.
    void label_unlabelled(int* labels, size_t data_size, const std::vector<size_t>& sphere_order, int num_threads,
                          kelvane::RunReport& report) const;
    // Labels each point listed whose label is still `unlabelled`, one search
    // each: the labels label_unlabelled gives them, whatever the other points.
    void label_listed(int* labels, const std::vector<size_t>& points, int num_threads) const;
    // Labels every one of the rows `points` whose label is `unlabelled`, one
    // search each, with the centre labels given at construction.
    void label_unlabelled_rows(const double* points, int* labels, size_t num_points, int num_threads) const;

private:
    void build_centre_tree(bool balanced_at_once);
    std::vector<int> centre_labels_in(const int* labels) const;
    void label_from_nearest_centre(const double* x, int& label, const std::vector<int>& centre_labels) const;
    bool nearest_centre_by_radius(const double* x, size_t& closest) const;
    bool nearest_of(const size_t* candidates, size_t num_candidates, const double* x, double beyond,
                    size_t& closest) const;
    bool nearest_of_rows(const size_t* candidates, const double* rows, size_t num_candidates, const double* x,
                         double beyond, size_t& closest) const;
    template <typename RowOf>
    bool nearest_by_squares(const size_t* candidates, size_t num_candidates, const double* x, double beyond,
                            RowOf row_of, size_t& closest) const;
    const double* point(size_t index) const { return _data + index * _dims; }
    const double* centre(size_t k) const { return _centres[k]; }

    const double* _data;
    size_t _dims;
    const kelvane::SphereCover* _cover;  // null for centres held apart
    std::vector<size_t> _qualifying;     // per centre tree index, the sphere's index
    std::vector<const double*> _centres;  // per centre tree index, its row
    std::vector<int> _centre_labels;      // given at construction, or read from the labels
    double _radius;
    bool _fast;  // radius searches apply: finite data and a positive radius
    double _max_abs_coordinate;
    ClusteringSmartTree _centre_tree;
};

#endif
