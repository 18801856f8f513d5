#include "CoverMemoryCheck.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "MemoryBudget.h"

namespace
{

// Checkpoints come when the entries settled have grown by this factor, the
// first once this many are settled; projections start once the later window
// ends past first_projection, when the rates are steady enough (smaller
// windows overestimate a settling cover several times). A run whose pairs
// grow with the square of its centres is so stopped within a few percent of
// its pool.
constexpr double checkpoint_growth = 1.5;
constexpr size_t first_checkpoint = 256;
constexpr size_t first_projection = 1024;
// Centres whose near ones are counted to project the graph's links.
constexpr size_t links_sample = 32;

// The integral over (from, to] of rate * (m / at)^exponent dm.
double integral_of_power(double rate, double at, double exponent, double from, double to)
{
    if (to <= from || rate <= 0) return 0;
    if (std::fabs(exponent + 1) < 1e-9) return rate * at * std::log(to / from);
    return rate * at * (std::pow(to / at, exponent + 1) - std::pow(from / at, exponent + 1)) / (exponent + 1);
}

}  // namespace

CoverMemoryCheck::CoverMemoryCheck(size_t pool_size, double radius, int threads)
    : _pool_size(pool_size), _radius(radius), _threads(threads), _next_checkpoint(first_checkpoint)
{
}

kelvane::Outcome<void> CoverMemoryCheck::fits(size_t entries, size_t centres, size_t pairs)
{
    if (entries < _next_checkpoint || entries >= _pool_size) return {};
    const Counts last{entries, centres, pairs};
    const bool two_windows = _middle.entries != 0;
    const Counts first = _first;
    const Counts middle = _middle;
    _first = _middle;
    _middle = last;
    _next_checkpoint = static_cast<size_t>(static_cast<double>(entries) * checkpoint_growth);
    if (!two_windows || entries < first_projection) return {};
    const Projection projection = project(_pool_size, first, middle, last);
    const double more = projection.pairs * peak_bytes_per_pair - static_cast<double>(pairs) * held_bytes_per_pair;
    if (more <= 0) return {};
    const double share =
        static_cast<double>(last.centres - middle.centres) / static_cast<double>(last.entries - middle.entries);
    return MemoryBudget::growth_fits(static_cast<size_t>(std::min(more, 1e19)), _threads,
                                     reason(_radius, projection, share));
}

// The model. The pool is a random permutation, so the entries of a window
// between two checkpoints are a fair sample of the rest. Over each window the
// share of entries that became centres and the nearby pairs added per entry
// are measured; across the last two windows each rate is fitted by a power of
// the entries settled (m^g, g from the two windows' midpoints) and integrated
// over the entries still to come. The share of centres can only fall (g <= 0).
// The pairs' exponent is at most 1: a new centre's nearby pairs grow at most
// in proportion to the centres before it, a sample of the points, as happens
// when nearly every point becomes a centre. When the cover settles both rates
// fall fast and the projection stays near the counts so far.
CoverMemoryCheck::Projection CoverMemoryCheck::project(size_t pool_size, const Counts& first, const Counts& middle,
                                             const Counts& last)
{
    const auto rate = [](size_t from, size_t to, size_t entries_from, size_t entries_to)
    {
        return entries_to > entries_from
                   ? static_cast<double>(to - from) / static_cast<double>(entries_to - entries_from)
                   : 0.0;
    };
    const auto exponent = [](double rate1, double rate2, double mid1, double mid2, double most)
    {
        if (rate1 <= 0 || mid2 <= mid1) return most;
        return std::min(most, std::log(rate2 / rate1) / std::log(mid2 / mid1));
    };
    const double mid1 = 0.5 * static_cast<double>(first.entries + middle.entries);
    const double mid2 = 0.5 * static_cast<double>(middle.entries + last.entries);
    const double now = static_cast<double>(last.entries), end = static_cast<double>(pool_size);

    const double centres1 = rate(first.centres, middle.centres, first.entries, middle.entries);
    const double centres2 = rate(middle.centres, last.centres, middle.entries, last.entries);
    const double pairs1 = rate(first.pairs, middle.pairs, first.entries, middle.entries);
    const double pairs2 = rate(middle.pairs, last.pairs, middle.entries, last.entries);

    Projection projection;
    projection.centres = static_cast<double>(last.centres) +
                         integral_of_power(centres2, mid2, exponent(centres1, centres2, mid1, mid2, 0), now, end);
    projection.centres = std::min(projection.centres, end);
    projection.pairs = static_cast<double>(last.pairs) +
                       integral_of_power(pairs2, mid2, exponent(pairs1, pairs2, mid1, mid2, 1), now, end);
    projection.pairs = std::min(projection.pairs, 0.5 * projection.centres * projection.centres);
    return projection;
}

// Centres are at least a radius apart, so the balls of half a radius around
// those within twice the radius of one centre are disjoint inside a ball of
// 2.5 radii: at most 5^dims of them. Below that bound times the centres,
// nothing is sampled.
kelvane::Outcome<void> CoverMemoryCheck::links_fit(size_t num_centres, size_t dims, const std::function<size_t(size_t)>& near,
                            double bytes_per_pair, double radius, int threads)
{
    const double centres = static_cast<double>(num_centres);
    const double most_near = std::min(centres - 1, std::pow(5.0, static_cast<double>(dims)));
    const double most_bytes = 0.5 * centres * most_near * bytes_per_pair;
    if (num_centres < 2 || most_bytes <= static_cast<double>(MemoryBudget::available_bytes(threads))) return {};
    const size_t sample = std::min(links_sample, num_centres);
    double found = 0;
    for (size_t s = 0; s < sample; ++s) found += static_cast<double>(near((2 * s + 1) * num_centres / (2 * sample)));
    const Projection projection{centres, 0.5 * centres * found / static_cast<double>(sample)};
    return MemoryBudget::growth_fits(static_cast<size_t>(std::min(projection.pairs * bytes_per_pair, 1e19)), threads,
                                     reason(radius, projection, 0));
}

std::string CoverMemoryCheck::reason(double radius, const Projection& projection, double centre_share)
{
    std::ostringstream text;
    text << "with RADIUS " << radius;
    if (centre_share >= 0.5)
        text << " nearly every point becomes a centre (" << static_cast<int>(100 * centre_share)
             << " % of the latest) and";
    const double overlaps = projection.centres > 0 ? 2 * projection.pairs / projection.centres : 0;
    text << " each sphere would lie within twice the radius of about " << static_cast<size_t>(overlaps)
         << " others: try a larger radius, or a smaller one to split the data";
    return text.str();
}
