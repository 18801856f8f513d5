// Entry point: reads the configuration, then either converts a CSV point file
// to the binary point format or runs the clustering. The exit status is 1
// whenever an "ERROR: " line was printed, so a failure never looks like success.
// A run too large for the memory it may use stops with one line and status 1.

#include "ClusteringOptionParser.h"
#include "MemoryBudget.h"
#include "Messages.h"
#include "Utils.h"
#include "VoronoiClustering.h"

int main(int argc, char** argv)
try
{
    MemoryBudget::report_uncaught_out_of_memory();
    ClusteringOptionParser parser(argc, argv);

    if (!parser.write_data_binary_file.empty())
    {
        if (utils::write_binary_from_csv(parser.data_file, parser.write_data_binary_file))
            messages::line(MessageStream::output,
                           "Finished writing " + parser.data_file + " to " + parser.write_data_binary_file);
    }
    else
    {
        if (!MemoryBudget::point_file_fits(parser.data_file, parser.num_threads)) return 1;
        // Each step reports its own failures and the run goes on, so whatever
        // could be computed is still written.
        VoronoiClustering engine(parser.data_file, parser.radius, parser.detail_ceiling, parser.descent_limit,
                                 parser.num_threads, parser.read_data_tree_file);
        if (!parser.read_sphere_file.empty()) engine.load_spheres(parser.read_sphere_file);
        // Stored before execute, so the tree file exists even if the run is interrupted.
        if (!parser.write_data_tree_file.empty()) engine.write_data_tree_to_bin(parser.write_data_tree_file);
        engine.execute(parser.fixed_seed);
        if (parser.use_noise_threshold)
            engine.label_noise(parser.noise_threshold);
        else if (parser.use_max_clusters)
            engine.label_by_max_clusters(parser.max_clusters);
        // Without points there is nothing to label: a previous labels file stays as it was.
        if (engine.get_data_size() > 0) engine.write_labels(parser.output_folder);
        if (!parser.write_sphere_file.empty()) engine.write_spheres_to_bin(parser.write_sphere_file);
    }

    return messages::error_reported_in_process() ? 1 : 0;
}
catch (const MemoryBudget::Refused&)
{
    return 1;  // its line is printed
}
catch (const std::bad_alloc&)
{
    MemoryBudget::report_out_of_memory();
    return 1;
}
