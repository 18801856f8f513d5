#ifndef KELVANE_RUN_REPORT_H
#define KELVANE_RUN_REPORT_H

// What one run tells its caller: the phases with their seconds, the warnings,
// the failures (a code and a message), and the lines shown for them. Every
// stage reports here as it goes, and the report prints each line at once when
// it prints at all, so the command's output is written from these events; a
// library caller reads the fields instead and never parses text.
//
// A report may pass its events on to another one (the caller's): all of them,
// or its failures alone, when its own lines are to stay unseen.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>


namespace kelvane
{

enum class MessageStream
{
    output,  // standard output: progress, timings, warnings, most errors
    error    // standard error: the file readers' and writers' failures
};

struct Phase
{
    std::string name;  // e.g. "spheres selected", "total time to execute"
    double seconds;
};

enum class FailureCode
{
    invalid_configuration,  // a value the configuration file or the library refuses
    unreadable_file,        // an input file that cannot be opened, read or parsed
    refused_file,           // a stored tree or cover that does not belong to the data
    unwritable_file,        // an output file that cannot be opened or written
    out_of_memory,          // the run does not fit in the memory the process may use
    no_data,                // no point to cluster, or more than the engine takes
    wrong_state,            // an operation called before or after its time
    other_process           // another process of a distributed run failed
};

struct Failure
{
    FailureCode code;
    std::string message;  // without the "ERROR: " its line starts with
    std::string line() const { return "ERROR: " + message; }
};

class RunReport
{
public:
    enum class Mode
    {
        print,   // lines to standard output / standard error, flushed
        quiet,   // no line is kept or shown; the records are kept
        collect  // lines kept in lines()
    };
    enum class Forward
    {
        everything,    // every event, shown as the receiver shows lines
        failures_only  // the failures, recorded without their lines
    };
    struct Line
    {
        MessageStream stream;
        std::string text;
    };
    using Show = std::function<void(MessageStream, const std::string&)>;

    explicit RunReport(Mode mode = Mode::print);
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Events, from any thread.
    void line(MessageStream stream, const std::string& text);
    void phase(const Phase& phase, const std::string& text);
    void warning(const std::string& text);
    void fail(FailureCode code, MessageStream stream, const std::string& message);

    std::vector<Phase> phases() const;
    std::vector<std::string> warnings() const;
    std::vector<Failure> failures() const;
    size_t failure_count() const;
    bool failed() const { return failure_count() != 0; }
    std::vector<Line> lines() const;

    // Set before the report is used; `receiver` must outlive it.
    void forward_to(RunReport& receiver, Forward what);
    // Also hands every line to `show` as it comes (set before the report is used).
    void show_through(Show show) { _show = std::move(show); }

    // Long phases report how far they are. A display shows them: `update`
    // with the phase and its fraction, `erase` before each line. Without one
    // they are ignored. Set before the report is used.
    struct ProgressDisplay
    {
        std::function<void(const std::string& phase, double fraction)> update;
        std::function<void()> erase;
    };
    void set_progress(ProgressDisplay display) { _progress = std::move(display); }
    void progress(const std::string& phase, double fraction);

private:
    Mode _mode;
    RunReport* _receiver = nullptr;
    Forward _forward = Forward::everything;
    Show _show;
    ProgressDisplay _progress;
    mutable std::mutex _mutex;  // events may come from worker threads
    std::vector<Line> _lines;
    std::vector<Phase> _phases;
    std::vector<std::string> _warnings;
    std::vector<Failure> _failures;

    void show(MessageStream stream, const std::string& text);
    void record_failure(const Failure& failure);  // kept and passed on, not shown
};

}  // namespace kelvane

#endif
