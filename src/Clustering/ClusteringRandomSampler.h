#ifndef KELVANE_CLUSTERING_RANDOM_SAMPLER_H
#define KELVANE_CLUSTERING_RANDOM_SAMPLER_H

// Reproducible uniform numbers in [0, 1) with full double precision, and the
// normal deviates and geometric samples built on them.
//
// Each number is the difference, modulo 1, of a lag-1220/30 subtract-with-
// borrow recurrence over a table of fractions and a lag-2 one. Every value
// involved is a multiple of 2^-53 below 2, so every operation is exact and a
// seed gives the same stream bit for bit on any build, as long as the order
// of operations stays as written. The clustering shuffle depends on that.
//
// One sampler serves one thread at a time; its state is not protected.

#include <cstddef>
#include <vector>

class ClusteringRandomSampler
{
public:
    // Seeds from the clock and the process-wide count of such samplers.
    // Not thread-safe: construct these from one thread at a time.
    ClusteringRandomSampler();
    // Seeds from the clock divided by thread_id + 1.
    explicit ClusteringRandomSampler(size_t thread_id);
    // Seeds from the int widened with its sign (-1 becomes 2^64 - 1).
    explicit ClusteringRandomSampler(int seed);
    ~ClusteringRandomSampler() = default;  // the state is held inline

    void initiate_random_number_generator(unsigned long x);
    double generate_uniform_random_number();
    // variance scales the standard deviate directly (it acts as a standard
    // deviation); only the cosine of the pair is used.
    double generate_normal_random_number(double mean, double variance);

    // Geometric samplers: fill the caller's dart of num_dim doubles, drawing
    // uniform numbers in a fixed order. Each returns 0.
    int sample_uniformly_from_unit_box(size_t num_dim, double* dart);
    int sample_uniformly_from_box(size_t num_dim, const double* xmin, const double* xmax, double* dart);
    int sample_uniformly_from_unit_variance_gaussian(double* dart, size_t num_dim);
    int sample_uniformly_from_unit_sphere(double* dart, size_t num_dim);
    int sample_uniformly_from_unit_ball(double* dart, size_t num_dim);
    // Corners as num_corners pointers to num_dim doubles each ...
    int sample_uniformly_from_simplex(double* dart, size_t num_dim, size_t num_corners, const double* const* x);
    // ... or as one row-major array of num_corners x num_dim doubles.
    int sample_uniformly_from_simplex(double* dart, size_t num_dim, size_t num_corners, const double* x);
    // cdf: num_cells non-decreasing, non-negative cumulative weights, not
    // necessarily normalised. Returns a cell index below num_cells.
    size_t sample_uniformly_from_discrete_cdf(size_t num_cells, const double* cdf);
    // min(count, n) distinct indices below n, drawn uniformly without
    // replacement (a partial shuffle), returned in increasing order.
    std::vector<size_t> sample_indices(size_t n, size_t count);

private:
    friend struct ClusteringRandomSamplerProbe;  // lets the tests inspect the table position

    static constexpr int table_size = 1220;
    static constexpr int short_lag = 30;

    void renew_table();
    void fill_normal_pairs(double* dart, size_t num_dim);
    void draw_barycentric_weights(size_t num_corners, double* v);
    static void add_weighted_corner(double* dart, size_t num_dim, const double* corner, double weight);
    int quicksort(double* x, size_t left, size_t right);
    // Mean absolute error, over 100 runs of 10^6 samples, of 4*pi * E[z^2] on
    // the 3-D unit sphere against 4*pi/3; a slow self-check, not used by runs.
    double test_uniform_sphere_sampling();

    double Q[table_size];  // the random table: multiples of 2^-53 in [0, 1)
    int indx;              // next entry to hand out; table_size means renew first
    double cc;             // 2^-53, the borrow unit
    double c;              // carry of the table recurrence: 0 or cc
    double zc;             // borrow of the lag-2 recurrence: 0 or cc
    double zx, zy;         // the last two lag-2 values, zy the newer

    static size_t numOfRandomSamplers;  // samplers made by the clock-seeded constructor
};

#endif
