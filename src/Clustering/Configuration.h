#ifndef KELVANE_CONFIGURATION_H
#define KELVANE_CONFIGURATION_H

#include <cstddef>

// The engine's parameters, filled once by its constructor.
// max_clusters and noise_threshold are kept for the record only: the
// post-processing values reach the engine as call arguments.
struct Configuration
{
    double radius;
    double radius2;  // radius * radius, computed once
    double detail_ceiling;
    double descent_limit;
    size_t max_clusters;
    double noise_threshold;
    bool use_data_tree;  // false above 100 dimensions: brute force instead
    int num_threads;     // at least 1 after construction
};

#endif
