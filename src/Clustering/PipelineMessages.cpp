/*
 * Gives each pipeline phase and failure of a clustering run its fixed wording, sending timings to
 * messages::phase and failures to messages::fail with a FailureCode, so every caller prints
 * identical lines.
 */
#include "PipelineMessages.h"

#include <climits>

#include "Messages.h"

namespace pipeline_messages
{

void data_loaded(double seconds)
{
    messages::phase("data loaded from file", seconds);
}

void tree_ready(bool loaded, double seconds)
{
    // The empty line after this phase separates it from the lines that follow on the output
    // stream.
    messages::phase(loaded ? "k-d tree loaded from file" : "k-d tree constructed", seconds);
    messages::line(MessageStream::output, "");
}

void points_partitioned(double seconds)
{
    // Prints exactly what a freshly built tree would: "k-d tree constructed" and then the empty
    // line.
    tree_ready(false, seconds);
}

bool runnable_size(size_t data_size)
{
    // Zero points are refused, and so is any count above INT_MAX: 2147483647 points may run, but
    // 2147483648 may not.
    return data_size != 0 && data_size <= static_cast<size_t>(INT_MAX);
}

void size_refused(size_t data_size)
{
    // Both refusals report FailureCode::no_data; only the text tells an empty run from an
    // oversized one.
    if (data_size == 0)
        messages::fail(kelvane::FailureCode::no_data, MessageStream::output,
                       "VoronoiClustering::execute failed, data size is 0.");
    else
        messages::fail(kelvane::FailureCode::no_data, MessageStream::output,
                       "VoronoiClustering::execute failed, data size " + std::to_string(data_size) +
                           " exceeds the limit of " + std::to_string(INT_MAX) + " points.");
}

void unknown_file_kind(const std::string& file)
{
    messages::fail(kelvane::FailureCode::unreadable_file, MessageStream::output,
                   "failed to initialize VoronoiClustering. Input file " + file + " must be .csv or .bin.");
}

void pool_drawn(double seconds)
{
    messages::phase("initialize active pool", seconds, "initialize active pool ");
}

void spheres_selected(size_t num_spheres, double seconds)
{
    messages::phase("spheres selected", seconds, std::to_string(num_spheres) + " spheres selected in ", " ");
}

void interiors_counted(bool with_tree, double seconds)
{
    messages::phase(with_tree ? "interior points counted with data tree" : "interior points counted", seconds);
}

void interiors_sorted(double seconds)
{
    messages::phase("interior points sorted", seconds);
}

void graph_generated(double seconds)
{
    messages::phase("graph generated", seconds);
}

void clusters_grown(double seconds)
{
    messages::phase("clustering", seconds);
}

void data_labelled(double seconds)
{
    messages::phase("data labeled", seconds);
}

void total_time(double seconds)
{
    messages::phase("total time to execute", seconds, "total time to execute: ");
}

}  // namespace pipeline_messages
