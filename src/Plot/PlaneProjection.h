#ifndef KELVANE_PLANE_PROJECTION_H
#define KELVANE_PLANE_PROJECTION_H

// Maps points of any dimension onto a plane for drawing. Two-dimensional
// points stay as they are; one-dimensional points lie on the x axis; higher
// dimensions are projected on their first two principal components (the data
// centred on its mean, then its coordinates along the two eigenvectors of the
// covariance with the largest eigenvalues), which keeps as much of the spread
// as a plane can. Every distance in the plane is at most the true distance.
// Or two chosen coordinates are drawn as they are (longitude and latitude,
// say), whatever the dimension.

#include <cstddef>
#include <vector>

class PlaneProjection
{
public:
    // data holds size points of dimensions values each; the result holds x, y per point.
    static std::vector<double> project(const double* data, size_t size, size_t dimensions);
    // Coordinates x_axis and y_axis (counted from 0, both below dimensions) of each point.
    static std::vector<double> coordinates(const double* data, size_t size, size_t dimensions, size_t x_axis,
                                           size_t y_axis);
};

#endif
