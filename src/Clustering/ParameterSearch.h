#ifndef KELVANE_PARAMETER_SEARCH_H
#define KELVANE_PARAMETER_SEARCH_H

// A search over radius, detail ceiling, descent limit and noise threshold
// without ground truth. Each radius gets one Cover, labelled for every
// combination of the other values (descent limits only below the ceiling),
// so every labelling is the one `kelvane` writes for that configuration.
//
// Each labelling is scored by its stability: the mean adjusted Rand index
// with its grid neighbours, the labellings one step away in one parameter
// (the previous or next value of that parameter that exists in the grid).
// Every neighbour counts, eligible or not: a labelling next to a collapse is
// less stable, which is what the score is to show. A labelling is eligible
// for the pick with at least 2 clusters of at least 1 % of the points each
// and no cluster holding more than half of the points: merged labellings
// (one cluster swallowing several) are the most stable ones of a grid, and
// without that bound they won the pick on clusters over a background;
// the pick is the eligible one of highest score, of equal scores the one
// with fewer noise points, then the first in grid order. Scores are measured
// on a seeded sample of at most max_sample points (the full labellings
// restricted to it); sizes, noise and eligibility on all points.

#include <cstddef>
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

struct SearchGrid
{
    // The k-distance quantiles that give the default radii. Up to 0.9 only:
    // with a tenth of the points spread as background, higher quantiles are the
    // background's spacing, and their merged labellings are stable enough to win.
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
    size_t num_clusters = 0;
    size_t num_noise = 0;
    double largest_share = 0;  // of all points, in the largest cluster
    bool eligible = false;     // 2 clusters of at least 1 %, none above half of the points
    size_t num_neighbours = 0;
    double score = 0;    // mean agreement with the neighbours; NaN without any
    double seconds = 0;  // labelling it on its cover

    Params params(int seed, int num_threads) const;
};

class ParameterSearch
{
public:
    using Progress = std::function<void(size_t done, size_t total)>;
    // Hears every row with its full labelling, as soon as it is labelled.
    using LabelsHandler = std::function<void(const GridRow& row, const std::vector<int>& labels)>;

    // The points must stay alive while the search exists. The grid's values
    // are sorted and made unique (neighbours are adjacent values); none comes
    // before any noise threshold. Throws std::invalid_argument for values
    // kelvane refuses and for a grid without combinations.
    ParameterSearch(const double* points, size_t n, size_t d, SearchGrid grid, int seed, int num_threads,
                    size_t max_sample);
    ~ParameterSearch();

    // Labels and scores every combination; `progress` hears of each one.
    // Throws std::runtime_error when the engine reports an error.
    void run(const Progress& progress = nullptr, const LabelsHandler& on_labels = nullptr);

    // In grid order: radius, then ceiling, descent limit, noise threshold.
    const std::vector<GridRow>& rows() const { return _rows; }
    // Row indices, best first: score (NaN last), then fewer noise points.
    std::vector<size_t> ranking() const;
    // The row picked, or null when no row is eligible.
    const GridRow* pick() const;
    // The full labelling of the picked row (an extra cover unless the pick
    // has the last radius, whose cover is kept).
    Result label_pick();

    size_t sample_size() const { return _sample.size(); }
    double cover_seconds() const { return _cover_seconds; }
    double labelling_seconds() const { return _labelling_seconds; }
    double scoring_seconds() const { return _scoring_seconds; }

    // The table: a header and one aligned line per row, in `order`.
    std::string table(const std::vector<size_t>& order) const;
    std::string csv(const std::vector<size_t>& order) const;

private:
    struct Neighbour
    {
        size_t first;
        size_t second;
    };

    void build_rows();
    size_t row_at(size_t radius, size_t ceiling, size_t descent, size_t noise) const;
    // Each pair of neighbours once: within this radius, and with the previous radius.
    std::vector<Neighbour> neighbour_pairs(size_t radius_index) const;
    void label_radius(size_t radius_index, const Progress& progress, const LabelsHandler& on_labels, size_t& done);
    void summarise(GridRow& row, const std::vector<int>& labels) const;
    void score_pairs(const std::vector<Neighbour>& pairs);

    const double* _points;
    size_t _n;
    size_t _d;
    SearchGrid _grid;
    int _seed;
    int _num_threads;
    std::vector<size_t> _sample;
    std::vector<GridRow> _rows;
    std::vector<size_t> _row_index;  // by grid position; SIZE_MAX where the descent is not below the ceiling
    std::vector<size_t> _first_row;  // of each radius, and one past the last row
    std::vector<std::vector<int>> _sample_labels;  // by row; held for the current and previous radius only
    kelvane::RunReport _quiet{kelvane::RunReport::Mode::quiet};  // the covers' lines; outlives them
    std::unique_ptr<Cover> _last_cover;
    double _cover_seconds = 0;
    double _labelling_seconds = 0;
    double _scoring_seconds = 0;
};

}  // namespace kelvane

#endif
