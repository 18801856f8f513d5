#ifndef KELVANE_STAGE_INPUT_H
#define KELVANE_STAGE_INPUT_H

// What every stage of the pipeline reads and none changes: the points as
// rows, the run's parameters and the data tree (empty above a hundred
// dimensions). The caller owns all three for as long as a stage runs.

#include <cstddef>
#include <vector>

#include "ClusteringSmartTree.h"
#include "Configuration.h"
#include "SphereCover.h"
#include "ZOrder.h"

// Rows of `dims` doubles, `size` of them, held by someone else.
struct PointRows
{
    const double* data;
    size_t size;
    size_t dims;

    const double* row(size_t index) const { return data + index * dims; }
};

struct StageInput
{
    PointRows points;
    const Configuration& cfg;
    const ClusteringSmartTree& tree;
};

// The centres of the cover in sphere array order, one row each.
inline std::vector<double> centre_rows_of(const PointRows& points, const kelvane::SphereCover& cover)
{
    std::vector<double> centres(cover.size() * points.dims);
    for (size_t k = 0; k < cover.size(); ++k)
        std::copy(points.row(cover.centre(k)), points.row(cover.centre(k)) + points.dims,
                  centres.begin() + static_cast<std::ptrdiff_t>(k * points.dims));
    return centres;
}

// The indices of the cover's spheres in Z-order of their centres.
inline std::vector<size_t> spheres_in_z_order(const PointRows& points, const kelvane::SphereCover& cover)
{
    return z_order(centre_rows_of(points, cover).data(), cover.size(), points.dims);
}

// The same for some of the spheres only, given by index.
inline std::vector<size_t> spheres_in_z_order(const PointRows& points, const kelvane::SphereCover& cover,
                                              const std::vector<size_t>& spheres)
{
    std::vector<double> centres(spheres.size() * points.dims);
    for (size_t k = 0; k < spheres.size(); ++k)
        std::copy(points.row(cover.centre(spheres[k])), points.row(cover.centre(spheres[k])) + points.dims,
                  centres.begin() + static_cast<std::ptrdiff_t>(k * points.dims));
    std::vector<size_t> order = z_order(centres.data(), spheres.size(), points.dims);
    for (size_t& k : order) k = spheres[k];
    return order;
}

#endif
