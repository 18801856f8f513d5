#ifndef KELVANE_COVER_H
#define KELVANE_COVER_H

// One sphere cover of points in memory, selected, counted and linked once for
// one radius and seed, then labelled for any detail ceiling, descent limit and
// post-processing. Each labelling equals what kelvane::cluster (and the
// `kelvane` command) gives for the same points and parameters, at the cost of
// the propagation and the labelling alone: what a parameter search needs.
// The points must stay alive and unchanged while the cover exists.

#include <cstddef>
#include <memory>
#include <vector>

#include "Params.h"
#include "RunReport.h"

namespace kelvane
{

class Cover
{
public:
    // Selects with params.radius, params.seed and params.num_threads, and
    // propagates with its ceiling and descent limit first. Every event of the
    // engine also goes to `report` when one is given. Throws as kelvane::cluster.
    Cover(const double* points, size_t n, size_t d, const Params& params, RunReport* report = nullptr);
    ~Cover();
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    // The labelling for these parameters; params.radius, seed and num_threads
    // are those of the cover and are not read.
    Result label(const Params& params);
    // The labels of `points` (indices, each below n) in that labelling, at a
    // fraction of the cost when they are few: what scoring on a sample needs.
    std::vector<int> label_points(const Params& params, const std::vector<size_t>& points);

    // A new cover of the same points for params.radius and params.seed,
    // propagated with its ceiling and descent limit first, as a new Cover
    // would select it; the search tree over the points is kept, so a search
    // over radii and seeds builds it once. params.num_threads is not read.
    // Throws as the constructor; the cover is then unusable.
    void reselect(const Params& params);

    // The threads of the selections and labellings after this; no result depends on them.
    void set_num_threads(int num_threads);

    // Per cluster of the last labelling's propagation: the highest count of a
    // sphere of another cluster linked to the cluster's densest sphere (its
    // peak), over the peak's count; 0 when no other cluster touches the peak.
    // Above 1 the cluster was born on the slope of a denser one: a piece of
    // another mode (the ring around a core), not a mode of its own.
    std::vector<double> peak_rises() const;

    size_t num_spheres() const;
    double radius() const { return _radius; }
    // Seconds spent selecting, counting and linking the cover.
    double build_seconds() const { return _build_seconds; }

private:
    const double* _points;
    size_t _n;
    size_t _d;
    double _radius;
    RunReport _report{RunReport::Mode::quiet};
    size_t _build_phases_begin = 0;  // the phases reported while the cover was built or reselected
    size_t _build_phases_end = 0;
    std::vector<int> _labels;
    struct Engine;  // the engine that holds the cover (internal)
    std::unique_ptr<Engine> _engine;
    double _detail_ceiling;  // the values the engine's graph was last propagated with
    double _descent_limit;
    double _build_seconds = 0;
    bool _post_processed = false;  // the labels are not the propagation's first labelling
    std::vector<size_t> _restriction;  // the points labellings are kept to; empty: all

    void build_engine(const Params& params);
    void propagate(double detail_ceiling, double descent_limit);
    void relabel(const Params& params);
    void restrict_to(const std::vector<size_t>& points);
    void throw_if_failed() const;
};

}  // namespace kelvane

#endif
