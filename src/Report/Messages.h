#ifndef KELVANE_MESSAGES_H
#define KELVANE_MESSAGES_H

// The usual forms of what a run tells its report: lines, warnings, phases
// with their timing lines, failures and progress. Every function names the
// report it writes to; the engine hands its own to what it calls, and the
// programs hand theirs (standard(), the process's printing report).

#include <cstddef>
#include <string>

#include "RunReport.h"

// The engine's code names the streams without the namespace.
using kelvane::MessageStream;

namespace messages
{

using kelvane::RunReport;

// The process's printing report: standard output and standard error.
RunReport& standard();

void line(RunReport& report, MessageStream stream, const std::string& text);
void warning(RunReport& report, const std::string& text);
// A phase and its timing line "<name> in <seconds> seconds", the usual form.
void phase(RunReport& report, const std::string& name, double seconds);
// A timing line of another form: `before`, the seconds, " seconds", `after`.
void phase(RunReport& report, const std::string& name, double seconds, const std::string& before,
           const std::string& after = "");
void fail(RunReport& report, kelvane::FailureCode code, MessageStream stream, const std::string& message);
// How far a long phase is, from the thread that runs it (not from workers).
void progress(RunReport& report, const std::string& phase, double fraction);
// The same from inside a loop, step `done` of `total`: reports now and then,
// and only from the calling thread (thread 0 of an OpenMP team).
void progress_at(RunReport& report, const char* phase, size_t done, size_t total);

}  // namespace messages

#endif
