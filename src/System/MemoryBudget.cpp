#include "MemoryBudget.h"

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "Messages.h"
#include "ThreadCount.h"
#include "Utils.h"

namespace
{

constexpr size_t kUnknown = std::numeric_limits<size_t>::max();
constexpr size_t kMiB = size_t(1) << 20;
// The engine builds its kd-tree up to this many dimensions (its max_tree_dimensions).
constexpr size_t kMaxTreeDimensions = 100;

std::atomic<size_t> last_estimate{0};
std::terminate_handler previous_terminate = nullptr;

std::string file_text(const std::string& name)
{
    std::ifstream in(name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "key" at the start of a line of text ("MemAvailable:  123 kB"
// with key "MemAvailable:"); kUnknown when there is no such line.
size_t value_of(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.compare(0, key.size(), key) != 0) continue;
        unsigned long long value = 0;
        if (std::sscanf(line.c_str() + key.size(), " %llu", &value) == 1) return static_cast<size_t>(value);
    }
    return kUnknown;
}

size_t kilobytes_of(const std::string& text, const std::string& key)
{
    const size_t value = value_of(text, key);
    return value == kUnknown ? kUnknown : value * 1024;
}

size_t saturating_add(size_t a, size_t b)
{
    return a > kUnknown - b ? kUnknown : a + b;
}

// Memory that is free or can be reclaimed at once, swap included.
size_t physical_headroom()
{
    const std::string meminfo = file_text("/proc/meminfo");
    const size_t available = kilobytes_of(meminfo, "MemAvailable:");
    const size_t swap = kilobytes_of(meminfo, "SwapFree:");
    if (available == kUnknown) return kUnknown;
    return saturating_add(available, swap == kUnknown ? 0 : swap);
}

// RLIMIT_AS less what the process maps and the stacks of the threads it has
// yet to start. glibc's per-thread malloc arenas are left out: when one cannot
// be reserved, malloc falls back to the main arena.
size_t address_space_headroom(int threads)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
    const std::string status = file_text("/proc/self/status");
    const size_t mapped = kilobytes_of(status, "VmSize:");
    const size_t live_threads = value_of(status, "Threads:");
    rlimit stack{};
    size_t stack_bytes = 8 * kMiB;  // the default when the stack size is unlimited
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) stack_bytes = stack.rlim_cur;
    const size_t wanted = static_cast<size_t>(threads);
    const size_t new_threads = live_threads == kUnknown || live_threads >= wanted ? 0 : wanted - live_threads;
    const size_t reserved = saturating_add(mapped == kUnknown ? 0 : mapped, new_threads * stack_bytes);
    return limit.rlim_cur > reserved ? static_cast<size_t>(limit.rlim_cur) - reserved : 0;
}

size_t resident_bytes()
{
    const size_t resident = kilobytes_of(file_text("/proc/self/status"), "VmRSS:");
    return resident == kUnknown ? 0 : resident;
}

// The failure's message is its line, and the reason on a line of its own when there is one.
kelvane::StepFailure need_failure(size_t needed, size_t usable, const std::string& reason = "")
{
    return kelvane::step_failure(kelvane::FailureCode::out_of_memory,
                                 "this run needs about " + MemoryBudget::gigabytes(needed) + " GB of memory; " +
                                     MemoryBudget::gigabytes(usable) + " GB are available" +
                                     (reason.empty() ? "" : "\n" + reason));
}

// What this process holds and may still take.
size_t usable_bytes(int threads)
{
    return saturating_add(resident_bytes(), MemoryBudget::available_bytes(threads));
}

// One cgroup folder's headroom: its limit less the memory it uses that cannot
// be reclaimed (usage less the page cache); kUnknown without a limit.
size_t folder_headroom(const std::filesystem::path& folder, bool v2)
{
    const std::string limit_text = file_text((folder / (v2 ? "memory.max" : "memory.limit_in_bytes")).string());
    unsigned long long limit = 0;
    if (std::sscanf(limit_text.c_str(), "%llu", &limit) != 1) return kUnknown;  // "max" or no file
    if (limit >= (1ull << 62)) return kUnknown;                                 // v1's "unlimited"
    const std::string usage_text = file_text((folder / (v2 ? "memory.current" : "memory.usage_in_bytes")).string());
    unsigned long long usage = 0;
    std::sscanf(usage_text.c_str(), "%llu", &usage);
    const size_t cache = value_of(file_text((folder / "memory.stat").string()), v2 ? "file " : "total_cache ");
    const size_t held = cache == kUnknown || cache > usage ? usage : usage - cache;
    return limit > held ? static_cast<size_t>(limit - held) : 0;
}

}  // namespace

std::optional<uint64_t> MemoryBudget::cgroup_headroom(const std::string& cgroup_root, const std::string& self_cgroup)
{
    size_t least = kUnknown;
    std::istringstream lines(self_cgroup);
    for (std::string line; std::getline(lines, line);)
    {
        // "ID:CONTROLLERS:PATH": ID 0 with no controllers is the v2 group; a
        // v1 group lists "memory" among its comma-separated controllers.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const bool v2 = line.compare(0, first, "0") == 0 && controllers == ",,";
        if (!v2 && controllers.find(",memory,") == std::string::npos) continue;
        const std::filesystem::path mount = v2 ? cgroup_root : cgroup_root + "/memory";
        // The group and every group above it up to the mount: each limit applies.
        std::filesystem::path group = std::filesystem::path(line.substr(second + 1)).relative_path();
        for (;; group = group.parent_path())
        {
            least = std::min(least, folder_headroom(mount / group, v2));
            if (group.empty()) break;
        }
    }
    if (least == kUnknown) return std::nullopt;
    return least;
}

size_t MemoryBudget::available_bytes(int threads)
{
    size_t available = std::min(physical_headroom(), address_space_headroom(thread_count(threads)));
    const std::optional<uint64_t> cgroup = cgroup_headroom("/sys/fs/cgroup", file_text("/proc/self/cgroup"));
    if (cgroup) available = std::min(available, static_cast<size_t>(*cgroup));
    return available;
}

// Calibrated on peak resident sizes measured with /usr/bin/time -v (NUM_THREADS=2):
// 1 M points of 3 values, RADIUS 0.45: 147 MB (estimate 160); 200 k of 3: 35 MB
// (42); 20 k of 128 without tree, RADIUS 16: 37 MB (47). It cannot know the
// radius: one so small that most points become centres needs up to three times
// more (200 k of 3 at RADIUS 0.01: 106 MB), and a radius near the spread of the
// data in many dimensions makes the sphere graph's links grow with the square of
// the spheres (100 k of 12 at RADIUS 2.5: 270 MB against 52). Such runs are
// caught when an allocation fails.
size_t MemoryBudget::estimate_run_bytes(size_t n, size_t d, bool with_tree, int threads)
{
    const double points = static_cast<double>(n);
    const double values = 8.0 * points * static_cast<double>(d);
    // The program and its libraries, and per thread its stack and malloc arena.
    const double base = static_cast<double>((8 + 2 * static_cast<uint64_t>(thread_count(threads))) * kMiB);
    // Held all run long: the points, the tree's copy of them and its four index
    // arrays, the labels and the active pool.
    const double held = values + (with_tree ? values + 32.0 * points : 0.0) + 8.0 * points;
    // Selection up to three dimensions: the grid's copy of the points in cell
    // order, its index and cell arrays and the z-order keys.
    const double grid = with_tree && d <= 3 ? values + 36.0 * points : 0.0;
    // Later steps: the cover's index lists, a few entries per point (measured
    // 2.4 to 2.6 in 3-D, 12 at 128-D; copied once from per-thread lists without
    // the tree), and the spheres, about one per ten points at the measured radii,
    // each with its record, graph node and centre copies (four without the tree).
    const double entries = points * (d <= 3 ? 4.0 : 16.0) * (with_tree ? 1.0 : 2.0);
    const double spheres = points / 10.0 * (256.0 + (with_tree ? 1.0 : 4.0) * 8.0 * static_cast<double>(d));
    const double cover = 8.0 * entries + spheres;
    const double total = base + held + std::max(grid, cover);
    return total >= static_cast<double>(kUnknown) ? kUnknown : static_cast<size_t>(total);
}

kelvane::Outcome<void> MemoryBudget::run_fits(size_t n, size_t d, int threads, size_t held_bytes)
{
    const size_t needed = estimate_run_bytes(n, d, d <= kMaxTreeDimensions, threads);
    last_estimate = needed;
    const size_t usable = usable_bytes(threads) + held_bytes;
    if (needed <= usable) return {};
    return need_failure(needed, usable);
}

kelvane::Outcome<void> MemoryBudget::growth_fits(size_t more_bytes, int threads, const std::string& reason)
{
    const size_t held = resident_bytes();
    const size_t available = available_bytes(threads);
    if (more_bytes <= available) return {};
    const size_t needed = saturating_add(held, more_bytes);
    last_estimate = needed;
    return need_failure(needed, saturating_add(held, available), reason);
}

kelvane::Outcome<void> MemoryBudget::point_file_fits(const std::string& filename, int threads)
{
    if (utils::file_kind(filename) != utils::FileKind::binary) return {};
    std::ifstream in(filename, std::ios::binary | std::ios::ate);
    const std::streamoff length = in.tellg();
    uint64_t header[2] = {0, 0};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    const uint64_t n = header[0], d = header[1];
    uint64_t bytes = 0;
    if (d > utils::max_point_dimensions || __builtin_mul_overflow(n, d, &bytes) ||
        __builtin_mul_overflow(bytes, uint64_t{8}, &bytes) || bytes != static_cast<uint64_t>(length) - 16)
        return {};
    return run_fits(n, d, threads);
}

void MemoryBudget::report_out_of_memory(kelvane::RunReport& report)
{
    const size_t needed = last_estimate;
    const size_t usable = usable_bytes(1);
    if (needed > usable)
        kelvane::record(report, kelvane::Outcome<void>(need_failure(needed, usable)));
    else
        messages::fail(report, kelvane::FailureCode::out_of_memory, MessageStream::output,
                       "out of memory: " + gigabytes(usable) + " GB are available");
}

namespace
{

// Threads may still be running: the process ends at once, without destructors.
[[noreturn]] void terminate_on_out_of_memory()
{
    if (const std::exception_ptr failure = std::current_exception())
    {
        try
        {
            std::rethrow_exception(failure);
        }
        catch (const std::bad_alloc&)
        {
            MemoryBudget::report_out_of_memory(messages::standard());  // the process ends here
            std::_Exit(1);
        }
        catch (...)
        {
        }
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

}  // namespace

void MemoryBudget::report_uncaught_out_of_memory()
{
    const std::terminate_handler previous = std::set_terminate(terminate_on_out_of_memory);
    if (previous != terminate_on_out_of_memory) previous_terminate = previous;
}

std::string MemoryBudget::gigabytes(size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e9);
    return text;
}
