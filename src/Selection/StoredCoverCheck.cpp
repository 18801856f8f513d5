/*
 * Checks a stored cover against the run's points in two passes and returns the first problem found
 * as message text, or an empty string when there is none. The first pass checks the records only:
 * selection indices must form a permutation, counts must not rise, and centres must be distinct.
 * The second pass measures the interiors of a strided sample of spheres. Both passes use the same
 * vector, sorted by centre, so an interior's points can be matched to the spheres centred on them.
 */
#include "StoredCoverCheck.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

#include "ClusteringSmartTree.h"
#include "SquaredDistance.h"

namespace kelvane
{

namespace
{

std::string sphere(size_t k)
{
    return "sphere " + std::to_string(k);
}

// In the stream's default notation, as every number of a message.
std::string real(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string selection_problem(const SphereCover& cover)
{
    // A slot holding cover.size() has not been claimed yet, so each selection index may be claimed
    // once; with indices 2, 0, 2, the third finds sphere_of[2] already 0 and names sphere 0.
    std::vector<size_t> sphere_of(cover.size(), cover.size());
    for (size_t k = 0; k < cover.size(); ++k)
    {
        const size_t s = cover.selection_index(k);
        if (s >= cover.size())
            return sphere(k) + " has selection index " + std::to_string(s) + " but the file holds " +
                   std::to_string(cover.size()) + " spheres";
        if (sphere_of[s] != cover.size())
            return sphere(k) + " has the selection index " + std::to_string(s) + " of " + sphere(sphere_of[s]);
        sphere_of[s] = k;
    }
    return "";
}

std::string order_problem(const SphereCover& cover)
{
    // Equal neighbouring counts pass; only a rise fails, e.g. counts 5, 5, 6 fail at sphere 2.
    for (size_t k = 1; k < cover.size(); ++k)
        if (cover.count(k) > cover.count(k - 1))
            return sphere(k) + " counts " + std::to_string(cover.count(k)) + " points, more than " + sphere(k - 1) +
                   " before it (" + std::to_string(cover.count(k - 1)) + ")";
    return "";
}

// The centres with their selection indices, by centre; a centre twice is a problem.
std::string centre_problem(const SphereCover& cover, std::vector<std::pair<size_t, size_t>>& by_centre)
{
    by_centre.clear();
    for (size_t k = 0; k < cover.size(); ++k) by_centre.emplace_back(cover.centre(k), k);
    // Pairs sort by centre, then by sphere, so a repeated centre lands next to its twin.
    std::sort(by_centre.begin(), by_centre.end());
    for (size_t i = 1; i < by_centre.size(); ++i)
        if (by_centre[i].first == by_centre[i - 1].first)
            return sphere(by_centre[i].second) + " is centred on point " + std::to_string(by_centre[i].first) +
                   ", as " + sphere(by_centre[i - 1].second) + " is";
    return "";
}

// The listed points all lie inside and are distinct: the sphere is whole when
// as many points lie inside as it lists (a cover of a smaller radius is not).
std::string missing_problem(const SphereCover& cover, size_t k, const CoverData& data)
{
    std::vector<size_t> inside;
    data.tree->get_tree_points_in_sphere(data.points + cover.centre(k) * data.dimensions, data.radius, inside);
    if (inside.size() == cover.count(k)) return "";
    return sphere(k) + " lists " + std::to_string(cover.count(k)) + " points, but " + std::to_string(inside.size()) +
           " lie within RADIUS " + real(data.radius) + " of its centre";
}

// One sphere's interior against the points: inside by the engine's test, each
// once, its centre among them when inside, no centre selected after it.
std::string interior_problem(const SphereCover& cover, size_t k, const CoverData& data,
                             const std::vector<std::pair<size_t, size_t>>& by_centre)
{
    const size_t centre = cover.centre(k);
    const double* centre_point = data.points + centre * data.dimensions;
    const SphereCover::Interior interior = cover.interior(k);
    std::vector<SphereCover::Member> members(interior.begin(), interior.end());
    std::sort(members.begin(), members.end());
    // Sorting brings repeats together; the sorted copy also serves the centre's binary search
    // below.
    for (size_t i = 1; i < members.size(); ++i)
        if (members[i] == members[i - 1]) return sphere(k) + " lists point " + std::to_string(members[i]) + " twice";
    for (const SphereCover::Member p : interior)
    {
        const double d2 = squared_distance(data.points + size_t(p) * data.dimensions, centre_point, data.dimensions);
        // Written as a negation so that a NaN distance also counts as outside.
        if (!(d2 < data.radius2))
            return sphere(k) + " lists point " + std::to_string(p) + " at distance " + real(std::sqrt(d2)) +
                   " from its centre, not within RADIUS " + real(data.radius);
        // Searching from (p, 0) finds the first pair with centre p; centres are distinct by now,
        // so at most one sphere matches.
        const auto found = std::lower_bound(by_centre.begin(), by_centre.end(), std::make_pair(size_t(p), size_t(0)));
        if (found != by_centre.end() && found->first == p &&
            cover.selection_index(found->second) > cover.selection_index(k))
            return sphere(k) + " holds the centre of " + sphere(found->second) + ", which was selected after it";
    }
    // With radius2 0 the centre is not inside its own sphere, so leaving it off the list is
    // allowed.
    const bool centre_inside = 0.0 < data.radius2;  // the centre's squared distance to itself
    if (centre_inside && !std::binary_search(members.begin(), members.end(), centre))
        return sphere(k) + " does not list its centre, point " + std::to_string(centre);
    return data.tree ? missing_problem(cover, k, data) : "";
}

}  // namespace

std::string stored_cover_problem(const SphereCover& cover, const CoverData& data)
{
    std::string problem = selection_problem(cover);
    if (problem.empty()) problem = order_problem(cover);
    std::vector<std::pair<size_t, size_t>> by_centre;
    if (problem.empty()) problem = centre_problem(cover, by_centre);
    // The interior checks need by_centre filled and its centres distinct, so they run only after
    // the record checks pass.
    if (!problem.empty()) return problem;
    // Rounds up so at most kMeasuredSpheres are measured; e.g. 3000 spheres give stride 3 (spheres
    // 0, 3, 6, ...), and 1024 or fewer give stride 1, every sphere.
    const size_t stride = std::max<size_t>(1, (cover.size() + kMeasuredSpheres - 1) / kMeasuredSpheres);
    for (size_t k = 0; k < cover.size() && problem.empty(); k += stride)
        problem = interior_problem(cover, k, data, by_centre);
    return problem;
}

}  // namespace kelvane
