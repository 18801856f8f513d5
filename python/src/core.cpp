// kelvane._core: the library facade for Python. Points arrive as C-contiguous
// float64 arrays and are read in place (the Python side converts anything
// else once); the interpreter lock is released while the engine runs, and the
// engine's lines reach sys.stdout / sys.stderr only when asked for.

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <kelvane/KDistance.h>
#include <kelvane/Kelvane.h>
#include <kelvane/ParameterSearch.h>
#include <kelvane/RunReport.h>
#include <kelvane/SphereModel.h>

#include "Messages.h"
#include "TuneReport.h"

namespace py = pybind11;

namespace
{

// Address of the last point buffer the module read: lets tests see that a
// float64 C-contiguous array was used in place, not copied.
std::atomic<std::uintptr_t> last_buffer{0};

// A borrowed view of a 2-D float64 array. It owns nothing, so the numpy array must outlive every
// use of values; each call below holds its array for its whole length. Row i starts at values + i
// * d.
struct Rows
{
    const double* values;
    size_t n;
    size_t d;
};

// Every point buffer the module reads passes here. A 3-D array fails as std::invalid_argument,
// which pybind11 raises as ValueError. An int32 array or a transposed view fails as TypeError, so
// no copy is ever made silently here.
Rows rows_of(const py::array& points)
{
    if (points.ndim() != 2)
        throw std::invalid_argument("expected a 2-D array, got " + std::to_string(points.ndim()) + "-D");
    if (!points.dtype().is(py::dtype::of<double>()) || !(points.flags() & py::array::c_style))
        throw py::type_error("expected a C-contiguous float64 array");
    const double* values = static_cast<const double*>(points.data());
    // Recorded before the shape is read, so last_buffer_address shows the buffer even of a call
    // that later throws on its sizes.
    last_buffer.store(reinterpret_cast<std::uintptr_t>(values));
    return Rows{values, static_cast<size_t>(points.shape(0)), static_cast<size_t>(points.shape(1))};
}

// Hands a vector's storage to numpy without copying it.
template <typename T>
py::array_t<T> to_numpy(std::vector<T>&& values, std::vector<py::ssize_t> shape)
{
    // The vector is moved onto the heap so its storage outlives this function. The capsule owns it
    // and deletes it when numpy frees the array, so owned->data() stays valid exactly as long as
    // the array.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), owner);
}

template <typename T>
std::vector<T> vector_of(const py::array_t<T, py::array::c_style | py::array::forcecast>& values)
{
    // Copies in flat C order, so a 3 × 2 centres array becomes six values, row after row.
    // forcecast has already converted other dtypes, for example integer centres to float64.
    return std::vector<T>(values.data(), values.data() + values.size());
}

// Writes one engine line to sys.stdout or sys.stderr; called from engine
// threads, so it takes the interpreter lock itself.
void forward_to_python(kelvane::MessageStream stream, const std::string& text)
{
    // Engine threads run without the interpreter lock, and no Python object may be touched until
    // it is taken here.
    py::gil_scoped_acquire gil;
    try
    {
        // sys is looked up again on every line, so a stream redirected during a run, for example
        // by contextlib.redirect_stdout, receives the later lines.
        py::object out = py::module_::import("sys").attr(stream == kelvane::MessageStream::error ? "stderr" : "stdout");
        out.attr("write")(text + "\n");
        out.attr("flush")();
    }
    catch (py::error_already_set& error)
    {
        // A Python exception from write or flush must not leave through the engine's threads. It
        // is reported as unraisable, and only that line is lost.
        error.discard_as_unraisable("kelvane verbose output");
    }
}

// Only these three exact spellings are accepted; any other name, or a different case, ends the
// call with ValueError before the engine runs.
kelvane::PostProcessing post_processing_of(const std::string& name)
{
    if (name == "none") return kelvane::PostProcessing::none;
    if (name == "noise_threshold") return kelvane::PostProcessing::noise_threshold;
    if (name == "max_clusters") return kelvane::PostProcessing::max_clusters;
    throw std::invalid_argument("unknown post-processing: " + name);
}

py::dict cluster(const py::array& points, double radius, double detail_ceiling, double descent_limit,
                 const std::string& post_processing, double noise_threshold, size_t max_clusters, int seed,
                 int num_threads, bool verbose)
{
    const Rows rows = rows_of(points);
    kelvane::Params params;
    params.radius = radius;
    params.detail_ceiling = detail_ceiling;
    params.descent_limit = descent_limit;
    params.post_processing = post_processing_of(post_processing);
    params.noise_threshold = noise_threshold;
    params.max_clusters = max_clusters;
    params.seed = seed;
    params.num_threads = num_threads;

    // The report stays quiet unless verbose is set. Without verbose the engine gets no report at
    // all (nullptr), so nothing is forwarded to Python.
    kelvane::RunReport report(kelvane::RunReport::Mode::quiet);
    if (verbose) report.show_through(forward_to_python);
    kelvane::Result result;
    {
        // The engine runs without the interpreter lock, so other Python threads go on meanwhile.
        // rows.values stays valid because the caller still holds points.
        py::gil_scoped_release release;
        result = kelvane::cluster(rows.values, rows.n, rows.d, params, verbose ? &report : nullptr);
    }

    const kelvane::SphereModel& model = result.model;
    const auto spheres = static_cast<py::ssize_t>(model.num_spheres());
    py::list timings;
    for (const kelvane::Phase& phase : result.timings) timings.append(py::make_tuple(phase.name, phase.seconds));
    py::dict out;
    // The labels buffer goes to numpy without a copy.
    out["labels"] = to_numpy(std::move(result.labels), {static_cast<py::ssize_t>(rows.n)});
    out["n_clusters"] = result.num_clusters;
    out["n_noise"] = result.num_noise;
    out["n_spheres"] = result.num_spheres;
    out["timings"] = timings;
    out["radius"] = model.radius();
    // No base object is given, so pybind11 copies these three arrays out of the model. They must
    // be built before the model is moved into out["model"] below, because model refers to
    // result.model.
    out["centres"] = py::array_t<double>({spheres, static_cast<py::ssize_t>(rows.d)}, model.centres().data());
    out["sphere_labels"] = py::array_t<int>({spheres}, model.sphere_labels().data());
    out["candidates"] = py::array_t<unsigned char>({spheres}, model.candidates().data());
    // Converted through the SphereModel class registered in the module, so Python receives an
    // object whose predict can label new points.
    out["model"] = std::move(result.model);
    return out;
}

// Backs SphereModel(...) in Python. The sphere count comes from sphere_labels. For example, 3
// labels in 2 dimensions need exactly 6 centre values and 3 candidate flags; any other size throws
// before the model is built.
kelvane::SphereModel make_model(size_t dimensions, double radius,
                                const py::array_t<double, py::array::c_style | py::array::forcecast>& centres,
                                const py::array_t<int, py::array::c_style | py::array::forcecast>& sphere_labels,
                                const py::array_t<unsigned char, py::array::c_style | py::array::forcecast>& candidates)
{
    const auto spheres = static_cast<size_t>(sphere_labels.size());
    if (static_cast<size_t>(centres.size()) != spheres * dimensions ||
        static_cast<size_t>(candidates.size()) != spheres)
        throw std::invalid_argument("sphere model arrays of inconsistent sizes");
    return kelvane::SphereModel(dimensions, radius, vector_of(centres), vector_of(sphere_labels),
                                vector_of(candidates));
}

py::array_t<int> predict(const kelvane::SphereModel& model, const py::array& points, int num_threads)
{
    const Rows rows = rows_of(points);
    // Checked while the lock is still held, so the mismatch reaches Python as ValueError before
    // any work starts.
    if (rows.d != model.dimensions())
        throw std::invalid_argument("points have " + std::to_string(rows.d) + " values, the model " +
                                    std::to_string(model.dimensions()));
    std::vector<int> labels;
    {
        py::gil_scoped_release release;
        labels = model.predict(rows.values, rows.n, num_threads);
    }
    return to_numpy(std::move(labels), {static_cast<py::ssize_t>(rows.n)});
}

std::vector<double> k_distance_quantiles_of(const py::array& points, size_t k, const std::vector<double>& quantiles,
                                            size_t max_sample, int seed, int num_threads)
{
    const Rows rows = rows_of(points);
    // The lock stays released until the function returns. pybind11 turns the returned vector into
    // a Python list only afterwards, when it holds the lock again.
    py::gil_scoped_release release;
    return kelvane::k_distance_quantiles(rows.values, rows.n, rows.d, k, quantiles, max_sample, seed, num_threads);
}

py::dict row_of(const kelvane::GridRow& row)
{
    py::dict out;
    out["radius"] = row.radius;
    out["detail_ceiling"] = row.detail_ceiling;
    out["descent_limit"] = row.descent_limit;
    // An unset optional threshold becomes None, not 0, so a grid row without post-processing can
    // be told apart from a zero threshold.
    out["noise_threshold"] = row.noise_threshold ? py::cast(*row.noise_threshold) : py::none();
    out["n_clusters"] = row.num_clusters;
    // The engine's noise_share is published under the key noise_fraction.
    out["noise_fraction"] = row.noise_share;
    out["largest_share"] = row.largest_share;
    out["n_large"] = row.num_large;
    out["small_share"] = row.small_share;
    out["seed_agreement"] = row.seed_agreement;
    out["recurrence"] = row.recurrence;
    out["reproducible"] = row.reproducible();
    out["slope_share"] = row.slope_share;
    out["whole_modes"] = row.whole_modes();
    out["resolved_clusters"] = row.resolved_clusters();
    out["score"] = row.score;
    out["seconds"] = row.seconds;
    out["eligible"] = row.eligible;
    // The reason, for a radius whose cover did not fit in memory.
    out["skipped"] = row.skipped.empty() ? py::none() : py::cast(row.skipped);
    return out;
}

// Hands each labelling count to a Python callable; called from the search's
// worker threads, so it takes the interpreter lock itself.
kelvane::ParameterSearch::Progress progress_of(const std::optional<py::function>& callable)
{
    // Without a callable the search gets an empty Progress and reports nothing.
    if (!callable) return nullptr;
    return [callable](size_t done, size_t total)
    {
        py::gil_scoped_acquire gil;
        try
        {
            (*callable)(done, total);
        }
        catch (py::error_already_set& error)
        {
            // An exception in the user's callback is reported as unraisable and dropped, so the
            // search keeps running.
            error.discard_as_unraisable("kelvane.tune progress");
        }
    };
}

// The report kelvane-tune --report writes, for points that come from Python:
// their configuration files read them from points.csv, which the page says how to write.
void write_report(kelvane::ParameterSearch& search, const Rows& rows, const std::optional<Rows>& xy, size_t k,
                  int seed, int num_threads, const std::string& folder)
{
    // Built over the full point set. Its sorted_sample below draws search.sample_size() points
    // with the same seed.
    const kelvane::KDistance k_distance(rows.values, rows.n, rows.d, num_threads);
    // The report's pictures use the xy rows when given, and otherwise the points themselves as
    // positions.
    const Rows& positions = xy ? *xy : rows;
    const kelvane::ReportInput input{
        "kelvane.tune",
        std::string("The points came from Python; the configuration files below read them from points.csv: write it "
                    "with numpy.savetxt(\"points.csv\", X, delimiter=\",\").") +
            (xy ? " The pictures place each point at the position of the same row of xy." : ""),
        rows.values,
        rows.n,
        rows.d,
        positions.values,
        positions.d,
        k_distance.sorted_sample(k, search.sample_size(), seed),
        k,
        kelvane::TunedRun{"points.csv", "", seed, num_threads}};
    kelvane::TuneReport report(search, input, nullptr);
    kelvane::RunReport lines(kelvane::RunReport::Mode::quiet);
    // write returns false on failure. The first failure the quiet report collected becomes the
    // message; with none collected, a generic message naming the folder is used.
    if (report.write(folder, lines)) return;
    const std::vector<kelvane::Failure> failures = lines.failures();
    throw std::runtime_error(failures.empty() ? "could not write the report into " + folder
                                              : failures.front().message);
}

// The search's rows best first, the position of the pick among them (None
// when no row is eligible) and the warnings kelvane-tune prints about it. A
// grid list left out keeps its default. With a report folder, the report is
// written there, its pictures placed at xy when given.
py::dict search_parameters(const py::array& points, std::vector<double> radii,
                           std::optional<std::vector<double>> detail_ceilings,
                           std::optional<std::vector<double>> descent_limits,
                           std::optional<std::vector<std::optional<double>>> noise_thresholds, size_t max_sample,
                           int seed, int num_threads, size_t num_seeds, std::optional<py::function> progress,
                           std::optional<std::string> report, std::optional<py::array> xy, size_t k)
{
    std::optional<Rows> positions;
    // xy is read before points so that last_buffer ends on X's buffer, which is what
    // last_buffer_address is checked against.
    if (xy) positions = rows_of(*xy);
    const Rows rows = rows_of(points);  // the last read, for last_buffer_address
    // Each row of xy places the same row of X, so the counts must match. 100 points with 99
    // positions throw.
    if (positions && positions->n != rows.n)
        throw std::invalid_argument("xy holds " + std::to_string(positions->n) + " points, not the " +
                                    std::to_string(rows.n) + " of X");
    // A list passed as None keeps the grid's default for that axis. radii is always given.
    kelvane::SearchGrid grid = kelvane::SearchGrid::with(std::move(radii), std::move(detail_ceilings),
                                                         std::move(descent_limits), std::move(noise_thresholds));
    std::vector<kelvane::GridRow> ranked;
    std::optional<size_t> pick;
    std::vector<std::string> warnings;
    {
        // The whole search, ranking and report run without the lock. Progress callbacks take it
        // back themselves through progress_of.
        py::gil_scoped_release release;
        kelvane::ParameterSearch search(rows.values, rows.n, rows.d, std::move(grid), seed, num_threads, max_sample,
                                        num_seeds);
        search.run(progress_of(progress));
        const kelvane::GridRow* best = search.pick();
        // ranking() lists indices into rows() from best to worst. The pick is found by address, so
        // pick is its position in the returned list. Example: ranking {4, 1, 7} with best =
        // &rows()[1] gives pick = 1. A null best matches nothing, and pick stays None.
        for (const size_t k : search.ranking())
        {
            if (&search.rows()[k] == best) pick = ranked.size();
            ranked.push_back(search.rows()[k]);
        }
        warnings = search.pick_warnings();
        // Written inside this block while search still exists, because the report reads its rows
        // and sample size.
        if (report) write_report(search, rows, positions, k, seed, num_threads, *report);
    }
    // Python objects are built only here, after the release above has ended and the lock is held
    // again.
    py::list table;
    for (const kelvane::GridRow& row : ranked) table.append(row_of(row));
    py::dict out;
    out["rows"] = table;
    out["pick"] = pick ? py::cast(*pick) : py::none();
    out["warnings"] = warnings;
    return out;
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "Kelvane's clustering engine (use the kelvane package)";
    // Python builds a SphereModel through make_model. It gets one from cluster through
    // out["model"].
    py::class_<kelvane::SphereModel>(m, "SphereModel")
        .def(py::init(&make_model), py::arg("dimensions"), py::arg("radius"), py::arg("centres"),
             py::arg("sphere_labels"), py::arg("candidates"))
        .def_property_readonly("dimensions", &kelvane::SphereModel::dimensions)
        .def_property_readonly("num_spheres", &kelvane::SphereModel::num_spheres)
        .def("predict", &predict, py::arg("points"), py::arg("num_threads"));
    m.def("cluster", &cluster, py::arg("points"), py::arg("radius"), py::arg("detail_ceiling"),
          py::arg("descent_limit"), py::arg("post_processing"), py::arg("noise_threshold"), py::arg("max_clusters"),
          py::arg("seed"), py::arg("num_threads"), py::arg("verbose"));
    m.def("k_distance_quantiles", &k_distance_quantiles_of, py::arg("points"), py::arg("k"), py::arg("quantiles"),
          py::arg("max_sample"), py::arg("seed"), py::arg("num_threads"));
    // Only progress, report, xy and k have defaults. The grid lists must be passed explicitly,
    // None included.
    m.def("search_parameters", &search_parameters, py::arg("points"), py::arg("radii"), py::arg("detail_ceilings"),
          py::arg("descent_limits"), py::arg("noise_thresholds"), py::arg("max_sample"), py::arg("seed"),
          py::arg("num_threads"), py::arg("num_seeds"), py::arg("progress") = py::none(),
          py::arg("report") = py::none(), py::arg("xy") = py::none(), py::arg("k") = 10);
    m.attr("__version__") = KELVANE_VERSION;
    m.attr("TUNING_RADIUS_QUANTILES") = kelvane::SearchGrid::radius_quantiles();
    // Returns the address as an integer, for comparison with the array's own data pointer.
    m.def(
        "last_buffer_address", [] { return last_buffer.load(); },
        "Address of the last point buffer read (for checking that no copy was made).");
}
