#include "CountingStage.h"

#include <omp.h>

#include <numeric>

#include "CentreBlocks.h"
#include "GridCounting.h"
#include "InteriorLists.h"
#include "Messages.h"
#include "SquaredDistance.h"

namespace
{

std::vector<size_t> spheres_in_selection_order(const kelvane::SphereCover& cover)
{
    std::vector<size_t> order(cover.size());
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

// One search of the data tree per sphere, the spheres taken in the order
// given: in Z-order of the centres consecutive searches stay in one part of
// the tree. Each interior keeps the order of the tree's search.
void count_with_tree(const StageInput& input, const std::vector<size_t>& order, kelvane::SphereCover& cover,
                     kelvane::RunReport& report)
{
    InteriorsBySphere::fill(cover, order, input.cfg.num_threads, report,
                            [&input, &cover](size_t k, std::vector<size_t>& found)
                            { input.tree.get_tree_points_in_sphere(input.points.row(cover.centre(k)), input.cfg.radius, found); });
}

// Every point against every centre, plainly; each thread takes a contiguous
// range of points, so every interior lists its points ascending.
void count_brute_force(const StageInput& input, SelectedCover& selected)
{
    const PointRows& points = input.points;
    const size_t num_spheres = selected.cover.size();
    const size_t data_size = points.size;
    InteriorsByPoint interiors(data_size, static_cast<size_t>(input.cfg.num_threads));
#pragma omp parallel num_threads(input.cfg.num_threads)
    {
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        std::vector<uint32_t>& found = interiors.spheres_found(thread);
#pragma omp for schedule(static)
        for (size_t i = 0; i < data_size; ++i)
        {
            const size_t first = found.size();
            for (size_t k = 0; k < num_spheres; ++k)
            {
                if (squared_distance(points.row(i), selected.centre_rows.data() + k * points.dims, points.dims) <
                    input.cfg.radius2)
                    found.push_back(static_cast<uint32_t>(k));
            }
            interiors.point_done(thread, i, first);
        }
    }
    interiors.move_into(selected.cover);
}

// Every point against every centre, a block of centres at a time, in one
// parallel loop over contiguous ranges of points; every interior lists its
// points ascending, whatever the number of threads.
void count_every_point_against_every_centre(const StageInput& input, SelectedCover& selected,
                                            kelvane::RunReport& report)
{
    const PointRows& points = input.points;
    const size_t num_spheres = selected.cover.size();
    const double radius2 = input.cfg.radius2;
    CentreBlocks centres(points.dims);
    for (size_t k = 0; k < num_spheres; ++k) centres.append(selected.centre_rows.data() + k * points.dims);
    InteriorsByPoint interiors(points.size, static_cast<size_t>(input.cfg.num_threads));

#pragma omp parallel num_threads(input.cfg.num_threads)
    {
        const size_t team = static_cast<size_t>(omp_get_num_threads());
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        std::vector<uint32_t>& found = interiors.spheres_found(thread);
        double sums[CentreBlocks::lanes];
        const size_t end = points.size * (thread + 1) / team;
        const size_t begin = points.size * thread / team;
        for (size_t q = begin; q < end; ++q)
        {
            messages::progress_at(report, "counting interior points", q - begin, end - begin);
            const size_t first = found.size();
            for (size_t b = 0; b < centres.num_blocks(); ++b)
            {
                centres.distances_to_block(points.row(q), b, radius2, sums);
                for (size_t lane = 0; lane < centres.lanes_held(b); ++lane)
                    if (sums[lane] < radius2) found.push_back(static_cast<uint32_t>(b * CentreBlocks::lanes + lane));
            }
            interiors.point_done(thread, q, first);
        }
    }
    interiors.move_into(selected.cover);
}

// Each point against the centre that covered it at selection and that
// centre's nearby ones (NearbyCentres.h says why no other can hold it); the
// nearby centres are kept for the graph. A radius too large for that argument
// leaves every point to be compared with every centre.
void count_in_blocks(const StageInput& input, SelectedCover& selected, kelvane::RunReport& report)
{
    if (!selected.nearby_centres)
    {
        count_every_point_against_every_centre(input, selected, report);
        return;
    }
    selected.nearby_centres->count_interior_points(input.points.data, input.points.size,
                                                   selected.covering_centre.data(), selected.centre_rows.data(),
                                                   selected.cover, input.cfg.num_threads, report);
    std::vector<uint32_t>().swap(selected.covering_centre);
}

}  // namespace

void count_interiors(const PipelinePlan& plan, const StageInput& input, SelectedCover& selected,
                     kelvane::RunReport& report)
{
    switch (plan.counting)
    {
        case PipelinePlan::Counting::literal_tree:
            count_with_tree(input, spheres_in_selection_order(selected.cover), selected.cover, report);
            break;
        case PipelinePlan::Counting::literal_brute_force:
            count_brute_force(input, selected);
            break;
        case PipelinePlan::Counting::tree_in_z_order:
            count_with_tree(input, spheres_in_z_order(input.points, selected.cover), selected.cover, report);
            break;
        case PipelinePlan::Counting::done_by_selection:
        case PipelinePlan::Counting::nothing_inside:
            break;
        case PipelinePlan::Counting::point_grid:
            GridCounting::count(*selected.point_grid, input.points.data, input.points.dims, input.cfg.radius2,
                                 spheres_in_z_order(input.points, selected.cover), input.cfg.num_threads,
                                 selected.cover, report);
            selected.point_grid.reset();
            break;
        case PipelinePlan::Counting::centre_blocks:
            count_in_blocks(input, selected, report);
            break;
    }
}
