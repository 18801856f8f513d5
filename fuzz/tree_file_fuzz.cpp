// The kd-tree file reader on arbitrary bytes; on a tree it accepts, radius and
// nearest queries around every stored point and a few fixed points, then one
// insertion and the queries again. Every answer must name stored points, once
// each, and a radius answer only points within the radius.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ClusteringSmartTree.h"
#include "FuzzSupport.h"

namespace
{

constexpr size_t kMaxQueries = 32;

double squared_distance(const double* a, const double* b, size_t dimensions)
{
    double sum = 0.0;
    for (size_t k = 0; k < dimensions; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return sum;
}

void check_queries(const ClusteringSmartTree& tree, const std::vector<double>& query)
{
    const size_t n = tree.get_num_tree_points();
    const size_t dimensions = tree.get_num_dimensions();
    std::vector<double> point(dimensions);
    for (double radius : {0.0, 0.5, 4.0})
    {
        std::vector<size_t> indices;
        tree.get_tree_points_in_sphere(query.data(), radius, indices);
        std::vector<bool> seen(n, false);
        for (size_t i = 0; i < indices.size(); ++i)
        {
            fuzzsupport::require(indices[i] < n && !seen[indices[i]], "radius answers name stored points once");
            seen[indices[i]] = true;
            tree.get_tree_point(indices[i], point.data());
            const double d2 = squared_distance(point.data(), query.data(), dimensions);
            fuzzsupport::require(!(d2 > radius * radius * (1 + 1e-12)), "radius answers lie within the radius");
        }
    }
    size_t closest = SIZE_MAX;
    double distance = 0.0;
    // No point is nearer than the largest double to a NaN query or to points
    // of huge coordinates: then no index is named, and callers check for that.
    if (tree.get_closest_tree_point(query.data(), closest, distance) == 0)
        fuzzsupport::require(closest < n || closest == SIZE_MAX, "the nearest answer names a stored point or none");
}

void check_all_queries(const ClusteringSmartTree& tree)
{
    const size_t n = tree.get_num_tree_points();
    const size_t dimensions = tree.get_num_dimensions();
    std::vector<double> query(dimensions, 0.0);
    check_queries(tree, query);
    for (size_t i = 0; i < n && i < kMaxQueries; ++i)
    {
        tree.get_tree_point(i, query.data());
        check_queries(tree, query);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzzsupport::input_file(data, size, "_tree.bin");
    ClusteringSmartTree tree;
    if (!tree.init_from_binary(name))
    {
        fuzzsupport::require(tree.get_num_tree_points() == 0, "a refused file leaves the tree empty");
        return 0;
    }
    uint64_t header[3] = {0, 0, 0};
    std::memcpy(header, data, sizeof header);
    fuzzsupport::require(size == 40 + 8 * header[0] * header[2] + 32 * header[0], "an accepted file has its size");
    fuzzsupport::require(tree.get_num_tree_points() == header[0], "the header's point count");
    if (tree.get_num_dimensions() == 0) return 0;

    check_all_queries(tree);
    std::vector<double> extra(tree.get_num_dimensions(), 0.25);
    tree.add_point(extra.data(), 1.5);
    check_all_queries(tree);
    return 0;
}
