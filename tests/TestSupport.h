#ifndef KELVANE_TEST_SUPPORT_H
#define KELVANE_TEST_SUPPORT_H

// Shared helpers for tests: temporary folders, whole-file reads and writes,
// and running the real binaries with their two streams captured.

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Messages.h"
#include "Utils.h"

namespace testsupport
{

// A fresh folder under the system's temporary directory, removed on scope exit.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvane_test_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        _path = buffer.data();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::string& name, const std::string& content)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool file_exists(const std::string& name)
{
    return std::filesystem::exists(name);
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct RunResult
{
    int status;       // exit status, or -1 when the process did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `binary <args...>` inside `working_dir`; arguments are passed verbatim
// (single-quoted for the shell). `before` is run first in the same shell
// (for example "ulimit -v 300000").
inline RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& working_dir, const std::string& before = "")
{
    auto quote = [](const std::string& s)
    {
        std::string q = "'";
        for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string out_file = working_dir + "/.kelvane_stdout";
    std::string err_file = working_dir + "/.kelvane_stderr";
    std::string command = "cd " + quote(working_dir) + " && " + (before.empty() ? "" : before + " && ") + quote(binary);
    for (const auto& a : args) command += " " + quote(a);
    command += " >" + quote(out_file) + " 2>" + quote(err_file);
    int raw = std::system(command.c_str());
    RunResult result;
    result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
}

// A binary point file of `blobs` standard normal blobs of n / blobs points
// each in d dimensions, blob b centred 100 * b along the first one: far apart,
// and so dense in many dimensions that nearly every pair of a blob lies within
// a few standard deviations' distance while the nearest neighbour is hardly closer.
inline std::string gaussian_blobs_file(size_t n, size_t d, size_t blobs, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<uint64_t> header{n, d};
    std::vector<double> values(n * d);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < d; ++k) values[i * d + k] = normal(rng) + (k == 0 ? 100.0 * double(i % blobs) : 0.0);
    return std::string(reinterpret_cast<const char*>(header.data()), 16) +
           std::string(reinterpret_cast<const char*>(values.data()), 8 * values.size());
}

inline RunResult run_kelvane(const std::vector<std::string>& args, const std::string& working_dir,
                             const std::string& before = "")
{
    return run_program(KELVANE_BINARY, args, working_dir, before);
}

// Replaces the number in every "... in <number> seconds" timing line by "T",
// so messages can be compared exactly apart from timings.
inline std::string mask_timings(const std::string& text)
{
    static const std::regex timing(R"( in [-+0-9.eE]+ seconds)");
    return std::regex_replace(text, timing, " in T seconds");
}

// What one action printed on each stream, and whether it reported an error.
struct Output
{
    std::string out;
    std::string err;
    bool error;  // the printing run report received a failure
};

template <typename Action>
Output capture(Action action)
{
    const size_t failures_before = messages::standard().failure_count();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    return Output{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr(),
                  messages::standard().failure_count() != failures_before};
}

// What one action reported to a run report of its own: the lines it would
// have printed, one per line, its failures and warnings.
struct Reported
{
    std::string text;
    std::vector<kelvane::Failure> failures;
    std::vector<std::string> warnings;
};

inline Reported reported_by(const kelvane::RunReport& report)
{
    Reported result{"", report.failures(), report.warnings()};
    for (const kelvane::RunReport::Line& line : report.lines()) result.text += line.text + "\n";
    return result;
}

// action(report) reports to a collecting report of its own.
template <typename Action>
Reported reported(Action action)
{
    kelvane::RunReport report(kelvane::RunReport::Mode::collect);
    action(report);
    return reported_by(report);
}

// The messages of a report's failures, without their "ERROR: ", in order.
inline std::vector<std::string> failure_messages(const kelvane::RunReport& report)
{
    std::vector<std::string> messages;
    for (const kelvane::Failure& failure : report.failures()) messages.push_back(failure.message);
    return messages;
}

// The names of a report's phases, in order.
inline std::vector<std::string> phase_names(const kelvane::RunReport& report)
{
    std::vector<std::string> names;
    for (const kelvane::Phase& phase : report.phases()) names.push_back(phase.name);
    return names;
}

inline bool contains(const std::vector<std::string>& items, const std::string& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace testsupport

#endif
