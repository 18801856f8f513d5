#ifndef KELVANE_MESSAGES_H
#define KELVANE_MESSAGES_H

// The run report of the calling thread. Stages deep in the engine report to
// whichever report is current: the command's printing one (standard()), or
// one a caller installs for the work it runs on its thread, with a
// ScopedReport (a library call, a test, a process that must stay silent).

#include <cstddef>
#include <string>

#include "RunReport.h"

// The engine's code names the streams without the namespace.
using kelvane::MessageStream;

namespace messages
{

// The innermost ScopedReport's report, else standard().
kelvane::RunReport& current();
// The process's printing report.
kelvane::RunReport& standard();

void line(MessageStream stream, const std::string& text);
void warning(const std::string& text);
// A phase and its timing line "<name> in <seconds> seconds", the usual form.
void phase(const std::string& name, double seconds);
// A timing line of another form: `before`, the seconds, " seconds", `after`.
void phase(const std::string& name, double seconds, const std::string& before, const std::string& after = "");
void fail(kelvane::FailureCode code, MessageStream stream, const std::string& message);
// How far a long phase is, from the thread that runs it (not from workers).
void progress(const std::string& phase, double fraction);
// The same from inside a loop, step `done` of `total`: reports now and then,
// and only from the calling thread (thread 0 of an OpenMP team).
void progress_at(const char* phase, size_t done, size_t total);

// Makes `report` the calling thread's report while it lives.
class ScopedReport
{
public:
    explicit ScopedReport(kelvane::RunReport& report);
    ~ScopedReport();
    ScopedReport(const ScopedReport&) = delete;
    ScopedReport& operator=(const ScopedReport&) = delete;

private:
    kelvane::RunReport* _previous;
};

}  // namespace messages

#endif
