#ifndef KELVANE_PLOT_POSITIONS_H
#define KELVANE_PLOT_POSITIONS_H

// Where a picture draws each point: at its own coordinates, or, with --xy FILE
// (kelvane-plot and kelvane-tune --plot alike), at the same row of another
// point file, such as longitude and latitude for points clustered on the unit
// sphere.

#include <cstddef>
#include <optional>
#include <string>

#include "Utils.h"

namespace plot_positions
{

// A .csv or .bin point file through kelvane's readers, which report their own
// failures to `report` (then nullopt), as a name of another kind is reported.
std::optional<utils::Points> load(const std::string& filename, kelvane::RunReport& report);

// Empty when the --xy file holds a row for each point of the data; else what
// does not fit, in a line that names both files.
std::string row_count_problem(const std::string& xy_file, size_t xy_rows, const std::string& data_file,
                              size_t data_rows);

}  // namespace plot_positions

#endif
