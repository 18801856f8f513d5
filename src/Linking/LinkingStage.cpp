#include "LinkingStage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "CentreBlocks.h"
#include "CoverMemoryCheck.h"
#include "PointGrid.h"
#include "SparseCellGrid.h"
#include "SquaredDistance.h"

namespace
{

// The first list capacity the graph's metadata reads out for every node (it
// doubles whenever a list of that many links would fill it).
constexpr size_t initial_node_capacity = 10;

using LaterNeighbours = std::vector<std::vector<size_t>>;

LaterNeighbours later_neighbours_of_all_pairs(const StageInput& input, const kelvane::SphereCover& cover)
{
    const PointRows& points = input.points;
    LaterNeighbours later_neighbours(cover.size());
    const double overlap_limit = 4 * input.cfg.radius2;
    for (size_t i = 0; i < cover.size(); ++i)
    {
        const double* centre_i = points.row(cover.centre(i));
        for (size_t j = i + 1; j < cover.size(); ++j)
        {
            if (squared_distance(centre_i, points.row(cover.centre(j)), points.dims) < overlap_limit)
                later_neighbours[i].push_back(j);
        }
    }
    return later_neighbours;
}

// Found by a search over the centres, taken in Z-order: a grid in three
// dimensions or fewer, a kd-tree otherwise. Both find every centre whose
// squared distance is below 4 * radius2 (the tree's search radius covers 2r
// with its rounding margin); the comparison of squared_distance with
// 4 * radius2 decides.
LaterNeighbours later_neighbours_by_search(const StageInput& input, const kelvane::SphereCover& cover, bool with_grid,
                                           double max_abs_coordinate)
{
    const int threads = input.cfg.num_threads;
    const double overlap_limit = 4 * input.cfg.radius2;
    const double reach = widened_reach(2 * input.cfg.radius, overlap_limit);

    const size_t num_spheres = cover.size();
    const size_t dims = input.points.dims;
    const std::vector<double> centre_rows = centre_rows_of(input.points, cover);
    const double* centres = centre_rows.data();
    const std::vector<size_t> order = z_order(centres, num_spheres, dims);
    LaterNeighbours later_neighbours(num_spheres);
    auto keep_if_later_and_close = [&](size_t i, size_t j, const double* centre_j)
    {
        if (j > i && squared_distance(centres + i * dims, centre_j, dims) < overlap_limit)
            later_neighbours[i].push_back(j);
    };
    if (with_grid)
    {
        const PointGrid grid(centres, num_spheres, dims, reach, threads);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 256)
        for (size_t position = 0; position < num_spheres; ++position)
        {
            const size_t i = order[position];
            grid.visit_near(centres + i * dims,
                            [&](size_t j, const double* centre_j) { keep_if_later_and_close(i, j, centre_j); });
            std::sort(later_neighbours[i].begin(), later_neighbours[i].end());
        }
    }
    else
    {
        const double tree_reach = ClusteringSmartTree::conservative_search_radius(reach, max_abs_coordinate);
        ClusteringSmartTree centre_tree;
        centre_tree.set_points(num_spheres, dims, centres);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 256)
        for (size_t position = 0; position < num_spheres; ++position)
        {
            const size_t i = order[position];
            std::vector<size_t> found;
            centre_tree.get_tree_points_in_sphere(centres + i * dims, tree_reach, found);
            for (size_t j : found) keep_if_later_and_close(i, j, centres + j * dims);
            std::sort(later_neighbours[i].begin(), later_neighbours[i].end());
        }
    }
    return later_neighbours;
}

// Each sphere's overlapping spheres through a grid of the centres in cells 2r
// wide wherever they lie, found in one sweep (each run of the sweep keeps the
// grid positions it finds) and then listed straight into the graph's lists.
// A node's list, ascending, is its earlier neighbours then its later ones:
// the graph from_later_neighbours builds. The squared distance comes out the
// same both ways (a difference and its negation square alike), so both ends
// of a link agree. False, nothing built, when the cells are too many to number.
bool link_through_cells(const StageInput& input, const kelvane::SphereCover& cover, SphereGraph& graph)
{
    const double overlap_limit = 4 * input.cfg.radius2;
    const size_t dims = input.points.dims;
    const int threads = input.cfg.num_threads;
    const SparseCellGrid grid(centre_rows_of(input.points, cover).data(), cover.size(), dims,
                              widened_reach(2 * input.cfg.radius, overlap_limit), threads);
    if (!grid.numbered()) return false;
    const size_t run_length = SparseCellGrid::run_length;
    const size_t num_runs = (grid.size() + run_length - 1) / run_length;
    std::vector<std::vector<uint32_t>> found(num_runs);  // the centres hold fewer than 2^32 points
    std::vector<size_t> offsets(cover.size() + 1, 0);
    grid.sweep(threads,
               [&](size_t position, const SparseCellGrid::Neighbourhood& near)
               {
                   std::vector<uint32_t>& run_found = found[position / run_length];
                   const size_t before = run_found.size();
                   const double* centre = grid.row_at(position);
                   for (size_t s = 0; s < near.num_stretches; ++s)
                       for (size_t q = near.begin[s]; q < near.end[s]; ++q)
                           if (q != position && squared_distance(centre, grid.row_at(q), dims) < overlap_limit)
                               run_found.push_back(static_cast<uint32_t>(q));
                   offsets[grid.index_at(position) + 1] = run_found.size() - before;
               });
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    std::vector<size_t> neighbours(offsets.back());
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (size_t run = 0; run < num_runs; ++run)
    {
        const uint32_t* next = found[run].data();
        for (size_t position = run * run_length; position < std::min(grid.size(), (run + 1) * run_length); ++position)
        {
            const size_t i = grid.index_at(position);
            for (size_t k = offsets[i]; k < offsets[i + 1]; ++k) neighbours[k] = grid.index_at(*next++);
            std::sort(neighbours.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                      neighbours.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]));
        }
        std::vector<uint32_t>().swap(found[run]);
    }
    graph = SphereGraph::from_neighbour_lists(std::move(offsets), std::move(neighbours), initial_node_capacity);
    return true;
}

// All pairs, as the plain graph does, but in parallel, each centre against
// blocks of later centres, distances stopping once they reach 4 * radius2.
// After counting has found the nearby centres, the overlapping pairs are
// among them, with the same sums.
LaterNeighbours later_neighbours_in_blocks(const StageInput& input, const kelvane::SphereCover& cover,
                                           std::unique_ptr<NearbyCentres> nearby_centres)
{
    const double overlap_limit = 4 * input.cfg.radius2;
    if (nearby_centres)
    {
        LaterNeighbours later_neighbours = nearby_centres->later_overlaps(cover, overlap_limit);
        nearby_centres.reset();  // released before the graph is built from the lists
        return later_neighbours;
    }
    const PointRows& points = input.points;
    const size_t num_spheres = cover.size();
    CentreBlocks centres(points.dims);
    for (size_t k = 0; k < num_spheres; ++k) centres.append(points.row(cover.centre(k)));

    LaterNeighbours later_neighbours(num_spheres);
#pragma omp parallel for num_threads(input.cfg.num_threads) schedule(dynamic, 16)
    for (size_t i = 0; i < num_spheres; ++i)
    {
        double sums[CentreBlocks::lanes];
        for (size_t b = (i + 1) / CentreBlocks::lanes; b < centres.num_blocks(); ++b)
        {
            centres.distances_to_block(points.row(cover.centre(i)), b, overlap_limit, sums);
            for (size_t lane = 0; lane < centres.lanes_held(b); ++lane)
            {
                const size_t j = b * CentreBlocks::lanes + lane;
                if (j > i && sums[lane] < overlap_limit) later_neighbours[i].push_back(j);
            }
        }
    }
    return later_neighbours;
}

}  // namespace

// The blocks path charged its pairs while selecting. A pair costs, while
// linking, its later-neighbour entry and two graph links, 8 bytes each, with
// a doubling list's spare room: 36 bytes.
kelvane::Outcome<void> links_fit(const PipelinePlan& plan, const StageInput& input, const kelvane::SphereCover& cover)
{
    if (plan.linking == PipelinePlan::Linking::centre_blocks || plan.linking == PipelinePlan::Linking::none)
        return {};
    const PointRows& points = input.points;
    const double overlap_limit = 4 * input.cfg.radius2;
    auto near = [&](size_t k)
    {
        size_t found = 0;
        const double* centre = points.row(cover.centre(k));
        for (size_t j = 0; j < cover.size(); ++j)
            found += j != k && squared_distance(centre, points.row(cover.centre(j)), points.dims) < overlap_limit;
        return found;
    };
    return CoverMemoryCheck::links_fit(cover.size(), points.dims, near, 36.0, input.cfg.radius, input.cfg.num_threads);
}

SphereGraph link_spheres(const PipelinePlan& plan, const StageInput& input, const kelvane::SphereCover& cover,
                         std::unique_ptr<NearbyCentres> nearby_centres)
{
    switch (plan.linking)
    {
        case PipelinePlan::Linking::all_pairs:
            return graph_from_later_neighbours(later_neighbours_of_all_pairs(input, cover));
        case PipelinePlan::Linking::centre_grid:
        {
            SphereGraph graph;
            if (link_through_cells(input, cover, graph)) return graph;
            return graph_from_later_neighbours(later_neighbours_by_search(input, cover, true, plan.max_abs_coordinate));
        }
        case PipelinePlan::Linking::centre_tree:
            return graph_from_later_neighbours(
                later_neighbours_by_search(input, cover, false, plan.max_abs_coordinate));
        case PipelinePlan::Linking::none:
            return graph_from_later_neighbours(std::vector<std::vector<size_t>>(cover.size()));
        case PipelinePlan::Linking::centre_blocks:
            break;
    }
    return graph_from_later_neighbours(later_neighbours_in_blocks(input, cover, std::move(nearby_centres)));
}

SphereGraph graph_from_later_neighbours(std::vector<std::vector<size_t>> later_neighbours)
{
    return SphereGraph::from_later_neighbours(std::move(later_neighbours), initial_node_capacity);
}

double widened_reach(double reach, double limit)
{
    while (reach * reach < limit) reach = std::nextafter(reach, HUGE_VAL);
    return reach;
}
