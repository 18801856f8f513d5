/*
 * update draws the phase's percentage over the current terminal line, but only after the phase has
 * run for show_after and at most every 100 ms. erase clears the line once it has been drawn.
 * Whether anything is drawn is fixed at construction.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <algorithm>

namespace
{
constexpr std::chrono::milliseconds redraw_every{100};
}  // namespace

// isatty is asked once here; a stream redirected to a file stays disabled for good unless force is
// set.
ProgressLine::ProgressLine(std::FILE* stream, bool force, std::chrono::milliseconds show_after)
    : _stream(stream), _enabled(force || isatty(fileno(stream)) == 1), _show_after(show_after)
{
}

void ProgressLine::update(const std::string& phase, double fraction)
{
    if (!_enabled) return;
    const Clock::time_point now = Clock::now();
    if (phase != _phase)
    {
        erase();
        _phase = phase;
        _phase_start = now;
        // Resetting to the clock's epoch lets the new phase draw as soon as show_after has passed,
        // without waiting out the redraw interval.
        _last_draw = Clock::time_point();
    }
    // With the default 1000 ms, an update at 0.5 s draws nothing; one at 1.0 s draws, and after
    // that at most one draw every 100 ms.
    if (now - _phase_start < _show_after || now - _last_draw < redraw_every) return;
    const int percent = static_cast<int>(100 * std::clamp(fraction, 0.0, 1.0));
    // "\r" returns to the line's start and "\033[K" clears to its end, so each draw replaces the
    // last; %3d keeps the percentage a fixed width.
    std::fprintf(_stream, "\r\033[K%s %3d%%", _phase.c_str(), percent);
    std::fflush(_stream);
    _shown = true;
    _last_draw = now;
}

void ProgressLine::erase()
{
    // Only a line actually drawn is cleared, so phases that were never shown print nothing at all.
    if (!_shown) return;
    std::fprintf(_stream, "\r\033[K");
    std::fflush(_stream);
    _shown = false;
}
