#include "LabellingStage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "ListedNearestCentres.h"
#include "Messages.h"
#include "NearestCentreLabeller.h"

namespace
{

const int noise_label = NearestCentreLabeller::noise_label;
const int unlabelled = NearestCentreLabeller::unlabelled;

// Raises target to value, atomically; no change when it already holds as much.
template <typename Index>
inline void raise_to(Index& target, Index value)
{
    Index seen = __atomic_load_n(&target, __ATOMIC_RELAXED);
    while (seen < value &&
           !__atomic_compare_exchange_n(&target, &seen, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    {
    }
}

// Each point's last writing sphere in count order, in `writer` (which may be
// the labels array itself), then its label. The spheres are taken from the
// last: a thread's first write to a point is mostly its last in count order,
// so later visits only read. Spheres shrink along count order, so they are
// dealt out in small chunks to keep the threads equally busy.
template <typename Index>
void label_by_last_writer(const LabellingStage::Target& target, Index* writer, const std::vector<int>& sphere_label)
{
    // Interior points lie scattered over the data: their writers are fetched
    // this many points ahead.
    constexpr size_t ahead = 64;
    const size_t data_size = target.points.size;
    std::fill(writer, writer + data_size, Index(-1));
    const size_t num_spheres = target.cover.size();
#pragma omp parallel for num_threads(target.cfg.num_threads) schedule(dynamic, 64)
    for (size_t j = 0; j < num_spheres; ++j)
    {
        const size_t i = num_spheres - 1 - j;
        if (sphere_label[i] == unlabelled) continue;
        messages::progress_at(target.report, "labelling", j, num_spheres);
        const kelvane::SphereCover::Interior interior = target.cover.interior(i);
        // Mostly the next sphere is this thread's next: its first points are fetched too.
        const kelvane::SphereCover::Interior next = target.cover.interior(i == 0 ? 0 : i - 1);
        for (size_t k = 0; k < interior.size; ++k)
        {
            if (k + ahead < interior.size)
                __builtin_prefetch(writer + interior[k + ahead], 1);
            else if (k + ahead - interior.size < next.size)
                __builtin_prefetch(writer + next[k + ahead - interior.size], 1);
            raise_to(writer[interior[k]], static_cast<Index>(i));
        }
    }
    const ptrdiff_t num_points = static_cast<ptrdiff_t>(data_size);
    int* labels = target.labels;
#pragma omp parallel for num_threads(target.cfg.num_threads) schedule(static)
    for (ptrdiff_t p = 0; p < num_points; ++p)
        labels[p] = writer[p] < 0 ? unlabelled : sphere_label[static_cast<size_t>(writer[p])];
}

}  // namespace

SphereLabelling sphere_labelling(const SphereGraph& graph, size_t num_spheres, bool inactive_as_noise)
{
    SphereLabelling labelling;
    labelling.written.assign(num_spheres, unlabelled);
    for (size_t i = 0; i < num_spheres; ++i)
        if (graph.label_written_by(i, inactive_as_noise, labelling.written[i])) labelling.qualifying.push_back(i);
    return labelling;
}

void warn_marked_as_noise(kelvane::RunReport& report, uint64_t marked)
{
    if (marked > 0)
        messages::warning(report, "Warning: no sphere qualifies for labelling; " + std::to_string(marked) +
                          " points marked as noise.");
}

void HoldingSpheres::label_points(const std::vector<int>& sphere_label, int* labels, int num_threads) const
{
    const ptrdiff_t num_points = static_cast<ptrdiff_t>(points.size());
#pragma omp parallel for num_threads(num_threads) schedule(static)
    for (ptrdiff_t k = 0; k < num_points; ++k)
    {
        int label = unlabelled;
        for (size_t s = offsets[static_cast<size_t>(k) + 1]; s > offsets[static_cast<size_t>(k)]; --s)
            if ((label = sphere_label[spheres[s - 1]]) != unlabelled) break;
        labels[points[static_cast<size_t>(k)]] = label;
    }
}

uint64_t mark_unlabelled_as_noise(int* labels, size_t count)
{
    uint64_t marked = 0;
    for (size_t p = 0; p < count; ++p)
    {
        if (labels[p] != unlabelled) continue;
        labels[p] = noise_label;
        ++marked;
    }
    return marked;
}

LabellingStage::LabellingStage() = default;
LabellingStage::~LabellingStage() = default;

void LabellingStage::reset()
{
    _all_clusters.forget();
    _listed = ListedPoints();
    _labeller.reset();
    _labeller_qualifying.clear();
}

void LabellingStage::label(const Target& target, bool inactive_as_noise)
{
    if (_all_clusters.still_stand(target.graph)) return;
    SphereLabelling labelling = sphere_labelling(target.graph, target.cover.size(), inactive_as_noise);
    if (_listed.points.empty())
        label_from_enabled_spheres(target, labelling.written);
    else
        label_listed_from_enabled_spheres(target, labelling.written);
    _all_clusters.labelled(label_remaining(target, labelling.written, std::move(labelling.qualifying)), target.graph);
}

// Spheres sharing a point are linked and agree, except where rounding at the
// edge of two unlinked spheres puts a point in both: there the last sphere in
// count order decides, as one thread writing in order would.
void LabellingStage::label_from_enabled_spheres(const Target& target, const std::vector<int>& sphere_label) const
{
    // The labels array holds the last writers until they are known.
    if (target.cover.size() <= static_cast<size_t>(INT_MAX))
        label_by_last_writer(target, target.labels, sphere_label);
    else
        label_by_last_writer(target, std::vector<int64_t>(target.points.size).data(), sphere_label);
}

// The first pass for the listed points alone, and for the centres, whose
// labels the nearest-centre pass hands on (a centre lies in its own sphere
// only). As in the full pass, a point's last writing sphere decides.
void LabellingStage::label_listed_from_enabled_spheres(const Target& target, const std::vector<int>& sphere_label) const
{
    int* labels = target.labels;
    _listed.label_points(sphere_label, labels, target.cfg.num_threads);
    const ptrdiff_t num_spheres = static_cast<ptrdiff_t>(target.cover.size());
#pragma omp parallel for num_threads(target.cfg.num_threads) schedule(static)
    for (ptrdiff_t i = 0; i < num_spheres; ++i)
        if (sphere_label[static_cast<size_t>(i)] != unlabelled)
            labels[target.cover.centre(static_cast<size_t>(i))] = sphere_label[static_cast<size_t>(i)];
}

// Points still unlabelled take the label of the nearest qualifying centre;
// false when no sphere qualifies and they are marked as noise.
bool LabellingStage::label_remaining(const Target& target, const std::vector<int>& sphere_label,
                                     std::vector<size_t> qualifying)
{
    if (qualifying.empty())
    {
        mark_unlabelled_as_noise(target);
        return false;
    }
    const int threads = target.cfg.num_threads;
    if (!_listed.points.empty())
    {
        std::vector<size_t> unsettled = _listed.points;
        if (target.plan.fast_labelling && target.cfg.radius > 0)
            unsettled = label_listed_from_nearby_centres(target, qualifying);
        if (!unsettled.empty())
            labeller_for(target, std::move(qualifying)).label_listed(target.labels, unsettled, threads);
        return true;
    }
    // The pass hands labels on to the points in silent spheres' interiors
    // only: with every interior empty (radius2 0) it has nothing to do, and
    // its centre tree over as many duplicates as points would take long.
    const std::vector<size_t>& counts = target.cover.counts();
    if (std::all_of(counts.begin(), counts.end(), [](size_t count) { return count == 0; })) return true;
    labeller_for(target, std::move(qualifying))
        .label_unlabelled(target.labels, target.points.size, silent_spheres_in_z_order(target, sphere_label), threads,
                          target.report);
    return true;
}

// Every point of a sphere that wrote a label has one: only the other spheres
// can hold unlabelled points. Taken in Z-order of their centres, for locality.
std::vector<size_t> LabellingStage::silent_spheres_in_z_order(const Target& target,
                                                              const std::vector<int>& sphere_label) const
{
    std::vector<size_t> silent;
    for (size_t i = 0; i < target.cover.size(); ++i)
        if (sphere_label[i] == unlabelled) silent.push_back(i);
    return spheres_in_z_order(target.points, target.cover, silent);
}

// A post-processing by noise keeps the qualifying spheres of the labelling
// before it: their centre tree is built once for both.
NearestCentreLabeller& LabellingStage::labeller_for(const Target& target, std::vector<size_t> qualifying)
{
    if (!_labeller || _labeller_qualifying != qualifying)
    {
        _labeller_qualifying = qualifying;
        _labeller = std::make_unique<NearestCentreLabeller>(target.points.data, target.points.dims, target.cover,
                                                            std::move(qualifying), target.cfg.radius,
                                                            target.plan.fast_labelling, target.plan.max_abs_coordinate);
    }
    return *_labeller;
}

// The listed points' nearest qualifying centres from the centres near each,
// found once per cover and list; returns the points this leaves unlabelled.
// The reach of the labeller's first radius query settles most points.
std::vector<size_t> LabellingStage::label_listed_from_nearby_centres(const Target& target,
                                                                     const std::vector<size_t>& qualifying)
{
    if (!_listed.nearest)
        _listed.nearest =
            std::make_unique<ListedNearestCentres>(target.points.data, target.points.dims, _listed.points, target.cover,
                                                   2 * target.cfg.radius, target.plan.max_abs_coordinate);
    return _listed.nearest->label(target.labels, unlabelled, qualifying, target.cfg.num_threads);
}

kelvane::Outcome<void> LabellingStage::restrict_to(const Target& target, const std::vector<size_t>& points)
{
    std::vector<size_t> listed = points;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (!listed.empty() && listed.back() >= target.points.size)
        return kelvane::step_failure(kelvane::FailureCode::invalid_configuration,
                                     "point " + std::to_string(listed.back()) + " is beyond the " +
                                         std::to_string(target.points.size) + " points of the data");
    _listed = ListedPoints();
    _listed.points = std::move(listed);
    _all_clusters.forget();  // the points labelled change
    if (!_listed.points.empty()) list_spheres_holding_listed_points(target);
    return {};
}

// Per listed point, the spheres whose interior holds it, ascending.
void LabellingStage::list_spheres_holding_listed_points(const Target& target)
{
    const kelvane::SphereCover& cover = target.cover;
    std::vector<size_t> slot(target.points.size, SIZE_MAX);
    for (size_t k = 0; k < _listed.points.size(); ++k) slot[_listed.points[k]] = k;
    _listed.offsets.assign(_listed.points.size() + 1, 0);
    for (size_t i = 0; i < cover.size(); ++i)
        for (const size_t p : cover.interior(i))
            if (slot[p] != SIZE_MAX) ++_listed.offsets[slot[p] + 1];
    for (size_t k = 0; k < _listed.points.size(); ++k) _listed.offsets[k + 1] += _listed.offsets[k];
    _listed.spheres.resize(_listed.offsets.back());
    std::vector<size_t> next(_listed.offsets.begin(), _listed.offsets.end() - 1);
    for (size_t i = 0; i < cover.size(); ++i)
        for (const size_t p : cover.interior(i))
            if (slot[p] != SIZE_MAX) _listed.spheres[next[slot[p]]++] = static_cast<uint32_t>(i);
}

void LabellingStage::mark_unlabelled_as_noise(const Target& target) const
{
    if (_listed.points.empty())
    {
        warn_marked_as_noise(target.report, ::mark_unlabelled_as_noise(target.labels, target.points.size));
        return;
    }
    uint64_t marked = 0;
    for (const size_t p : _listed.points) marked += ::mark_unlabelled_as_noise(target.labels + p, 1);
    warn_marked_as_noise(target.report, marked);
}
