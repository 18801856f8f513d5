#ifndef KELVANE_MESSAGES_H
#define KELVANE_MESSAGES_H

// Every line the library prints passes through a MessageSink. The standard
// sink writes each line to standard output or standard error and flushes it
// at once: what the command-line program shows. A caller that runs the engine
// inside its own process (a Python module, a C++ program) installs a quiet or
// a collecting sink for the work it runs on its thread, with a ScopedSink.
//
// A sink remembers whether an "ERROR: " line passed through it, so each run
// knows whether it failed. Every error line also sets one process-wide flag,
// which decides the command-line program's exit status.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ProgressLine;

enum class MessageStream
{
    output,  // standard output: progress, timings, warnings, most errors
    error    // standard error: the file readers' and writers' failures
};

class MessageSink
{
public:
    enum class Mode
    {
        print,   // to standard output / standard error, flushed
        quiet,   // dropped (errors are still counted)
        collect  // kept in lines()
    };
    struct Line
    {
        MessageStream stream;
        std::string text;
    };
    using Forward = std::function<void(MessageStream, const std::string&)>;

    explicit MessageSink(Mode mode = Mode::print);

    void write_line(MessageStream stream, const std::string& text);
    // A line that starts "ERROR: ": written as any line, and counted.
    void write_error(MessageStream stream, const std::string& text);

    bool error_reported() const { return error_count() != 0; }
    size_t error_count() const;
    std::vector<Line> lines() const;
    // Also hands every line to `forward` (set before the sink is used).
    void set_forward(Forward forward) { _forward = std::move(forward); }

    // Long phases report how far they are; shown on `progress` (which the
    // caller owns) and erased before each line. No progress line: ignored.
    void set_progress(ProgressLine* progress) { _progress = progress; }
    void progress(const std::string& phase, double fraction);

private:
    Mode _mode;
    Forward _forward;
    ProgressLine* _progress = nullptr;
    mutable std::mutex _mutex;  // lines may come from worker threads
    std::vector<Line> _lines;
    size_t _errors = 0;
};

namespace messages
{

// The sink of the calling thread: the innermost ScopedSink's, else standard().
MessageSink& current();
// The process's printing sink.
MessageSink& standard();

void line(MessageStream stream, const std::string& text);
void error(MessageStream stream, const std::string& text);
// How far a long phase is, from the thread that runs it (not from workers).
void progress(const std::string& phase, double fraction);
// The same from inside a loop, step `done` of `total`: reports now and then,
// and only from the calling thread (thread 0 of an OpenMP team).
void progress_at(const char* phase, size_t done, size_t total);

// Set by every error line of every sink; the command-line exit status.
bool error_reported_in_process();
void clear_error_reported_in_process();
void note_error_in_process();

// Makes `sink` the calling thread's sink while it lives.
class ScopedSink
{
public:
    explicit ScopedSink(MessageSink& sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    MessageSink* _previous;
};

}  // namespace messages

#endif
