/*
 * Reads the sphere records sent to the root and keeps per-sphere arrays (_selection, _centre,
 * _count, _centre_rows) indexed by place in count order. order must run first, since the later
 * steps read these arrays: link builds _graph from the centre rows, propagate grows clusters over
 * it with the counts, choose_labelling and labelled decide whether new labels are needed, and
 * write_sphere_file pairs each sphere's gathered interior with its selection index and centre. The
 * graph and the label record are kept between calls, so later steps depend on earlier ones.
 */
#include "RootSpheres.h"

#include <algorithm>
#include <numeric>

#include "LinkingStage.h"
#include "Messages.h"
#include "MpiExchange.h"
#include "PackedRecords.h"
#include "PipelinePlan.h"
#include "Utils.h"

RootSpheres::RootSpheres(size_t dims, kelvane::RunReport& report) : _dims(dims), _report(report)
{
}

// Each record is (pool rank uint32, centre uint64, count uint64, _dims doubles), matching the
// takes below; centre_pool_ranks is appended to, not cleared.
void RootSpheres::order(std::vector<std::vector<char>>& incoming, std::vector<uint32_t>& centre_pool_ranks,
                        std::vector<uint32_t>& sorted_position)
{
    std::vector<uint32_t> pool_rank;
    std::vector<double> rows;
    std::vector<size_t> arrived_centre, arrived_count;
    for (std::vector<char>& bytes : incoming)
    {
        Unpacker in(bytes);
        while (!in.done())
        {
            pool_rank.push_back(in.take<uint32_t>());
            arrived_centre.push_back(in.take<uint64_t>());
            arrived_count.push_back(in.take<uint64_t>());
            rows.resize(rows.size() + _dims);
            in.take_row(rows.data() + rows.size() - _dims, _dims);
        }
        // Each buffer is freed as soon as it is read, so the raw bytes and the unpacked arrays are
        // never both held in full.
        std::vector<char>().swap(bytes);
    }
    // After sorting, selection[j] is the arrival number of the j-th sphere by increasing pool
    // rank, so selected_counts and centre_pool_ranks are in pool order.
    std::vector<size_t> selection(arrived_centre.size());  // arrival numbers in pool order
    std::iota(selection.begin(), selection.end(), size_t{0});
    std::sort(selection.begin(), selection.end(), [&](size_t a, size_t b) { return pool_rank[a] < pool_rank[b]; });
    std::vector<size_t> selected_counts(selection.size());
    for (size_t k = 0; k < selection.size(); ++k)
    {
        selected_counts[k] = arrived_count[selection[k]];
        centre_pool_ranks.push_back(pool_rank[selection[k]]);
    }
    // _selection[k] is the pool-order index of the sphere placed k-th in count order; the loop
    // below uses it to read the arrivals through selection.
    _selection = kelvane::SphereCover::count_order(selected_counts);
    _centre.resize(selection.size());
    _count.resize(selection.size());
    sorted_position.resize(selection.size());
    _centre_rows.resize(selection.size() * _dims);
    for (size_t k = 0; k < selection.size(); ++k)
    {
        const size_t selected = _selection[k];
        _centre[k] = arrived_centre[selection[selected]];
        _count[k] = selected_counts[selected];
        // sorted_position is the inverse of _selection: if _selection were [1, 2, 0],
        // sorted_position would be [2, 0, 1].
        sorted_position[selected] = static_cast<uint32_t>(k);
        const double* centre = rows.data() + selection[selected] * _dims;
        std::copy(centre, centre + _dims, _centre_rows.begin() + static_cast<std::ptrdiff_t>(k * _dims));
    }
}

// Through the linking stage over the centres alone: every strategy finds the
// same overlapping pairs, which fix the graph.
void RootSpheres::link(const Configuration& cfg, double max_abs_coordinate)
{
    const ClusteringSmartTree no_tree;
    const StageInput centres{{_centre_rows.data(), size(), _dims}, cfg, no_tree};
    kelvane::SphereCover cover;
    // Centre k is sphere k in count order, so the graph's sphere numbers match _count and
    // _centre_rows.
    for (size_t k = 0; k < size(); ++k) cover.add_centre(k);
    // The linking one process would choose for these centres, with the data's rounding margin.
    PipelinePlan plan = choose_plan(centres, size(), Methods::fastest);
    plan.max_abs_coordinate = max_abs_coordinate;
    // No block selection has charged the pairs here: they are projected as a search's are.
    PipelinePlan projected = plan;
    // The fit check sees centre_blocks as centre_tree, while link_spheres below still runs the
    // plan as chosen.
    if (projected.linking == PipelinePlan::Linking::centre_blocks)
        projected.linking = PipelinePlan::Linking::centre_tree;
    const kelvane::Outcome<void> fits = links_fit(projected, centres, cover);
    // The check runs before link_spheres, so an oversized link set ends the run before the links
    // are built.
    if (!fits) throw MpiExchange::Failure{fits.failure().failure.message};
    _graph = link_spheres(plan, centres, cover, nullptr);
    _graph.report_to(_report);
}

void RootSpheres::propagate(double detail_ceiling, double descent_limit)
{
    // _count is in the same count order as the graph's spheres, so each sphere's weight lines up
    // with its node.
    _graph.cluster_propagation(_count, detail_ceiling, descent_limit);
}

bool RootSpheres::choose_labelling(bool noise, size_t max_clusters, double noise_threshold, SphereLabelling& rule)
{
    if (noise)
        _graph.set_active_clusters(noise_threshold);
    else
        _graph.set_active_clusters(max_clusters);
    // When the labels stand, rule is left untouched and the caller should keep the last labelling.
    if (_labels_stand.still_stand(_graph)) return false;
    rule = sphere_labelling(_graph, size(), noise);
    return true;
}

void RootSpheres::labelled(bool found_qualifying)
{
    _labels_stand.labelled(found_qualifying, _graph);
}

std::vector<double> RootSpheres::centre_rows(const std::vector<uint32_t>& spheres) const
{
    std::vector<double> rows;
    rows.reserve(spheres.size() * _dims);
    // Sphere numbers are places in count order; each one copies _dims values from k * _dims.
    for (const uint32_t k : spheres)
        rows.insert(rows.end(), _centre_rows.begin() + static_cast<std::ptrdiff_t>(k * _dims),
                    _centre_rows.begin() + static_cast<std::ptrdiff_t>((k + 1) * _dims));
    return rows;
}

// Each interior sorted into the order the one-process run lists it: the data
// tree's walk, or point order where there is no tree (above a hundred dimensions).
void RootSpheres::write_sphere_file(std::vector<std::vector<size_t>> interiors, const ClusteringSmartTree& tree,
                                    size_t data_size, const std::string& file) const
{
    // The walk order is used only when the tree holds every data point; otherwise each list is
    // sorted by increasing data index.
    if (tree.get_num_tree_points() == data_size)
    {
        const std::vector<size_t> place = tree.walk_positions();
        for (std::vector<size_t>& list : interiors)
            std::sort(list.begin(), list.end(), [&](size_t a, size_t b) { return place[a] < place[b]; });
    }
    else
    {
        for (std::vector<size_t>& list : interiors) std::sort(list.begin(), list.end());
    }
    kelvane::SphereCover cover;
    size_t num_members = 0;
    for (const std::vector<size_t>& list : interiors) num_members += list.size();
    cover.reserve(size(), num_members);
    for (size_t k = 0; k < size(); ++k)
    {
        // Each sphere is added with its pool-order selection index and centre, and its interior is
        // freed right after, so memory does not hold both the cover and the lists at full size.
        cover.add_sphere(_selection[k], _centre[k], interiors[k].data(), interiors[k].size());
        std::vector<size_t>().swap(interiors[k]);
    }
    utils::write_spheres_to_bin(cover, file, _report);
}
