// Entry point: reads the configuration, then either converts a CSV point file
// to the binary point format or runs the clustering. The exit status is 1
// whenever the run's report holds a failure, so a failure never looks like success.
// A run too large for the memory it may use stops with one line and status 1.
// On a terminal, standard error also shows the progress of long phases and a
// closing summary; standard output is the same either way.

#include <cstdio>
#include <memory>
#include <string>

#include "ClusteringOptionParser.h"
#include "ClusteringRun.h"
#include "LabelCounts.h"
#include "MemoryBudget.h"
#include "Messages.h"
#include "ProgressLine.h"
#include "Utils.h"
#include "VoronoiClustering.h"

namespace
{

// "7 clusters, 4812 noise points (4.8 %), labels in out/data_labels_....csv"
void print_summary(const VoronoiClustering& engine, const std::string& labels_file)
{
    const kelvane::LabelCounts counts = kelvane::count_labels(engine.get_data_labels(), engine.get_data_size());
    const double share = 100.0 * static_cast<double>(counts.noise) / static_cast<double>(engine.get_data_size());
    std::fprintf(stderr, "kelvane: %zu cluster%s, %zu noise points (%.1f %%), labels in %s\n", counts.clusters,
                 counts.clusters == 1 ? "" : "s", counts.noise, share, labels_file.c_str());
}

int run(int argc, char** argv, ProgressLine& progress)
{
    ClusteringOptionParser parser(argc, argv);
    if (parser.exit_status()) return *parser.exit_status();
    kelvane::RunReport& report = messages::standard();

    if (!parser.write_data_binary_file.empty())
    {
        if (utils::write_binary_from_csv(parser.data_file, parser.write_data_binary_file, report))
            messages::line(report, MessageStream::output,
                           "Finished writing " + parser.data_file + " to " + parser.write_data_binary_file);
        return report.failed() ? 1 : 0;
    }

    const std::unique_ptr<VoronoiClustering> engine = kelvane::run_configuration(parser, report);
    if (!engine) return 1;
    progress.erase();
    if (progress.enabled() && !report.failed())
        print_summary(*engine, utils::labels_file_name(parser.output_folder, parser.radius, parser.detail_ceiling,
                                                      parser.descent_limit));
    return report.failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    MemoryBudget::report_uncaught_out_of_memory();
    ProgressLine progress(stderr);
    messages::standard().set_progress(progress.display());
    int status = 1;
    try
    {
        status = run(argc, argv, progress);
    }
    catch (const std::bad_alloc&)
    {
        progress.erase();
        MemoryBudget::report_out_of_memory(messages::standard());
    }
    messages::standard().set_progress({});
    return status;
}
