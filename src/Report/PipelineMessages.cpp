/*
 * Holds the fixed wording of each pipeline line. Every function forwards one line to
 * messages::phase, messages::line or messages::fail on the report it is given, so two callers that
 * use these functions print identical text. runnable_size only builds an Outcome; recording that
 * failure is left to its caller.
 */
#include "PipelineMessages.h"

#include <climits>

#include "Messages.h"

namespace pipeline_messages
{

void data_loaded(kelvane::RunReport& report, double seconds)
{
    messages::phase(report, "data loaded from file", seconds);
}

void tree_ready(kelvane::RunReport& report, bool loaded, double seconds)
{
    // The flag only chooses the wording; the empty line after it separates setup from the
    // clustering phases.
    messages::phase(report, loaded ? "k-d tree loaded from file" : "k-d tree constructed", seconds);
    messages::line(report, MessageStream::output, "");
}

void points_partitioned(kelvane::RunReport& report, double seconds)
{
    // Prints exactly the "k-d tree constructed in ... seconds" line and the blank line that
    // follows it.
    tree_ready(report, false, seconds);
}

kelvane::Outcome<void> runnable_size(size_t data_size)
{
    // Both refusals use the no_data code. Above INT_MAX (2,147,483,647), e.g. 3,000,000,000
    // points, the run cannot go on.
    if (data_size == 0)
        return kelvane::step_failure(kelvane::FailureCode::no_data, "VoronoiClustering::execute failed, data size is 0.");
    if (data_size > static_cast<size_t>(INT_MAX))
        return kelvane::step_failure(kelvane::FailureCode::no_data,
                                     "VoronoiClustering::execute failed, data size " + std::to_string(data_size) +
                                         " exceeds the limit of " + std::to_string(INT_MAX) + " points.");
    // A default Outcome<void> is a success.
    return {};
}

void unknown_file_kind(kelvane::RunReport& report, const std::string& file)
{
    // The failure goes to the output stream, not to standard error.
    messages::fail(report, kelvane::FailureCode::unreadable_file, MessageStream::output,
                   "failed to initialize VoronoiClustering. Input file " + file + " must be .csv or .bin.");
}

void pool_drawn(kelvane::RunReport& report, double seconds)
{
    // The text has no "in", e.g. "initialize active pool 0.2 seconds".
    messages::phase(report, "initialize active pool", seconds, "initialize active pool ");
}

void spheres_selected(kelvane::RunReport& report, size_t num_spheres, double seconds)
{
    // Gives e.g. "12 spheres selected in 0.3 seconds " with a trailing space.
    messages::phase(report, "spheres selected", seconds, std::to_string(num_spheres) + " spheres selected in ", " ");
}

void interiors_counted(kelvane::RunReport& report, bool with_tree, double seconds)
{
    messages::phase(report, with_tree ? "interior points counted with data tree" : "interior points counted", seconds);
}

void interiors_sorted(kelvane::RunReport& report, double seconds)
{
    messages::phase(report, "interior points sorted", seconds);
}

void graph_generated(kelvane::RunReport& report, double seconds)
{
    messages::phase(report, "graph generated", seconds);
}

void clusters_grown(kelvane::RunReport& report, double seconds)
{
    messages::phase(report, "clustering", seconds);
}

void data_labelled(kelvane::RunReport& report, double seconds)
{
    messages::phase(report, "data labeled", seconds);
}

void total_time(kelvane::RunReport& report, double seconds)
{
    // Gives e.g. "total time to execute: 3.5 seconds".
    messages::phase(report, "total time to execute", seconds, "total time to execute: ");
}

}  // namespace pipeline_messages
