/*
 * Labels new points with a stored sphere model. A point takes the label of the last label-giving
 * sphere containing it, else the label of the nearest candidate centre, else noise. predict
 * searches one tree over all centres for containment and a second over the candidates only, whose
 * positions map back to sphere ids through candidate_ids. Each point is labelled on its own in
 * parallel and writes only its own slot.
 */
#include "SphereModel.h"

#include <memory>
#include <utility>

#include "ClusteringSmartTree.h"

namespace kelvane
{

namespace
{

constexpr int noise_label = -1;

// The rows of `centres` whose ids are listed, in that order.
std::vector<double> rows_of(const std::vector<double>& centres, const std::vector<size_t>& ids, size_t dimensions)
{
    std::vector<double> rows;
    rows.reserve(ids.size() * dimensions);
    for (const size_t id : ids)
        rows.insert(rows.end(), centres.begin() + static_cast<std::ptrdiff_t>(id * dimensions),
                    centres.begin() + static_cast<std::ptrdiff_t>((id + 1) * dimensions));
    return rows;
}

}  // namespace

SphereModel::SphereModel(size_t dimensions, double radius, std::vector<double> centres, std::vector<int> sphere_labels,
                         std::vector<unsigned char> candidates)
    : _dimensions(dimensions),
      _radius(radius),
      _centres(std::move(centres)),
      _sphere_labels(std::move(sphere_labels)),
      _candidates(std::move(candidates))
{
}

std::vector<int> SphereModel::predict(const double* points, size_t n, int num_threads) const
{
    std::vector<int> labels(n, noise_label);
    // With no spheres, no tree is built and every point stays noise.
    if (num_spheres() == 0) return labels;

    ClusteringSmartTree all_centres;
    all_centres.set_points(num_spheres(), _dimensions, _centres.data());
    // The labelling's centre tree: the candidates, handed over at once in sphere order.
    std::vector<size_t> candidate_ids;
    for (size_t k = 0; k < num_spheres(); ++k)
        if (_candidates[k]) candidate_ids.push_back(k);
    ClusteringSmartTree candidate_centres;
    const std::vector<double> candidate_rows = rows_of(_centres, candidate_ids, _dimensions);
    // With no candidates, the second tree is left unset and the nearest-centre rule below is
    // skipped.
    if (!candidate_ids.empty()) candidate_centres.set_points(candidate_ids.size(), _dimensions, candidate_rows.data());

    const long long rows = static_cast<long long>(n);
#pragma omp parallel for num_threads(num_threads < 1 ? 1 : num_threads) schedule(dynamic, 256)
    for (long long i = 0; i < rows; ++i)
    {
        const double* x = points + static_cast<size_t>(i) * _dimensions;
        std::vector<size_t> inside;
        all_centres.get_tree_points_in_sphere(x, _radius, inside);
        const size_t num_inside = inside.size();
        if (num_inside == 0) continue;  // outside the cover: noise
        // As in the labelling, the last sphere in count order that hands out a label decides.
        size_t last = num_spheres();
        for (size_t k = 0; k < num_inside; ++k)
            if (_sphere_labels[inside[k]] != no_label && (last == num_spheres() || inside[k] > last)) last = inside[k];
        int label = last == num_spheres() ? no_label : _sphere_labels[last];
        if (label == no_label && !candidate_ids.empty())
        {
            size_t closest = 0;
            double distance = 0;
            // closest indexes candidate_ids, not spheres; any other return, or an index past the
            // candidates, leaves no_label, so the point becomes noise.
            if (candidate_centres.get_closest_tree_point(x, closest, distance) == 0 && closest < candidate_ids.size())
                label = _sphere_labels[candidate_ids[closest]];
        }
        labels[static_cast<size_t>(i)] = label == no_label ? noise_label : label;
    }
    return labels;
}

}  // namespace kelvane
