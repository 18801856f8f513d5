#ifndef KELVANE_PARAMS_H
#define KELVANE_PARAMS_H

// What a library call takes and gives back, and how it fails: the parameters
// of a clustering, its result, the checks of both, and the one exception type
// of each kind of failure, each holding the Failure (code and message).

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "RunReport.h"
#include "SphereModel.h"

namespace kelvane
{

// A value the library refuses (FailureCode::invalid_configuration): a
// parameter, the points, an index. what() is the one-line message.
class InvalidArgument : public std::invalid_argument
{
public:
    explicit InvalidArgument(const std::string& message)
        : std::invalid_argument(message), _failure{FailureCode::invalid_configuration, message}
    {
    }
    const Failure& failure() const { return _failure; }

private:
    Failure _failure;
};

// Any other failure the engine reports during a run (no data, an operation
// out of its time). what() is the failure's line, "ERROR: " and the message.
class RunFailure : public std::runtime_error
{
public:
    explicit RunFailure(Failure failure) : std::runtime_error(failure.line()), _failure(std::move(failure)) {}
    const Failure& failure() const { return _failure; }

private:
    Failure _failure;
};

// A run that does not fit in the memory the process may use. Its failure's
// message is "this run needs about X GB of memory; Y GB are available", and
// the reason on a second line when one is known; what() is the failure's
// line, the message after "ERROR: ".
class OutOfMemory : public std::bad_alloc
{
public:
    explicit OutOfMemory(Failure failure) : _failure(std::move(failure)), _line(_failure.line()) {}
    const Failure& failure() const { return _failure; }
    const char* what() const noexcept override { return _line.c_str(); }

private:
    Failure _failure;
    std::string _line;
};

enum class PostProcessing
{
    none,             // every cluster kept; no point is noise
    noise_threshold,  // the smallest clusters' points become noise (NOISE_THRESHOLD)
    max_clusters      // only the largest clusters are kept (MAX_CLUSTERS)
};

struct Params
{
    double radius = 1.0;
    double detail_ceiling = 1.0;
    double descent_limit = 0.0;
    PostProcessing post_processing = PostProcessing::none;
    double noise_threshold = 0.0;  // read with PostProcessing::noise_threshold
    size_t max_clusters = 0;       // read with PostProcessing::max_clusters; 0 or SIZE_MAX keep all
    int seed = -1;                 // as FIXED_SEED: 0 or negative takes the clock
    int num_threads = 1;           // as NUM_THREADS: below 1 means the processor count
};

struct Result
{
    std::vector<int> labels;  // one per point: a cluster id, or -1 for noise
    size_t num_clusters = 0;  // distinct cluster ids among the labels (ids may have gaps)
    size_t num_noise = 0;     // points labelled -1
    size_t num_spheres = 0;
    std::vector<Phase> timings;
    SphereModel model;  // what labelling new points needs
};

// Throws InvalidArgument for what the configuration file or the engine
// would refuse: a negative, NaN or infinite radius, ceiling, descent limit or
// noise threshold, no point, no dimension, more than 2^31 - 1 points, a null
// array, a value that is not finite.
void validate(const double* points, size_t n, size_t d, const Params& params);
// The same checks of the parameters alone, for points already validated.
void validate_parameters(const Params& params);

// Throws the exception of `failure`'s kind: OutOfMemory, InvalidArgument or
// RunFailure. The one place where a report's failure becomes an exception.
[[noreturn]] void throw_failure(const Failure& failure);

}  // namespace kelvane

#endif
