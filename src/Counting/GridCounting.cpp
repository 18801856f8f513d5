/*
 * Finds every sphere's interior by testing each centre against only the rows the grid visits near
 * it. The sphere list, thread count and progress reporting come from InteriorsBySphere::fill,
 * which calls the inner lambda once per sphere in the given order.
 */
#include "GridCounting.h"

#include "InteriorLists.h"
#include "SquaredDistance.h"

void GridCounting::count(const PointGrid& grid, const double* data, size_t dims, double radius2,
                          const std::vector<size_t>& order, int num_threads, kelvane::SphereCover& cover,
                          kelvane::RunReport& report)
{
    InteriorsBySphere::fill(cover, order, num_threads, report,
                            [&](size_t k, std::vector<size_t>& found)
                            {
                                const double* centre = data + cover.centre(k) * dims;
                                // The list is emptied first so that it holds only this sphere's
                                // rows, in the order the grid visits them.
                                found.clear();
                                grid.visit_near(centre,
                                                [&](size_t index, const double* row)
                                                {
                                                    // Strictly less than, so a row exactly at the radius
                                                    // stays outside, and with a positive radius2 the
                                                    // centre lies in its own interior.
                                                    if (squared_distance(centre, row, dims) < radius2)
                                                        found.push_back(index);
                                                });
                            });
}
