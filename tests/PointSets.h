#ifndef KELVANE_POINT_SETS_H
#define KELVANE_POINT_SETS_H

// Point sets for the tests that hold fast methods against literal ones:
// clumps, and sets full of equal distances or of distances that rounding puts
// on either side of a radius.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace pointsets
{

struct DataSet
{
    std::string name;
    size_t dims;
    std::vector<double> values;
    size_t size() const { return values.size() / dims; }
    const double* row(size_t i) const { return values.data() + i * dims; }
};

// Gaussian clumps over a uniform background, `offset` added to every value.
inline DataSet clumps(size_t size, size_t dims, unsigned seed, double offset = 0)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> box(0.0, 10.0);
    std::normal_distribution<double> spread(0.0, 0.7);
    std::vector<std::vector<double>> centres(5, std::vector<double>(dims));
    for (auto& centre : centres)
        for (double& c : centre) c = box(rng);
    DataSet data{"clumps " + std::to_string(dims) + "-D", dims, {}};
    for (size_t i = 0; i < size; ++i)
    {
        const bool background = i % 8 == 0;
        for (size_t d = 0; d < dims; ++d)
            data.values.push_back(offset + (background ? box(rng) : centres[i % 5][d] + spread(rng)));
    }
    return data;
}

// Integer lattice points, many of them exactly 1, 2 or sqrt(2) apart, each
// listed `copies` times, in a shuffled order.
inline DataSet lattice(size_t side, size_t dims, size_t copies, unsigned seed)
{
    std::vector<std::vector<double>> points;
    std::vector<size_t> digit(dims, 0);
    for (bool done = false; !done;)
    {
        for (size_t c = 0; c < copies; ++c) points.emplace_back(digit.begin(), digit.end());
        size_t d = 0;
        while (d < dims && ++digit[d] == side) digit[d++] = 0;
        done = d == dims;
    }
    std::shuffle(points.begin(), points.end(), std::mt19937(seed));
    DataSet data{"lattice " + std::to_string(dims) + "-D x" + std::to_string(copies), dims, {}};
    for (const auto& p : points) data.values.insert(data.values.end(), p.begin(), p.end());
    return data;
}

// Multiples of 0.1 (not exact in binary), so squared distances land on either
// side of a radius such as 0.3 by rounding alone.
inline DataSet decimal_grid(size_t size, size_t dims, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> step(0, 40);
    DataSet data{"decimal grid " + std::to_string(dims) + "-D", dims, {}};
    for (size_t i = 0; i < size * dims; ++i) data.values.push_back(step(rng) * 0.1);
    return data;
}

// The same points with zeros appended up to `dims` values each.
inline DataSet padded(const DataSet& data, size_t dims)
{
    DataSet wide{data.name + " padded to " + std::to_string(dims) + "-D", dims, {}};
    for (size_t i = 0; i < data.size(); ++i)
    {
        wide.values.insert(wide.values.end(), data.values.begin() + i * data.dims,
                           data.values.begin() + (i + 1) * data.dims);
        wide.values.resize((i + 1) * dims, 0.0);
    }
    return wide;
}

// The same points with every value multiplied by `factor`.
inline DataSet scaled(const DataSet& data, double factor)
{
    DataSet large{data.name + " times " + std::to_string(factor), data.dims, data.values};
    for (double& v : large.values) v *= factor;
    return large;
}

}  // namespace pointsets

#endif
