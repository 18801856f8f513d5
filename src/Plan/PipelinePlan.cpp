#include "PipelinePlan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// The grid serves points of three coordinates or fewer, a positive radius,
// and (as it numbers its rows in 32 bits) fewer points and spheres than 2^32.
// A cover yet to be selected will have fewer spheres than points.
bool grid_applies(const StageInput& input, size_t loaded_spheres)
{
    return input.points.dims <= 3 && input.cfg.radius > 0 && input.points.size <= UINT32_MAX &&
           loaded_spheres <= UINT32_MAX;
}

// With radius2 0 (RADIUS 0, or below about 1.5e-162) no distance is below
// radius2, nor below 4 * radius2: every pool entry becomes a centre whose
// interior is empty and no spheres link, whatever the points (NaN included).
// Any search would only confirm it, at a cost that grows with the square of
// the duplicates (the literal methods still search, for the tests that
// compare). Otherwise the literal methods serve points that are not all
// finite (and tests that compare them with the fast ones); the data tree's
// absence (above a hundred dimensions) means blocks of centres, three
// dimensions or fewer mean grids, and the rest the tree's searches.
PipelinePlan plan_of_stages(const StageInput& input, size_t loaded_spheres, bool literal_methods, bool fast,
                            bool interior_order_free)
{
    using Plan = PipelinePlan;
    if (input.cfg.radius2 == 0 && !literal_methods)
        return {Plan::Selection::every_point, Plan::Counting::nothing_inside, Plan::Linking::none, 0.0,
                input.cfg.use_data_tree};
    if (!fast)
        return {Plan::Selection::literal,
                input.cfg.use_data_tree ? Plan::Counting::literal_tree : Plan::Counting::literal_brute_force,
                Plan::Linking::all_pairs, 0.0};
    if (!input.cfg.use_data_tree)
        return {Plan::Selection::centre_blocks, Plan::Counting::centre_blocks, Plan::Linking::centre_blocks, 0.0};
    if (grid_applies(input, loaded_spheres))
        return {Plan::Selection::point_grid,
                interior_order_free ? Plan::Counting::point_grid : Plan::Counting::tree_in_z_order,
                Plan::Linking::centre_grid, 0.0};
    // The tree's search counts the interior points while it selects.
    return {Plan::Selection::tree_search, Plan::Counting::done_by_selection, Plan::Linking::centre_tree, 0.0};
}

}  // namespace

PipelinePlan choose_plan(const StageInput& input, size_t loaded_spheres, Methods methods, bool interior_order_free)
{
    const bool literal_methods = methods == Methods::literal;
    double max_abs_coordinate = 0;
    const bool fast = fast_methods_apply(input.points, input.cfg.num_threads, literal_methods, max_abs_coordinate);
    PipelinePlan plan = plan_of_stages(input, loaded_spheres, literal_methods, fast, interior_order_free);
    // The labelling's searches read the margin and the finiteness too, whatever the stages.
    plan.max_abs_coordinate = max_abs_coordinate;
    plan.fast_labelling = fast;
    return plan;
}

// The fast methods are kept to finite points, which is all a data file can
// hold; points handed in by a caller may hold others. The largest coordinate
// sets the rounding margin of the cover's searches.
bool fast_methods_apply(const PointRows& points, int num_threads, bool literal_methods, double& max_abs_coordinate)
{
    if (literal_methods) return false;
    const CoordinateScan scan = scan_coordinates(points, num_threads);
    max_abs_coordinate = scan.largest_abs;
    return scan.finite;
}

CoordinateScan scan_coordinates(const PointRows& points, int num_threads)
{
    const size_t num_values = points.size * points.dims;
    const double* data = points.data;
    double largest = 0;
    bool finite = true;
#pragma omp parallel for num_threads(num_threads) schedule(static) reduction(max : largest) reduction(&& : finite)
    for (size_t k = 0; k < num_values; ++k)
    {
        finite = finite && std::isfinite(data[k]);
        largest = std::max(largest, std::fabs(data[k]));
    }
    return {largest, finite};
}
