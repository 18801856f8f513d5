// Output files that appear complete or not at all: content, what a failure or
// an abandoned write leaves behind, permissions, links and devices.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ClusteringOutputFile.h"
#include "TestSupport.h"
#include "Utils.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace
{

// Sorted names make listings comparable and expose any staging file left in the folder.
std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissions(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
    return info.st_mode & 07777;
}

// Bytes 0, 1, ..., 250, 0, 1, ...: large enough to pass the write buffer several times.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    // The period of 251 is not a power of two, so bytes copied to a shifted offset would not
    // match.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Records the commit result, the text of reported messages, and whether a failure was recorded.
struct Written
{
    bool committed;
    std::string errors;
    bool error_reported;
};

// Writes the pieces, then commits.
Written write_pieces(const std::string& target, const std::vector<std::string>& pieces)
{
    bool committed = false;
    // The output object lives inside the lambda, so its destructor has run before the report is
    // inspected.
    const testsupport::Reported reported = testsupport::reported(
        [&](kelvane::RunReport& report)
        {
            ClusteringOutputFile out(target, "test file", MessageStream::error, report);
            for (const std::string& piece : pieces) out.write(piece);
            committed = out.commit();
        });
    return Written{committed, reported.text, !reported.failures.empty()};
}

}  // namespace

TEST(ClusteringOutputFile, CommittedContentIsExactlyTheBytesWrittenAndNothingElseStays)
{
    TempDir dir;
    // 5 MiB plus 17 bytes, or 5242897 bytes, ends in an uneven tail after many full buffers.
    const std::string big = pattern((size_t(5) << 20) + 17);
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        std::string content;
    };
    // The empty piece in "small pieces" must add nothing to the output.
    const Case cases[] = {
        {"empty", {}, ""},
        {"small pieces", {"a", "bc", "", "d\n"}, "abcd\n"},
        {"one piece above the buffer", {big}, big},
        {"small then large", {"x", big, "y"}, "x" + big + "y"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case writes to the same target, so each commit replaces the previous case's file.
        const Written written = write_pieces(dir.file("out.bin"), c.pieces);
        EXPECT_TRUE(written.committed);
        EXPECT_EQ(written.errors, "");
        EXPECT_FALSE(written.error_reported);
        EXPECT_TRUE(read_file(dir.file("out.bin")) == c.content);
        // Only the target may remain: no staging file is left behind.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

TEST(ClusteringOutputFile, TargetIsUntouchedUntilCommitAndAnAbandonedWriteLeavesNoTrace)
{
    TempDir dir;
    write_file(dir.file("labels.csv"), "previous\n");
    {
        ClusteringOutputFile out(dir.file("labels.csv"), "output file", MessageStream::error, messages::standard());
        ASSERT_TRUE(out.is_open());
        out.write(pattern(3 << 20));
        // The staging file is separate from the target but sits in the same folder.
        EXPECT_NE(out.staging_path(), dir.file("labels.csv"));
        EXPECT_EQ(std::filesystem::path(out.staging_path()).parent_path(), dir.path());
        EXPECT_TRUE(testsupport::file_exists(out.staging_path()));
        EXPECT_EQ(read_file(dir.file("labels.csv")), "previous\n");
    }  // destroyed without commit
    // Destruction without a commit leaves the old content and removes the staging file.
    EXPECT_EQ(read_file(dir.file("labels.csv")), "previous\n");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"labels.csv"});
}

TEST(ClusteringOutputFile, ReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask)
{
    TempDir dir;
    write_file(dir.file("kept.bin"), "old");
    chmod(dir.file("kept.bin").c_str(), 0640);
    EXPECT_TRUE(write_pieces(dir.file("kept.bin"), {"new"}).committed);
    EXPECT_EQ(permissions(dir.file("kept.bin")), 0640u);

    // With umask 022, a new file is expected to get 0644, which is what that mask leaves of 0666.
    // The old mask is restored right after.
    const mode_t mask = umask(022);
    EXPECT_TRUE(write_pieces(dir.file("fresh.bin"), {"new"}).committed);
    umask(mask);
    EXPECT_EQ(permissions(dir.file("fresh.bin")), 0644u);
}

TEST(ClusteringOutputFile, SymbolicLinkIsFollowedAndKept)
{
    TempDir dir;
    write_file(dir.file("real.csv"), "old");
    std::filesystem::create_symlink(dir.file("real.csv"), dir.file("link.csv"));
    EXPECT_TRUE(write_pieces(dir.file("link.csv"), {"new"}).committed);
    // The link stays a link, and the new bytes land in the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
    EXPECT_EQ(read_file(dir.file("real.csv")), "new");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"link.csv", "real.csv"}));
}

TEST(ClusteringOutputFile, DeviceIsWrittenInPlaceWithEveryWriteChecked)
{
    // A device is written where it is, and 3 MiB to /dev/null must succeed without errors.
    Written to_null = write_pieces("/dev/null", {pattern(3 << 20)});
    EXPECT_TRUE(to_null.committed);
    EXPECT_EQ(to_null.errors, "");
    // /dev/null is still a character device and was not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    // One byte and 3 MiB must both fail. The error is expected whether it shows up on a write or
    // only at commit.
    for (const std::vector<std::string>& pieces : {std::vector<std::string>{"x"}, {pattern(3 << 20)}})
    {
        Written to_full = write_pieces("/dev/full", pieces);
        EXPECT_FALSE(to_full.committed);
        EXPECT_EQ(to_full.errors, "ERROR: could not write test file /dev/full: No space left on device\n");
        EXPECT_TRUE(to_full.error_reported);
    }
}

TEST(ClusteringOutputFile, TargetsThatCannotBeCreatedAreReportedOnce)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    // Covers two ways of failing to open: a missing parent folder, and a target that is a
    // directory.
    for (const std::string& target : {dir.file("no/such/folder/out.bin"), dir.file("folder")})
    {
        SCOPED_TRACE(target);
        const testsupport::Reported reported = testsupport::reported(
            [&](kelvane::RunReport& report)
            {
                ClusteringOutputFile out(target, "binary output file", MessageStream::error, report);
                EXPECT_FALSE(out.is_open());
                // A write on a file that never opened must not add a second report.
                out.write("ignored");
                EXPECT_FALSE(out.commit());
            });
        EXPECT_EQ(reported.text, "ERROR: could not open binary output file " + target + "\n");
        ASSERT_EQ(reported.failures.size(), 1u);
        // Exactly one failure is recorded, with code unwritable_file.
        EXPECT_EQ(reported.failures[0].code, kelvane::FailureCode::unwritable_file);
    }
    // No staging file is left in the folder or in the directory that was used as a target.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
}
