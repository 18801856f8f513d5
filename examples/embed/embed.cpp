// Clusters two groups of points held in memory through the installed library.
#include <kelvane/Kelvane.h>

#include <cstdio>
#include <vector>

int main()
{
    std::vector<double> points;  // 2-D, row-major: two groups of 200 points on small grids
    for (int i = 0; i < 400; ++i)
    {
        const double offset = i < 200 ? 0.0 : 10.0;
        points.push_back(offset + 0.1 * (i % 20));
        points.push_back(offset + 0.1 * ((i % 200) / 20));
    }
    kelvane::Params params;
    params.radius = 1.0;
    params.seed = 42;
    const kelvane::Result result = kelvane::cluster(points.data(), points.size() / 2, 2, params);
    std::printf("%zu points, %zu spheres, %zu clusters, %zu noise points\n", result.labels.size(), result.num_spheres,
                result.num_clusters, result.num_noise);
    // The two groups are far apart: each must be one cluster of its own.
    const bool separated = result.num_clusters == 2 && result.labels.front() != result.labels.back();
    return separated ? 0 : 1;
}
