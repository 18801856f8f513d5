/*
 * Routes every message line through the calling thread's sink: the one a ScopedSink installed,
 * else a static printing sink. Each sink takes its mutex, erases any progress line, then prints,
 * keeps or drops the line by mode and hands it to the forward callback. Error lines raise the
 * sink's count and also set one process-wide atomic flag.
 */
#include "Messages.h"

#include <omp.h>

#include <atomic>
#include <iostream>

#include "ProgressLine.h"

namespace
{
std::atomic<bool> process_error{false};
// Each thread starts with null, so a thread with no ScopedSink of its own writes to standard().
thread_local MessageSink* thread_sink = nullptr;
}  // namespace

MessageSink::MessageSink(Mode mode) : _mode(mode)
{
}

void MessageSink::write_line(MessageStream stream, const std::string& text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Erased first so the line is not printed over the progress text.
    if (_progress != nullptr) _progress->erase();
    if (_mode == Mode::print)
        (stream == MessageStream::error ? std::cerr : std::cout) << text << std::endl;
    else if (_mode == Mode::collect)
        _lines.push_back(Line{stream, text});
    if (_forward) _forward(stream, text);
}

void MessageSink::write_error(MessageStream stream, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_errors;
    }
    messages::note_error_in_process();
    write_line(stream, text);
}

void MessageSink::progress(const std::string& phase, double fraction)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_progress != nullptr) _progress->update(phase, fraction);
}

size_t MessageSink::error_count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _errors;
}

std::vector<MessageSink::Line> MessageSink::lines() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
}

namespace messages
{

MessageSink& standard()
{
    static MessageSink sink(MessageSink::Mode::print);
    return sink;
}

MessageSink& current()
{
    return thread_sink != nullptr ? *thread_sink : standard();
}

void line(MessageStream stream, const std::string& text)
{
    current().write_line(stream, text);
}

void error(MessageStream stream, const std::string& text)
{
    current().write_error(stream, text);
}

void progress(const std::string& phase, double fraction)
{
    current().progress(phase, fraction);
}

void progress_at(const char* phase, size_t done, size_t total)
{
    // About 256 reports per phase, at steps of a power of two: a mask, no division.
    const size_t steps = total >> 8;
    // E.g. total 1,000,000: steps 3906, highest bit 2048, mask 4095, so about 244 reports; a total
    // below 256 gives mask 0 and reports every step.
    const size_t mask = steps == 0 ? 0 : (size_t(2) << (63 - __builtin_clzll(steps))) - 1;
    if ((done & mask) == 0 && omp_get_thread_num() == 0)
        progress(phase, static_cast<double>(done) / static_cast<double>(total));
}

bool error_reported_in_process()
{
    return process_error.load();
}

void clear_error_reported_in_process()
{
    process_error.store(false);
}

void note_error_in_process()
{
    process_error.store(true);
}

// Keeping the previous pointer lets nested scopes restore the outer sink, so they must end in
// reverse order on the same thread.
ScopedSink::ScopedSink(MessageSink& sink) : _previous(thread_sink)
{
    thread_sink = &sink;
}

ScopedSink::~ScopedSink()
{
    thread_sink = _previous;
}

}  // namespace messages
