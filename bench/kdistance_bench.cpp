// The tuner's k-distance step on a point file: the sorted k-distances of a
// seeded sample (as kelvane-tune draws it), searched through the tree, by
// blocks, or both (then checked equal bit for bit). Prints each method's
// seconds, the setup (places and tree) apart.
//
//   build/bench/kdistance_bench POINTS.bin|.csv [SAMPLE [K [tree|blocks|both [THREADS]]]]
//
// Defaults: the tuner's sample of 100 000, k 10, both methods, 2 threads.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "KDistance.h"
#include "Utils.h"

namespace
{

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<double> timed_sample(const utils::Points& points, kelvane::KDistanceSearch search, const char* name,
                                 size_t sample, size_t k, int threads)
{
    const auto start = std::chrono::steady_clock::now();
    const kelvane::KDistance k_distance(points.values.data(), points.size, points.dimensions, threads, search);
    const double setup = seconds_since(start);
    const std::vector<double> sorted = k_distance.sorted_sample(k, sample, 1);
    std::cout << name << ": setup " << setup << " s, k-distances of " << sorted.size() << " points "
              << seconds_since(start) - setup << " s; median " << kelvane::KDistance::quantile(sorted, 0.5)
              << std::endl;
    return sorted;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: kdistance_bench POINTS [SAMPLE [K [tree|blocks|both [THREADS]]]]" << std::endl;
        return 2;
    }
    const size_t sample = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
    const size_t k = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10;
    const std::string method = argc > 4 ? argv[4] : "both";
    const int threads = argc > 5 ? std::atoi(argv[5]) : 2;
    const std::optional<utils::Points> points = utils::load_points(argv[1]);
    if (!points) return 1;
    std::cout << points->size << " points, " << points->dimensions << " dims, sample " << sample << ", k " << k
              << ", " << threads << " threads" << std::endl;
    std::vector<double> by_tree;
    std::vector<double> by_blocks;
    if (method != "blocks") by_tree = timed_sample(*points, kelvane::KDistanceSearch::tree, "tree", sample, k, threads);
    if (method != "tree")
        by_blocks = timed_sample(*points, kelvane::KDistanceSearch::blocks, "blocks", sample, k, threads);
    if (method == "both")
    {
        std::cout << (by_tree == by_blocks ? "equal bit for bit" : "DIFFERENT") << std::endl;
        return by_tree == by_blocks ? 0 : 1;
    }
    return 0;
}
