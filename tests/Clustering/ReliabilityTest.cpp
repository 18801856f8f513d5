// The program's files under faults, end to end: a full file system, a
// read-only folder, a run killed while writing, and every kind of bad input
// that the README's table "What happens on bad input" lists.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ClusteringSmartTree.h"
#include "TestSupport.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

// A small tmpfs mounted on a new folder, unmounted on scope exit. Mounting
// needs root (as in CI); tests that need one are skipped without it.
class ScratchFileSystem
{
public:
    ScratchFileSystem(const std::string& path, size_t bytes) : _path(path)
    {
        std::filesystem::create_directory(path);
        const std::string options = "size=" + std::to_string(bytes);
        _mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~ScratchFileSystem()
    {
        if (_mounted) umount2(_path.c_str(), MNT_DETACH);
    }
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    bool mounted() const { return _mounted; }
    bool make_read_only() { return mount(nullptr, _path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string _path;
    bool _mounted = false;
};

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string u64_bytes(const std::vector<uint64_t>& words)
{
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t));
}

std::string double_bytes(const std::vector<double>& values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// n one-dimensional points in clumps of 100, each clump 0.1 wide and 10 away
// from the next: with radius 1 every clump is one sphere and one cluster.
constexpr size_t kClump = 100;

std::vector<double> clumped_points(size_t n)
{
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = 10.0 * static_cast<double>(i / kClump) + 0.001 * (i % kClump);
    return values;
}

// A sphere cover file for those points and radius 1: one sphere per clump,
// centred on its first point and holding the whole clump, as a selection
// would find it up to which point of a clump becomes the centre.
std::string clump_cover(size_t n)
{
    std::vector<uint64_t> words{n / kClump};
    for (uint64_t k = 0; k < n / kClump; ++k)
    {
        for (uint64_t field : {k, k * kClump, uint64_t{kClump}}) words.push_back(field);
        for (uint64_t i = 0; i < kClump; ++i) words.push_back(k * kClump + i);
    }
    return u64_bytes(words);
}

std::string points_bin(const std::vector<double>& values)
{
    return u64_bytes({values.size(), 1}) + double_bytes(values);
}

std::string points_csv(const std::vector<double>& values)
{
    std::string text;
    for (double v : values) text += std::to_string(v) + "\n";
    return text;
}

RunResult run_config(const TempDir& dir, const std::string& config)
{
    write_file(dir.file("run.cfg"), config);
    return testsupport::run_kelvane({"run.cfg"}, dir.path());
}

const char* const kLabels = "data_labels_1.000000_1.000000_0.000000.csv";  // RADIUS=1 and the two defaults

// One output file of a run: how to ask for it, where it goes, and how its failures are named.
struct Writer
{
    const char* name;
    std::string config;  // the run's configuration, with <dir> standing for the folder under test
    std::string file;    // the output's name inside that folder
    std::string kind;    // "ERROR: could not open <kind> <path>"
};

const std::string kBinConfig = "DATA_FILE=points.bin\nRADIUS=1\nFIXED_SEED=5\n";

Writer labels_writer()
{
    return {"labels", kBinConfig + "OUTPUT_FOLDER=<dir>/\n", kLabels, "output file"};
}
Writer sphere_writer()
{
    return {"sphere cover", kBinConfig + "WRITE_SPHERE_FILE=<dir>/cover.bin\n", "cover.bin", "output file"};
}
Writer tree_writer()
{
    return {"tree file", kBinConfig + "WRITE_DATA_TREE_FILE=<dir>/tree.bin\n", "tree.bin",
            "ClusteringSmartTree output file"};
}
Writer conversion_writer()
{
    return {"converted points", "DATA_FILE=points.csv\nWRITE_DATA_BIN_FILE=<dir>/points.bin\n", "points.bin",
            "binary output file"};
}

std::string with_folder(std::string config, const std::string& folder)
{
    const std::string placeholder = "<dir>";
    for (size_t at; (at = config.find(placeholder)) != std::string::npos;)
        config.replace(at, placeholder.size(), folder);
    return config;
}

// The data in both forms, and its sphere cover, in dir.
void write_inputs(const TempDir& dir, size_t num_points)
{
    const std::vector<double> values = clumped_points(num_points);
    write_file(dir.file("points.bin"), points_bin(values));
    write_file(dir.file("points.csv"), points_csv(values));
    write_file(dir.file("clumps_cover.bin"), clump_cover(num_points));
}

const std::string kPrevious = "previous content\n";

// Runs the writer into the folder "target", which already holds a previous
// version of its output and where no file can be completed; the run must fail
// with a line naming the file and leave the previous version as it was.
void expect_clean_failure(const TempDir& dir, const Writer& writer, const std::string& verb, const std::string& reason)
{
    SCOPED_TRACE(writer.name);
    const RunResult result = run_config(dir, with_folder(writer.config, "target"));
    EXPECT_EQ(result.status, 1);
    const std::string both = result.out + result.err;
    const std::string expected =
        "ERROR: could not " + verb + " " + writer.kind + " target/" + writer.file + reason + "\n";
    EXPECT_NE(both.find(expected), std::string::npos) << "expected " << expected << "in\n" << both;
    EXPECT_TRUE(read_file(dir.file("target/" + writer.file)) == kPrevious) << "the previous file was changed";
    EXPECT_EQ(folder_entries(dir.file("target")), std::vector<std::string>{writer.file});
}

void expect_full_file_system_failures(const std::vector<Writer>& writers)
{
    for (const Writer& writer : writers)
    {
        TempDir dir;
        ScratchFileSystem target(dir.file("target"), 64 * 1024);
        if (!target.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        write_inputs(dir, 50000);  // every output is well above 64 KiB
        write_file(dir.file("target/" + writer.file), kPrevious);
        expect_clean_failure(dir, writer, "write", ": No space left on device");
    }
}

std::string traced_string(pid_t pid, uint64_t address)
{
    const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = open(memory.c_str(), O_RDONLY);
    char text[4096] = {};
    const ssize_t got = fd >= 0 ? pread(fd, text, sizeof text - 1, static_cast<off_t>(address)) : -1;
    if (fd >= 0) close(fd);
    return got > 0 ? std::string(text) : std::string();
}

// Runs kelvane under ptrace and kills it with SIGKILL as soon as its first
// write into a file whose path starts with watched (relative to the working
// folder) has returned: the middle of writing that file. Returns the bytes
// that write put there, 0 when the run ended without writing to such a file.
size_t kill_after_first_write(const std::string& config, const std::string& working_dir, const std::string& watched)
{
    const pid_t child = fork();
    if (child == 0)
    {
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(working_dir.c_str()) != 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execl(KELVANE_BINARY, KELVANE_BINARY, config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long call = -1;
    uint64_t arguments[6] = {};
    long watched_fd = -1;
    for (int signal = 0;;)
    {
        ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status)) return 0;  // the run ended
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80))
        {
            // Pass the run's own signals on; the trap after exec is ptrace's.
            if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info;  // glibc's name for the kernel's record
        ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
        {
            call = static_cast<long>(info.entry.nr);
            std::copy(info.entry.args, info.entry.args + 6, arguments);
            continue;
        }
        if (info.op != PTRACE_SYSCALL_INFO_EXIT) continue;
        const long result = static_cast<long>(info.exit.rval);
        if (call == SYS_openat && result >= 0 && traced_string(child, arguments[1]).rfind(watched, 0) == 0)
            watched_fd = result;
        const bool writes = call == SYS_write || call == SYS_writev || call == SYS_pwrite64;
        if (writes && watched_fd >= 0 && static_cast<long>(arguments[0]) == watched_fd && result > 0)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return static_cast<size_t>(result);
        }
    }
}
}  // namespace

// ------------------------------------------------------------ write failures

TEST(FullFileSystem, ConvertedPointsAndSphereCoverFailAndKeepThePreviousFile)
{
    expect_full_file_system_failures({conversion_writer(), sphere_writer()});
}

TEST(FullFileSystem, LabelsAndTreeFileFailAndKeepThePreviousFile)
{
    expect_full_file_system_failures({labels_writer(), tree_writer()});
}

TEST(ReadOnlyFolder, EveryWriterFailsAndKeepsThePreviousFile)
{
    for (const Writer& writer : {labels_writer(), sphere_writer(), tree_writer(), conversion_writer()})
    {
        TempDir dir;
        ScratchFileSystem target(dir.file("target"), 1 << 20);
        if (!target.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        write_inputs(dir, 2000);
        write_file(dir.file("target/" + writer.file), kPrevious);
        ASSERT_TRUE(target.make_read_only());
        expect_clean_failure(dir, writer, "open", "");
    }
}

// A run that loads no point labels nothing: the labels file of an earlier run
// under the same name must survive it, and no other file may appear.
TEST(UnreadableData, KeepsThePreviousLabelsFile)
{
    const struct
    {
        const char* data_file;
        std::string content;  // the data file's bytes; absent for the missing file
    } cases[] = {
        {"missing.csv", ""},      {"bad.csv", "x,y\n1,2\n"}, {"tabs.csv", "1\t2\n3\t4\n"},
        {"empty.csv", ""},        {"odd.bin", u64_bytes({3, 2}) + double_bytes({1, 2, 3, 4, 5})},
        {"points.txt", "1\n2\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.data_file);
        TempDir dir;
        if (std::string(c.data_file) != "missing.csv") write_file(dir.file(c.data_file), c.content);
        write_file(dir.file(kLabels), kPrevious);
        const std::vector<std::string> before = folder_entries(dir.path());
        const RunResult result = run_config(dir, std::string("DATA_FILE=") + c.data_file + "\nRADIUS=1\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE((result.out + result.err).find("ERROR: "), std::string::npos);
        EXPECT_TRUE(read_file(dir.file(kLabels)) == kPrevious) << "the previous labels file was changed";
        std::vector<std::string> after = folder_entries(dir.path());
        after.erase(std::remove(after.begin(), after.end(), "run.cfg"), after.end());
        EXPECT_EQ(after, before);
    }
}

// ------------------------------------------------------- killed while writing

// Kills a run right after its first write into the writer's output, then
// checks that the previous file is intact, and that a complete run still
// replaces it. The outputs span several write buffers (the labels of 300 000
// points in 3000 clusters take 1.4 MB), so the kill lands in the middle of the
// file. The stored cover spares the runs the selection.
void expect_previous_file_survives_kill(const Writer& writer)
{
    SCOPED_TRACE(writer.name);
    TempDir dir;
    std::filesystem::create_directory(dir.file("target"));
    write_inputs(dir, 300000);
    write_file(dir.file("target/" + writer.file), kPrevious);
    write_file(dir.file("run.cfg"), with_folder(writer.config, "target") + "READ_SPHERE_FILE=clumps_cover.bin\n");

    const size_t written = kill_after_first_write("run.cfg", dir.path(), "target/" + writer.file);
    ASSERT_GT(written, 0u) << "the run ended before writing its output";
    EXPECT_TRUE(read_file(dir.file("target/" + writer.file)) == kPrevious) << "the previous file was changed";

    const RunResult complete = testsupport::run_kelvane({"run.cfg"}, dir.path());
    EXPECT_EQ(complete.status, 0) << complete.out << complete.err;
    const std::string content = read_file(dir.file("target/" + writer.file));
    EXPECT_GT(content.size(), written) << "the kill did not come before the end of the file";
}

TEST(KilledRun, ConvertedPointsLeaveThePreviousFileIntact)
{
    expect_previous_file_survives_kill(conversion_writer());
}

TEST(KilledRun, LabelsLeaveThePreviousFileIntact)
{
    expect_previous_file_survives_kill(labels_writer());
}

// ------------------------------------------------------------- bad input

namespace
{

struct BadInput
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written into the working folder first
    std::string config;                                      // run.cfg; the run is given "run.cfg"
    char stream;                                             // 'o': standard output, 'e': standard error
    std::string message;                                     // a whole line of that stream
    int status;
    bool usage = false;  // the usage text follows: the configuration stopped the run
};

// Sixteen 2-D points on a 4 x 4 grid.
const std::string kGrid = "0,0\n1,0\n2,0\n3,0\n0,1\n1,1\n2,1\n3,1\n0,2\n1,2\n2,2\n3,2\n0,3\n1,3\n2,3\n3,3\n";

std::string tree_file_of_other_data(const TempDir& dir)
{
    const double values[5] = {3, 1, 4, 1, 5};
    ClusteringSmartTree tree;
    tree.set_points(5, 1, values);
    tree.write_tree_to_binary(dir.file("other_tree.bin"));
    return read_file(dir.file("other_tree.bin"));
}

}  // namespace

// One case per row of the README's table "What happens on bad input", in its order.
TEST(BadInput, EveryKindGivesItsMessageAndExitStatus)
{
    TempDir scratch;
    const std::string other_tree = tree_file_of_other_data(scratch);
    const std::string grid = "DATA_FILE=grid.csv\nRADIUS=1\nFIXED_SEED=3\n";
    const std::string usage_first_line = "\t\tKELVANE 1.0";
    const BadInput cases[] = {
        // The configuration file.
        {"configuration file missing", {}, "", 'o', "Could not open configuration file: missing.cfg", 1, true},
        {"not one KEY=VALUE pair", {}, grid + "RADIUS 1 2\n", 'o', "Invalid config line: RADIUS 1 2", 0},
        {"unknown key", {}, grid + "radius=1\n", 'o', "Invalid config parameter: radius", 0},
        {"byte-order mark before the first key",
         {},
         "\xEF\xBB\xBF" + grid,
         'o',
         "\t* DATA_FILE           = grid.csv",
         0},
        {"value that does not convert",
         {},
         grid + "NUM_THREADS=99999999999\n",
         'o',
         "ERROR: Invalid NUM_THREADS 99999999999",
         1,
         true},
        {"more threads than any machine has",
         {},
         grid + "NUM_THREADS=70000\n",
         'o',
         "ERROR: Invalid NUM_THREADS 70000: more than the 65536 threads a run may use",
         1,
         true},
        {"negative value", {}, grid + "RADIUS=-1\n", 'o', "ERROR: Invalid RADIUS -1", 1, true},
        {"stored file not .bin",
         {},
         grid + "WRITE_SPHERE_FILE=cover.dat\n",
         'o',
         "ERROR: Invalid sphere file for writing. Must be .bin.",
         1,
         true},
        {"conversion from a non-CSV file",
         {},
         "DATA_FILE=grid.bin\nWRITE_DATA_BIN_FILE=out.bin\n",
         'o',
         "ERROR: When writing data to .bin, expects the provided data file to be .csv. Either remove "
         "WRITE_DATA_BIN_FILE parameter, or provide .csv data file.",
         1,
         true},
        // The point file.
        {"data file neither .csv nor .bin",
         {},
         "DATA_FILE=grid.txt\n",
         'o',
         "ERROR: failed to initialize VoronoiClustering. Input file grid.txt must be .csv or .bin.",
         1},
        {"data file missing", {}, "DATA_FILE=none.csv\n", 'e', "ERROR: could not open input file none.csv", 1},
        {"CSV field not a finite number",
         {{"bad.csv", "1,2\nx,y\n"}},
         "DATA_FILE=bad.csv\n",
         'e',
         "ERROR: bad.csv: line 2, field 1 is not a finite number",
         1},
        {"CSV header line",
         {{"bad.csv", "lon,lat\n1,2\n"}},
         "DATA_FILE=bad.csv\n",
         'e',
         "ERROR: bad.csv: line 1, field 1 is not a finite number; line 1 looks like a header: the file must hold "
         "numbers only",
         1},
        {"CSV values separated otherwise than by commas",
         {{"tabs.csv", "1\t2\n3\t4\n"}},
         "DATA_FILE=tabs.csv\n",
         'e',
         "ERROR: tabs.csv: line 1, field 1 is not a finite number; values must be separated by commas",
         1},
        {"CSV first line not a number, nor the second",
         {{"bad.csv", "1,x\n2,y\n"}},
         "DATA_FILE=bad.csv\n",
         'e',
         "ERROR: bad.csv: line 1, field 2 is not a finite number",
         1},
        {"CSV of one line that is not a number",
         {{"bad.csv", "x\n"}},
         "DATA_FILE=bad.csv\n",
         'e',
         "ERROR: bad.csv: line 1, field 1 is not a finite number",
         1},
        {"CSV first line empty",
         {{"blank.csv", "\n1,2\n"}},
         "DATA_FILE=blank.csv\n",
         'e',
         "ERROR: blank.csv: line 1, field 1: the first line holds no value",
         1},
        {"CSV line shorter than the first",
         {{"short.csv", "1,2\n3\n5,6\n"}},
         "DATA_FILE=short.csv\n",
         'o',
         "Warning: short.csv has 1 short line(s) (first at line 2); missing values set to 0.",
         0},
        {"CSV file ending in blank lines",
         {{"ends.csv", "1,2\n3,4\n\n \t\r\n\t"}},
         "DATA_FILE=ends.csv\n",
         'o',
         "interior points counted with data tree in T seconds",
         0},
        {"CSV file empty",
         {{"empty.csv", ""}},
         "DATA_FILE=empty.csv\n",
         'o',
         "ERROR: VoronoiClustering::execute failed, data size is 0.",
         1},
        {"binary file shorter than its header",
         {{"cut.bin", u64_bytes({1})}},
         "DATA_FILE=cut.bin\n",
         'e',
         "ERROR: binary input file cut.bin is too short for its 16-byte header",
         1},
        {"binary length not that of its header",
         {{"odd.bin", u64_bytes({3, 2}) + double_bytes({1, 2, 3, 4, 5})}},
         "DATA_FILE=odd.bin\n",
         'e',
         "ERROR: binary input file odd.bin is 56 bytes long, which does not fit its header of 3 points of dimension 2",
         1},
        {"binary value not finite",
         {{"nan.bin", u64_bytes({2, 1}) + double_bytes({1, std::nan("")})}},
         "DATA_FILE=nan.bin\n",
         'e',
         "ERROR: binary input file nan.bin: point 2, value 1 is not a finite number",
         1},
        // The sphere cover file.
        {"sphere file missing",
         {},
         grid + "READ_SPHERE_FILE=none.bin\n",
         'e',
         "ERROR: could not open spheres file none.bin",
         1},
        {"sphere file cut short",
         {{"cut.bin", u64_bytes({2, 0, 5, 1, 5})}},
         grid + "READ_SPHERE_FILE=cut.bin\n",
         'e',
         "ERROR: invalid spheres file cut.bin: its sphere count 2 is more than the file holds",
         1},
        {"sphere file of other data",
         {{"other.bin", u64_bytes({1, 0, 99, 0})}},
         grid + "READ_SPHERE_FILE=other.bin\n",
         'o',
         "ERROR: refused sphere file other.bin: sphere 0 is centred on point 99 but the data has 16 points.",
         1},
        {"sphere file that does not fit the run",
         {{"far.bin", u64_bytes({1, 0, 0, 2, 0, 5})}},
         grid + "READ_SPHERE_FILE=far.bin\n",
         'o',
         "ERROR: refused sphere file far.bin: sphere 0 lists point 5 at distance 1.41421 from its centre, not within "
         "RADIUS 1.",
         1},
        {"sphere file without spheres",
         {{"none.bin", u64_bytes({0})}},
         grid + "READ_SPHERE_FILE=none.bin\n",
         'o',
         "interior points counted with data tree in T seconds",
         0},
        // The kd-tree file.
        {"tree file missing",
         {},
         grid + "READ_DATA_TREE_FILE=none.bin\n",
         'e',
         "ERROR: could not open ClusteringSmartTree file none.bin",
         1},
        {"tree file malformed",
         {{"bad_tree.bin", u64_bytes({5, 1, 1, 0, 1})}},
         grid + "READ_DATA_TREE_FILE=bad_tree.bin\n",
         'e',
         "ERROR: invalid ClusteringSmartTree file bad_tree.bin: its size does not match the point and feature counts "
         "of its header",
         1},
        {"tree file of other data",
         {{"other_tree.bin", other_tree}},
         grid + "READ_DATA_TREE_FILE=other_tree.bin\n",
         'o',
         "ERROR: refused tree file other_tree.bin: it holds 5 points of 1 dimensions, the data 16 points of 2 "
         "dimensions.",
         1},
        // The output.
        {"output folder missing",
         {},
         grid + "OUTPUT_FOLDER=nowhere/\n",
         'o',
         "ERROR: could not open output file nowhere/data_labels_1.000000_1.000000_0.000000.csv",
         1},
    };
    for (const BadInput& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("grid.csv"), kGrid);
        for (const auto& [name, content] : c.files) write_file(dir.file(name), content);
        if (!c.config.empty()) write_file(dir.file("run.cfg"), c.config);
        const RunResult result = testsupport::run_kelvane({c.config.empty() ? "missing.cfg" : "run.cfg"}, dir.path());
        EXPECT_EQ(result.status, c.status);
        const std::string text = testsupport::mask_timings(c.stream == 'o' ? result.out : result.err);
        EXPECT_NE(("\n" + text).find("\n" + c.message + "\n"), std::string::npos) << text;
        EXPECT_EQ(result.out.find(usage_first_line) != std::string::npos, c.usage);
    }
}
