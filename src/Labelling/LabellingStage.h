#ifndef KELVANE_LABELLING_STAGE_H
#define KELVANE_LABELLING_STAGE_H

// Labelling the points from a propagated graph, once its active clusters are
// set. Two passes: every enabled sphere of an active cluster writes its
// cluster id into its interior points (under the noise rule, a sphere of an
// inactive cluster writes noise); then each point still unlabelled takes the
// label of the nearest qualifying centre, or becomes noise with a warning
// when no sphere qualifies. LabellingStage keeps what one cover's labellings
// share: the labeller of the qualifying centres, the order of the spheres,
// a restriction to listed points, and whether the last labels stand for every
// cluster (then a labelling with every cluster still active changes nothing).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Configuration.h"
#include "Outcome.h"
#include "PipelinePlan.h"
#include "RunReport.h"
#include "SphereCover.h"
#include "SphereGraph.h"
#include "StageInput.h"

class ListedNearestCentres;
class NearestCentreLabeller;

// What each sphere writes in the first pass (NearestCentreLabeller::unlabelled
// where it writes nothing) and the qualifying spheres, ascending: those that
// write, whose centres label the rest.
struct SphereLabelling
{
    std::vector<int> written;
    std::vector<size_t> qualifying;
};
SphereLabelling sphere_labelling(const SphereGraph& graph, size_t num_spheres, bool inactive_as_noise);

// The warning for points marked as noise because no sphere qualifies; none
// when there are none.
void warn_marked_as_noise(kelvane::RunReport& report, uint64_t marked);

// Points with the spheres whose interiors hold them: spheres[offsets[k] ..
// offsets[k + 1]) hold points[k], ascending. Of the spheres holding a point,
// the last in count order that writes a label gives it (they agree, except
// where rounding at the edge of two unlinked spheres puts a point in both).
struct HoldingSpheres
{
    std::vector<size_t> points;
    std::vector<size_t> offsets;
    std::vector<uint32_t> spheres;  // a cover has fewer spheres than points, below 2^31

    // Each point's label from what each sphere writes (unlabelled where none writes).
    void label_points(const std::vector<int>& sphere_label, int* labels, int num_threads) const;
};

// Marks the unlabelled of the first `count` labels as noise; returns how many.
uint64_t mark_unlabelled_as_noise(int* labels, size_t count);

// Whether the last labels stand for every cluster of the graph.
class LabelsForAllClusters
{
public:
    // A labelling now would write the same labels: every cluster active then
    // and now, and the last labelling found a qualifying sphere.
    bool still_stand(const SphereGraph& graph) const { return _all && graph.all_clusters_active(); }
    void labelled(bool found_qualifying, const SphereGraph& graph)
    {
        _all = found_qualifying && graph.all_clusters_active();
    }
    void forget() { _all = false; }

private:
    bool _all = false;
};

class LabellingStage
{
public:
    // What a labelling reads and writes, and the report its warnings and
    // progress go to; the cover, the graph and the plan are those of the
    // cover the stage was last reset for (the plan says whether the fast
    // searches apply, and their rounding margin).
    struct Target
    {
        PointRows points;
        const Configuration& cfg;
        const kelvane::SphereCover& cover;
        const SphereGraph& graph;
        int* labels;
        const PipelinePlan& plan;
        kelvane::RunReport& report;
    };

    LabellingStage();
    ~LabellingStage();

    // After the graph's active clusters are set: label_noise's labelling
    // (inactive_as_noise) or label_by_max_clusters'.
    void label(const Target& target, bool inactive_as_noise);
    // Later labellings label only these points (and the centres); an empty
    // list labels every point again. The failure, the list kept as it was,
    // for a point beyond the data.
    kelvane::Outcome<void> restrict_to(const Target& target, const std::vector<size_t>& points);
    // The clusters changed: the labels no longer stand for them.
    void clusters_changed() { _all_clusters.forget(); }
    // A new cover: nothing of the last one is kept.
    void reset();

private:
    // Points ascending and unique; none: every point is labelled.
    struct ListedPoints : HoldingSpheres
    {
        std::unique_ptr<ListedNearestCentres> nearest;  // built at the first labelling that can use it
    };

    void label_from_enabled_spheres(const Target& target, const std::vector<int>& sphere_label) const;
    void label_listed_from_enabled_spheres(const Target& target, const std::vector<int>& sphere_label) const;
    bool label_remaining(const Target& target, const std::vector<int>& sphere_label, std::vector<size_t> qualifying);
    std::vector<size_t> silent_spheres_in_z_order(const Target& target, const std::vector<int>& sphere_label) const;
    NearestCentreLabeller& labeller_for(const Target& target, std::vector<size_t> qualifying);
    std::vector<size_t> label_listed_from_nearby_centres(const Target& target, const std::vector<size_t>& qualifying);
    void list_spheres_holding_listed_points(const Target& target);
    void mark_unlabelled_as_noise(const Target& target) const;

    LabelsForAllClusters _all_clusters;
    ListedPoints _listed;
    std::unique_ptr<NearestCentreLabeller> _labeller;  // over the centres of _labeller_qualifying's spheres
    std::vector<size_t> _labeller_qualifying;
};

#endif
