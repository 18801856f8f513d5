#ifndef KELVANE_PIPELINE_PLAN_H
#define KELVANE_PIPELINE_PLAN_H

// How a run selects the cover, counts the interior points and links the
// spheres: chosen once, before the cover exists, from the points and the
// parameters. Each stage then follows its part of the plan behind one
// signature (SelectionStage.h, CountingStage.h, LinkingStage.h).

#include <cstddef>

#include "StageInput.h"

// Above this many dimensions there is no data tree: interiors are counted
// against blocks of centres instead.
constexpr size_t max_tree_dimensions = 100;

// Which methods a run may use: the fastest these points allow, or the
// literal ones everywhere (tests compare the fast methods with them).
enum class Methods
{
    fastest,
    literal
};

struct PipelinePlan
{
    enum class Selection
    {
        literal,
        point_grid,
        tree_search,
        centre_blocks,
        every_point  // nothing lies strictly inside a sphere of radius2 0
    };
    enum class Counting
    {
        literal_tree,
        literal_brute_force,
        tree_in_z_order,
        done_by_selection,
        centre_blocks,
        point_grid,
        nothing_inside  // the selection left every interior empty
    };
    enum class Linking
    {
        all_pairs,
        centre_grid,
        centre_tree,
        centre_blocks,
        none  // no two spheres of radius2 0 overlap
    };
    Selection selection;
    Counting counting;
    Linking linking;
    double max_abs_coordinate;   // of the data: the rounding margin of the searches
    bool has_data_tree = false;  // read for nothing_inside only
    // The labelling's nearest-centre searches may take their fast way: every
    // point finite and the literal methods not asked for.
    bool fast_labelling = false;

    // Whether the counting searches the data tree (its phase line says so).
    // With nothing inside, the line is the one the literal counting would print.
    bool counts_with_tree() const
    {
        if (counting == Counting::nothing_inside) return has_data_tree;
        return counting != Counting::literal_brute_force && counting != Counting::centre_blocks;
    }
    // Whether any stage searches the data tree (the grids and the centre
    // blocks read the points themselves; a cover of radius2 0 reads nothing).
    bool searches_data_tree() const
    {
        const bool own_search = selection == Selection::point_grid || selection == Selection::centre_blocks ||
                                selection == Selection::every_point;
        return !own_search || counting == Counting::literal_tree || counting == Counting::tree_in_z_order ||
               counting == Counting::done_by_selection;
    }
};

// `loaded_spheres`: the size of a cover read from a file, else 0.
// `interior_order_free`: nothing will show the order of an interior list,
// so the grid that selected the cover may list them.
PipelinePlan choose_plan(const StageInput& input, size_t loaded_spheres, Methods methods,
                         bool interior_order_free = false);

// The largest absolute coordinate of the points (NaN left out) and whether
// every coordinate is finite.
struct CoordinateScan
{
    double largest_abs;
    bool finite;
};
CoordinateScan scan_coordinates(const PointRows& points, int num_threads);

// Whether the fast methods serve these points: all finite, unless literal
// methods are asked for. Sets the largest absolute coordinate either way
// (0 when literal methods are asked for).
bool fast_methods_apply(const PointRows& points, int num_threads, bool literal_methods, double& max_abs_coordinate);

#endif
