#ifndef KELVANE_OUTCOME_H
#define KELVANE_OUTCOME_H

// What a step that can fail returns: its value, or the failure that kept it
// from making one (a code, the message, and the stream its line belongs on).
// The step reports nothing itself; whoever holds the run report records the
// failure there (RunReport::fail), and only the programs' mains and the
// library's facade turn it into an exit status or an exception.

#include <optional>
#include <string>
#include <utility>

#include "RunReport.h"

namespace kelvane
{

// A failure on its way to a report.
struct StepFailure
{
    Failure failure;
    MessageStream stream = MessageStream::output;
};

inline StepFailure step_failure(FailureCode code, std::string message,
                                MessageStream stream = MessageStream::output)
{
    return {Failure{code, std::move(message)}, stream};
}

template <typename T>
class [[nodiscard]] Outcome
{
public:
    Outcome(T value) : _value(std::move(value)) {}
    Outcome(StepFailure failure) : _failure(std::move(failure)) {}

    bool ok() const { return _value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *_value; }
    const T& value() const { return *_value; }
    T& operator*() { return *_value; }
    T* operator->() { return &*_value; }
    const StepFailure& failure() const { return _failure; }

private:
    std::optional<T> _value;
    StepFailure _failure{};
};

template <>
class [[nodiscard]] Outcome<void>
{
public:
    Outcome() = default;
    Outcome(StepFailure failure) : _failed(true), _failure(std::move(failure)) {}

    bool ok() const { return !_failed; }
    explicit operator bool() const { return ok(); }
    const StepFailure& failure() const { return _failure; }

private:
    bool _failed = false;
    StepFailure _failure{};
};

// The failure of `outcome`, recorded (and shown) in `report`; whether it succeeded.
template <typename T>
bool record(RunReport& report, const Outcome<T>& outcome)
{
    if (outcome.ok()) return true;
    const StepFailure& step = outcome.failure();
    report.fail(step.failure.code, step.stream, step.failure.message);
    return false;
}

}  // namespace kelvane

#endif
