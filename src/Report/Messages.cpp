#include "Messages.h"

#include <omp.h>

#include <sstream>

namespace
{
thread_local kelvane::RunReport* thread_report = nullptr;

// Seconds as every timing line shows them: an output stream's default notation.
std::string seconds_text(double seconds)
{
    std::ostringstream text;
    text << seconds;
    return text.str();
}
}  // namespace

namespace messages
{

kelvane::RunReport& standard()
{
    static kelvane::RunReport report(kelvane::RunReport::Mode::print);
    return report;
}

kelvane::RunReport& current()
{
    return thread_report != nullptr ? *thread_report : standard();
}

void line(MessageStream stream, const std::string& text)
{
    current().line(stream, text);
}

void warning(const std::string& text)
{
    current().warning(text);
}

void phase(const std::string& name, double seconds)
{
    phase(name, seconds, name + " in ");
}

void phase(const std::string& name, double seconds, const std::string& before, const std::string& after)
{
    current().phase(kelvane::Phase{name, seconds},
                    before + seconds_text(seconds) + " seconds" + after);
}

void fail(kelvane::FailureCode code, MessageStream stream, const std::string& message)
{
    current().fail(code, stream, message);
}

void progress(const std::string& phase, double fraction)
{
    current().progress(phase, fraction);
}

void progress_at(const char* phase, size_t done, size_t total)
{
    // About 256 reports per phase, at steps of a power of two: a mask, no division.
    const size_t steps = total >> 8;
    const size_t mask = steps == 0 ? 0 : (size_t(2) << (63 - __builtin_clzll(steps))) - 1;
    if ((done & mask) == 0 && omp_get_thread_num() == 0)
        progress(phase, static_cast<double>(done) / static_cast<double>(total));
}

ScopedReport::ScopedReport(kelvane::RunReport& report) : _previous(thread_report)
{
    thread_report = &report;
}

ScopedReport::~ScopedReport()
{
    thread_report = _previous;
}

}  // namespace messages
