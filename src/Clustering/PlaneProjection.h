#ifndef KELVANE_PLANE_PROJECTION_H
#define KELVANE_PLANE_PROJECTION_H

// Maps points of any dimension onto a plane for drawing. Two-dimensional
// points stay as they are; one-dimensional points lie on the x axis; higher
// dimensions are projected on their first two principal components (the data
// centred on its mean, then its coordinates along the two eigenvectors of the
// covariance with the largest eigenvalues), which keeps as much of the spread
// as a plane can. Every distance in the plane is at most the true distance.

#include <cstddef>
#include <vector>

class PlaneProjection
{
public:
    // data holds size points of dimensions values each; the result holds x, y per point.
    static std::vector<double> project(const double* data, size_t size, size_t dimensions);
};

#endif
