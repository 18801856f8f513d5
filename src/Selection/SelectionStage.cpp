#include "SelectionStage.h"

#include <algorithm>
#include <thread>

#include "BlockSelection.h"
#include "CoverMemoryCheck.h"
#include "DegenerateCover.h"
#include "GridSelection.h"
#include "InteriorLists.h"
#include "Messages.h"
#include "PointGrid.h"
#include "SquaredDistance.h"
#include "ThreadPool.h"

namespace
{

constexpr size_t serial_run_size = 100;  // pool entries selected serially before the parallel batches
constexpr size_t points_per_job = 100;   // points per validity job of the parallel cover

// With several threads the first entries go through the serial rule, which
// gives the parallel batches a first set of spheres to test against.
void select_literally(const StageInput& input, const int* active_pool, SelectedCover& selected)
{
    const size_t data_size = input.points.size;
    size_t initial_run_size = std::min(data_size, serial_run_size);
    if (input.cfg.num_threads <= 1) initial_run_size = data_size;
    select_serially(input, active_pool, initial_run_size, selected);
    if (initial_run_size < data_size) select_in_parallel_batches(input, active_pool, initial_run_size, selected);
}

// Each candidate's flag: whether no centre of the `num_spheres` given holds it.
void mark_valid_candidates(const PointRows& points, const size_t* candidates, size_t num_candidates,
                           const size_t* centres, size_t num_spheres, double radius2, bool* valid)
{
    for (size_t k = 0; k < num_candidates; ++k)
    {
        valid[k] = true;
        const double* candidate = points.row(candidates[k]);
        for (size_t j = 0; j < num_spheres; ++j)
        {
            if (radius2 > squared_distance(candidate, points.row(centres[j]), points.dims))
            {
                valid[k] = false;
                break;
            }
        }
    }
}

size_t make_batch(const int* active_pool, size_t data_size, size_t start_index, size_t* batch_indices,
                  size_t max_batch_size)
{
    size_t batch_size = 0;
    while (batch_size < max_batch_size && start_index + batch_size < data_size)
    {
        batch_indices[batch_size] = static_cast<size_t>(active_pool[start_index + batch_size]);
        ++batch_size;
    }
    return batch_size;
}

// When position i is settled, the earlier positions still valid are exactly
// the points of this batch that have just become centres.
void add_batch_to_spheres(const StageInput& input, const size_t* batch_indices, bool* batch_validity, size_t batch_size,
                          SelectedCover& selected)
{
    const PointRows& points = input.points;
    for (size_t i = 0; i < batch_size; ++i)
    {
        if (!batch_validity[i]) continue;
        for (size_t j = 0; j < i; ++j)
        {
            if (batch_validity[j] && squared_distance(points.row(batch_indices[i]), points.row(batch_indices[j]),
                                                      points.dims) < input.cfg.radius2)
            {
                batch_validity[i] = false;
                break;
            }
        }
        if (batch_validity[i]) selected.add_centre(input, batch_indices[i]);
    }
}

// Through a grid of the points (GridSelection), one slab of it per thread up to
// the processors there are. Unlike the tree search this lists nothing; the
// interior lists come from the counting stage.
void select_with_grid(const StageInput& input, const int* active_pool, bool keep_grid, SelectedCover& selected,
                      kelvane::RunReport& report)
{
    const PointRows& points = input.points;
    auto kept = std::make_unique<PointGrid>(points.data, points.size, points.dims, input.cfg.radius,
                                            input.cfg.num_threads);
    PointGrid& grid = *kept;
    GridSelection cover(grid, points.data, points.dims, input.cfg.radius2, report);
    // Nothing is taken out of the two columns at a slab's edges: slabs of at
    // least eight columns keep most of the grid's removals.
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t slabs = std::min({static_cast<size_t>(std::max(input.cfg.num_threads, 1)), processors,
                                   std::max<size_t>(1, grid.num_columns() / 8)});
    selected.cover.set_centres(cover.select(active_pool, points.size, slabs));
    if (!keep_grid) return;
    grid.end_removals();
    selected.point_grid = std::move(kept);
}

// A pool entry becomes a centre exactly when no earlier centre covers it. Each
// new centre's search returns the list that counting would store and marks as
// covered every point whose squared distance is below r * r (= radius2).
void select_and_count_with_tree(const StageInput& input, const int* active_pool, double max_abs_coordinate,
                                SelectedCover& selected, kelvane::RunReport& report)
{
    const PointRows& points = input.points;
    const double r_search = ClusteringSmartTree::conservative_search_radius(input.cfg.radius, max_abs_coordinate);
    const std::unique_ptr<bool[]> covered = std::make_unique<bool[]>(points.size);
    InteriorsBySphere interiors(0, 1);
    std::vector<size_t> found;
    DegenerateCover degenerate(points.size, input.cfg.radius, 1, report);  // one search per new centre
    for (size_t i = 0; i < points.size; ++i)
    {
        messages::progress_at(report, "selecting spheres", i, points.size);
        degenerate.settled(i, selected.cover.size());
        const size_t data_index = static_cast<size_t>(active_pool[i]);
        if (covered[data_index]) continue;
        selected.add_centre(input, data_index);
        input.tree.get_tree_points_in_sphere_covering(points.row(data_index), input.cfg.radius, r_search, found,
                                                      covered.get());
        interiors.put_next(found);
    }
    interiors.move_into(selected.cover);
}

// Without the tree: the serial rule, through blocks of centres (BlockSelection.h),
// which also finds what counting and the graph need.
kelvane::Outcome<void> select_in_blocks(const StageInput& input, const int* active_pool, SelectedCover& selected,
                                        kelvane::RunReport& report)
{
    const PointRows& points = input.points;
    BlockSelection cover(points.data, points.size, points.dims, input.cfg.radius2, input.cfg.num_threads);
    CoverMemoryCheck growth(points.size, input.cfg.radius, input.cfg.num_threads);
    DegenerateCover degenerate(points.size, input.cfg.radius, 2, report);  // each entry against every centre
    kelvane::Outcome<void> fits = cover.select(
        active_pool, [&](size_t data_index) { selected.add_centre(input, data_index); }, report, &growth, &degenerate);
    if (!fits) return fits;
    selected.covering_centre = cover.take_covering_centres();
    selected.nearby_centres = cover.take_nearby_centres();
    return {};
}

// Radius2 0: nothing lies strictly inside any sphere, not even its centre, so
// every pool entry becomes a centre, in pool order, and every interior is empty.
void select_every_point(const StageInput& input, const int* active_pool, SelectedCover& selected)
{
    for (size_t i = 0; i < input.points.size; ++i) selected.add_centre(input, static_cast<size_t>(active_pool[i]));
    selected.cover.set_interiors(std::vector<size_t>(input.points.size, 0), {});
}

}  // namespace

kelvane::Outcome<void> select_cover(const PipelinePlan& plan, const StageInput& input, const int* active_pool,
                                    SelectedCover& selected, kelvane::RunReport& report)
{
    switch (plan.selection)
    {
        case PipelinePlan::Selection::literal:
            select_literally(input, active_pool, selected);
            break;
        case PipelinePlan::Selection::point_grid:
            select_with_grid(input, active_pool, plan.counting == PipelinePlan::Counting::point_grid, selected, report);
            break;
        case PipelinePlan::Selection::tree_search:
            select_and_count_with_tree(input, active_pool, plan.max_abs_coordinate, selected, report);
            break;
        case PipelinePlan::Selection::centre_blocks:
            return select_in_blocks(input, active_pool, selected, report);
        case PipelinePlan::Selection::every_point:
            select_every_point(input, active_pool, selected);
            break;
    }
    return {};
}

void select_serially(const StageInput& input, const int* active_pool, size_t count, SelectedCover& selected)
{
    const PointRows& points = input.points;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t data_index = static_cast<size_t>(active_pool[i]);
        bool inside_sphere = false;
        for (size_t j = 0; j < selected.cover.size(); ++j)
        {
            if (squared_distance(points.row(selected.cover.centre(j)), points.row(data_index), points.dims) <
                input.cfg.radius2)
            {
                inside_sphere = true;
                break;
            }
        }
        if (!inside_sphere) selected.add_centre(input, data_index);
    }
}

// Workers test a batch against the spheres that existed before it while the
// calling thread prepares the next batch; the calling thread then settles the
// batch in pool order, which reproduces the serial rule exactly.
void select_in_parallel_batches(const StageInput& input, const int* active_pool, size_t start_index,
                                SelectedCover& selected)
{
    const size_t data_size = input.points.size;
    const size_t num_worker_threads = static_cast<size_t>(input.cfg.num_threads - 1);
    const size_t max_batch_size = num_worker_threads * points_per_job;
    // Workers write their flags side by side, so they are bools, not a std::vector<bool>.
    const std::unique_ptr<bool[]> validity = std::make_unique<bool[]>(max_batch_size);
    std::vector<size_t> batch(max_batch_size), prev_batch(max_batch_size), temp_batch(max_batch_size);
    bool* batch_validity = validity.get();
    size_t prev_batch_size = 0;
    size_t batch_size = make_batch(active_pool, data_size, start_index, batch.data(), max_batch_size);

    ThreadPool pool(num_worker_threads);
    pool.start();
    while (batch_size != 0)
    {
        temp_batch = batch;
        const size_t* candidates = temp_batch.data();
        for (size_t i = 0; i < batch_size; i += points_per_job)
        {
            const size_t npoints = std::min(points_per_job, batch_size - i);
            pool.queue_job(
                [&input, &selected, i, candidates, npoints, batch_validity]
                {
                    mark_valid_candidates(input.points, candidates + i, npoints, selected.cover.centres().data(),
                                          selected.cover.size(), input.cfg.radius2, batch_validity + i);
                });
        }
        prev_batch = batch;
        prev_batch_size = batch_size;
        start_index += prev_batch_size;

        batch_size = make_batch(active_pool, data_size, start_index, batch.data(), max_batch_size);
        pool.wait_idle();  // returns once busy() would be false
        add_batch_to_spheres(input, prev_batch.data(), batch_validity, prev_batch_size, selected);
    }
}
