// kelvane-tune: chooses RADIUS, DETAIL_CEILING, DESCENT_LIMIT and
// NOISE_THRESHOLD for the data of a kelvane configuration file by the
// stability of the labellings (see ParameterSearch), prints the table and
// writes the best configuration with its labels. Usage errors exit with
// status 2, failed runs with status 1 and one "ERROR: " line.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <streambuf>
#include <utility>

#include "ClusteringOptionParser.h"
#include "ClusteringOutputFile.h"
#include "ClusteringTimer.h"
#include "KDistance.h"
#include "Kelvane.h"
#include "Messages.h"
#include "ParameterSearch.h"
#include "PlotPositions.h"
#include "PngImage.h"
#include "ScatterPlot.h"
#include "ThreadCount.h"
#include "TuneOptions.h"
#include "TuneReport.h"
#include "Utils.h"

namespace
{

// The fractions whose quantiles of the sorted k-distances become the default radii;
// candidate_radii uses the same list both to compute the radii and to print it.
const std::vector<double>& radius_quantiles = kelvane::SearchGrid::radius_quantiles();

// A failure that ends the run: main prints "ERROR: " and its message, unless
// the step that failed has printed its line already (reported()).
struct RunError : std::runtime_error
{
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
    // Carries an empty message and shown set, so main ends with status 1 without adding a second
    // line after the writer's own error line.
    static RunError reported()
    {
        RunError error("");
        error.shown = true;
        return error;
    }
    bool shown = false;
};

// Formats one double through a printf pattern that must take exactly one double; output longer
// than 63 characters is cut by snprintf. For example "%.6g" turns 0.123456789 into "0.123457".
std::string fixed(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// The readers report their failures to the report they are given; the first
// one is the message. Their warnings (short lines) are shown as kelvane shows them.
template <typename Read>
utils::Points read_points(const std::string& file, Read read, std::ostream& out)
{
    // A quiet report collects failures and warnings instead of printing them, so the first failure
    // can become the single ERROR line.
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    const std::optional<utils::Points> points = read(report);
    const std::vector<kelvane::Failure> failures = report.failures();
    // Failures are checked before warnings are shown, so a failed read prints only its message.
    if (!failures.empty()) throw RunError(failures.front().message);
    for (const std::string& warning : report.warnings()) out << warning << std::endl;
    // A reader that returns nothing without recording a failure still ends the run, with a generic
    // message.
    if (!points) throw RunError("could not load data file " + file);
    return *points;
}

utils::Points load_points(const std::string& file, std::ostream& out)
{
    return read_points(
        file,
        [&](kelvane::RunReport& report) {
            // A name of neither kind is read as CSV, as this program always has.
            return utils::file_kind(file) == utils::FileKind::other ? utils::load_csv(file, report)
                                                                     : utils::load_points(file, report);
        },
        out);
}

// Where the pictures draw each point (--xy), read and checked before the search.
std::optional<utils::Points> load_plot_positions(const std::string& xy_file, const utils::Points& points,
                                                 const std::string& data_file, std::ostream& out)
{
    // Without --xy the pictures place each point at the point itself, so there is nothing to read.
    if (xy_file.empty()) return std::nullopt;
    utils::Points xy = read_points(xy_file, [&](kelvane::RunReport& report) { return plot_positions::load(xy_file, report); }, out);
    // An empty problem text means the position file has as many rows as the data file.
    const std::string problem = plot_positions::row_count_problem(xy_file, xy.size, data_file, points.size);
    if (!problem.empty()) throw RunError(problem);
    return xy;
}

std::unique_ptr<ClusteringOptionParser> read_configuration(const std::string& file)
{
    std::vector<std::string> notes;
    // read_quietly returns null when the file cannot be opened; the tests show this for a missing
    // file and for a folder.
    std::unique_ptr<ClusteringOptionParser> config = ClusteringOptionParser::read_quietly(file, notes);
    if (!config) throw RunError("could not open configuration file: " + file);
    for (const std::string& note : notes) std::cerr << "warning: " << note << std::endl;
    // A value that did not convert, listed as for example "FIXED_SEED x", ends the run as "Invalid
    // FIXED_SEED x".
    if (!config->conversion_failures().empty()) throw RunError("Invalid " + config->conversion_failures().front());
    if (config->num_threads > max_threads) throw RunError(too_many_threads(config->num_threads));
    // Without DATA_FILE there are no points to search, so the run stops before any work.
    if (config->data_file.empty()) throw RunError("the configuration file " + file + " gives no DATA_FILE");
    return config;
}

// One seed serves every cover; a clock seed is fixed here once so the tuned
// configuration reproduces the pick.
int search_seed(int configured, std::ostream& out)
{
    // A positive FIXED_SEED is used as given; 0 or a negative value (the parser's default is -1)
    // takes the clock.
    if (configured > 0) return configured;
    // The time modulo INT_MAX lies in 0 to INT_MAX - 1, so adding one gives a seed from 1 to
    // INT_MAX. It is always positive and does not overflow, so read back from the tuned file it
    // passes the test above and is used as given.
    const int seed = static_cast<int>(static_cast<unsigned long long>(std::time(nullptr)) % INT_MAX) + 1;
    out << "FIXED_SEED " << configured << " takes the clock: this search uses seed " << seed
        << ", written into kelvane_tuned.cfg" << std::endl;
    return seed;
}

// The sample's k-distances, increasing: the default radii are quantiles of them, the report draws them.
// `places` receives the number of distinct places the points lie at.
std::vector<double> sorted_k_distances(const utils::Points& points, const kelvane::TuneOptions& options, int seed,
                                       int threads, size_t& places)
{
    // The distance structure is built on all points, with the configured thread count.
    const kelvane::KDistance k_distance(points.values.data(), points.size, points.dimensions, threads);
    places = k_distance.num_places();
    // At most max_sample points are sampled under the search seed; their k-distances come back
    // sorted, as quantile and the report's curve need.
    return k_distance.sorted_sample(options.k, options.max_sample, seed);
}

std::vector<double> candidate_radii(const utils::Points& points, const std::vector<double>& k_distances,
                                    size_t places, const kelvane::TuneOptions& options, std::ostream& out)
{
    // Radii from --radii are used as given; k_distances is then empty and places unused.
    if (options.radii) return *options.radii;
    std::vector<double> radii;
    for (const double q : radius_quantiles) radii.push_back(kelvane::KDistance::quantile(k_distances, q));
    out << "radii: quantiles";
    for (const double q : radius_quantiles) out << " " << q;
    // The sample size printed is the smaller of the point count and max_sample, matching what
    // sorted_sample draws from.
    out << " of the distance to the k-th nearest point (k = " << options.k << ", "
        << std::min(points.size, options.max_sample) << " points):";
    for (const double radius : radii) out << " " << fixed("%.6g", radius);
    out << std::endl;
    // With 1000 points the bound is 1000 - 100 = 900: at 900 distinct places or fewer, so 100 or
    // more repeats, the duplicates line is printed.
    if (places <= points.size - points.size / 10)  // a tenth of the points or more repeat others
        out << "duplicates: " << points.size - places << " of the " << points.size
            << " points repeat another point (" << places
            << " distinct places); the k-distances skip them, so every radius is above 0" << std::endl;
    return radii;
}

void write_through(const std::string& target, const std::string& kind, const std::string& content)
{
    // The file reports its own open and commit failures on the error stream, so only a reported()
    // error is thrown.
    ClusteringOutputFile file(target, kind, MessageStream::error, messages::standard());
    if (!file.is_open()) throw RunError::reported();
    file.write(content);
    if (!file.commit()) throw RunError::reported();
}

// --save-all-labels: the engine's name with the post-processing appended.
std::string all_labels_file_name(const std::string& folder, const kelvane::GridRow& row)
{
    // Each value gets six decimals from %f; a row without post-processing writes "none". Radius
    // 0.5, ceiling 1, limit 0 and threshold 0.1 give
    // labels_0.500000_1.000000_0.000000_0.100000.csv in the folder.
    return folder + "/labels_" + fixed("%f", row.radius) + "_" + fixed("%f", row.detail_ceiling) + "_" +
           fixed("%f", row.descent_limit) + "_" + (row.noise_threshold ? fixed("%f", *row.noise_threshold) : "none") +
           ".csv";
}

kelvane::TunedRun tuned_run(const ClusteringOptionParser& config, int seed)
{
    // The tuned file takes the data file, output folder and threads from the configuration, but
    // the search's seed, which may have come from the clock.
    return kelvane::TunedRun{config.data_file, config.output_folder, seed, config.num_threads};
}

// OUTPUT_FOLDER names a folder; the engine appends its file names to it as
// written, so an empty one means the working folder.
std::string tuned_file_path(const std::string& output_folder, const char* name)
{
    if (output_folder.empty()) return name;
    // A slash is added only when missing: "out" and "out/" both give "out/kelvane_tuned.cfg".
    return output_folder + (output_folder.back() == '/' ? "" : "/") + name;
}

// The picked labelling as kelvane-plot draws it, titled with its parameters.
void plot_pick(const utils::Points& positions, const kelvane::GridRow& best, const std::vector<int>& labels,
               const std::string& picture)
{
    const std::string title = "RADIUS " + fixed("%g", best.radius) + ", DETAIL_CEILING " +
                              fixed("%g", best.detail_ceiling) + ", DESCENT_LIMIT " + fixed("%g", best.descent_limit) +
                              (best.noise_threshold ? ", NOISE_THRESHOLD " + fixed("%g", *best.noise_threshold) : "");
    // This standalone picture is 1200 pixels on a side, twice the report's kPictureSide.
    const PngImage image = ScatterPlot(1200, title).draw(positions.values.data(), positions.dimensions, labels);
    if (!image.write(picture, messages::standard())) throw RunError::reported();
}

// Checked before the search, so a long run does not end in a write that cannot happen.
void require_folder(const std::string& folder, const std::string& what)
{
    // An empty folder means the working folder and is not checked.
    if (!folder.empty() && !std::filesystem::is_directory(folder))
        throw RunError(what + " " + folder + " is not an existing folder");
}

// The report's folder is made before the search, so a long run does not end in a page that cannot be written.
void require_report_folder(const std::string& folder)
{
    if (folder.empty()) return;
    std::error_code error;
    // The error-code form does not throw; success is judged afterwards by is_directory, so a
    // folder that already exists passes and the error text is added only when one was set.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
        throw RunError("--report " + folder + " is not a folder and could not be made" +
                       (error ? ": " + error.message() : ""));
}

void show_progress(size_t done, size_t total)
{
    // The carriage return rewrites the same terminal line on each call.
    std::fprintf(stderr, "\rlabelled %zu of %zu labellings", done, total);
    // On the last call the line is blanked with 60 spaces and the cursor returned, so the table
    // starts on a clean line.
    if (done == total) std::fprintf(stderr, "\r%*s\r", 60, "");
    std::fflush(stderr);
}

// Coarse and fine answers: a user after regions rather than continents finds
// them here without reading the whole table.
void print_best_per_radius(const kelvane::ParameterSearch& search, std::ostream& out)
{
    const std::vector<size_t> best = search.best_per_radius();
    if (best.empty()) return;
    out << "best per radius:\n";
    for (const size_t k : best)
    {
        const kelvane::GridRow& row = search.rows()[k];
        // Each line names the row's scale and figures; the two notes are added only for rows whose
        // clusters do not all recur or include pieces of a denser cluster.
        out << "  RADIUS " << fixed("%.6g", row.radius) << ", DETAIL_CEILING " << row.detail_ceiling
            << ", DESCENT_LIMIT " << row.descent_limit << ", "
            << (row.noise_threshold ? "NOISE_THRESHOLD " + fixed("%g", *row.noise_threshold) : "no post-processing")
            << ": " << row.num_clusters << " clusters (" << row.num_large << " of 1 %), noise "
            << fixed("%.4f", row.noise_share) << ", seeds " << fixed("%.4f", row.seed_agreement)
            << (row.reproducible() ? "" : "; its clusters do not all recur")
            << (row.whole_modes() ? "" : "; some of its clusters are pieces of a denser one") << "\n";
    }
}

int tune(const kelvane::TuneOptions& options, std::ostream& out)
{
    const std::unique_ptr<ClusteringOptionParser> config = read_configuration(options.config_file);
    require_folder(config->output_folder, "OUTPUT_FOLDER");
    // parent_path of an empty name or a bare file name is empty, which require_folder accepts.
    require_folder(std::filesystem::path(options.csv_file).parent_path().string(), "the folder of the CSV file");
    require_folder(options.all_labels_folder, "--save-all-labels");
    const utils::Points points = load_points(config->data_file, out);
    const std::optional<utils::Points> xy = load_plot_positions(options.xy_file, points, config->data_file, out);
    // The points are checked with default parameters before the long search, so bad data fails
    // early.
    kelvane::validate(points.values.data(), points.size, points.dimensions, kelvane::Params());
    const int seed = search_seed(config->fixed_seed, out);
    const int threads = config->num_threads;
    require_report_folder(options.report_folder);

    ClusteringTimer timer;
    std::vector<double> k_distances;
    // places starts at the point count; it is only read when the k-distances were computed.
    size_t places = points.size;
    // Computed only for default radii; the report computes them later when --radii skipped them
    // here.
    if (!options.radii) k_distances = sorted_k_distances(points, options, seed, threads, places);
    const std::vector<double> radii = candidate_radii(points, k_distances, places, options, out);
    // The timer covers only the k-distance step; given radii cost nothing and are shown as 0
    // seconds.
    const double radii_seconds = options.radii ? 0 : timer.report_timing();
    kelvane::ParameterSearch search(
        points.values.data(), points.size, points.dimensions,
        kelvane::SearchGrid::with(radii, options.detail_ceilings, options.descent_limits, options.noise_thresholds),
        seed, threads, options.max_sample, options.seeds);
    // Progress is drawn only when stderr is a terminal, so redirected output gets no
    // carriage-return lines.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    {
        kelvane::ParameterSearch::LabelsHandler save_labels;
        // The handler stays empty unless --save-all-labels names a folder; a failed write throws
        // reported() from inside the search.
        if (!options.all_labels_folder.empty())
            save_labels = [&options](const kelvane::GridRow& row, const std::vector<int>& labels)
            {
                if (!utils::write_labels(all_labels_file_name(options.all_labels_folder, row), labels.data(),
                                         labels.size()))
                    throw RunError::reported();
            };
        search.run(terminal ? kelvane::ParameterSearch::Progress(show_progress) : nullptr, save_labels);
    }
    // One ranking orders both the printed table and the CSV, so the two list rows alike.
    const std::vector<size_t> order = search.ranking();
    out << search.table(order);
    if (!options.csv_file.empty()) write_through(options.csv_file, "CSV file", search.csv(order));

    print_best_per_radius(search, out);
    const kelvane::GridRow* best = search.pick();
    const std::vector<kelvane::GridRow>& rows = search.rows();
    // If every row was skipped, the first row's skip reason explains the failure better than the
    // generic message below.
    if (best == nullptr &&
        std::all_of(rows.begin(), rows.end(), [](const kelvane::GridRow& row) { return !row.skipped.empty(); }))
        throw RunError(rows.front().skipped);  // no radius fits: the first one's reason
    if (best == nullptr)
        throw RunError("no combination gives 2 clusters of at least 1 % of the points each; try other radii (--radii)");
    for (const std::string& warning : search.pick_warnings()) out << "Warning: " << warning << std::endl;
    timer.reset_timer();
    // The pick is labelled in full here, after the scoring, and these labels serve the labels
    // file, the picture and the report.
    const kelvane::Result picked = search.label_pick();
    const std::string labels_file =
        utils::labels_file_name(config->output_folder, best->radius, best->detail_ceiling, best->descent_limit);
    const std::string config_file = tuned_file_path(config->output_folder, "kelvane_tuned.cfg");
    // The labels are written before the tuned configuration, and the picture after both.
    if (!utils::write_labels(labels_file, picked.labels.data(), picked.labels.size())) throw RunError::reported();
    write_through(config_file, "configuration file", kelvane::tuned_configuration(tuned_run(*config, seed), *best));
    const std::string picture = tuned_file_path(config->output_folder, "kelvane_tuned.png");
    // The picture uses the --xy positions when given, otherwise the points themselves.
    if (options.plot) plot_pick(xy ? *xy : points, *best, picked.labels, picture);
    const double pick_seconds = timer.report_timing();

    out << "picked: RADIUS " << fixed("%.17g", best->radius) << ", DETAIL_CEILING " << best->detail_ceiling
        << ", DESCENT_LIMIT " << best->descent_limit << ", "
        << (best->noise_threshold ? "NOISE_THRESHOLD " + fixed("%g", *best->noise_threshold) : "no post-processing")
        << "\nwrote " << config_file << " and " << labels_file << (options.plot ? " and " + picture : "") << "\n"
        << "seconds: radii " << fixed("%.3f", radii_seconds) << ", covers " << fixed("%.3f", search.cover_seconds())
        << ", labelling " << fixed("%.3f", search.labelling_seconds()) << ", scoring "
        << fixed("%.3f", search.scoring_seconds()) << " (" << search.sample_size() << " points), pick "
        << fixed("%.3f", pick_seconds) << std::endl;
    if (!options.report_folder.empty())
    {
        timer.reset_timer();
        // Reuses the sample from the default radii, or computes it now when --radii was given; it
        // is then moved into the input, leaving k_distances empty.
        if (k_distances.empty()) k_distances = sorted_k_distances(points, options, seed, threads, places);
        const utils::Points& positions = xy ? *xy : points;
        // The input points into points and positions, which stay alive until the report is
        // written.
        const kelvane::ReportInput input{options.config_file,
                                         xy ? "The pictures place each point at the position of the same row of " +
                                                  options.xy_file + "."
                                            : "",
                                         points.values.data(),
                                         points.size,
                                         points.dimensions,
                                         positions.values.data(),
                                         positions.dimensions,
                                         std::move(k_distances),
                                         options.k,
                                         tuned_run(*config, seed)};
        // Passing the pick's labels saves labelling it again; the other shown rows are labelled
        // through the search.
        kelvane::TuneReport report(search, input, &picked.labels);
        if (!report.write(options.report_folder, messages::standard())) throw RunError::reported();
        out << "wrote " << options.report_folder << "/" << kelvane::TuneReport::kPageName << " with "
            << report.num_pictures() << " pictures in " << fixed("%.3f", timer.report_timing()) << " seconds"
            << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    kelvane::TuneOptions options;
    try
    {
        // A usage error exits with status 2 and prints the usage; --help prints the help text and
        // exits with 0.
        options = kelvane::TuneOptions::parse(argc, argv);
    }
    catch (const kelvane::TuneOptions::UsageError& error)
    {
        std::cerr << "kelvane-tune: " << error.what() << "\n" << kelvane::TuneOptions::usage() << std::endl;
        return 2;
    }
    if (options.help)
    {
        std::cout << kelvane::TuneOptions::help_text();
        return 0;
    }
    // This stream shares cout's buffer; it is flushed before an error is written to cerr, so
    // normal output comes first.
    std::ostream out(std::cout.rdbuf());
    try
    {
        return tune(options, out);
    }
    catch (const std::exception& error)
    {
        // An error made by reported() has already had its line printed by the step that failed, so
        // only the status is returned; any other exception, including a RunError with a message,
        // gets one "ERROR: " line.
        const RunError* run_error = dynamic_cast<const RunError*>(&error);
        if (run_error != nullptr && run_error->shown) return 1;
        out.flush();
        std::cerr << "ERROR: " << error.what() << std::endl;
        return 1;
    }
}
