#ifndef KELVANE_CLUSTERING_RUN_H
#define KELVANE_CLUSTERING_RUN_H

// The command's clustering run for a parsed configuration file: the engine
// over the data file, the stored cover and tree files, execute, the
// post-processing, the labels file and the sphere file, every failure
// recorded in the run report given.

#include <memory>

class ClusteringOptionParser;
class VoronoiClustering;

namespace kelvane
{

class RunReport;

// Null when the labels file cannot be written or the data file cannot fit in
// memory (the failure is reported); neither is found only after the run.
std::unique_ptr<VoronoiClustering> run_configuration(const ClusteringOptionParser& options, RunReport& report);

// Whether the run's labels file can be written, reported as writing it would be; writes nothing.
bool labels_file_writable(const ClusteringOptionParser& options, RunReport& report);

}  // namespace kelvane

#endif
