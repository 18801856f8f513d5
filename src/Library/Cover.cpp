#include "Cover.h"

#include <algorithm>
#include <stdexcept>

#include "ClusteringTimer.h"
#include "LabelCounts.h"
#include "MemoryBudget.h"
#include "VoronoiClustering.h"

namespace kelvane
{

struct Cover::Engine : VoronoiClustering
{
    using VoronoiClustering::VoronoiClustering;
};

namespace
{

// An enabled sphere of an active cluster hands out its cluster id; with
// noise_mode an enabled sphere of a dropped cluster hands out -1 (label_noise),
// otherwise nothing (label_by_max_clusters). The nearest-centre rule chooses
// among the enabled spheres, of active clusters only unless noise_mode.
// The model of an engine after its labelling, over the points it was given
// (rows of d values, clustered with `radius`); noise_mode when label_noise
// made the last labelling.
SphereModel model_of(const VoronoiClustering& engine, const double* points, size_t d, double radius, bool noise_mode)
{
    const SphereGraph& graph = engine.get_sphere_graph();
    const SphereCover& cover = engine.get_cover();
    const size_t num_spheres = graph.is_built() ? cover.size() : 0;
    std::vector<double> centres(num_spheres * d);
    std::vector<int> labels(num_spheres, SphereModel::no_label);
    std::vector<unsigned char> candidates(num_spheres, 0);
    for (size_t k = 0; k < num_spheres; ++k)
    {
        const double* centre = points + cover.centre(k) * d;
        std::copy(centre, centre + d, centres.begin() + static_cast<std::ptrdiff_t>(k * d));
        candidates[k] = graph.label_written_by(k, noise_mode, labels[k]);
    }
    return SphereModel(d, radius, std::move(centres), std::move(labels), std::move(candidates));
}

}  // namespace

Cover::Cover(const double* points, size_t n, size_t d, const Params& params, RunReport* report)
    : _points(points), _n(n), _d(d), _radius(params.radius)
{
    validate(points, n, d, params);
    if (report != nullptr) _report.forward_to(*report, RunReport::Forward::everything);
    // The caller holds the points; the rest of the run must fit.
    record(_report, MemoryBudget::run_fits(n, d, params.num_threads, n * d * sizeof(double)));
    throw_if_failed();
    ClusteringTimer timer;
    build_engine(params);
    _build_seconds = timer.report_timing();
    _build_phases_end = _report.phases().size();
}

void Cover::reselect(const Params& params)
{
    Params checked = params;
    checked.num_threads = 1;  // the engine keeps its own
    validate_parameters(checked);
    _build_phases_begin = _report.phases().size();
    ClusteringTimer timer;
    // The first labelling waits for label or label_points, which may want only some points.
    _engine->execute_again(params.radius, params.detail_ceiling, params.descent_limit, params.seed, false);
    _radius = params.radius;
    _detail_ceiling = params.detail_ceiling;
    _descent_limit = params.descent_limit;
    _post_processed = true;  // the labels in hand are the last cover's: label again
    _restriction.clear();    // the engine forgot its list with its cover
    throw_if_failed();
    _build_seconds = timer.report_timing();
    _build_phases_end = _report.phases().size();
}

Cover::~Cover() = default;

void Cover::build_engine(const Params& params)
{
    _labels.assign(_n, -2);
    _engine.reset();
    // No file shows its data tree: built in place, which takes one pass per
    // level however many points repeat one another (the literal build links
    // each repeat below the last: time with the square of the repeats).
    _engine = std::make_unique<Engine>(_report, _points, _n, _d, params.radius, params.detail_ceiling,
                                                  params.descent_limit, _labels.data(), params.num_threads, "",
                                                  false);
    _engine->execute(params.seed);
    _post_processed = false;
    _detail_ceiling = params.detail_ceiling;
    _descent_limit = params.descent_limit;
    throw_if_failed();
}

// The cover and its graph stay; only the propagation and the first labelling run again.
void Cover::propagate(double detail_ceiling, double descent_limit)
{
    _engine->repropagate(detail_ceiling, descent_limit);
    _detail_ceiling = detail_ceiling;
    _descent_limit = descent_limit;
    _post_processed = false;
}

void Cover::throw_if_failed() const
{
    const std::vector<Failure> failures = _report.failures();
    if (!failures.empty()) throw_failure(failures.front());
}

void Cover::set_num_threads(int num_threads)
{
    _engine->set_num_threads(num_threads);
}

// Nodes are in count order and each cluster starts at the densest node left,
// so a cluster's peak is its first node.
std::vector<double> Cover::peak_rises() const
{
    const SphereGraph& graph = _engine->get_sphere_graph();
    const std::vector<size_t>& counts = _engine->get_cover().counts();
    std::vector<double> rises(graph.get_num_clusters(), 0.0);
    std::vector<char> seen(rises.size(), 0);
    for (size_t node = 0; node < graph.num_nodes(); ++node)
    {
        const size_t cluster = graph.cluster_of(node);
        if (cluster >= rises.size() || seen[cluster] != 0) continue;
        seen[cluster] = 1;
        size_t highest = 0;
        for (const size_t neighbour : graph.neighbours_of(node))
            if (graph.cluster_of(neighbour) != cluster) highest = std::max(highest, counts[neighbour]);
        rises[cluster] = counts[node] == 0 ? 0.0 : static_cast<double>(highest) / static_cast<double>(counts[node]);
    }
    return rises;
}

size_t Cover::num_spheres() const
{
    return _engine->get_num_spheres();
}

// The labelling flow shared by label and label_points: propagate again only
// for other thresholds, come back to the first labelling after a
// post-processing unless another one follows: a post-processing labels every
// point afresh (or keeps labels that already stand for every cluster).
void Cover::relabel(const Params& params)
{
    // The points were checked when the cover was built and stay unchanged.
    Params checked = params;
    checked.radius = _radius;
    validate_parameters(checked);
    if (params.detail_ceiling != _detail_ceiling || params.descent_limit != _descent_limit)
        propagate(params.detail_ceiling, params.descent_limit);
    else if (_post_processed && params.post_processing == PostProcessing::none)
        _engine->label_every_cluster();  // the first labelling again, as after the propagation
    if (params.post_processing == PostProcessing::noise_threshold)
        _engine->label_noise(params.noise_threshold);
    else if (params.post_processing == PostProcessing::max_clusters)
        _engine->label_by_max_clusters(params.max_clusters);
    _post_processed = params.post_processing != PostProcessing::none;
    throw_if_failed();
}

void Cover::restrict_to(const std::vector<size_t>& points)
{
    if (points == _restriction) return;
    // A point beyond the data is refused, the last restriction kept.
    const Outcome<void> restricted = _engine->restrict_labelling(points);
    if (!restricted) throw_failure(restricted.failure().failure);
    _restriction = points;
    _post_processed = true;  // the labels in hand are another set's: label again
}

std::vector<int> Cover::label_points(const Params& params, const std::vector<size_t>& points)
{
    if (points.empty()) throw InvalidArgument("label_points needs at least one point");
    restrict_to(points);
    relabel(params);
    std::vector<int> labels(points.size());
    for (size_t k = 0; k < points.size(); ++k) labels[k] = _labels[points[k]];
    return labels;
}

Result Cover::label(const Params& params)
{
    restrict_to({});
    const size_t first_phase = _report.phases().size();
    relabel(params);

    Result result;
    result.labels = _labels;
    result.num_spheres = _engine->get_num_spheres();
    result.model = model_of(*_engine, _points, _d, _radius, params.post_processing == PostProcessing::noise_threshold);
    const LabelCounts counts = count_labels(result.labels.data(), result.labels.size());
    result.num_clusters = counts.clusters;
    result.num_noise = counts.noise;
    // The cover's own phases, then this labelling's.
    const std::vector<Phase> phases = _report.phases();
    result.timings.assign(phases.begin() + static_cast<std::ptrdiff_t>(_build_phases_begin),
                          phases.begin() + static_cast<std::ptrdiff_t>(_build_phases_end));
    result.timings.insert(result.timings.end(), phases.begin() + static_cast<std::ptrdiff_t>(first_phase),
                          phases.end());
    return result;
}

}  // namespace kelvane
