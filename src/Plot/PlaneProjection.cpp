#include "PlaneProjection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{

constexpr int kMaxSweeps = 100;

std::vector<double> mean_of(const double* data, size_t size, size_t dimensions)
{
    std::vector<double> mean(dimensions, 0.0);
    for (size_t p = 0; p < size; ++p)
        for (size_t k = 0; k < dimensions; ++k) mean[k] += data[p * dimensions + k];
    for (double& m : mean) m /= static_cast<double>(std::max<size_t>(size, 1));
    return mean;
}

// The covariance matrix (row-major), up to the common factor 1/size, which
// changes no eigenvector.
std::vector<double> scatter_matrix(const double* data, size_t size, size_t dimensions, const std::vector<double>& mean)
{
    const size_t d = dimensions;
    std::vector<double> matrix(d * d, 0.0);
    std::vector<double> centred(d);
    for (size_t p = 0; p < size; ++p)
    {
        for (size_t k = 0; k < d; ++k) centred[k] = data[p * d + k] - mean[k];
        for (size_t i = 0; i < d; ++i)
            for (size_t j = i; j < d; ++j) matrix[i * d + j] += centred[i] * centred[j];
    }
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < i; ++j) matrix[i * d + j] = matrix[j * d + i];
    return matrix;
}

double off_diagonal_square_sum(const std::vector<double>& a, size_t d)
{
    double sum = 0.0;
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            if (i != j) sum += a[i * d + j] * a[i * d + j];
    return sum;
}

// One Jacobi rotation in the (p, q) plane that zeroes a[p][q]: a becomes
// J^T a J and the eigenvector columns v become v J.
void rotate(std::vector<double>& a, std::vector<double>& v, size_t d, size_t p, size_t q)
{
    const double apq = a[p * d + q];
    const double theta = (a[q * d + q] - a[p * d + p]) / (2.0 * apq);
    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;
    auto turn = [c, s](double& first, double& second)
    {
        const double f = first, g = second;
        first = c * f - s * g;
        second = s * f + c * g;
    };
    for (size_t k = 0; k < d; ++k) turn(a[k * d + p], a[k * d + q]);
    for (size_t k = 0; k < d; ++k) turn(a[p * d + k], a[q * d + k]);
    for (size_t k = 0; k < d; ++k) turn(v[k * d + p], v[k * d + q]);
}

// Cyclic Jacobi: rotates until the off-diagonal part is negligible; the
// diagonal of a is then the eigenvalues and the columns of v the eigenvectors.
std::vector<double> diagonalise(std::vector<double>& a, size_t d)
{
    std::vector<double> v(d * d, 0.0);
    for (size_t i = 0; i < d; ++i) v[i * d + i] = 1.0;
    double total = 0.0;
    for (double x : a) total += x * x;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep)
    {
        if (off_diagonal_square_sum(a, d) <= 1e-30 * total) break;
        for (size_t p = 0; p + 1 < d; ++p)
            for (size_t q = p + 1; q < d; ++q)
                if (a[p * d + q] != 0.0) rotate(a, v, d, p, q);
    }
    return v;
}

// The two unit eigenvectors of a symmetric d x d matrix (row-major) with the
// largest eigenvalues, the largest first, one after the other; each is signed
// so that its largest-magnitude component is positive. Needs d >= 2.
std::vector<double> top_two_eigenvectors(std::vector<double> matrix, size_t d)
{
    const std::vector<double> v = diagonalise(matrix, d);
    std::vector<size_t> order(d);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t i, size_t j) { return matrix[i * d + i] > matrix[j * d + j]; });
    std::vector<double> axes(2 * d);
    for (size_t axis = 0; axis < 2; ++axis)
    {
        size_t largest = 0;
        for (size_t k = 0; k < d; ++k)
        {
            axes[axis * d + k] = v[k * d + order[axis]];
            if (std::fabs(axes[axis * d + k]) > std::fabs(axes[axis * d + largest])) largest = k;
        }
        if (axes[axis * d + largest] < 0.0)
            for (size_t k = 0; k < d; ++k) axes[axis * d + k] = -axes[axis * d + k];
    }
    return axes;
}

}  // namespace

std::vector<double> PlaneProjection::project(const double* data, size_t size, size_t dimensions)
{
    const size_t d = dimensions;
    std::vector<double> plane(2 * size, 0.0);
    if (d <= 2)
    {
        for (size_t p = 0; p < size; ++p)
            for (size_t k = 0; k < d; ++k) plane[2 * p + k] = data[p * d + k];
        return plane;
    }
    const std::vector<double> mean = mean_of(data, size, d);
    const std::vector<double> axes = top_two_eigenvectors(scatter_matrix(data, size, d, mean), d);
    for (size_t p = 0; p < size; ++p)
        for (size_t k = 0; k < d; ++k)
        {
            const double centred = data[p * d + k] - mean[k];
            plane[2 * p] += centred * axes[k];
            plane[2 * p + 1] += centred * axes[d + k];
        }
    return plane;
}

std::vector<double> PlaneProjection::coordinates(const double* data, size_t size, size_t dimensions, size_t x_axis,
                                                 size_t y_axis)
{
    std::vector<double> plane(2 * size);
    for (size_t p = 0; p < size; ++p)
    {
        plane[2 * p] = data[p * dimensions + x_axis];
        plane[2 * p + 1] = data[p * dimensions + y_axis];
    }
    return plane;
}
