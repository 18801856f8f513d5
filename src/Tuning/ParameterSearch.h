#ifndef KELVANE_PARAMETER_SEARCH_H
#define KELVANE_PARAMETER_SEARCH_H

// A search over radius, detail ceiling, descent limit and noise threshold
// without ground truth. Each radius gets one Cover per seed, labelled for
// every combination of the other values (descent limits only below the
// ceiling), so every labelling is the one `kelvane` writes for that
// configuration and seed.
//
// A labelling is eligible with at least 2 clusters of at least 1 % of the
// points (the large clusters). The pick prefers, among eligible rows:
//  1. the most resolved clusters: the effective number of large clusters
//     (1 / sum of squared shares, so a cluster of 1 % counts far less than one
//     of 25 %) times the squared agreement across seeds times 1 - F, rounded
//     to whole clusters; counted only for a reproducible row, whose seeds all
//     give as many large clusters and whose every large cluster has a best
//     Jaccard index of at least `recurrence_needed` under each other seed,
//     and whose large clusters are whole modes under every seed: none was
//     born on the slope of a denser cluster (its densest sphere linked to a
//     denser sphere of another cluster), as the ring a descent limit cuts
//     from a core is. Merged labellings are the most stable ones of a grid
//     and split ones the finest: this prefers the finest labelling whose
//     clusters the seeds share, each a mode of the data;
//  2. then the highest quality: the agreement across seeds (mean adjusted Rand
//     index of the seeds' labellings, pair by pair) times 1 - F, F the share of
//     clustered points in clusters below 1 % of the points, so background left
//     as many tiny clusters loses; with one seed the stability below stands in
//     for the agreement;
//  3. then fewer noise points, then the first in grid order.
// The stability (the table's score) is the mean adjusted Rand index with the
// grid neighbours, the labellings one step away in one parameter. Agreement,
// recurrence, stability, sizes, noise and eligibility are measured on a
// seeded sample of at most max_sample points (all of them up to that), whose
// labels are those of the full labellings; only the pick is labelled whole.
//
// Each radius and seed (a unit: one cover and its labellings) runs on one of
// up to num_threads worker threads, each cover on one thread: a labelling of
// the sample is too short to share; the scoring follows radius by radius.
// Every figure is the one a single thread gives; the phase seconds add up
// the threads' times.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cover.h"
#include "Kelvane.h"
#include "RunReport.h"

namespace kelvane
{

class DenseLabelling;  // the search's own record of a labelling
class SweepQueue;

struct SearchGrid
{
    // The k-distance quantiles that give the default radii. The high ones are
    // needed for broad clusters beside dense ones; the recurrence rule, not a
    // cap on the radii, keeps their merged labellings from winning.
    static const std::vector<double>& radius_quantiles();

    std::vector<double> radii;
    std::vector<double> detail_ceilings;
    std::vector<double> descent_limits;
    std::vector<std::optional<double>> noise_thresholds;  // nullopt: no post-processing

    static SearchGrid defaults_for(std::vector<double> radii);
    // The defaults, with each list that is given in their place.
    static SearchGrid with(std::vector<double> radii, std::optional<std::vector<double>> detail_ceilings,
                           std::optional<std::vector<double>> descent_limits,
                           std::optional<std::vector<std::optional<double>>> noise_thresholds);
};

struct GridRow
{
    double radius;
    double detail_ceiling;
    double descent_limit;
    std::optional<double> noise_threshold;
    // Counts and shares of the sample's points (all points up to max_sample).
    size_t num_clusters = 0;
    size_t num_noise = 0;
    double noise_share = 0;
    double largest_share = 0;  // in the largest cluster
    size_t num_large = 0;      // clusters of at least 1 % of the points
    double effective_large = 0;  // (sum of their sizes)^2 / sum of squared sizes
    double small_share = 0;    // F: of the clustered points, those in clusters below 1 % of the points
    bool eligible = false;     // at least 2 large clusters
    size_t num_neighbours = 0;
    double score = 0;                  // stability: mean agreement with the neighbours; NaN without any
    double seed_agreement = NAN;       // mean agreement between the seeds' labellings; NaN with one seed
    double recurrence = NAN;           // the large clusters' weakest recurrence under the other seeds
    bool large_counts_agree = false;   // every seed gives num_large large clusters
    // Of the points in large clusters, the share in clusters born on a slope
    // (Cover::peak_rises above 1) and in clusters whose peak touches another
    // cluster at all; the highest over the seeds.
    double slope_share = 0;
    double touch_share = 0;
    double seconds = 0;                // labelling it on its covers
    std::string skipped;               // why its radius's cover did not fit in memory; empty when labelled

    Params params(int seed, int num_threads) const;
    // The seeds give as many large clusters, and each recurs under every other seed.
    bool reproducible() const;
    // No large cluster was born on a slope, under any seed.
    bool whole_modes() const { return slope_share == 0; }
    // Rule 1 above: 0 unless reproducible and of whole modes.
    double resolved_clusters() const;
    // Agreement across seeds (stability with one seed) times 1 - F.
    double quality() const;
};

class ParameterSearch
{
public:
    using Progress = std::function<void(size_t done, size_t total)>;
    // Hears every row with its full labelling, as soon as it is labelled.
    using LabelsHandler = std::function<void(const GridRow& row, const std::vector<int>& labels)>;

    static constexpr double recurrence_needed = 0.5;
    // Seeds that agree this well (adjusted Rand index) give one answer, not one of several.
    static constexpr double stable_agreement = 0.9;
    static constexpr size_t default_seeds = 3;
    // A search labels its points hundreds of times; below this many points a
    // labelling's work is smaller than waking a team of threads and meeting
    // at its barrier (a time slice on a busy machine), so it runs on one.
    static constexpr size_t min_points_for_threads = 20000;

    // The points must stay alive while the search exists. The grid's values
    // are sorted and made unique (neighbours are adjacent values); none comes
    // before any noise threshold. `seed` is the first of num_seeds seeds (the
    // next ones follow it, see seeds()). Throws std::invalid_argument for
    // values kelvane refuses, for a grid without combinations and for no seed.
    ParameterSearch(const double* points, size_t n, size_t d, SearchGrid grid, int seed, int num_threads,
                    size_t max_sample, size_t num_seeds = default_seeds);
    ~ParameterSearch();

    // Labels and scores every combination under every seed; `progress`
    // hears of each labelling, `on_labels` of the first seed's only, both
    // from the worker threads, one call at a time. A radius
    // whose cover does not fit in memory is skipped (its rows say why, and are
    // not eligible); the others go on. Throws std::runtime_error when the
    // engine reports another error.
    void run(const Progress& progress = nullptr, const LabelsHandler& on_labels = nullptr);

    // In grid order: radius, then ceiling, descent limit, noise threshold.
    const std::vector<GridRow>& rows() const { return _rows; }
    // Row indices in the order of the pick (see the top of this file).
    std::vector<size_t> ranking() const;
    // The seeds of the covers, the first one the pick's.
    const std::vector<int>& seeds() const { return _seeds; }
    // Per radius with an eligible row, ascending, the first of them in the
    // ranking: the coarse and the fine answers beside the pick.
    std::vector<size_t> best_per_radius() const;
    // The row picked, or null when no row is eligible.
    const GridRow* pick() const;
    // What a user should know of the pick before trusting it, one sentence
    // each, without a "Warning: " prefix (kelvane-tune prints them, the report
    // shows them, Python warns them): no reproducible row, clusters that move
    // with the seed, one cluster holding most points, or very little or very
    // much noise; each points at the row of best_per_radius to look at
    // instead where there is one. Empty without a pick.
    std::vector<std::string> pick_warnings() const;
    // The full labelling of the picked row, on num_threads threads (an extra
    // cover unless a worker's last one is the pick's radius and first seed).
    Result label_pick();
    // The full labelling of rows()[row] under the first seed, as label_pick
    // labels the pick: the covers of other radii are freed first.
    Result label_row(size_t row);

    size_t sample_size() const { return _sample.size(); }
    double cover_seconds() const { return _cover_seconds; }
    double labelling_seconds() const { return _labelling_seconds; }
    double scoring_seconds() const { return _scoring_seconds; }

    // The table: a header and one aligned line per row, in `order`; a
    // skipped radius has one line, with the reason.
    std::string table(const std::vector<size_t>& order) const;
    std::string csv(const std::vector<size_t>& order) const;

private:
    struct Neighbour
    {
        size_t first;
        size_t second;
    };
    // A worker thread's cover, and the radius and seed it was selected for.
    struct Worker
    {
        kelvane::RunReport report{kelvane::RunReport::Mode::quiet};  // the cover's lines; outlives it
        std::unique_ptr<Cover> cover;
        size_t radius = SIZE_MAX;
        size_t seed = SIZE_MAX;
    };
    struct Sweep;  // what the workers of one run share

    void build_rows();
    size_t row_at(size_t radius, size_t ceiling, size_t descent, size_t noise) const;
    // Each pair of neighbours once: within this radius, and with the previous radius.
    std::vector<Neighbour> neighbour_pairs(size_t radius_index) const;
    void work(Worker& worker, Sweep& sweep);
    void run_unit(Worker& worker, size_t radius_index, size_t seed_index, Sweep& sweep);
    bool select_or_skip(Worker& worker, size_t radius_index, size_t seed_index, SweepQueue& queue);
    void label_unit(Cover& cover, size_t radius_index, size_t seed_index, Sweep& sweep);
    void score_radius(size_t radius_index, Sweep& sweep);
    void select_cover(Worker& worker, const Params& params, size_t radius_index, size_t seed_index);
    void skip_radius(size_t radius_index, const std::string& reason);
    std::vector<int> sample_of(const std::vector<int>& labels) const;
    void summarise(GridRow& row, const std::vector<int>& labels) const;
    void note_slopes(size_t row, const std::vector<int>& sample, const std::vector<double>& rises);
    void compare_seeds(size_t radius_index, int threads);
    void score_pairs(const std::vector<Neighbour>& pairs, int threads);

    const double* _points;
    size_t _n;
    size_t _d;
    SearchGrid _grid;
    std::vector<int> _seeds;
    int _num_threads;  // 1 below min_points_for_threads; results never depend on it
    std::vector<size_t> _sample;
    std::vector<GridRow> _rows;
    std::vector<size_t> _row_index;  // by grid position; SIZE_MAX where the descent is not below the ceiling
    std::vector<size_t> _first_row;  // of each radius, and one past the last row
    std::vector<DenseLabelling> _sample_labels;  // by row; held for the current and previous radius only
    // By row, then seed from the last to the second; held until the radius is scored.
    std::vector<std::vector<DenseLabelling>> _other_seed_labels;
    std::mutex _slopes_mutex;  // guards the rows' slope and touch shares, met by every seed's worker
    std::vector<std::unique_ptr<Worker>> _workers;  // their covers stay for label_pick
    double _cover_seconds = 0;
    double _labelling_seconds = 0;
    double _scoring_seconds = 0;
};

}  // namespace kelvane

#endif
