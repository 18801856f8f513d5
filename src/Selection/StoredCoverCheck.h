#ifndef KELVANE_STORED_COVER_CHECK_H
#define KELVANE_STORED_COVER_CHECK_H

// Whether a cover read from a sphere file can be this run's. The file records
// neither the data nor the radius, so what can be checked cheaply is: that its
// records agree with each other (every selection index once, every centre
// once, counts in the order they were written, no centre inside a sphere
// selected before it) and, on an even sample of spheres, that every listed
// point lies inside its sphere by the engine's own test, that the centre is
// listed whenever it is inside and, where the data tree is at hand, that no
// point inside is missing. A file of other data or of another radius fails;
// without the tree (above 100 dimensions), one of a smaller radius cannot be told.

#include <cstddef>
#include <string>

#include "SphereCover.h"

class ClusteringSmartTree;

namespace kelvane
{

struct CoverData
{
    const double* points;  // row-major, `size` rows of `dimensions` values
    size_t size;
    size_t dimensions;
    double radius;
    double radius2;  // the inside test: squared distance < radius2
    const ClusteringSmartTree* tree;  // over the points, or null: then no sphere is counted again
};

// How many spheres, evenly spread over the cover, have their interiors measured.
constexpr size_t kMeasuredSpheres = 1024;

// Empty when the cover may be the run's; otherwise what does not fit, for an
// error line. Every centre and listed index must already lie below data.size.
std::string stored_cover_problem(const SphereCover& cover, const CoverData& data);

}  // namespace kelvane

#endif
