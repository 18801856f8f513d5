/*
 * Thin wrappers that give each kind of run message one form and pass it to a RunReport. Timing
 * lines are built here from a name and seconds, and progress_at thins loop progress to a few
 * hundred calls per phase. standard() supplies the one printing report a program uses.
 */
#include "Messages.h"

#include <omp.h>

#include <sstream>

namespace
{

// Seconds as every timing line shows them: an output stream's default notation.
std::string seconds_text(double seconds)
{
    // Default notation keeps 6 significant digits: 0.0123456789 prints as "0.0123457" and
    // 1234567.0 as "1.23457e+06".
    std::ostringstream text;
    text << seconds;
    return text.str();
}

}  // namespace

namespace messages
{

RunReport& standard()
{
    // Built on first use and kept for the process; C++ makes this first construction happen once,
    // even when threads race to it.
    static RunReport report(RunReport::Mode::print);
    return report;
}

void line(RunReport& report, MessageStream stream, const std::string& text)
{
    report.line(stream, text);
}

void warning(RunReport& report, const std::string& text)
{
    report.warning(text);
}

void phase(RunReport& report, const std::string& name, double seconds)
{
    // The usual form, e.g. "graph generated in 0.5 seconds".
    phase(report, name, seconds, name + " in ");
}

void phase(RunReport& report, const std::string& name, double seconds, const std::string& before,
           const std::string& after)
{
    report.phase(kelvane::Phase{name, seconds}, before + seconds_text(seconds) + " seconds" + after);
}

void fail(RunReport& report, kelvane::FailureCode code, MessageStream stream, const std::string& message)
{
    report.fail(code, stream, message);
}

void progress(RunReport& report, const std::string& phase, double fraction)
{
    report.progress(phase, fraction);
}

void progress_at(RunReport& report, const char* phase, size_t done, size_t total)
{
    // About 256 reports per phase, at steps of a power of two: a mask, no division.
    const size_t steps = total >> 8;
    // The mask is one less than the power of two just above steps. For total = 1,000,000, steps =
    // 3906, whose top bit is 2^11, so mask = 4095 and a report comes every 4096 steps (about 244
    // reports). Below 256 steps mask is 0 and every step reports; the guard also keeps
    // __builtin_clzll from being called on 0.
    const size_t mask = steps == 0 ? 0 : (size_t(2) << (63 - __builtin_clzll(steps))) - 1;
    // Outside a parallel region omp_get_thread_num() is 0, so serial loops report too.
    if ((done & mask) == 0 && omp_get_thread_num() == 0)
        progress(report, phase, static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace messages
