/*
 * Searches a grid of clustering parameters for a configuration whose labelling is stable, and
 * reports on it. The constructor sorts and dedups each grid axis, then builds one row per
 * combination whose descent limit is below its detail ceiling, grouped by radius. run() has worker
 * threads take (radius, seed) units from a SweepQueue, select one cover per unit and label every
 * row of that radius on a point sample. Meanwhile the calling thread waits for each radius in
 * order and scores it by agreement across seeds and with grid neighbours. Afterwards ranking(),
 * pick(), pick_warnings(), table() and csv() read the rows, and label_pick() or label_row() label
 * all points, reusing a worker's cover where one matches.
 */
#include "ParameterSearch.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ClusteringRandomSampler.h"
#include "ClusteringTimer.h"
#include "LabellingAgreement.h"
#include "SweepQueue.h"
#include "ThreadCount.h"

namespace kelvane
{

namespace
{

// Marks a grid combination that has no row (descent limit not below the ceiling), and a radius
// with no eligible row in best_per_radius.
const size_t no_row = SIZE_MAX;

// Each axis ends ascending and free of repeats, which row_at's positions and the lower_bound
// lookups of a radius's index rely on.
template <typename T>
void sort_unique(std::vector<T>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::string format(const char* pattern, double value)
{
    // snprintf cuts text longer than the buffer to 63 characters.
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

std::string post_processing_text(const std::optional<double>& noise_threshold)
{
    return noise_threshold ? "noise " + format("%g", *noise_threshold) : "none";
}

// The first seed and the ones after it, staying positive (a seed below 1 takes the clock).
std::vector<int> seeds_from(int first, size_t count)
{
    if (count == 0) throw std::invalid_argument("the search needs at least one seed");
    if (first < 1) throw std::invalid_argument("the first seed must be positive, not " + std::to_string(first));
    std::vector<int> seeds;
    // The sum is formed in long long so it cannot overflow, and each seed wraps into 1 .. INT_MAX:
    // a first seed of INT_MAX with count 2 gives INT_MAX, then (INT_MAX - 1 + 1) % INT_MAX + 1 =
    // 1.
    for (size_t k = 0; k < count; ++k)
        seeds.push_back(static_cast<int>((static_cast<long long>(first) - 1 + static_cast<long long>(k)) % INT_MAX) +
                        1);
    return seeds;
}

// The previous cover's large arrays, freed, can stay in the allocator's heap
// once its threshold for mapping them apart has grown; a search of many
// covers would then hold far more than one cover needs.
void release_free_memory()
{
#ifdef __GLIBC__
    // Only on glibc; elsewhere the function does nothing.
    malloc_trim(0);
#endif
}

bool large(size_t size, size_t n)
{
    // At least 1 % of n, kept in integers: for n = 250 a size of 3 counts (300 >= 250) and 2 does
    // not, the same cut as compare_seeds' min_size of (250 + 99) / 100 = 3.
    return size * 100 >= n;
}

}  // namespace

const std::vector<double>& SearchGrid::radius_quantiles()
{
    static const std::vector<double> quantiles = {0.5, 0.75, 0.9, 0.95, 0.99};
    return quantiles;
}

SearchGrid SearchGrid::defaults_for(std::vector<double> radii)
{
    // nullopt means no post-processing. Per radius these defaults give 76 rows: ceilings 1, 0.85,
    // 0.6 and 0.35 take all 4 descent limits, 0.2 takes only the 3 below it, and each of those 19
    // pairs takes 4 thresholds.
    return SearchGrid{
        std::move(radii), {1, 0.85, 0.6, 0.35, 0.2}, {0, 0.05, 0.1, 0.2}, {std::nullopt, 0.01, 0.05, 0.1}};
}

SearchGrid SearchGrid::with(std::vector<double> radii, std::optional<std::vector<double>> detail_ceilings,
                            std::optional<std::vector<double>> descent_limits,
                            std::optional<std::vector<std::optional<double>>> noise_thresholds)
{
    // Axes the caller leaves unset keep their defaults.
    SearchGrid grid = defaults_for(std::move(radii));
    if (detail_ceilings) grid.detail_ceilings = std::move(*detail_ceilings);
    if (descent_limits) grid.descent_limits = std::move(*descent_limits);
    if (noise_thresholds) grid.noise_thresholds = std::move(*noise_thresholds);
    return grid;
}

Params GridRow::params(int seed, int num_threads) const
{
    Params params;
    params.radius = radius;
    params.detail_ceiling = detail_ceiling;
    params.descent_limit = descent_limit;
    // Without a threshold the row runs no post-processing, and the noise_threshold field is set to
    // 0.
    params.post_processing = noise_threshold ? PostProcessing::noise_threshold : PostProcessing::none;
    params.noise_threshold = noise_threshold.value_or(0.0);
    params.seed = seed;
    params.num_threads = num_threads;
    return params;
}

bool GridRow::reproducible() const
{
    // False for NaN: one seed proves nothing.
    return large_counts_agree && recurrence >= ParameterSearch::recurrence_needed;
}

// Rounded so that labellings a fraction of a cluster apart are decided by
// their agreement instead (rule 2).
double GridRow::resolved_clusters() const
{
    if (!reproducible() || !whole_modes()) return 0;
    // Rows that are not reproducible or whole score 0. For example, effective_large 1.6 (sizes 60
    // and 20), seed agreement 0.9 and small share 0.1 give 1.6 × 0.81 × 0.9 ≈ 1.17, rounded to 1;
    // squaring the agreement makes disagreement cost more.
    return std::round(effective_large * seed_agreement * seed_agreement * (1 - small_share));
}

double GridRow::quality() const
{
    // When seed_agreement is NaN, the neighbour score stands in for it; either is scaled down by
    // the share of clustered points that sit in small clusters.
    return (std::isnan(seed_agreement) ? score : seed_agreement) * (1 - small_share);
}

// Under min_points_for_threads points everything runs on one thread. The sample is drawn once with
// the first seed, so every row and every seed is labelled on the same points.
ParameterSearch::ParameterSearch(const double* points, size_t n, size_t d, SearchGrid grid, int seed, int num_threads,
                                 size_t max_sample, size_t num_seeds)
    : _points(points),
      _n(n),
      _d(d),
      _grid(std::move(grid)),
      _seeds(seeds_from(seed, num_seeds)),
      _num_threads(n < min_points_for_threads ? 1 : num_threads)
{
    sort_unique(_grid.radii);
    sort_unique(_grid.detail_ceilings);
    sort_unique(_grid.descent_limits);
    sort_unique(_grid.noise_thresholds);  // nullopt sorts first
    // Must follow the sorting, since _first_row and the positions row_at computes follow the
    // sorted axes.
    build_rows();
    if (_rows.empty())
        throw std::invalid_argument("the grid has no combination: no descent limit is below a detail ceiling");
    // The points once, each row's values on their own: the same checks, in the same order.
    validate(points, n, d, _rows.front().params(seed, num_threads));
    // Every row's values are checked before any cover is built, so a bad value throws here instead
    // of inside a worker.
    for (const GridRow& row : _rows) validate_parameters(row.params(seed, num_threads));
    ClusteringRandomSampler sampler(seed);
    _sample = sampler.sample_indices(n, max_sample);
}

ParameterSearch::~ParameterSearch() = default;

// Lays rows out radius first, then ceiling, descent and noise, the order label_unit relies on.
// _row_index has one entry for every combination of the full grid, including those with no row, so
// row_at can index it by position alone.
void ParameterSearch::build_rows()
{
    for (size_t r = 0; r < _grid.radii.size(); ++r)
    {
        // Radius r owns rows _first_row[r] .. _first_row[r + 1] - 1; the closing entry pushed
        // after the loop gives the last radius its end.
        _first_row.push_back(_rows.size());
        for (size_t c = 0; c < _grid.detail_ceilings.size(); ++c)
            for (size_t l = 0; l < _grid.descent_limits.size(); ++l)
                for (size_t p = 0; p < _grid.noise_thresholds.size(); ++p)
                {
                    const bool exists = _grid.descent_limits[l] < _grid.detail_ceilings[c];
                    _row_index.push_back(exists ? _rows.size() : no_row);
                    if (!exists) continue;
                    GridRow row;
                    row.radius = _grid.radii[r];
                    row.detail_ceiling = _grid.detail_ceilings[c];
                    row.descent_limit = _grid.descent_limits[l];
                    row.noise_threshold = _grid.noise_thresholds[p];
                    _rows.push_back(row);
                }
    }
    _first_row.push_back(_rows.size());
    _sample_labels.resize(_rows.size());
    // Seed 0's labelling of each row goes to _sample_labels; the other seeds' go to the
    // seeds.size() - 1 slots kept here per row.
    _other_seed_labels.assign(_rows.size(), std::vector<DenseLabelling>(_seeds.size() - 1));
}

size_t ParameterSearch::row_at(size_t radius, size_t ceiling, size_t descent, size_t noise) const
{
    // Mixed-radix position: with 5 ceilings, 4 descents and 4 thresholds, (1, 2, 3, 1) gives ((1 ×
    // 5 + 2) × 4 + 3) × 4 + 1 = 125.
    const size_t position =
        ((radius * _grid.detail_ceilings.size() + ceiling) * _grid.descent_limits.size() + descent) *
            _grid.noise_thresholds.size() +
        noise;
    return _row_index[position];
}

// Each row is paired with its predecessor along each axis, so every adjacent pair appears exactly
// once. Pairs reaching back to radius r - 1 are why that radius's labellings are kept until r is
// scored. Absent and skipped rows are in no pair.
std::vector<ParameterSearch::Neighbour> ParameterSearch::neighbour_pairs(size_t r) const
{
    std::vector<Neighbour> pairs;
    auto add = [&pairs, this](size_t first, size_t second)
    {
        if (first != no_row && second != no_row && _rows[first].skipped.empty() && _rows[second].skipped.empty())
            pairs.push_back(Neighbour{first, second});
    };
    for (size_t c = 0; c < _grid.detail_ceilings.size(); ++c)
        for (size_t l = 0; l < _grid.descent_limits.size(); ++l)
            for (size_t p = 0; p < _grid.noise_thresholds.size(); ++p)
            {
                const size_t here = row_at(r, c, l, p);
                if (r > 0) add(row_at(r - 1, c, l, p), here);
                if (c > 0) add(row_at(r, c - 1, l, p), here);
                if (l > 0) add(row_at(r, c, l - 1, p), here);
                if (p > 0) add(row_at(r, c, l, p - 1), here);
            }
    return pairs;
}

// What the workers of one run share; the mutex guards the rows' seconds,
// the phase times, the progress count and the callers' handlers.
struct ParameterSearch::Sweep
{
    SweepQueue queue;
    const Progress& progress;
    const LabelsHandler& on_labels;
    std::mutex mutex;
    // Labellings finished, plus those a skip made unnecessary, for the progress callback.
    size_t done = 0;
    std::vector<size_t> labelled;  // per radius, its labellings done
    std::exception_ptr error;      // the first one a worker met

    Sweep(size_t num_radii, size_t num_seeds, const Progress& progress, const LabelsHandler& on_labels)
        : queue(num_radii, num_seeds), progress(progress), on_labels(on_labels), labelled(num_radii, 0)
    {
    }

    // Keeps the first error of any thread and stops the search.
    void fail(std::exception_ptr caught)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Only the first error is kept; later ones are dropped.
            if (!error) error = caught;
        }
        queue.stop();
    }
};

void ParameterSearch::run(const Progress& progress, const LabelsHandler& on_labels)
{
    const size_t num_radii = _grid.radii.size();
    Sweep sweep(num_radii, _seeds.size(), progress, on_labels);
    // Threads are capped by the number of units: 3 radii and 2 seeds allow at most 6. _workers
    // outlives run(), so an earlier run's covers are reselected instead of rebuilt.
    const size_t num_workers =
        std::min(static_cast<size_t>(std::max(thread_count(_num_threads), 1)), num_radii * _seeds.size());
    while (_workers.size() < num_workers) _workers.push_back(std::make_unique<Worker>());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < num_workers; ++w) threads.emplace_back([this, w, &sweep] { work(*_workers[w], sweep); });
    // Radii are scored in ascending order on the calling thread as each one's units complete,
    // while workers go on with later radii.
    for (size_t r = 0; r < num_radii && sweep.queue.wait_for_radius(r); ++r)
    {
        try
        {
            score_radius(r, sweep);
        }
        catch (...)
        {
            // A scoring error is handled like a worker's: it is recorded and the search stops.
            sweep.fail(std::current_exception());
        }
    }
    for (std::thread& thread : threads) thread.join();
    // Rethrown only once every thread has joined.
    if (sweep.error) std::rethrow_exception(sweep.error);
    // Each row's summed neighbour agreements become their mean. A row with no neighbour gets NaN,
    // which ranking orders after rows that have a number.
    for (GridRow& row : _rows)
        if (row.num_neighbours == 0)
            row.score = std::nan("");
        else
            row.score /= static_cast<double>(row.num_neighbours);
}

// One worker thread: units until none is left; an error stops the search.
void ParameterSearch::work(Worker& worker, Sweep& sweep)
{
    SweepQueue::Unit unit{};
    while (sweep.queue.take(unit))
    {
        try
        {
            run_unit(worker, unit.radius, unit.seed, sweep);
        }
        catch (...)
        {
            sweep.fail(std::current_exception());
        }
        // Reached after an error as well, so the unit is marked finished either way.
        sweep.queue.finish(unit);
    }
}

void ParameterSearch::run_unit(Worker& worker, size_t r, size_t s, Sweep& sweep)
{
    // Times the cover selection only; label_unit times each row's labelling.
    ClusteringTimer timer;
    // A unit whose radius is skipped ends here; score_radius later reads the skip reason from the
    // queue.
    if (!select_or_skip(worker, r, s, sweep.queue)) return;
    const double seconds = timer.report_timing();
    {
        const std::lock_guard<std::mutex> lock(sweep.mutex);
        // The total is shared by all workers, hence the lock.
        _cover_seconds += seconds;
    }
    label_unit(*worker.cover, r, s, sweep);
}

// A cover that does not fit beside the other workers' is tried again alone
// (with every thread, as a single cover would be); false when it does not fit
// then either, and the radius is skipped.
bool ParameterSearch::select_or_skip(Worker& worker, size_t r, size_t s, SweepQueue& queue)
{
    // The cover is selected with the radius's first row and one thread, since other workers run
    // beside it.
    const Params params = _rows[_first_row[r]].params(_seeds[s], 1);
    try
    {
        select_cover(worker, params, r, s);
        return true;
    }
    catch (const OutOfMemory&)
    {
    }
    // The guard below calls end_alone on every exit, including an exception thrown by the retry.
    queue.begin_alone();
    struct Alone
    {
        SweepQueue& queue;
        ~Alone() { queue.end_alone(); }
    } alone{queue};
    try
    {
        select_cover(worker, _rows[_first_row[r]].params(_seeds[s], _num_threads), r, s);
    }
    catch (const OutOfMemory& refused)
    {
        // The refusal's message becomes the radius's skip reason. Errors other than OutOfMemory
        // pass on to work().
        queue.skip(r, refused.failure().message);
        return false;
    }
    return true;
}

// Rows of one radius are in ceiling, then descent order, so a cover
// propagates once per pair and only post-processes between its noise values.
// Only the sample is labelled, unless someone hears the first seed's full
// labellings.
void ParameterSearch::label_unit(Cover& cover, size_t r, size_t s, Sweep& sweep)
{
    for (size_t row = _first_row[r]; row < _first_row[r + 1]; ++row)
    {
        ClusteringTimer timer;
        // Every row of the radius reuses the one cover; only the labelling parameters change.
        const Params params = _rows[row].params(_seeds[s], 1);
        std::vector<int> sample;
        if (s == 0 && sweep.on_labels)
        {
            const Result result = cover.label(params);
            {
                const std::lock_guard<std::mutex> lock(sweep.mutex);
                // Calls are made under the mutex, so handler calls from different workers never
                // overlap.
                sweep.on_labels(_rows[row], result.labels);
            }
            // Cut down to the sample, so seed 0 is compared on the same points as the other seeds.
            sample = sample_of(result.labels);
        }
        else
            sample = cover.label_points(params, _sample);
        // Each seed's unit records slopes; note_slopes keeps the largest share.
        note_slopes(row, sample, cover.peak_rises());
        if (s == 0)
        {
            // Written without the sweep mutex: only this radius's seed-0 unit writes these fields.
            summarise(_rows[row], sample);
            _sample_labels[row] = DenseLabelling(sample);
        }
        else
            _other_seed_labels[row][_seeds.size() - 1 - s] = DenseLabelling(sample);
        const double seconds = timer.report_timing();
        const std::lock_guard<std::mutex> lock(sweep.mutex);
        _rows[row].seconds += seconds;
        _labelling_seconds += seconds;
        ++sweep.labelled[r];
        // The total is one labelling per row and seed.
        if (sweep.progress) sweep.progress(++sweep.done, _rows.size() * _seeds.size());
    }
}

// Once every unit of the radius is done: the seeds compared, the neighbours
// scored, the labellings no later radius needs dropped. While workers still
// run, on this thread alone.
void ParameterSearch::score_radius(size_t r, Sweep& sweep)
{
    ClusteringTimer timer;
    const std::string& reason = sweep.queue.skip_reason(r);
    if (!reason.empty())
    {
        skip_radius(r, reason);
        const std::lock_guard<std::mutex> lock(sweep.mutex);
        // Labellings the skip prevented count as done, so progress still reaches its total: 76
        // rows, 3 seeds and 100 already labelled add 128.
        sweep.done += (_first_row[r + 1] - _first_row[r]) * _seeds.size() - sweep.labelled[r];
        if (sweep.progress) sweep.progress(sweep.done, _rows.size() * _seeds.size());
    }
    // While workers still run, scoring takes one thread; once every unit is done, it takes them
    // all.
    const int threads = sweep.queue.all_done() ? _num_threads : 1;
    // A skipped radius has nothing to compare; neighbour_pairs leaves its rows out of any pair.
    if (reason.empty()) compare_seeds(r, threads);
    score_pairs(neighbour_pairs(r), threads);
    // Radius r - 1's labellings are dropped only after its pairs with radius r are scored. The
    // last radius's labellings stay.
    if (r > 0)
        for (size_t row = _first_row[r - 1]; row < _first_row[r]; ++row) _sample_labels[row] = DenseLabelling();
    const double seconds = timer.report_timing();
    const std::lock_guard<std::mutex> lock(sweep.mutex);
    _scoring_seconds += seconds;
}

// Its rows keep the reason on one line and no labelling nor figure: none is eligible.
void ParameterSearch::skip_radius(size_t r, const std::string& reason)
{
    std::string text = reason;
    // Newlines become "; " so the reason fits one table line and one CSV field. The next search
    // starts at the replaced position, which now holds a semicolon.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
    for (size_t row = _first_row[r]; row < _first_row[r + 1]; ++row)
    {
        GridRow& skipped = _rows[row];
        // A default row replaces the old one, keeping only the configuration and the time already
        // spent, so no figure from a partial labelling remains.
        GridRow fresh;
        fresh.radius = skipped.radius;
        fresh.detail_ceiling = skipped.detail_ceiling;
        fresh.descent_limit = skipped.descent_limit;
        fresh.noise_threshold = skipped.noise_threshold;
        fresh.seconds = skipped.seconds;
        fresh.skipped = text;
        skipped = fresh;
        _sample_labels[row] = DenseLabelling();
        // Swapping with an empty vector frees the slots' capacity, not just their contents.
        std::vector<DenseLabelling>().swap(_other_seed_labels[row]);
    }
}

std::vector<int> ParameterSearch::sample_of(const std::vector<int>& labels) const
{
    std::vector<int> sample(_sample.size());
    // labels must cover every sampled index, that is, all n points.
    for (size_t k = 0; k < _sample.size(); ++k) sample[k] = labels[_sample[k]];
    return sample;
}

// On the sample's labels: all points up to max_sample.
void ParameterSearch::summarise(GridRow& row, const std::vector<int>& labels) const
{
    // m is the sample size, the base of every share and of the 1 % cut.
    const size_t m = labels.size();
    std::vector<size_t> sizes;
    row.num_noise = 0;
    for (const int label : labels)
    {
        if (label < 0)
        {
            // Only -1 counts as noise; other negative labels count as neither noise nor clustered.
            row.num_noise += label == -1;
            continue;
        }
        // sizes grows to the largest label, so an unused label leaves a zero, which num_clusters
        // skips.
        if (static_cast<size_t>(label) >= sizes.size()) sizes.resize(static_cast<size_t>(label) + 1, 0);
        ++sizes[static_cast<size_t>(label)];
    }
    row.num_clusters = 0;
    row.num_large = 0;
    size_t largest = 0;
    size_t clustered = 0;
    size_t in_small = 0;
    double large_sum = 0;
    double large_squares = 0;
    for (const size_t size : sizes)
    {
        row.num_clusters += size != 0;
        largest = std::max(largest, size);
        clustered += size;
        if (large(size, m))
        {
            ++row.num_large;
            large_sum += static_cast<double>(size);
            large_squares += static_cast<double>(size) * static_cast<double>(size);
        }
        else
        {
            in_small += size;
        }
    }
    // The sum squared over the sum of squares of the large clusters: three of 100 points give 3,
    // while sizes 90, 5 and 5 give 10000 / 8150 ≈ 1.23, so one dominant cluster counts as little
    // more than one.
    row.effective_large = large_squares == 0 ? 0.0 : large_sum * large_sum / large_squares;
    row.noise_share = static_cast<double>(row.num_noise) / static_cast<double>(m);
    row.largest_share = static_cast<double>(largest) / static_cast<double>(m);
    // A share of clustered points, not of all points, so noise does not raise it.
    row.small_share = clustered == 0 ? 0.0 : static_cast<double>(in_small) / static_cast<double>(clustered);
    row.eligible = row.num_large >= 2;
}

void ParameterSearch::note_slopes(size_t row, const std::vector<int>& sample, const std::vector<double>& rises)
{
    // One slot per entry of rises. Noise and labels past its end are not counted.
    std::vector<size_t> sizes(rises.size(), 0);
    for (const int label : sample)
        if (label >= 0 && static_cast<size_t>(label) < sizes.size()) ++sizes[static_cast<size_t>(label)];
    size_t in_large = 0;
    size_t on_slope = 0;
    size_t touching = 0;
    for (size_t c = 0; c < sizes.size(); ++c)
    {
        if (!large(sizes[c], sample.size())) continue;
        in_large += sizes[c];
        // A rise above 1 puts the cluster on a slope, one above 0 makes it touch; both are counted
        // as shares of the points in large clusters.
        if (rises[c] > 1) on_slope += sizes[c];
        if (rises[c] > 0) touching += sizes[c];
    }
    // With no large cluster, both shares come out 0.
    const double total = in_large == 0 ? 1.0 : static_cast<double>(in_large);
    const std::lock_guard<std::mutex> lock(_slopes_mutex);
    GridRow& summary = _rows[row];
    // Units of different seeds for one radius run at once and update the same row, hence the
    // separate mutex; the largest share across seeds is kept.
    summary.slope_share = std::max(summary.slope_share, static_cast<double>(on_slope) / total);
    summary.touch_share = std::max(summary.touch_share, static_cast<double>(touching) / total);
}

// Agreement and recurrence of each row's labellings across the seeds, on the
// sample; the other seeds' labellings are not needed after this.
void ParameterSearch::compare_seeds(size_t r, int threads)
{
    // With a single seed, the seed fields keep the values they already had.
    if (_seeds.size() < 2) return;
    const size_t first = _first_row[r];
    const ptrdiff_t count = static_cast<ptrdiff_t>(_first_row[r + 1] - first);
    const size_t min_size = (_sample.size() + 99) / 100;  // 1 % of the sample, as large clusters are of all points
#pragma omp parallel for num_threads(thread_count(threads)) schedule(dynamic, 1)
    for (ptrdiff_t k = 0; k < count; ++k)
    {
        GridRow& row = _rows[first + static_cast<size_t>(k)];
        // Moving the other seeds' labellings out frees them once the iteration ends.
        const std::vector<DenseLabelling> others = std::move(_other_seed_labels[first + static_cast<size_t>(k)]);
        const DenseLabelling& own = _sample_labels[first + static_cast<size_t>(k)];
        // Index 0 is seed 0's labelling; 1 and up are the others in their slot order.
        auto labelling = [&own, &others](size_t s) -> const DenseLabelling& { return s == 0 ? own : others[s - 1]; };
        double sum = 0;
        size_t pairs = 0;
        // Every pair of seeds is compared once: 3 seeds give 3 pairs and 4 give 6. There are
        // always at least 2 seeds here, so pairs is never 0.
        for (size_t a = 0; a <= others.size(); ++a)
            for (size_t b = a + 1; b <= others.size(); ++b, ++pairs)
                sum += LabellingAgreement::adjusted_rand_index(labelling(a), labelling(b));
        row.seed_agreement = sum / static_cast<double>(pairs);
        row.recurrence = LabellingAgreement::weakest_recurrence(own, others, min_size);
        // count_large with min_size = ceil(m / 100) applies the same cut as summarise's large(),
        // so the counts are comparable; every other seed must match seed 0's count.
        row.large_counts_agree = std::all_of(others.begin(), others.end(), [&row, min_size](const DenseLabelling& other)
                                             { return LabellingAgreement::count_large(other, min_size) == row.num_large; });
    }
}

void ParameterSearch::score_pairs(const std::vector<Neighbour>& pairs, int threads)
{
    // Each pair writes its own slot in parallel; the sums come after, serially, since one row
    // belongs to several pairs.
    std::vector<double> agreement(pairs.size());
    const ptrdiff_t count = static_cast<ptrdiff_t>(pairs.size());
#pragma omp parallel for num_threads(thread_count(threads)) schedule(dynamic, 1)
    for (ptrdiff_t k = 0; k < count; ++k)
    {
        const Neighbour& pair = pairs[static_cast<size_t>(k)];
        agreement[static_cast<size_t>(k)] =
            LabellingAgreement::adjusted_rand_index(_sample_labels[pair.first], _sample_labels[pair.second]);
    }
    for (size_t k = 0; k < pairs.size(); ++k)
        for (const size_t row : {pairs[k].first, pairs[k].second})
        {
            // Both rows of a pair take its agreement; run() divides by num_neighbours at the end.
            _rows[row].score += agreement[k];
            ++_rows[row].num_neighbours;
        }
}

std::vector<size_t> ParameterSearch::ranking() const
{
    std::vector<size_t> order(_rows.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // The sort is stable, so tied rows keep their grid order.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b)
                     {
                         const GridRow& x = _rows[a];
                         const GridRow& y = _rows[b];
                         if (x.eligible != y.eligible) return x.eligible;  // the pick heads the table
                         // Higher resolved_clusters first; it is 0 for rows that are not
                         // reproducible.
                         if (x.resolved_clusters() != y.resolved_clusters())
                             return x.resolved_clusters() > y.resolved_clusters();
                         const double qx = x.quality();
                         const double qy = y.quality();
                         // A number in quality ranks before NaN.
                         if (std::isnan(qx) != std::isnan(qy)) return std::isnan(qy);
                         if (qx != qy && !std::isnan(qx)) return qx > qy;
                         // Two NaNs, or equal qualities, are decided by the noise count, fewer
                         // first.
                         return x.num_noise < y.num_noise;
                     });
    return order;
}

std::vector<size_t> ParameterSearch::best_per_radius() const
{
    std::vector<size_t> best(_grid.radii.size(), no_row);
    for (const size_t row : ranking())
    {
        if (!_rows[row].eligible) break;  // the ranking puts eligible rows first
        // Radii are sorted and unique, so lower_bound returns the row's own radius index.
        const size_t r = static_cast<size_t>(
            std::lower_bound(_grid.radii.begin(), _grid.radii.end(), _rows[row].radius) - _grid.radii.begin());
        if (best[r] == no_row) best[r] = row;
    }
    // Ordered by radius, not by rank, and holding only radii that have an eligible row.
    best.erase(std::remove(best.begin(), best.end(), no_row), best.end());
    return best;
}

const GridRow* ParameterSearch::pick() const
{
    // nullptr when no row is eligible.
    for (const size_t row : ranking())
        if (_rows[row].eligible) return &_rows[row];
    return nullptr;
}

namespace
{

std::string row_text(const GridRow& row)
{
    return "RADIUS " + format("%.6g", row.radius) + ", DETAIL_CEILING " + format("%g", row.detail_ceiling) +
           ", DESCENT_LIMIT " + format("%g", row.descent_limit) + ", " +
           (row.noise_threshold ? "NOISE_THRESHOLD " + format("%g", *row.noise_threshold) : "no post-processing") +
           " (" + std::to_string(row.num_large) + " clusters of 1 %, noise " + format("%.3f", row.noise_share) +
           ", seeds " + format("%.3f", row.seed_agreement) + ")";
}

// The first row of `candidates` that passes, as the place to look instead.
template <typename Test>
std::string look_instead(const std::vector<GridRow>& rows, const std::vector<size_t>& candidates, const GridRow* pick,
                         Test passes)
{
    // Candidates from best_per_radius come in radius order, so the smallest passing radius is
    // suggested. The pick itself is never suggested.
    for (const size_t k : candidates)
        if (&rows[k] != pick && passes(rows[k])) return "; see " + row_text(rows[k]);
    return "";
}

}  // namespace

std::vector<std::string> ParameterSearch::pick_warnings() const
{
    std::vector<std::string> lines;
    const GridRow* best = pick();
    if (best == nullptr) return lines;
    const std::vector<size_t> scales = best_per_radius();
    // With one seed there is nothing to compare, so both seed warnings are left out.
    const bool seeded = _seeds.size() > 1;
    if (seeded && !best->reproducible())
        lines.push_back("in no eligible combination do the " + std::to_string(_seeds.size()) +
                        " seeds give as many clusters of 1 % of the points, each recurring under every other seed "
                        "(Jaccard index " + format("%g", recurrence_needed) +
                        " or more): the pick is the combination that agrees best across the seeds, and some of its "
                        "clusters depend on the seed");
    else if (seeded && best->seed_agreement < stable_agreement)
        lines.push_back("the pick's labelling moves with the seed (agreement " +
                        format("%.3f", best->seed_agreement) + " across " + std::to_string(_seeds.size()) +
                        " seeds, below " + format("%g", stable_agreement) + "): its cluster borders are one answer "
                        "of several; compare FIXED_SEED values" +
                        look_instead(_rows, scales, best, [](const GridRow& row)
                                     { return row.reproducible() && row.seed_agreement >= stable_agreement; }));
    // At 50 % or more, a single cluster holds most of the points.
    if (best->largest_share >= 0.5)
        lines.push_back("one cluster holds " + format("%.0f", 100 * best->largest_share) +
                        " % of the points: at this scale most of the data is one dense region" +
                        look_instead(_rows, scales, best, [](const GridRow& row)
                                     { return row.reproducible() && row.largest_share < 0.5; }));
    // Warns when noise falls outside 1 % .. 30 % of the sample.
    if (best->noise_share < 0.01 || best->noise_share > 0.3)
        lines.push_back("the pick leaves " + format("%.1f", 100 * best->noise_share) +
                        " % of the points as noise" +
                        look_instead(_rows, scales, best,
                                     [best](const GridRow& row)
                                     {
                                         // A suggestion must be reproducible and inside the range;
                                         // the last clause asks for more noise than the pick when
                                         // the pick has too little.
                                         return row.reproducible() && row.noise_share >= 0.01 &&
                                                row.noise_share <= 0.3 &&
                                                (row.noise_share > best->noise_share) == (best->noise_share < 0.01);
                                     }));
    return lines;
}

Result ParameterSearch::label_pick()
{
    const GridRow* best = pick();
    if (best == nullptr) throw std::logic_error("no eligible combination to label");
    // The row's index is the pointer's offset in _rows.
    return label_row(static_cast<size_t>(best - _rows.data()));
}

Result ParameterSearch::label_row(size_t row)
{
    if (row >= _rows.size()) throw std::out_of_range("no row " + std::to_string(row) + " to label");
    const GridRow* best = &_rows[row];
    const size_t r = static_cast<size_t>(
        std::lower_bound(_grid.radii.begin(), _grid.radii.end(), best->radius) - _grid.radii.begin());
    if (_workers.empty()) _workers.push_back(std::make_unique<Worker>());
    // Seed index 0 matches the _seeds.front() in params below, so a cover the search built for
    // this radius and the first seed is reused as is.
    auto holds_pick = [r](const std::unique_ptr<Worker>& worker) { return worker->radius == r && worker->seed == 0; };
    const auto found = std::find_if(_workers.begin(), _workers.end(), holds_pick);
    // Without such a worker, the first worker's cover is kept and reselected, reusing its engine.
    std::unique_ptr<Worker> keep = std::move(found == _workers.end() ? _workers.front() : *found);
    _workers.clear();  // the other covers' memory is the pick's
    _workers.push_back(std::move(keep));
    Worker& worker = *_workers.front();
    const Params params = best->params(_seeds.front(), _num_threads);
    // Reselects only when the kept worker does not already hold this radius and seed 0.
    if (!holds_pick(_workers.front())) select_cover(worker, params, r, 0);
    // The search may have left the cover on one thread; labelling uses all of them.
    worker.cover->set_num_threads(_num_threads);
    return worker.cover->label(params);
}

// Every cover after a worker's first is selected again on its first one's
// engine, whose search tree over the points serves every radius and seed.
void ParameterSearch::select_cover(Worker& worker, const Params& params, size_t r, size_t s)
{
    // The worker matches no radius until selection succeeds, so after a throw label_row never
    // takes it for a pick.
    worker.radius = SIZE_MAX;
    worker.seed = SIZE_MAX;
    if (!worker.cover)
        worker.cover = std::make_unique<Cover>(_points, _n, _d, params, &worker.report);
    else
    {
        try
        {
            worker.cover->set_num_threads(params.num_threads);
            worker.cover->reselect(params);
            // Done after every reselection, so freed arrays of the previous cover go back to the
            // system before the next one grows.
            release_free_memory();
        }
        catch (...)
        {
            worker.cover.reset();  // unusable after a failed selection
            throw;
        }
    }
    worker.radius = r;
    worker.seed = s;
}

std::string ParameterSearch::table(const std::vector<size_t>& order) const
{
    char line[256];
    std::snprintf(line, sizeof(line), "%12s %8s %8s %11s %8s %6s %7s %8s %7s %7s %7s %7s %8s %s\n", "radius",
                  "ceiling", "descent", "post", "clusters", "large", "noise", "largest", "small", "seeds", "recur",
                  "score", "seconds", "eligible");
    std::string text = line;
    std::vector<double> skipped_radii;
    for (const size_t k : order)
    {
        const GridRow& row = _rows[k];
        if (!row.skipped.empty())
        {
            // A skipped radius prints one line with its reason, however many rows it has.
            if (std::find(skipped_radii.begin(), skipped_radii.end(), row.radius) != skipped_radii.end()) continue;
            skipped_radii.push_back(row.radius);
            std::snprintf(line, sizeof(line), "%12.6g skipped: ", row.radius);
            text += line + row.skipped + "\n";
            continue;
        }
        // Only the rows in order are printed, in that sequence.
        std::snprintf(line, sizeof(line), "%12.6g %8g %8g %11s %8zu %6zu %7.4f %8.4f %7.4f %7.4f %7.4f %7.4f %8.3f %s\n",
                      row.radius, row.detail_ceiling, row.descent_limit,
                      post_processing_text(row.noise_threshold).c_str(), row.num_clusters, row.num_large,
                      row.noise_share, row.largest_share, row.small_share,
                      row.seed_agreement, row.recurrence, row.score, row.seconds, row.eligible ? "yes" : "no");
        text += line;
    }
    return text;
}

// Values in full precision, so a row's configuration can be rerun exactly.
std::string ParameterSearch::csv(const std::vector<size_t>& order) const
{
    std::string text =
        "radius,detail_ceiling,descent_limit,noise_threshold,clusters,large_clusters,noise_fraction,largest_share,"
        "small_share,seed_agreement,recurrence,score,neighbours,eligible,seconds,skipped,slope_share,touch_share,"
        "effective_large,large_counts_agree\n";
    for (const size_t k : order)
    {
        const GridRow& row = _rows[k];
        // %.17g is enough digits for any double to read back as the same value.
        text += format("%.17g", row.radius) + "," + format("%.17g", row.detail_ceiling) + "," +
                format("%.17g", row.descent_limit) + "," +
                (row.noise_threshold ? format("%.17g", *row.noise_threshold) : std::string()) + "," +
                std::to_string(row.num_clusters) + "," + std::to_string(row.num_large) + "," +
                format("%.17g", row.noise_share) + "," +
                format("%.17g", row.largest_share) + "," + format("%.17g", row.small_share) + "," +
                format("%.17g", row.seed_agreement) + "," + format("%.17g", row.recurrence) + "," +
                format("%.17g", row.score) + "," + std::to_string(row.num_neighbours) + "," +
                (row.eligible ? "1" : "0") + "," + format("%.6f", row.seconds) + "," +
                (row.skipped.empty() ? std::string() : "\"" + row.skipped + "\"") + "," +
                format("%.17g", row.slope_share) + "," + format("%.17g", row.touch_share) + "," +
                format("%.17g", row.effective_large) + "," + (row.large_counts_agree ? "1" : "0") + "\n";
    }
    return text;
}

}  // namespace kelvane
