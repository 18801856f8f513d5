#ifndef KELVANE_PYTHON_K_DISTANCES_H
#define KELVANE_PYTHON_K_DISTANCES_H

// The distance of every point to its k-th nearest neighbour (the point itself
// not counted, duplicates counted), through the engine's kd-tree: what a
// radius suggestion reads its quantiles from.

#include <cstddef>
#include <vector>

// n rows of d values, n > k >= 1. Throws std::invalid_argument otherwise.
std::vector<double> k_distances(const double* points, size_t n, size_t d, size_t k, int num_threads);

#endif
