#ifndef KELVANE_CLUSTERING_RUN_H
#define KELVANE_CLUSTERING_RUN_H

// The command's clustering run for a parsed configuration file: the engine
// over the data file, the stored cover and tree files, execute, the
// post-processing, the labels file and the sphere file, every failure
// reported by the step concerned to the current run report.

#include <memory>

class ClusteringOptionParser;
class VoronoiClustering;

namespace kelvane
{

// Null when the data file cannot fit in memory (its failure is reported).
std::unique_ptr<VoronoiClustering> run_configuration(const ClusteringOptionParser& options);

}  // namespace kelvane

#endif
