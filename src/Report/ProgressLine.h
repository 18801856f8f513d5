#ifndef KELVANE_PROGRESS_LINE_H
#define KELVANE_PROGRESS_LINE_H

// A one-line progress indicator on a terminal: "spheres selected  42%",
// redrawn in place. A phase shows up only once it has run for a second, so
// quick runs print nothing; the line is erased before any other line is
// printed and when the phase ends. Does nothing unless its stream is a
// terminal (or it is forced on, for tests).

#include <chrono>
#include <cstdio>
#include <string>

#include "RunReport.h"

class ProgressLine
{
public:
    explicit ProgressLine(std::FILE* stream, bool force = false,
                          std::chrono::milliseconds show_after = std::chrono::milliseconds(1000));
    ~ProgressLine() { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool enabled() const { return _enabled; }
    // fraction in [0, 1] of the named phase; a new name starts a new phase.
    void update(const std::string& phase, double fraction);
    // Removes the line from the screen (it comes back with the next update).
    void erase();
    // This line as a run report's progress display; it must outlive the report's use of it.
    kelvane::RunReport::ProgressDisplay display()
    {
        return {[this](const std::string& phase, double fraction) { update(phase, fraction); }, [this] { erase(); }};
    }

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* _stream;
    bool _enabled;
    std::chrono::milliseconds _show_after;  // quick phases are never shown
    bool _shown = false;
    std::string _phase;
    Clock::time_point _phase_start;
    Clock::time_point _last_draw;
};

#endif
