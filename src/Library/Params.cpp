/*
 * Checks a call's parameters and points before a run, and turns an engine Failure into the
 * exception of its kind. validate checks the parameters first, then the count, dimension and
 * array, and scans every value last. Each check throws InvalidArgument with a one-line message at
 * its first failure.
 */
#include "Params.h"

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace kelvane
{

namespace
{

void require(bool condition, const std::string& message)
{
    if (!condition) throw InvalidArgument(message);
}

// The configuration file takes these as numbers >= 0; NaN and infinity are
// refused here too, since no run can use them.
void require_non_negative(double value, const char* name)
{
    std::ostringstream text;
    text << name << " must be a finite number >= 0, not " << value;
    require(std::isfinite(value) && value >= 0, text.str());
}

void require_finite_values(const double* points, size_t n, size_t d)
{
    for (size_t k = 0; k < n * d; ++k)
    {
        if (std::isfinite(points[k])) continue;
        std::ostringstream text;
        // k / d and k % d give the row and column of the first value that is not finite; with d =
        // 3 and k = 7, that is point 2, value 1.
        text << "point " << k / d << ", value " << k % d << " is not a finite number (" << points[k] << ")";
        throw InvalidArgument(text.str());
    }
}

}  // namespace

void throw_failure(const Failure& failure)
{
    if (failure.code == FailureCode::out_of_memory) throw OutOfMemory(failure);
    // Only the message is passed on, since InvalidArgument builds its own Failure with this same
    // code.
    if (failure.code == FailureCode::invalid_configuration) throw InvalidArgument(failure.message);
    throw RunFailure(failure);
}

void validate_parameters(const Params& params)
{
    require_non_negative(params.radius, "radius");
    require_non_negative(params.detail_ceiling, "detail_ceiling");
    require_non_negative(params.descent_limit, "descent_limit");
    // The threshold is checked only when the post-processing reads it.
    if (params.post_processing == PostProcessing::noise_threshold)
        require_non_negative(params.noise_threshold, "noise_threshold");
}

void validate(const double* points, size_t n, size_t d, const Params& params)
{
    validate_parameters(params);
    require(n > 0, "no points to cluster (0 rows)");
    require(d > 0, "points have no dimension (0 columns)");
    require(n <= static_cast<size_t>(INT_MAX),
            "too many points: " + std::to_string(n) + " rows, at most " + std::to_string(INT_MAX));
    require(points != nullptr, "no point array");
    // Checked before the scan, so n * d in require_finite_values cannot overflow; the null check
    // also comes first.
    require(n <= SIZE_MAX / d, "the point array is too large");
    require_finite_values(points, n, d);
}

}  // namespace kelvane
