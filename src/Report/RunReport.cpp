/*
 * Each recording method takes the mutex, stores the item, and passes its text to show. show erases
 * any progress line, then prints it or keeps it as a Line, depending on the mode, and finally
 * calls the _show callback. After the lock is released, everything is forwarded to a receiver when
 * its Forward mode is everything. Under any other mode only failures go on, through
 * record_failure, which stores them without showing them and passes them down the chain.
 */
#include "RunReport.h"

#include <iostream>

namespace kelvane
{

RunReport::RunReport(Mode mode) : _mode(mode)
{
}

// Called with the lock held.
void RunReport::show(MessageStream stream, const std::string& text)
{
    // Clears the progress line first so the text does not land after a half-drawn percentage.
    if (_progress.erase) _progress.erase();
    // print writes to the console; collect keeps the text for lines(). Any other mode does
    // neither, and only the _show callback sees the text.
    if (_mode == Mode::print)
        (stream == MessageStream::error ? std::cerr : std::cout) << text << std::endl;
    else if (_mode == Mode::collect)
        _lines.push_back(Line{stream, text});
    if (_show) _show(stream, text);
}

void RunReport::line(MessageStream stream, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        show(stream, text);
    }
    // Forwarding happens after the lock is released, so this report's mutex is not held while the
    // receiver takes its own.
    if (_receiver != nullptr && _forward == Forward::everything) _receiver->line(stream, text);
}

void RunReport::phase(const Phase& phase, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _phases.push_back(phase);
        show(MessageStream::output, text);
    }
    if (_receiver != nullptr && _forward == Forward::everything) _receiver->phase(phase, text);
}

void RunReport::warning(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _warnings.push_back(text);
        show(MessageStream::output, text);
    }
    if (_receiver != nullptr && _forward == Forward::everything) _receiver->warning(text);
}

void RunReport::fail(FailureCode code, MessageStream stream, const std::string& message)
{
    const Failure failure{code, message};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _failures.push_back(failure);
        show(stream, failure.line());
    }
    if (_receiver == nullptr) return;
    // Without Forward::everything the receiver counts the failure but does not print it a second
    // time.
    if (_forward == Forward::everything)
        _receiver->fail(code, stream, message);
    else
        _receiver->record_failure(failure);
}

void RunReport::record_failure(const Failure& failure)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _failures.push_back(failure);
    }
    // Passes the failure down a chain of receivers, each storing it without showing it.
    if (_receiver != nullptr) _receiver->record_failure(failure);
}

void RunReport::progress(const std::string& phase, double fraction)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Done under the same mutex as show, so a progress draw never interleaves with a printed line.
    if (_progress.update) _progress.update(phase, fraction);
}

void RunReport::forward_to(RunReport& receiver, Forward what)
{
    // Takes no lock, unlike the other methods.
    _receiver = &receiver;
    _forward = what;
}

// The getters return copies made under the lock, so callers may read them while other threads keep
// reporting.
std::vector<Phase> RunReport::phases() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _phases;
}

std::vector<std::string> RunReport::warnings() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _warnings;
}

std::vector<Failure> RunReport::failures() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _failures;
}

size_t RunReport::failure_count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _failures.size();
}

std::vector<RunReport::Line> RunReport::lines() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
}

}  // namespace kelvane
