/*
 * Produces uniform doubles from two subtract-with-borrow recurrences and builds normal deviates
 * and samples of boxes, spheres, balls, simplices, discrete distributions and index subsets on
 * them. A constructor picks a seed, and initiate_random_number_generator fills Q with 52-bit
 * fractions. generate_uniform_random_number advances the lag-2 pair and hands out one table entry
 * per call, renewing the whole table when indx reaches table_size. The samplers draw only through
 * that method, so the order of draws in each of them fixes the stream that a seed yields.
 */
#include "ClusteringRandomSampler.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <vector>

// The wrapping products and the xorshift shifts in initiate_random_number_generator yield the same
// table only at this width.
static_assert(sizeof(unsigned long) == 8, "the seeding sequences are 64-bit");

size_t ClusteringRandomSampler::numOfRandomSamplers = 0;

namespace
{

unsigned long calendar_seconds()
{
    return static_cast<unsigned long>(std::time(nullptr));
}

}  // namespace

ClusteringRandomSampler::ClusteringRandomSampler()
{
    ++numOfRandomSamplers;
    // With the clock at 1,000,000 seconds, the third sampler gets 1,000,000 / 3 = 333,333, because
    // 3 is not above 1,000; the count is added instead only once it exceeds a thousandth of the
    // clock.
    unsigned long seed = calendar_seconds();
    // Samplers made within one second would share the clock: the count
    // tells them apart.
    if (static_cast<double>(numOfRandomSamplers) > static_cast<double>(seed) * 0.001)
        seed += numOfRandomSamplers;
    else
        seed = seed / numOfRandomSamplers;
    initiate_random_number_generator(seed);
}

ClusteringRandomSampler::ClusteringRandomSampler(size_t thread_id)
{
    // Integer division: at clock T, threads 0, 1 and 2 get T, T / 2 and T / 3.
    initiate_random_number_generator(calendar_seconds() / (thread_id + 1));
}

ClusteringRandomSampler::ClusteringRandomSampler(int seed)
{
    initiate_random_number_generator(static_cast<unsigned long>(seed));
}

void ClusteringRandomSampler::initiate_random_number_generator(unsigned long x)
{
    cc = 1.0 / 9007199254740992.0;  // 2^-53
    // Setting indx to table_size makes the first draw renew the table, so the seeded fractions are
    // never handed out directly.
    indx = table_size;
    for (int i = 0; i < table_size; ++i) Q[i] = 0.0;
    c = 0.0;
    zc = 0.0;
    zx = 0.5787466393355277;
    zy = 0.22436481517002094;

    // A zero seed is replaced, so seeds 0 and 123456789 give the same stream.
    if (x == 0) x = 123456789;
    unsigned long y = 362436069;
    // Each entry takes 52 bits, most significant first: bit 23 of the sum of
    // a linear congruential and a xorshift sequence.
    for (int i = 0; i < table_size; ++i)
    {
        double s = 0.0;
        double t = 1.0;
        // t halves on each step, so s sums the chosen bits' weights from 2^-1 to 2^-52 and lies in
        // [0, 1 - 2^-52].
        for (int bit = 0; bit < 52; ++bit)
        {
            t = t * 0.5;
            x = x * 69069 + 123;
            y = y ^ (y << 13);
            y = y ^ (y >> 17);
            y = y ^ (y << 5);
            if (((x + y) >> 23) & 1) s = s + t;
        }
        Q[i] = s;
    }
}

void ClusteringRandomSampler::renew_table()
{
    // The first short_lag entries pair with entries at the table's end that
    // are not renewed yet; the rest pair with entries renewed in this pass.
    for (int i = 0; i < table_size; ++i)
    {
        // With table_size 1220 and short_lag 30, entry 0 pairs with entry 1190, and entry 30 pairs
        // with entry 0, which this pass has already renewed.
        int j = (i < short_lag) ? i + table_size - short_lag : i - short_lag;
        double v = c + (Q[j] - Q[i]);
        // A positive difference gives up one unit cc and sets the carry; otherwise adding 1 wraps
        // it back into [0, 1) with no carry, so each entry stays a multiple of 2^-53.
        if (v > 0)
        {
            v = v - cc;
            c = cc;
        }
        else
        {
            v = 1.0 + (v - cc);
            c = 0.0;
        }
        Q[i] = v;
    }
    indx = 0;
}

double ClusteringRandomSampler::generate_uniform_random_number()
{
    // The lag-2 recurrence: a negative difference wraps by 1 and borrows cc for the next call.
    double t = (zx - zy) - zc;
    zx = zy;
    if (t < 0)
    {
        zy = 1.0 + t;
        zc = cc;
    }
    else
    {
        zy = t;
        zc = 0.0;
    }

    if (indx >= table_size) renew_table();
    double u = Q[indx];
    ++indx;

    // u - zy modulo 1: with u = 0.25 and zy = 0.75 the result is 1 + (0.25 - 0.75) = 0.5.
    if (zy > u) return 1.0 + (u - zy);
    return u - zy;
}

double ClusteringRandomSampler::generate_normal_random_number(double mean, double variance)
{
    double u1 = generate_uniform_random_number();
    double u2 = generate_uniform_random_number();
    // Box-Muller: the radius sqrt(-2 ln u1) and the angle 2*pi*u2 give one normal deviate.
    double r = std::sqrt(std::log(u1) * -2.0) * variance;
    double theta = 6.283185307179586 * u2;
    return std::cos(theta) * r + mean;
}

int ClusteringRandomSampler::sample_uniformly_from_unit_box(size_t num_dim, double* dart)
{
    for (size_t i = 0; i < num_dim; ++i) dart[i] = generate_uniform_random_number();
    return 0;
}

int ClusteringRandomSampler::sample_uniformly_from_box(size_t num_dim, const double* xmin, const double* xmax,
                                                       double* dart)
{
    // Each uniform u maps to xmin + u * (xmax - xmin), one draw per coordinate in order.
    for (size_t i = 0; i < num_dim; ++i) dart[i] = (xmax[i] - xmin[i]) * generate_uniform_random_number() + xmin[i];
    return 0;
}

// Standard normal coordinates, two per pair of uniforms (cosine, then sine);
// for an odd count the last sine is dropped.
void ClusteringRandomSampler::fill_normal_pairs(double* dart, size_t num_dim)
{
    size_t i = 0;
    for (;;)
    {
        double u1 = generate_uniform_random_number();
        double u2 = generate_uniform_random_number();
        double r = std::sqrt(std::log(u1) * -2.0);
        double theta = 6.283185307179586 * u2;
        dart[i] = std::cos(theta) * r;
        if (++i == num_dim) return;
        dart[i] = std::sin(theta) * r;
        if (++i == num_dim) return;
    }
}

int ClusteringRandomSampler::sample_uniformly_from_unit_variance_gaussian(double* dart, size_t num_dim)
{
    fill_normal_pairs(dart, num_dim);
    return 0;
}

int ClusteringRandomSampler::sample_uniformly_from_unit_sphere(double* dart, size_t num_dim)
{
    fill_normal_pairs(dart, num_dim);
    double norm = 0.0;
    for (size_t i = 0; i < num_dim; ++i) norm += dart[i] * dart[i];
    // Normalising independent normal coordinates gives a direction that is uniform on the sphere.
    double scale = 1.0 / std::sqrt(norm);
    for (size_t i = 0; i < num_dim; ++i) dart[i] *= scale;
    return 0;
}

int ClusteringRandomSampler::sample_uniformly_from_unit_ball(double* dart, size_t num_dim)
{
    sample_uniformly_from_unit_sphere(dart, num_dim);
    double vol = generate_uniform_random_number();
    // A radius of vol^(1/num_dim) makes the point uniform in the ball: in 3-D, half of all draws
    // land within 0.5^(1/3), about 0.794.
    double r = std::pow(vol, 1.0 / static_cast<double>(num_dim));
    for (size_t i = 0; i < num_dim; ++i) dart[i] *= r;
    return 0;
}

// The gaps between sorted uniforms, with 0 and 1 added at the ends: random
// barycentric weights that sum to 1.
void ClusteringRandomSampler::draw_barycentric_weights(size_t num_corners, double* v)
{
    std::vector<double> u(num_corners + 1);
    u[0] = 0.0;
    for (size_t c = 1; c < num_corners; ++c) u[c] = generate_uniform_random_number();
    u[num_corners] = 1.0;
    // Both bounds are inclusive, so all num_corners + 1 entries are sorted; the fixed 0 and 1
    // already sit at the ends. With three corners and draws 0.7 and 0.2 the weights come out as
    // 0.2, 0.5 and 0.3.
    quicksort(u.data(), 0, num_corners);
    for (size_t c = 0; c < num_corners; ++c) v[c] = u[c + 1] - u[c];
}

void ClusteringRandomSampler::add_weighted_corner(double* dart, size_t num_dim, const double* corner, double weight)
{
    for (size_t d = 0; d < num_dim; ++d) dart[d] = corner[d] * weight + dart[d];
}

int ClusteringRandomSampler::sample_uniformly_from_simplex(double* dart, size_t num_dim, size_t num_corners,
                                                           const double* const* x)
{
    std::vector<double> v(num_corners);
    draw_barycentric_weights(num_corners, v.data());
    // add_weighted_corner accumulates into dart, so dart must start at zero.
    for (size_t d = 0; d < num_dim; ++d) dart[d] = 0.0;
    for (size_t c = 0; c < num_corners; ++c) add_weighted_corner(dart, num_dim, x[c], v[c]);
    return 0;
}

int ClusteringRandomSampler::sample_uniformly_from_simplex(double* dart, size_t num_dim, size_t num_corners,
                                                           const double* x)
{
    std::vector<double> v(num_corners);
    draw_barycentric_weights(num_corners, v.data());
    for (size_t d = 0; d < num_dim; ++d) dart[d] = 0.0;
    // Corner c starts c * num_dim doubles into the row-major array.
    for (size_t c = 0; c < num_corners; ++c) add_weighted_corner(dart, num_dim, x + c * num_dim, v[c]);
    return 0;
}

size_t ClusteringRandomSampler::sample_uniformly_from_discrete_cdf(size_t num_cells, const double* cdf)
{
    double total = cdf[num_cells - 1];
    if (total == 0.0)
    {
        // No weight anywhere: every cell is equally likely.
        size_t icell = static_cast<size_t>(generate_uniform_random_number() * static_cast<double>(num_cells));
        // Guards against the product rounding up to num_cells.
        if (icell == num_cells) --icell;
        return icell;
    }

    // Binary search for the cell whose interval (cdf[i-1], cdf[i]] holds u: with cdf {1, 3, 3, 6}
    // and u = 2.5, the first midpoint 1 has bounds 1 and 3, so cell 1 is returned.
    double u = generate_uniform_random_number() * total;
    size_t ist = 0;
    size_t iend = num_cells - 1;
    for (;;)
    {
        size_t imid = (ist + iend) / 2;
        double ulo = (imid == 0) ? 0.0 : cdf[imid - 1];
        double uhi = cdf[imid];
        if (ulo <= u && u <= uhi) return imid;
        if (ulo > u)
            iend = imid;
        else
            ist = imid + 1;
    }
}

// Sorts x[left..right], both included, ascending. The indices are unsigned,
// so j never steps below 0.
int ClusteringRandomSampler::quicksort(double* x, size_t left, size_t right)
{
    double pivot = x[(left + right) / 2];
    size_t i = left;
    size_t j = right;
    while (j >= i)
    {
        while (pivot > x[i]) ++i;
        while (x[j] > pivot) --j;
        if (j >= i)
        {
            double swapped = x[i];
            x[i] = x[j];
            x[j] = swapped;
            ++i;
            if (j != 0) --j;
        }
    }
    if (j != 0 && left < j) quicksort(x, left, j);
    if (i < right) quicksort(x, i, right);
    return 0;
}

double ClusteringRandomSampler::test_uniform_sphere_sampling()
{
    const size_t num_samples = 1000000;
    const size_t num_runs = 100;
    double dart[3];
    double sum_deviation = 0.0;
    for (size_t run = 0; run < num_runs; ++run)
    {
        double sum_z2 = 0.0;
        for (size_t s = 0; s < num_samples; ++s)
        {
            sample_uniformly_from_unit_sphere(dart, 3);
            sum_z2 += dart[2] * dart[2];
        }
        // For directions uniform on the 3-D sphere E[z^2] = 1/3, so 4*pi times the sample mean
        // should come near 4*pi/3.
        double estimate = 12.566370614359172 * (sum_z2 / static_cast<double>(num_samples));
        sum_deviation += std::fabs(estimate - 4.1887902047863905);
    }
    return sum_deviation / static_cast<double>(num_runs);
}

std::vector<size_t> ClusteringRandomSampler::sample_indices(size_t n, size_t count)
{
    std::vector<size_t> indices(n);
    std::iota(indices.begin(), indices.end(), size_t{0});
    // When count covers all of n, every index is returned in order and no number is drawn.
    if (count >= n) return indices;
    for (size_t i = 0; i < count; ++i)
    {
        // j is uniform over the positions not yet chosen, [i, n), as in a partial Fisher-Yates
        // shuffle; the next line catches rounding up to n.
        size_t j = i + static_cast<size_t>(generate_uniform_random_number() * static_cast<double>(n - i));
        if (j >= n) j = n - 1;
        std::swap(indices[i], indices[j]);
    }
    indices.resize(count);
    // Sorting makes the result independent of the order in which the indices were drawn.
    std::sort(indices.begin(), indices.end());
    return indices;
}
