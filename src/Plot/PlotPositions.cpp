/*
 * Loads a point file only when it is .csv or .bin and reports any other name as a failure. Checks
 * that an --xy position file has exactly one row for each data point.
 */
#include "PlotPositions.h"

#include "Messages.h"

namespace plot_positions
{

std::optional<utils::Points> load(const std::string& filename, kelvane::RunReport& report)
{
    // Every kind the readers know goes straight to them; only the remaining kind fails here.
    if (utils::file_kind(filename) != utils::FileKind::other) return utils::load_points(filename, report);
    messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::error,
                   "data file " + filename + " must be .csv or .bin");
    return std::nullopt;
}

std::string row_count_problem(const std::string& xy_file, size_t xy_rows, const std::string& data_file,
                              size_t data_rows)
{
    // The empty string means the counts agree.
    if (xy_rows == data_rows) return "";
    return "--xy " + xy_file + " holds " + std::to_string(xy_rows) + " points, not the " + std::to_string(data_rows) +
           " of " + data_file;
}

}  // namespace plot_positions
