// The kd-tree: balanced build and its exact structure, radius and nearest
// queries against brute force, incremental insertion and rebuilds, tree files
// (round trip and refusal of damaged files) and the CSV dump.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ClusteringSmartTree.h"
#include "TestSupport.h"
#include "Utils.h"

using testsupport::capture;
using testsupport::Output;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();

std::unique_ptr<ClusteringSmartTree> built_tree(const std::vector<double>& points, size_t dim, int num_threads = 0)
{
    auto tree = std::make_unique<ClusteringSmartTree>();
    tree->set_num_threads(num_threads);
    tree->set_points(points.size() / dim, dim, points.data());
    return tree;
}

// The tree file, field by field.
struct TreeImage
{
    uint64_t n = 0, dim = 0, features = 0, origin = NONE, height = 0;
    std::vector<double> points;
    std::vector<uint64_t> left, right, old_index, new_index;

    static TreeImage parse(const std::string& bytes)
    {
        TreeImage image;
        size_t at = 0;
        auto take = [&](void* to, size_t size)
        {
            EXPECT_LE(at + size, bytes.size());
            if (size > 0) std::memcpy(to, bytes.data() + at, size);
            at += size;
        };
        for (uint64_t* field : {&image.n, &image.dim, &image.features, &image.origin, &image.height}) take(field, 8);
        image.points.resize(image.n * image.features);
        take(image.points.data(), 8 * image.points.size());
        for (auto* links : {&image.left, &image.right, &image.old_index, &image.new_index})
        {
            links->resize(image.n);
            take(links->data(), 8 * image.n);
        }
        EXPECT_EQ(at, bytes.size());
        return image;
    }

    std::string bytes() const
    {
        std::string out;
        auto put = [&](const void* from, size_t size)
        {
            if (size > 0) out.append(static_cast<const char*>(from), size);
        };
        for (uint64_t field : {n, dim, features, origin, height}) put(&field, 8);
        put(points.data(), 8 * points.size());
        for (auto* links : {&left, &right, &old_index, &new_index}) put(links->data(), 8 * links->size());
        return out;
    }
};

TreeImage image_of(const ClusteringSmartTree& tree)
{
    TempDir dir;
    tree.write_tree_to_binary(dir.file("tree.bin"));
    return TreeImage::parse(read_file(dir.file("tree.bin")));
}

// An independent model of the balanced build, on original indices: Hoare
// quickselect, insertion median / right part / left part, plain descent, and
// the pre-order (node, right, left) storage image.
class BuildModel
{
public:
    BuildModel(const std::vector<double>& points, size_t dim)
        : _points(points), _dim(dim), _n(points.size() / dim), _left(_n), _right(_n)
    {
        std::vector<size_t> order(_n);
        for (size_t i = 0; i < _n; ++i) order[i] = _left[i] = _right[i] = i;
        if (_n > 0) balance(_n / 2, 0, _n - 1, 0, order);
    }

    TreeImage image() const
    {
        TreeImage image;
        image.n = _n;
        image.dim = image.features = _dim;
        image.height = _height;
        if (_n == 0) return image;
        preorder(_root, image.old_index);
        image.new_index.resize(_n);
        for (size_t k = 0; k < _n; ++k) image.new_index[image.old_index[k]] = k;
        image.origin = 0;
        for (size_t k = 0; k < _n; ++k)
        {
            const size_t o = image.old_index[k];
            image.points.insert(image.points.end(), _points.begin() + o * _dim, _points.begin() + (o + 1) * _dim);
            image.left.push_back(image.new_index[_left[o]]);
            image.right.push_back(image.new_index[_right[o]]);
        }
        return image;
    }

private:
    double coordinate(size_t p, size_t d) const { return _points[p * _dim + d]; }

    void insert(size_t s)
    {
        size_t depth = 1;
        if (_root == NONE) _root = s;
        for (size_t p = _root, d = 0; p != s; d = (d + 1) % _dim)
        {
            ++depth;
            size_t& link = coordinate(s, d) > coordinate(p, d) ? _right[p] : _left[p];
            if (link == p) link = s;
            p = link;
        }
        _height = std::max(_height, depth);
    }

    void select(size_t t, size_t l, size_t r, size_t d, std::vector<size_t>& a) const
    {
        size_t i = l, j = r;
        const double pivot = coordinate(a[(l + r) / 2], d);
        while (j >= i)
        {
            while (pivot > coordinate(a[i], d)) ++i;
            while (coordinate(a[j], d) > pivot) --j;
            if (j >= i)
            {
                std::swap(a[i], a[j]);
                ++i;
                if (j != 0) --j;
            }
        }
        if (i < r && i <= t && t <= r)
            select(t, i, r, d, a);
        else if (j != 0 && l < j && l <= t && t <= j)
            select(t, l, j, d, a);
    }

    void balance(size_t t, size_t l, size_t r, size_t d, std::vector<size_t>& a)
    {
        select(t, l, r, d, a);
        insert(a[t]);
        const size_t next = (d + 1) % _dim;
        if (t + 1 < r)
            balance((t + 1 + r) / 2, t + 1, r, next, a);
        else if (t < r)
            insert(a[r]);
        if (l + 1 < t)
            balance((l + t - 1) / 2, l, t - 1, next, a);
        else if (l < t)
            insert(a[l]);
    }

    void preorder(size_t node, std::vector<uint64_t>& out) const
    {
        out.push_back(node);
        if (_right[node] != node) preorder(_right[node], out);
        if (_left[node] != node) preorder(_left[node], out);
    }

    const std::vector<double>& _points;
    size_t _dim, _n;
    std::vector<size_t> _left, _right;
    size_t _root = NONE;
    size_t _height = 0;
};

// Uniform in [-1, 1], or values offset + k / divisor for k below
// distinct_values: integer grids, decimal grids as read from text, or coarse
// grids of large numbers two units apart.
std::vector<double> random_points(size_t n, size_t dim, std::mt19937_64& rng, int distinct_values = 0,
                                  double divisor = 1.0, double offset = 0.0)
{
    std::vector<double> points(n * dim);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> grid(0, std::max(distinct_values - 1, 0));
    for (double& v : points) v = distinct_values > 0 ? offset + grid(rng) / divisor : uniform(rng);
    return points;
}

double squared_distance(const double* a, const double* b, size_t dim)
{
    double sum = 0.0;
    for (size_t j = 0; j < dim; ++j) sum += (a[j] - b[j]) * (a[j] - b[j]);
    return sum;
}

std::vector<size_t> radius_query(const ClusteringSmartTree& tree, const double* x, double r)
{
    std::vector<size_t> result;
    tree.get_tree_points_in_sphere(x, r, result);
    return result;
}

// ---------------------------------------------------------------- building

TEST(ClusteringSmartTreeBuild, FivePointExampleGivesStorageOrderLinksAndHeight)
{
    const auto tree = built_tree({0, 1, 2, 3, 4}, 1);
    const TreeImage image = image_of(*tree);
    EXPECT_EQ(image.old_index, (std::vector<uint64_t>{2, 3, 4, 0, 1}));
    EXPECT_EQ(image.new_index, (std::vector<uint64_t>{3, 4, 0, 1, 2}));
    EXPECT_EQ(image.right, (std::vector<uint64_t>{1, 2, 2, 4, 4}));
    EXPECT_EQ(image.left, (std::vector<uint64_t>{3, 1, 2, 3, 4}));
    EXPECT_EQ(image.origin, 0u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.points, (std::vector<double>{2, 3, 4, 0, 1}));
}

TEST(ClusteringSmartTreeBuild, HeightsOfSmallTrees)
{
    struct Case
    {
        std::vector<double> values;
        size_t height;
    };
    const std::vector<Case> cases = {
        {{7}, 1},
        {{1, 0}, 2},
        {{2, 0, 1}, 2},
        {{3, 1, 0, 2}, 3},
        {{4, 0, 3, 1, 2}, 3},
        {{0, 1, 2, 3, 4, 5}, 3},
        {{6, 5, 4, 3, 2, 1, 0}, 3},
        {{3, 7, 1, 5, 0, 2, 6, 4}, 4},
        {{5, 5, 5, 5, 5, 5}, 6},  // ties go left: one chain
    };
    for (const Case& c : cases)
    {
        const auto tree = built_tree(c.values, 1);
        EXPECT_EQ(tree->get_tree_height(), c.height) << c.values.size() << " values";
    }
}

TEST(ClusteringSmartTreeBuild, OnePointIsARootWithSelfLinks)
{
    const TreeImage image = image_of(*built_tree({1.5, -2.5}, 2));
    EXPECT_EQ(image.origin, 0u);
    EXPECT_EQ(image.left, (std::vector<uint64_t>{0}));
    EXPECT_EQ(image.right, (std::vector<uint64_t>{0}));
    EXPECT_EQ(image.height, 1u);
}

TEST(ClusteringSmartTreeBuild, NaNCoordinateGoesLeft)
{
    const std::vector<double> values = {1.0, std::nan(""), 2.0, std::nan(""), 0.5};
    const TreeImage image = image_of(*built_tree(values, 1));
    for (size_t s = 0; s < image.n; ++s)
        EXPECT_TRUE(image.right[s] == s || !std::isnan(image.points[image.right[s]])) << s;
    EXPECT_EQ(image.bytes(), BuildModel(values, 1).image().bytes());
}

// The exact structure on data full of ties and NaN, where the order of the
// Hoare partition and the descent rule decide everything, and where builds
// shortcut chains of identical points.
TEST(ClusteringSmartTreeBuild, MatchesModelOfTheBuildOnTiesDuplicatesAndNaN)
{
    std::mt19937_64 rng(7);
    struct Case
    {
        size_t n, dim;
        int distinct_values;  // 0: continuous
        bool with_nan;
    };
    const std::vector<Case> cases = {{1, 1, 0, false},   {2, 3, 2, false},    {9, 1, 3, false},
                                     {200, 1, 2, false}, {300, 2, 3, true},   {500, 3, 1, false},
                                     {700, 4, 4, true},  {1000, 2, 0, false}, {1000, 3, 5, true}};
    for (const Case& c : cases)
    {
        std::vector<double> points = random_points(c.n, c.dim, rng, c.distinct_values);
        if (c.with_nan)
            for (size_t k = 0; k < points.size(); k += 7) points[k] = std::nan("");
        const TreeImage expected = BuildModel(points, c.dim).image();
        EXPECT_EQ(image_of(*built_tree(points, c.dim)).bytes(), expected.bytes())
            << c.n << " points in " << c.dim << " dimensions";
    }
}

// Larger trees: most links come straight from the partition, ranges whose
// median ties with a point of its range are linked by descent. Up to four
// dimensions the build moves all coordinates with the index array, beyond that
// it gathers one coordinate per range; the largest trees are built by
// concurrent tasks.
TEST(ClusteringSmartTreeBuild, MatchesModelOnLargerTreesWithAndWithoutTies)
{
    struct Case
    {
        size_t n, dim;
        int distinct_values;  // 0: continuous
    };
    const std::vector<Case> cases = {
        {5000, 1, 0}, {5000, 1, 3000}, {3000, 1, 40}, {5000, 2, 0}, {5000, 2, 200}, {5000, 3, 0},         {5000, 3, 50},
        {2000, 3, 3}, {5000, 5, 30},   {5000, 8, 0},  {5000, 8, 4}, {150000, 3, 0}, {150000, 3, 1000000},
    };
    std::mt19937_64 rng(17);
    for (const Case& c : cases)
    {
        const std::vector<double> points = random_points(c.n, c.dim, rng, c.distinct_values);
        EXPECT_EQ(image_of(*built_tree(points, c.dim)).bytes(), BuildModel(points, c.dim).image().bytes())
            << c.n << " points in " << c.dim << " dimensions, " << c.distinct_values << " distinct values";
    }
}

// Points whose top splits (on the continuous coordinates 0 and 1) are exact,
// so that the build runs on concurrent tasks, while the ranges below meet ties
// (coordinates 2 and up take three values) and runs of identical points (a
// block of copies in the corner beyond 0.9), which they link by descent.
std::vector<double> points_with_ties_below_the_top(size_t n, size_t dim, std::mt19937_64& rng)
{
    std::vector<double> points = random_points(n, dim, rng);
    std::uniform_int_distribution<int> grid(-1, 1);
    for (size_t i = 0; i < n; ++i)
        for (size_t d = 2; d < dim; ++d) points[i * dim + d] = grid(rng);
    const size_t copies = 100, originals = 50;
    std::uniform_real_distribution<double> corner(0.9, 1.0);
    for (size_t o = 0; o < originals; ++o)
    {
        std::vector<double> original(points.begin() + o * copies * dim, points.begin() + (o * copies + 1) * dim);
        for (size_t d = 0; d < std::min<size_t>(dim, 2); ++d) original[d] = corner(rng);
        for (size_t c = 0; c < copies; ++c)
            std::copy(original.begin(), original.end(), points.begin() + (o * copies + c) * dim);
    }
    return points;
}

// A build large enough to run on concurrent tasks gives the serial build's
// tree, field by field and as a file, for every thread count; the serial
// build itself follows the model.
TEST(ClusteringSmartTreeBuild, BuildOnSeveralThreadsGivesTheSerialTree)
{
    const size_t n = 100000;
    std::mt19937_64 rng(29);
    for (size_t dim : {1, 2, 3, 8})
        for (bool with_ties : {false, true})
        {
            SCOPED_TRACE(std::to_string(dim) + " dimensions" + (with_ties ? ", ties and identical points" : ""));
            const std::vector<double> points =
                with_ties ? points_with_ties_below_the_top(n, dim, rng) : random_points(n, dim, rng);
            const TreeImage serial = image_of(*built_tree(points, dim, 1));
            EXPECT_EQ(serial.bytes(), BuildModel(points, dim).image().bytes());
            for (int threads : {2, 3, 5})
            {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const TreeImage parallel = image_of(*built_tree(points, dim, threads));
                EXPECT_EQ(parallel.old_index, serial.old_index);
                EXPECT_EQ(parallel.new_index, serial.new_index);
                EXPECT_EQ(parallel.right, serial.right);
                EXPECT_EQ(parallel.left, serial.left);
                EXPECT_EQ(parallel.height, serial.height);
                EXPECT_EQ(parallel.bytes(), serial.bytes());
            }
        }
}

TEST(ClusteringSmartTreeBuild, SetPointsOnSizedTreeWarnsOnceAndStillBuilds)
{
    ClusteringSmartTree tree(2);
    const std::vector<double> points = {0, 0, 1, 1, 2, 2};
    const Output output = capture([&] { tree.set_points(3, 2, points.data()); });
    EXPECT_EQ(output.out,
              "*** ClusteringSmartTree_Warning!! Improper use of set_points on populated tree. Clearing memory and "
              "continuing ***\n");
    EXPECT_FALSE(output.error);
    EXPECT_EQ(tree.get_num_tree_points(), 3u);
    EXPECT_EQ(tree.get_tree_height(), 2u);
}

TEST(ClusteringSmartTreeBuild, NoPointsLeavesNoRootAndBothSearchesRefuse)
{
    const double x[1] = {0.0};
    for (bool sized : {false, true})
    {
        auto tree = sized ? std::make_unique<ClusteringSmartTree>(1) : std::make_unique<ClusteringSmartTree>();
        const std::vector<double> none;
        if (!sized) tree->set_points(0, 1, none.data());
        EXPECT_EQ(tree->get_tree_height(), 0u);
        EXPECT_EQ(tree->build_balanced_kd_tree(), 0);

        std::vector<size_t> indices = {7, 8};  // dropped
        EXPECT_EQ(tree->get_tree_points_in_sphere(x, 1.0, indices), 1);
        EXPECT_TRUE(indices.empty());

        size_t closest = 0;
        double distance = 0;
        EXPECT_EQ(tree->get_closest_tree_point(x, closest, distance), 1);
        EXPECT_EQ(closest, NONE);
        EXPECT_EQ(distance, std::numeric_limits<double>::max());
    }
    EXPECT_EQ(image_of(*built_tree({}, 1)).origin, NONE);
}

TEST(ClusteringSmartTreeBuild, GetTreePointReturnsRowsByOriginalIndex)
{
    std::mt19937_64 rng(3);
    const std::vector<double> points = random_points(50, 3, rng);
    const auto tree = built_tree(points, 3);
    for (size_t i = 0; i < 50; ++i)
    {
        double row[3];
        tree->get_tree_point(i, row);
        EXPECT_TRUE(std::equal(row, row + 3, points.begin() + 3 * i)) << i;
    }
    EXPECT_EQ(tree->get_num_features(), 3u);
    EXPECT_EQ(tree->get_num_dimensions(), 3u);
}

// ---------------------------------------------------------------- any-shape builds

std::unique_ptr<ClusteringSmartTree> any_shape_tree(const std::vector<double>& points, size_t dim, int num_threads)
{
    auto tree = std::make_unique<ClusteringSmartTree>();
    tree->set_num_threads(num_threads);
    tree->set_any_shape(true);
    tree->set_points(points.size() / dim, dim, points.data());
    return tree;
}

// Walks the stored tree from its root and checks every node against the
// splits above it (strictly greater where the walk went right, not greater
// where it went left) and the storage order (node, right subtree, left
// subtree). Returns the greatest depth; every node must be met once.
size_t checked_height(const TreeImage& image)
{
    struct Visit
    {
        uint64_t node, depth;
        std::vector<double> above, at_most;  // per dimension
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Visit> pending = {{0, 1, std::vector<double>(image.dim, -inf), std::vector<double>(image.dim, inf)}};
    uint64_t next_position = 0;
    size_t height = 0;
    while (!pending.empty())
    {
        Visit visit = std::move(pending.back());
        pending.pop_back();
        const uint64_t node = visit.node;
        EXPECT_EQ(node, next_position++);
        const size_t d = (visit.depth - 1) % image.dim;
        for (size_t j = 0; j < image.dim; ++j)
        {
            const double x = image.points[node * image.dim + j];
            EXPECT_TRUE(x > visit.above[j] && x <= visit.at_most[j]) << "node " << node << ", dimension " << j;
        }
        height = std::max<size_t>(height, visit.depth);
        const double split = image.points[node * image.dim + d];
        if (image.left[node] != node)
        {
            Visit left{image.left[node], visit.depth + 1, visit.above, visit.at_most};
            left.at_most[d] = std::min(left.at_most[d], split);
            pending.push_back(std::move(left));
        }
        if (image.right[node] != node)
        {
            Visit right{image.right[node], visit.depth + 1, visit.above, visit.at_most};
            right.above[d] = std::max(right.above[d], split);
            pending.push_back(std::move(right));
        }
    }
    EXPECT_EQ(next_position, image.n);
    return height;
}

// Over distinct keys every split is exact, so the any-shape build picks the
// exact build's medians: the same tree, byte for byte, on any thread count;
// NaN coordinates and more than four dimensions take the exact build itself.
TEST(ClusteringSmartTreeAnyShape, DistinctKeysNaNAndManyDimensionsGiveTheExactTree)
{
    struct Case
    {
        size_t n, dim;
        bool with_nan;
    };
    const std::vector<Case> cases = {{1, 1, false},    {2, 2, false},   {3, 3, false},    {10, 4, false},
                                     {1000, 3, false}, {1000, 5, false}, {1000, 3, true}, {100000, 1, false},
                                     {100000, 3, false}, {100000, 4, false}, {100000, 2, true}};
    std::mt19937_64 rng(41);
    for (const Case& c : cases)
    {
        std::vector<double> points = random_points(c.n, c.dim, rng);
        if (c.with_nan) points[points.size() / 2] = std::nan("");
        const std::string exact = image_of(*built_tree(points, c.dim, 1)).bytes();
        for (int threads : {1, 2, 5})
            EXPECT_EQ(image_of(*any_shape_tree(points, c.dim, threads)).bytes(), exact)
                << c.n << " points in " << c.dim << " dimensions, " << threads << " threads";
    }
}

// Where ties straddle the medians the shape differs, but the split rule holds
// at every node and every radius query lists the exact tree's points (in its
// own walk order), as does every nearest query's distance: on integer grids
// (queries at exactly r), grids of a few values, identical points, and ties
// below exact top splits built by concurrent tasks, and ties at a root median
// that the threads select together (a few, and so many that the sample misses).
TEST(ClusteringSmartTreeAnyShape, TiesKeepTheSplitRuleAndEveryQueryAnswer)
{
    struct Case
    {
        size_t n, dim;
        int distinct_values;  // 0: points_with_ties_below_the_top
    };
    const std::vector<Case> cases = {{2, 1, 1},    {9, 1, 3},     {300, 2, 2},   {500, 3, 1},    {700, 4, 4},
                                     {2000, 3, 3}, {5000, 2, 40}, {5000, 3, 6},  {100000, 3, 0}, {100000, 2, 5},
                                     {50000, 2, 1},      {100000, 3, 2000}};
    std::mt19937_64 rng(43);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.n) + " points in " + std::to_string(c.dim) + " dimensions, " +
                     std::to_string(c.distinct_values) + " distinct values");
        const std::vector<double> points = c.distinct_values > 0 ? random_points(c.n, c.dim, rng, c.distinct_values)
                                                                 : points_with_ties_below_the_top(c.n, c.dim, rng);
        const auto exact = built_tree(points, c.dim, 2);
        const auto any = any_shape_tree(points, c.dim, 2);
        const TreeImage image = image_of(*any);
        EXPECT_EQ(checked_height(image), image.height);
        EXPECT_EQ(any->get_tree_height(), image.height);
        const std::vector<size_t> place = any->walk_positions();
        std::uniform_int_distribution<size_t> pick(0, c.n - 1);
        for (int q = 0; q < 30; ++q)
        {
            const double* x = points.data() + pick(rng) * c.dim;
            for (double r : {0.5, 1.0, 2.0})
            {
                std::vector<size_t> found = radius_query(*any, x, r);
                EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                                           [&](size_t a, size_t b) { return place[a] < place[b]; }));
                std::vector<size_t> expected = radius_query(*exact, x, r);
                std::sort(found.begin(), found.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(found, expected) << "query " << q << ", radius " << r;
            }
            size_t closest = 0, exact_closest = 0;
            double distance = 0, exact_distance = 0;
            any->get_closest_tree_point(x, closest, distance);
            exact->get_closest_tree_point(x, exact_closest, exact_distance);
            EXPECT_EQ(distance, exact_distance);
        }
        for (size_t i = 0; i < c.n; i += 97)
        {
            std::vector<double> row(c.dim);
            any->get_tree_point(i, row.data());
            EXPECT_TRUE(std::equal(row.begin(), row.end(), points.begin() + i * c.dim)) << i;
        }
    }
}

// ---------------------------------------------------------------- queries

// Integer grids make exact distances (points at exactly r) and duplicates
// common; continuous data covers the general case. 100 dimensions is the
// largest the data tree is used for. On decimal and coarse grids x[d] - r
// rounds onto split values, where a split-coordinate test would lose points.
TEST(ClusteringSmartTreeQuery, RadiusAndNearestAgreeWithBruteForce)
{
    struct Case
    {
        size_t n, dim;
        int distinct_values;  // 0: continuous
        double divisor, offset;
        bool with_nan;
        std::vector<double> radii;
    };
    const std::vector<Case> cases = {
        {400, 1, 0, 1, 0, false, {0.0, 0.01, 0.3}},
        {400, 1, 20, 1, 0, false, {0.0, 1.0, 2.0}},
        {600, 2, 0, 1, 0, false, {0.05, 0.4}},
        {600, 2, 6, 1, 0, false, {1.0, 2.0, 5.0}},
        {800, 3, 0, 1, 0, false, {0.1, 0.5, 3.5}},
        {800, 3, 4, 1, 0, false, {1.0, 2.0, 3.0}},
        {500, 8, 0, 1, 0, false, {0.8, 1.5}},
        {500, 8, 3, 1, 0, false, {2.0, 3.0}},
        {200, 100, 0, 1, 0, false, {7.5, 8.5}},
        {200, 100, 2, 1, 0, false, {6.0, 7.0}},
        {600, 2, 20, 10, 0, false, {0.1, 0.2, 0.3}},
        {800, 3, 10, 10, 0, false, {0.1, 0.2}},
        {600, 2, 30, 0.5, 1e16, false, {2.0, 3.0, 5.0}},
        {600, 3, 0, 1, 0, true, {0.2, 0.6}},
    };
    std::mt19937_64 rng(11);
    for (const Case& c : cases)
    {
        std::vector<double> points = random_points(c.n, c.dim, rng, c.distinct_values, c.divisor, c.offset);
        if (c.with_nan)
            for (size_t k = 0; k < points.size(); k += 13) points[k] = std::nan("");
        const auto tree = built_tree(points, c.dim);
        const TreeImage image = image_of(*tree);
        // Queries at every tenth data point (duplicates of tree points) and at
        // as many fresh points.
        std::vector<double> queries = random_points(c.n / 10, c.dim, rng, c.distinct_values, c.divisor, c.offset);
        for (size_t i = 0; i < c.n; i += 10)
            queries.insert(queries.end(), &points[i * c.dim], &points[(i + 1) * c.dim]);

        for (size_t q = 0; q < queries.size() / c.dim; ++q)
        {
            const double* x = &queries[q * c.dim];
            std::vector<double> d2(c.n);
            for (size_t i = 0; i < c.n; ++i) d2[i] = squared_distance(x, &points[i * c.dim], c.dim);

            for (double r : c.radii)
            {
                std::vector<size_t> expected;  // strictly inside, in storage order
                for (size_t s = 0; s < c.n; ++s)
                    if (d2[image.old_index[s]] < r * r) expected.push_back(image.old_index[s]);
                ASSERT_EQ(radius_query(*tree, x, r), expected) << "dim " << c.dim << " r " << r << " query " << q;
            }

            // Of equal distances, the first in walk order, that is storage order.
            size_t best = NONE;
            double best_distance = std::numeric_limits<double>::max();
            for (size_t s = 0; s < c.n; ++s)
                if (std::sqrt(d2[image.old_index[s]]) < best_distance)
                {
                    best_distance = std::sqrt(d2[image.old_index[s]]);
                    best = image.old_index[s];
                }
            size_t closest = 0;
            double distance = 0;
            ASSERT_EQ(tree->get_closest_tree_point(x, closest, distance), 0);
            ASSERT_EQ(closest, best) << "dim " << c.dim << " query " << q;
            ASSERT_EQ(distance, best_distance);
        }
    }
}

TEST(ClusteringSmartTreeQuery, StrictInteriorAndWalkOrderOnALine)
{
    const auto tree = built_tree({0, 1, 2, 3, 4}, 1);  // storage order 2, 3, 4, 0, 1
    const double at_two[1] = {2.0};
    EXPECT_EQ(radius_query(*tree, at_two, 0.0), (std::vector<size_t>{}));   // not even itself
    EXPECT_EQ(radius_query(*tree, at_two, 1.0), (std::vector<size_t>{2}));  // 1 and 3 are exactly at r
    EXPECT_EQ(radius_query(*tree, at_two, 1.5), (std::vector<size_t>{2, 3, 1}));
    EXPECT_EQ(radius_query(*tree, at_two, 10.0), (std::vector<size_t>{2, 3, 4, 0, 1}));

    // 1 and 3 are both at distance 1 from 2; 3 (original index 2, the root) is
    // met first, and the later tie does not replace it.
    const auto without_two = built_tree({0, 1, 3, 4}, 1);
    size_t closest = 0;
    double distance = 0;
    without_two->get_closest_tree_point(at_two, closest, distance);
    EXPECT_EQ(closest, 2u);
    EXPECT_EQ(distance, 1.0);
}

// x = (1, 0), r = 0.1: 1 - 0.1 rounds up to exactly 0.9, the split value of
// the root, and the point (0.9, 0) below it on the left is at a computed
// distance just under 0.1. Comparing split values with x[d] - r would skip it.
TEST(ClusteringSmartTreeQuery, SplitValueOnTheRoundedBoundIsStillSearched)
{
    ClusteringSmartTree tree(2);
    const double points[3][2] = {{0.9, 5.0}, {1.0, 0.1}, {0.9, 0.0}};  // root, its right, its left
    for (const auto& point : points) tree.add_point(point, -1.0);
    ASSERT_EQ(image_of(tree).left[0], 2u);

    const double x[2] = {1.0, 0.0};
    EXPECT_EQ(radius_query(tree, x, 0.1), (std::vector<size_t>{2}));
    size_t closest = 0;
    double distance = 0;
    tree.get_closest_tree_point(x, closest, distance);
    EXPECT_EQ(closest, 2u);
    EXPECT_LT(distance, 0.1);
}

// The covering query lists exactly what the radius query lists and marks
// every point inside, never clearing a mark, on data where x[d] - r rounds
// onto split values (decimal grids, coarse grids of large numbers), with
// duplicates, points at exactly r, and NaN coordinates.
TEST(ClusteringSmartTreeQuery, CoveringQueryListsLikeRadiusQueryAndMarksEveryPointInside)
{
    struct Case
    {
        size_t n, dim;
        int distinct_values;  // 0: continuous
        double divisor, offset;
        std::vector<double> radii;
    };
    const std::vector<Case> cases = {
        {300, 1, 20, 1, 0, {0.0, 1.0, 2.0}},      {400, 2, 20, 10, 0, {0.1, 0.2, 0.3}}, {500, 3, 10, 10, 0, {0.1, 0.2}},
        {400, 2, 30, 0.5, 1e16, {2.0, 3.0, 5.0}}, {300, 8, 3, 1, 0, {2.0, 3.0}},        {500, 3, 0, 1, 0, {0.3, 0.7}},
    };
    std::mt19937_64 rng(23);
    for (const Case& c : cases)
    {
        std::vector<double> points = random_points(c.n, c.dim, rng, c.distinct_values, c.divisor, c.offset);
        for (size_t k = 5; k < points.size(); k += 17) points[k] = std::nan("");
        const auto tree = built_tree(points, c.dim);
        std::vector<double> queries = random_points(c.n / 10, c.dim, rng, c.distinct_values, c.divisor, c.offset);
        for (size_t i = 0; i < c.n; i += 10)
            queries.insert(queries.end(), &points[i * c.dim], &points[(i + 1) * c.dim]);

        for (size_t q = 0; q < queries.size() / c.dim; ++q)
        {
            const double* x = &queries[q * c.dim];
            double max_abs = 0;
            for (size_t j = 0; j < c.dim; ++j) max_abs = std::max(max_abs, std::abs(x[j]));
            for (double r : c.radii)
            {
                std::unique_ptr<bool[]> covered(new bool[c.n]);
                for (size_t i = 0; i < c.n; ++i) covered[i] = i % 7 == 0;  // marks that must stay
                std::vector<size_t> listed;
                const double r_search = ClusteringSmartTree::conservative_search_radius(r, max_abs);
                ASSERT_EQ(tree->get_tree_points_in_sphere_covering(x, r, r_search, listed, covered.get()), 0);
                ASSERT_EQ(listed, radius_query(*tree, x, r)) << "dim " << c.dim << " r " << r << " query " << q;
                for (size_t i = 0; i < c.n; ++i)
                    ASSERT_EQ(covered[i], i % 7 == 0 || squared_distance(x, &points[i * c.dim], c.dim) < r * r)
                        << "dim " << c.dim << " r " << r << " query " << q << " point " << i;
            }
        }
    }
}

// Two equal points at 3.5, the second left of the first; x = 4 and
// r = 0.5 + 2^-53 put both inside, while x - r rounds up onto 3.5.
TEST(ClusteringSmartTreeQuery, CoveringQueryMarksAPointBelowARoundedBound)
{
    const auto tree = built_tree({3.5, 3.5}, 1);
    const double x = 4.0;
    const double r = 0.5 + std::ldexp(1.0, -53);
    ASSERT_EQ(x - r, 3.5);
    bool covered[2] = {false, false};
    std::vector<size_t> indices;
    tree->get_tree_points_in_sphere_covering(&x, r, ClusteringSmartTree::conservative_search_radius(r, x), indices,
                                             covered);
    EXPECT_EQ(indices, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(covered[0] && covered[1]);

    ClusteringSmartTree empty(1);
    covered[0] = covered[1] = false;
    EXPECT_EQ(empty.get_tree_points_in_sphere_covering(&x, r, r, indices, covered), 1);
    EXPECT_TRUE(indices.empty());
    EXPECT_FALSE(covered[0] || covered[1]);
}

// Whenever the computed squared distance from x to p is below r * r, the
// pruning tests with the conservative radius pass on every dimension:
// x[d] + r_search reaches p[d] and x[d] - r_search stays below it. Coordinates
// range from subnormal to 1e300, radii from subnormal to the distance itself.
TEST(ClusteringSmartTreeQuery, ConservativeSearchRadiusPassesThePruningTestsForEveryPointInside)
{
    std::mt19937_64 rng(29);
    std::uniform_int_distribution<int> step(-40, 40);
    const std::vector<double> scales = {0.0, 4.9e-324, 1e-300, 1e-8, 1.0, 3.5, 1e8, 1e16, 1e300};
    size_t inside = 0;
    for (double scale : scales)
        for (int trial = 0; trial < 2000; ++trial)
        {
            // Three coordinates a few units in the last place around +-scale.
            double x[3], p[3];
            for (size_t d = 0; d < 3; ++d)
            {
                const double centre = trial % 2 ? scale : -scale;
                const double ulp = std::max(std::abs(std::nextafter(centre, INFINITY) - centre), 4.9e-324);
                x[d] = centre + step(rng) * ulp;
                p[d] = centre + step(rng) * ulp;
            }
            double max_abs = 0;
            for (double v : x) max_abs = std::max(max_abs, std::abs(v));
            const double exact = std::sqrt(squared_distance(x, p, 3));
            for (double r : {exact, std::nextafter(exact, INFINITY), exact * 1.5, 4.9e-324})
            {
                if (!(squared_distance(x, p, 3) < r * r)) continue;
                ++inside;
                const double r_search = ClusteringSmartTree::conservative_search_radius(r, max_abs);
                ASSERT_GE(r_search, r);
                ASSERT_LE(r_search, r * (1 + 2e-9) + 1e-14 * (max_abs + r) + 1e-300);  // not needlessly wide
                for (size_t d = 0; d < 3; ++d)
                {
                    ASSERT_GE(x[d] + r_search, p[d]) << scale << " " << trial << " " << d;
                    ASSERT_LT(x[d] - r_search, p[d]) << scale << " " << trial << " " << d;
                }
            }
        }
    EXPECT_GT(inside, 10000u);
}

// Without a rebuild storage is insertion order, not walk order: of the two
// points tied at sqrt(2), C is met first (right before left below B), though D
// was stored first.
TEST(ClusteringSmartTreeQuery, TiesGoToTheFirstInWalkOrderOnAGrownTree)
{
    ClusteringSmartTree tree(2);
    const double points[4][2] = {{0, 0}, {-20, 0}, {-6, -1}, {-4, 1}};  // A; B left of A; D, C left, right of B
    for (const auto& point : points) tree.add_point(point, -1.0);
    const TreeImage image = image_of(tree);
    ASSERT_EQ(image.left[1], 2u);
    ASSERT_EQ(image.right[1], 3u);

    const double x[2] = {-5, 0};
    size_t closest = 0;
    double distance = 0;
    tree.get_closest_tree_point(x, closest, distance);
    EXPECT_EQ(closest, 3u);
    EXPECT_EQ(distance, std::sqrt(2.0));
}

TEST(ClusteringSmartTreeQuery, ResultArrayGrowsPastTenEntries)
{
    std::vector<double> values(25);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    const auto tree = built_tree(values, 1);
    const std::vector<std::pair<double, double>> queries = {{12.0, 5.0}, {12.5, 5.0}, {12.0, 5.5}, {12.0, 13.0}};
    for (const auto& [x, r] : queries)  // 9, exactly 10, 11 and all 25 inside
    {
        std::vector<size_t> found = radius_query(*tree, &x, r);
        std::sort(found.begin(), found.end());
        std::vector<size_t> expected;
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs(values[i] - x) < r) expected.push_back(i);
        EXPECT_EQ(found, expected) << x << " " << r;
    }
}

TEST(ClusteringSmartTreeQuery, NaNQueryMatchesNothing)
{
    const auto tree = built_tree({0, 0, 1, 1, 2, 2}, 2);
    const double x[2] = {std::nan(""), 1.0};
    EXPECT_EQ(radius_query(*tree, x, 100.0), (std::vector<size_t>{}));
    size_t closest = 0;
    double distance = 0;
    EXPECT_EQ(tree->get_closest_tree_point(x, closest, distance), 0);
    EXPECT_EQ(closest, NONE);
    EXPECT_EQ(distance, std::numeric_limits<double>::max());
}

TEST(ClusteringSmartTreeQuery, ConcurrentQueriesGiveTheSameAnswers)
{
    std::mt19937_64 rng(5);
    const std::vector<double> points = random_points(5000, 3, rng);
    const auto tree = built_tree(points, 3);
    auto answers = [&](size_t first)
    {
        std::vector<size_t> all;
        for (size_t i = first; i < 5000; i += 7)
        {
            const std::vector<size_t> inside = radius_query(*tree, &points[3 * i], 0.15);
            all.insert(all.end(), inside.begin(), inside.end());
            size_t closest = 0;
            double distance = 0;
            tree->get_closest_tree_point(&points[3 * i], closest, distance);
            all.push_back(closest);
        }
        return all;
    };
    std::vector<std::vector<size_t>> parallel(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) threads.emplace_back([&, t] { parallel[t] = answers(t); });
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < 4; ++t) EXPECT_EQ(parallel[t], answers(t));
}

// A chain as high as the tree has points: no walk may recurse per level.
TEST(ClusteringSmartTreeQuery, TwoHundredThousandIdenticalPoints)
{
    const size_t n = 200000;
    const auto tree = built_tree(std::vector<double>(2 * n, 0.25), 2);
    EXPECT_EQ(tree->get_tree_height(), n);

    const double at[2] = {0.25, 0.25};
    const double beside[2] = {0.25, 1.25};
    EXPECT_EQ(radius_query(*tree, at, 0.5).size(), n);
    EXPECT_EQ(radius_query(*tree, beside, 1.0).size(), 0u);
    size_t closest = 0;
    double distance = 0;
    tree->get_closest_tree_point(beside, closest, distance);
    EXPECT_EQ(distance, 1.0);
    EXPECT_EQ(closest, image_of(*tree).old_index[0]);  // the root: nothing later is closer

    TempDir dir;
    tree->write_tree_to_binary(dir.file("a.bin"));
    ClusteringSmartTree loaded;
    ASSERT_TRUE(loaded.init_from_binary(dir.file("a.bin")));
    EXPECT_EQ(radius_query(loaded, at, 0.5).size(), n);
    loaded.write_tree_to_binary(dir.file("b.bin"));
    EXPECT_EQ(read_file(dir.file("a.bin")), read_file(dir.file("b.bin")));
    loaded.build_balanced_kd_tree();
    EXPECT_EQ(loaded.get_tree_height(), n);
}

// ---------------------------------------------------------------- insertion

TEST(ClusteringSmartTreeInsertion, SortedInsertionRebuildsWhenTooDeep)
{
    struct Case
    {
        double balance_factor;
        std::vector<size_t> heights;  // after each of the seven points
    };
    const std::vector<Case> cases = {
        {2.0, {1, 2, 3, 4, 5, 6, 3}},
        {1.0, {1, 2, 2, 3, 3, 3, 3}},
        {0.0, {1, 2, 3, 4, 5, 6, 7}},
        {-1.0, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases)
    {
        ClusteringSmartTree tree(1);
        std::vector<size_t> heights;
        for (double v = 0; v < 7; ++v)
        {
            EXPECT_EQ(tree.add_point(&v, c.balance_factor), 0);
            heights.push_back(tree.get_tree_height());
        }
        EXPECT_EQ(heights, c.heights) << "balance factor " << c.balance_factor;
    }
}

TEST(ClusteringSmartTreeInsertion, OriginalIndicesSurviveGrowthAndRebuilds)
{
    std::mt19937_64 rng(9);
    const std::vector<double> first = random_points(120, 2, rng);
    const std::vector<double> batch = random_points(300, 2, rng);
    std::vector<double> all = first;
    all.insert(all.end(), batch.begin(), batch.end());

    for (bool start_built : {false, true})
    {
        // A sized tree has room for 100, so the 101st point grows it; a built
        // tree has no room, so the first point added grows it.
        std::unique_ptr<ClusteringSmartTree> tree;
        if (start_built)
        {
            tree = built_tree(first, 2);
        }
        else
        {
            tree = std::make_unique<ClusteringSmartTree>(2);
            for (size_t i = 0; i < 120; ++i) tree->add_point(&first[2 * i], -1.0);
        }
        for (size_t i = 0; i < 20; ++i) tree->add_point(&batch[2 * i], -1.0);
        tree->add_points(280, &batch[40], -1.0);
        ASSERT_EQ(tree->get_num_tree_points(), 420u);

        auto check = [&](const char* when)
        {
            for (size_t i = 0; i < 420; ++i)
            {
                double row[2];
                tree->get_tree_point(i, row);
                ASSERT_TRUE(row[0] == all[2 * i] && row[1] == all[2 * i + 1]) << when << " point " << i;
            }
            for (size_t q = 0; q < 420; q += 13)
            {
                std::vector<size_t> found = radius_query(*tree, &all[2 * q], 0.3), expected;
                std::sort(found.begin(), found.end());
                for (size_t i = 0; i < 420; ++i)
                    if (squared_distance(&all[2 * q], &all[2 * i], 2) < 0.09) expected.push_back(i);
                ASSERT_EQ(found, expected) << when << " query " << q;
            }
        };
        check("grown");
        const size_t grown_height = tree->get_tree_height();
        tree->add_points(0, nullptr, 1.0);  // an empty batch still runs the balance test
        EXPECT_LT(tree->get_tree_height(), grown_height);
        check("rebuilt");
        EXPECT_EQ(image_of(*tree).bytes(), image_of(*built_tree(all, 2)).bytes());
    }
}

TEST(ClusteringSmartTreeInsertion, BatchLinksLikeSinglePoints)
{
    std::mt19937_64 rng(4);
    const std::vector<double> points = random_points(250, 3, rng, 5);
    ClusteringSmartTree one_by_one(3), batched(3);
    for (size_t i = 0; i < 250; ++i) one_by_one.add_point(&points[3 * i], -1.0);
    batched.add_points(100, points.data(), -1.0);
    batched.add_points(150, &points[300], -1.0);
    EXPECT_EQ(image_of(batched).bytes(), image_of(one_by_one).bytes());
}

TEST(ClusteringSmartTreeInsertion, TreeWithoutFeaturesRefusesPoints)
{
    ClusteringSmartTree tree;
    const double point[1] = {1.0};
    const Output output = capture(
        [&]
        {
            EXPECT_EQ(tree.add_point(point, 1.0), 1);
            EXPECT_EQ(tree.add_points(1, point, 1.0), 1);
        });
    const std::string line = "*** ClusteringSmartTree_ERORR!! Number of Smart Tree Features is zero!! ***\n";
    EXPECT_EQ(output.out, line + line);
    EXPECT_EQ(tree.get_num_tree_points(), 0u);
}

// A dimension but no room, after set_points with no points or after reading a
// file of no points: both insertions start from room for 100.
TEST(ClusteringSmartTreeInsertion, TreeWithDimensionButNoRoomGrows)
{
    TempDir dir;
    const std::vector<double> none;
    ClusteringSmartTree after_set_points;
    after_set_points.set_points(0, 2, none.data());
    after_set_points.write_tree_to_binary(dir.file("empty.bin"));
    ClusteringSmartTree after_reading;
    ASSERT_TRUE(after_reading.init_from_binary(dir.file("empty.bin")));

    std::vector<double> points;
    for (double v = 0; v < 150; ++v) points.insert(points.end(), {v, -v});
    for (bool batch_first : {true, false})
    {
        ClusteringSmartTree& tree = batch_first ? after_reading : after_set_points;
        if (batch_first)
        {
            ASSERT_EQ(tree.add_points(100, points.data(), 2.0), 0);
        }
        for (size_t i = batch_first ? 100 : 0; i < 150; ++i) ASSERT_EQ(tree.add_point(&points[2 * i], 2.0), 0);
        ASSERT_EQ(tree.get_num_tree_points(), 150u);
        for (size_t i = 0; i < 150; ++i)
        {
            double row[2];
            tree.get_tree_point(i, row);
            ASSERT_TRUE(row[0] == points[2 * i] && row[1] == points[2 * i + 1]) << i;
        }
        EXPECT_LE(tree.get_tree_height(), 2u * 8u);
    }
}

// ---------------------------------------------------------------- files

TEST(ClusteringSmartTreeFile, RoundTripIsByteIdenticalAndQueriesAgree)
{
    std::mt19937_64 rng(21);
    const std::vector<double> points = random_points(300, 3, rng, 4);
    TempDir dir;
    ClusteringSmartTree grown(3);  // storage no longer in pre-order
    for (size_t i = 0; i < 300; ++i) grown.add_point(&points[3 * i], -1.0);
    const auto built = built_tree(points, 3);

    for (const ClusteringSmartTree* tree : std::vector<const ClusteringSmartTree*>{built.get(), &grown})
    {
        tree->write_tree_to_binary(dir.file("a.bin"));
        EXPECT_EQ(read_file(dir.file("a.bin")).size(), 40u + 8u * 300u * 3u + 32u * 300u);
        ClusteringSmartTree loaded;
        ASSERT_TRUE(loaded.init_from_binary(dir.file("a.bin")));
        loaded.write_tree_to_binary(dir.file("b.bin"));
        EXPECT_EQ(read_file(dir.file("a.bin")), read_file(dir.file("b.bin")));
        EXPECT_EQ(loaded.get_tree_height(), tree->get_tree_height());
        for (size_t q = 0; q < 300; q += 11)
        {
            EXPECT_EQ(radius_query(loaded, &points[3 * q], 1.5), radius_query(*tree, &points[3 * q], 1.5));
            size_t a = 0, b = 0;
            double da = 0, db = 0;
            loaded.get_closest_tree_point(&points[3 * q], a, da);
            tree->get_closest_tree_point(&points[3 * q], b, db);
            EXPECT_EQ(a, b);
        }
    }
}

TEST(ClusteringSmartTreeFile, SizesOfSmallTrees)
{
    TempDir dir;
    built_tree({0, 1, 2, 3, 4}, 1)->write_tree_to_binary(dir.file("five.bin"));
    EXPECT_EQ(read_file(dir.file("five.bin")).size(), 240u);

    ClusteringSmartTree empty(4);
    empty.build_balanced_kd_tree();
    empty.write_tree_to_binary(dir.file("empty.bin"));
    const TreeImage image = TreeImage::parse(read_file(dir.file("empty.bin")));
    EXPECT_EQ(image.bytes().size(), 40u);
    EXPECT_EQ(image.origin, NONE);

    ClusteringSmartTree loaded;
    ASSERT_TRUE(loaded.init_from_binary(dir.file("empty.bin")));
    EXPECT_EQ(loaded.get_num_tree_points(), 0u);
    EXPECT_EQ(loaded.get_num_dimensions(), 4u);
    EXPECT_EQ(loaded.get_tree_height(), 0u);
}

TEST(ClusteringSmartTreeFile, MissingFileLeavesTreeUntouchedAndUsable)
{
    TempDir dir;
    const std::string name = dir.file("missing.bin");
    ClusteringSmartTree empty;
    Output output = capture([&] { EXPECT_FALSE(empty.init_from_binary(name)); });
    EXPECT_EQ(output.err, "ERROR: could not open ClusteringSmartTree file " + name + "\n");
    EXPECT_TRUE(output.error);
    const std::vector<double> points = {1, 2, 3};
    output = capture([&] { empty.set_points(3, 1, points.data()); });
    EXPECT_EQ(output.out, "");  // no warning: still empty

    const auto built = built_tree({0, 1, 2, 3, 4}, 1);
    capture([&] { EXPECT_FALSE(built->init_from_binary(name)); });
    EXPECT_EQ(built->get_num_tree_points(), 5u);
}

// Every kind of damage is refused with one error line naming the file, leaving
// an empty tree that set_points fills without a warning.
TEST(ClusteringSmartTreeFile, DamagedFilesAreRefused)
{
    const TreeImage good = image_of(*built_tree({0, 1, 2, 3, 4, 5, 6}, 1));
    ASSERT_EQ(good.old_index, (std::vector<uint64_t>{3, 5, 6, 4, 1, 2, 0}));  // root 3: right 5 (6, 4), left 1
    ASSERT_EQ(good.right, (std::vector<uint64_t>{1, 2, 2, 3, 5, 5, 6}));
    ASSERT_EQ(good.left, (std::vector<uint64_t>{4, 3, 2, 3, 6, 5, 6}));
    const std::string good_bytes = good.bytes();
    auto edit = [&](auto change)
    {
        TreeImage image = good;
        change(image);
        return image.bytes();
    };
    auto words = [](std::vector<uint64_t> values)
    { return std::string(reinterpret_cast<const char*>(values.data()), 8 * values.size()); };
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"shorter than its header", good_bytes.substr(0, 20)},
        {"one byte short", good_bytes.substr(0, good_bytes.size() - 1)},
        {"one byte too many", good_bytes + "x"},
        {"header only", good_bytes.substr(0, 40)},
        {"point count whose size overflows", words({uint64_t{1} << 61, 8, 8, 0, 1})},
        {"feature count whose size overflows", words({2, NONE / 4, NONE / 4, 0, 1})},
        {"size that wraps around to that of the file",
         words({1, uint64_t{1} << 61, uint64_t{1} << 61, 0, 1, 0, 0, 0, 0})},
        {"dimension differs from features", edit([](TreeImage& t) { t.dim = 2; })},
        {"no dimensions", words({1, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"no points, but a root", words({0, 1, 1, 0, 0})},
        {"no points, but a height", words({0, 1, 1, NONE, 1})},
        // A dimension no point could have: it would size a query vector.
        {"no points, a dimension of 1.2e11", words({0, 0x1d00000002, 0x1d00000002, NONE, 0})},
        {"no points, one dimension above the bound",
         words({0, utils::max_point_dimensions + 1, utils::max_point_dimensions + 1, NONE, 0})},
        {"root out of range", edit([](TreeImage& t) { t.origin = 7; })},
        {"no root", edit([](TreeImage& t) { t.origin = NONE; })},
        {"height zero", edit([](TreeImage& t) { t.height = 0; })},
        {"height above point count", edit([](TreeImage& t) { t.height = 8; })},
        {"height not that of the links", edit([](TreeImage& t) { t.height = 4; })},
        {"left link out of range", edit([](TreeImage& t) { t.left[4] = 7; })},
        {"right link far out of range", edit([](TreeImage& t) { t.right[0] = NONE; })},
        // 64-bit values whose low 32 bits make a sound tree: read whole, never cut.
        {"every link 2^32 beyond its node", edit(
                                                [](TreeImage& t)
                                                {
                                                    for (auto* links : {&t.left, &t.right})
                                                        for (uint64_t& link : *links) link += uint64_t{1} << 32;
                                                })},
        {"old index out of range", edit([](TreeImage& t) { t.old_index[2] = 9; })},
        {"new index out of range", edit([](TreeImage& t) { t.new_index[2] = 9; })},
        {"maps not inverse", edit([](TreeImage& t) { std::swap(t.new_index[0], t.new_index[1]); })},
        {"old index repeated", edit([](TreeImage& t) { t.old_index[1] = t.old_index[0]; })},
        {"cycle", edit([](TreeImage& t) { t.right[2] = 0; })},
        {"node with two parents", edit([](TreeImage& t) { t.left[1] = 2; })},
        {"node not reached", edit([](TreeImage& t) { t.right[4] = 4; })},
    };
    TempDir dir;
    const std::string name = dir.file("damaged.bin");
    for (const Case& c : cases)
    {
        write_file(name, c.bytes);
        auto tree = built_tree({9, 8}, 1);  // replaced content must not survive
        bool loaded = true;
        const Output output = capture([&] { loaded = tree->init_from_binary(name); });
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_TRUE(output.error) << c.what;
        EXPECT_EQ(output.err.rfind("ERROR: ", 0), 0u) << c.what;
        EXPECT_NE(output.err.find(name), std::string::npos) << c.what;
        EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1) << c.what;
        EXPECT_EQ(output.out, "") << c.what;
        EXPECT_EQ(tree->get_num_tree_points(), 0u) << c.what;
        EXPECT_EQ(tree->get_tree_height(), 0u) << c.what;

        const double x[1] = {1.0};
        EXPECT_EQ(radius_query(*tree, x, 5.0), (std::vector<size_t>{})) << c.what;
        const std::vector<double> points = {1, 2};
        EXPECT_EQ(capture([&] { tree->set_points(2, 1, points.data()); }).out, "") << c.what;
        EXPECT_EQ(radius_query(*tree, x, 5.0).size(), 2u) << c.what;
    }
    write_file(name, good_bytes);
    ClusteringSmartTree tree;
    EXPECT_TRUE(tree.init_from_binary(name));  // the untouched image is fine
    write_file(name, words({0, utils::max_point_dimensions, utils::max_point_dimensions, NONE, 0}));
    EXPECT_TRUE(tree.init_from_binary(name));  // the largest dimension a point may have
}

TEST(ClusteringSmartTreeFile, WriteFailuresAreReported)
{
    const auto tree = built_tree({0, 1, 2}, 1);
    TempDir dir;
    const std::string unopenable = dir.file("no/such/folder/tree.bin");
    Output output = capture([&] { tree->write_tree_to_binary(unopenable); });
    EXPECT_EQ(output.err, "ERROR: could not open ClusteringSmartTree output file " + unopenable + "\n");
    EXPECT_TRUE(output.error);

    output = capture([&] { tree->write_tree_to_binary("/dev/full"); });
    EXPECT_EQ(output.err,
              "ERROR: could not write ClusteringSmartTree output file /dev/full: No space left on device\n");
    EXPECT_TRUE(output.error);

    output = capture([&] { EXPECT_EQ(tree->save_tree_csv(unopenable), 1); });
    EXPECT_EQ(output.err, "ERROR: could not open ClusteringSmartTree CSV file " + unopenable + "\n");
    output = capture([&] { EXPECT_EQ(tree->save_tree_csv("/dev/full"), 1); });
    EXPECT_EQ(output.err, "ERROR: could not write ClusteringSmartTree CSV file /dev/full\n");
    EXPECT_TRUE(output.error);
}

TEST(ClusteringSmartTreeFile, CsvDumpListsPointsInOriginalOrder)
{
    TempDir dir;
    const auto plane = built_tree({3, 0.1, 1, 1e-5, 2, 1e16, 0, -2.5}, 2);
    EXPECT_EQ(plane->save_tree_csv(dir.file("plane.csv")), 0);
    EXPECT_EQ(read_file(dir.file("plane.csv")), "x1 coord,x2coord\n3,0.1\n1,1e-05\n2,1e+16\n0,-2.5\n");

    const auto space = built_tree({1.0 / 3.0, 123456789.125, -0.0}, 3);
    space->save_tree_csv(dir.file("space.csv"));
    EXPECT_EQ(read_file(dir.file("space.csv")), "x1 coord,x2coord,x3coord\n0.3333333333333333,123456789.125,-0\n");
}

}  // namespace
