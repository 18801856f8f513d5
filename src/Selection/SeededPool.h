#ifndef KELVANE_SEEDED_POOL_H
#define KELVANE_SEEDED_POOL_H

// The order in which points are offered as centres. It depends only on the
// number of points and the seed, so every run that draws it (one process or
// many) offers the same centres in the same order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RunReport.h"

// The seed of a run: the fixed one if above 0, else the clock's.
uint64_t choose_seed(int fixed_seed);
// The line that names the seed, in `report`.
void announce_seed(kelvane::RunReport& report, int fixed_seed, uint64_t seed);
// The point indices 0 .. data_size - 1 in the order they are offered as centres.
std::vector<int> seeded_pool(size_t data_size, uint64_t seed, int num_threads);

#endif
