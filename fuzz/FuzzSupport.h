#ifndef KELVANE_FUZZ_SUPPORT_H
#define KELVANE_FUZZ_SUPPORT_H

// Helpers shared by the fuzz targets: the readers take file names, so each
// input is written to a per-process scratch file first.

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport
{

// A scratch file name of this process, in memory-backed storage when there is
// some. KELVANE_FUZZ_SCRATCH, when set, is the name's stem instead: a name that
// does not change from run to run keeps the runs of a fixed seed identical.
inline std::string scratch_path(const std::string& suffix)
{
    if (const char* stem = std::getenv("KELVANE_FUZZ_SCRATCH")) return stem + suffix;
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/kelvane_fuzz_" + std::to_string(getpid()) + suffix;
}

// Replaces the content of the scratch file with the input's bytes; returns its name.
inline std::string input_file(const uint8_t* data, size_t size, const std::string& suffix)
{
    const std::string name = scratch_path(suffix);
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) std::abort();
    return name;
}

// Stops the run with a report when a property the target checks does not hold.
// The report goes where the sanitizers write theirs, which stays open when
// the fuzzer closes the target's own output streams.
inline void require(bool holds, const char* what)
{
    if (holds) return;
    __sanitizer_report_error_summary((std::string("property violated: ") + what).c_str());
    std::abort();
}

}  // namespace fuzzsupport

#endif
