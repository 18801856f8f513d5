#include "ClusteringRun.h"

#include "ClusteringOptionParser.h"
#include "MemoryBudget.h"
#include "Utils.h"
#include "VoronoiClustering.h"

namespace kelvane
{

std::unique_ptr<VoronoiClustering> run_configuration(const ClusteringOptionParser& options, RunReport& report)
{
    // A labels file that cannot be written fails before the points are read, not after the run.
    if (!labels_file_writable(options, report)) return nullptr;
    if (!record(report, MemoryBudget::point_file_fits(options.data_file, options.num_threads))) return nullptr;
    // Each step reports its own failures and the run goes on, so whatever
    // could be computed is still written.
    // Only a written sphere file shows the order of an interior list.
    const bool interior_order_shown = !options.write_sphere_file.empty();
    // Only that order and a written tree file show the data tree's shape.
    const bool tree_shape_shown = interior_order_shown || !options.write_data_tree_file.empty();
    std::unique_ptr<VoronoiClustering> engine(new VoronoiClustering(
        report, options.data_file, options.radius, options.detail_ceiling, options.descent_limit, options.num_threads,
        options.read_data_tree_file, interior_order_shown, tree_shape_shown));
    if (!options.read_sphere_file.empty()) engine->load_spheres(options.read_sphere_file);
    // Stored before execute, so the tree file exists even if the run is interrupted.
    if (!options.write_data_tree_file.empty()) engine->write_data_tree_to_bin(options.write_data_tree_file);
    engine->execute(options.fixed_seed);
    if (engine->refused()) return engine;  // nothing written: a previous labels file stays
    if (options.use_noise_threshold)
        engine->label_noise(options.noise_threshold);
    else if (options.use_max_clusters)
        engine->label_by_max_clusters(options.max_clusters);
    // Without points there is nothing to label: a previous labels file stays as it was.
    if (engine->get_data_size() > 0) engine->write_labels(options.output_folder);
    if (!options.write_sphere_file.empty()) engine->write_spheres_to_bin(options.write_sphere_file);
    return engine;
}

bool labels_file_writable(const ClusteringOptionParser& options, RunReport& report)
{
    return utils::labels_file_writable(
        utils::labels_file_name(options.output_folder, options.radius, options.detail_ceiling, options.descent_limit),
        report);
}

}  // namespace kelvane
