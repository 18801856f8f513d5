#ifndef KELVANE_MEMORY_BUDGET_H
#define KELVANE_MEMORY_BUDGET_H

// How much memory a clustering run needs and how much this process may still
// take, so that a data set too large for the machine is refused with one line
// ("ERROR: this run needs about X GB of memory; Y GB are available", X and Y
// in units of 10^9 bytes with two decimals) before its large allocations,
// instead of being killed by the system without a word. An allocation that
// fails anyway is reported the same way by report_out_of_memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Outcome.h"

class MemoryBudget
{
public:
    // The bytes this process may still add: the least of the physical memory
    // available (with free swap), its memory cgroup's headroom and its
    // address-space limit less what it maps and the stacks of the threads it
    // will start (threads < 1: one per processor).
    static size_t available_bytes(int threads = 1);
    // An upper-ish estimate of the peak resident bytes of a whole run on n
    // points of d values; with_tree: the engine builds its kd-tree.
    static size_t estimate_run_bytes(size_t n, size_t d, bool with_tree, int threads);

    // Whether a run on n points of d values fits what the process holds and may
    // still take; when it does not, the failure (its line on standard output).
    // held_bytes: memory of the run that is already allocated (points read).
    static kelvane::Outcome<void> run_fits(size_t n, size_t d, int threads, size_t held_bytes = 0);
    // Whether structures still to come, more_bytes of them, fit beside what the
    // process holds; when they do not, the failure, its message followed by
    // `reason` (a line in plain words: why they grow so).
    static kelvane::Outcome<void> growth_fits(size_t more_bytes, int threads, const std::string& reason);
    // run_fits for the header of a binary point file; fits for any other file
    // and for a file the point reader will refuse (the reader says why).
    static kelvane::Outcome<void> point_file_fits(const std::string& filename, int threads);
    // The line for an allocation that failed, in `report`: with the estimate
    // of the last check when there was one.
    static void report_out_of_memory(kelvane::RunReport& report);
    // From now on a std::bad_alloc that escapes where no caller can catch it (a
    // parallel region) is reported as report_out_of_memory does, with status 1.
    static void report_uncaught_out_of_memory();

    // The headroom (bytes) of the memory cgroup named in /proc/self/cgroup's
    // text, under a cgroup file system mounted at cgroup_root (v2 there, v1 in
    // its "memory" folder), and of every cgroup above it; none without a limit.
    static std::optional<uint64_t> cgroup_headroom(const std::string& cgroup_root, const std::string& self_cgroup);
    // "1.25": bytes in units of 10^9, two decimals.
    static std::string gigabytes(size_t bytes);
};

#endif
