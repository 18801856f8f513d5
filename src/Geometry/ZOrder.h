#ifndef KELVANE_Z_ORDER_H
#define KELVANE_Z_ORDER_H

// The order in which the engine takes per-sphere searches: the positions
// 0 .. count - 1 of `rows` (count rows of dims values) along a Z-order curve
// over their first three coordinates at most. Rows close in that order lie
// close together, so searches taken in it reuse the same parts of a tree or
// grid while they are in cache; the order affects no result.

#include <cstddef>
#include <vector>

std::vector<size_t> z_order(const double* rows, size_t count, size_t dims);

#endif
