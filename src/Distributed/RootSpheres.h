#ifndef KELVANE_ROOT_SPHERES_H
#define KELVANE_ROOT_SPHERES_H

// The spheres of a distributed run as the root holds them: per sphere in
// count order its selection index, centre (a data index), count and centre
// row, without interiors. Over these alone the root orders the spheres, links
// them through the linking stage, grows the clusters and chooses what each
// sphere writes, as the one-process engine does; it writes the sphere file
// from interiors gathered for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ClusteringSmartTree.h"
#include "Configuration.h"
#include "LabellingStage.h"
#include "RunReport.h"
#include "SphereGraph.h"

class RootSpheres
{
public:
    // Its graph's lines and the sphere file's go to `report`.
    RootSpheres(size_t dims, kelvane::RunReport& report);

    size_t size() const { return _centre.size(); }

    // From the owners' records (centre's pool position, data index, count,
    // row), released as read: the spheres in count order, and per sphere in
    // selection order its centre's pool position and its place in count order.
    void order(std::vector<std::vector<char>>& incoming, std::vector<uint32_t>& centre_pool_ranks,
               std::vector<uint32_t>& sorted_position);
    // Throws MpiExchange::Failure when the links would not fit in memory.
    void link(const Configuration& cfg, double max_abs_coordinate);
    void propagate(double detail_ceiling, double descent_limit);
    // Sets the active clusters (noise threshold or most clusters) and the rule
    // of the labelling; false when the last labels stand.
    bool choose_labelling(bool noise, size_t max_clusters, double noise_threshold, SphereLabelling& rule);
    void labelled(bool found_qualifying);
    // The centres' rows of these spheres, in their order.
    std::vector<double> centre_rows(const std::vector<uint32_t>& spheres) const;
    // interiors[k]: sphere k's data indices, in any order.
    void write_sphere_file(std::vector<std::vector<size_t>> interiors, const ClusteringSmartTree& tree,
                           size_t data_size, const std::string& file) const;

private:
    size_t _dims;
    kelvane::RunReport& _report;
    std::vector<size_t> _selection;
    std::vector<size_t> _centre;
    std::vector<size_t> _count;
    std::vector<double> _centre_rows;
    SphereGraph _graph;
    LabelsForAllClusters _labels_stand;
};

#endif
