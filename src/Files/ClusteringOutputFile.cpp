/*
 * Writes an output file through a buffer into a temporary file beside the target, or straight into
 * a target that is not a regular file, and keeps the first write error instead of stopping at it.
 * The constructor opens the staging file. write() gathers bytes into a buffer of buffer_bytes and
 * hands large blocks straight to write_all(). commit() flushes, syncs, closes and renames, and a
 * failure there ends in discard(), which the destructor also runs for a file never committed.
 */
#include "ClusteringOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace
{

// Names tried before giving up; only EEXIST moves on to the next serial, any other open error
// stops at once.
constexpr int kNameAttempts = 100;

// Shared by every instance in the process, so two files staged for the same target draw different
// serials; atomic so that several threads can take serials at once.
std::atomic<unsigned> g_temporary_serial{0};

// The path a regular file is reached by after following symbolic links, so the
// file is replaced rather than the link; the path itself when it has none.
std::string resolved_path(const std::string& path)
{
    struct stat link_info;
    // A path that cannot be lstat'ed, such as one that does not exist yet, or that is not a link
    // is used as given.
    if (lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
    char resolved[PATH_MAX];
    // When realpath fails, as for a dangling link, the link's own path is used, so the rename then
    // replaces the link itself.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

ClusteringOutputFile::ClusteringOutputFile(std::string target, std::string kind, MessageStream errors,
                                           kelvane::RunReport& report)
    : _target(std::move(target)), _kind(std::move(kind)), _stream(errors), _report(report)
{
    open_target();
}

void ClusteringOutputFile::open_target()
{
    _buffer.reserve(ClusteringOutputFile::buffer_bytes);
    struct stat info;
    // stat follows links, so a link to a device or pipe is treated as that device and written in
    // place.
    const bool exists = stat(_target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
    {
        report("could not open " + _kind + " " + _target);
        return;
    }
    // Opened without O_CREAT and truncated; a rename here would replace the device node itself.
    if (exists && !S_ISREG(info.st_mode))
    {
        _in_place = true;
        _final = _staging = _target;
        _fd = open(_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    else
    {
        _final = resolved_path(_target);
        // A replaced file keeps its permissions; a new one gets the usual 0666 less the umask.
        if (open_temporary(_final) && exists) fchmod(_fd, info.st_mode & 07777);
    }
    // Covers both a failed in-place open and every temporary name failing; later writes are then
    // dropped.
    if (_fd < 0) report("could not open " + _kind + " " + _target);
}

bool ClusteringOutputFile::can_write(const std::string& target, const std::string& kind, MessageStream errors,
                                     kelvane::RunReport& report)
{
    struct stat info;
    // Only targets that are neither regular files nor directories skip the probe, since opening a
    // pipe for writing could block.
    if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    {
        if (access(target.c_str(), W_OK) == 0) return true;
        messages::fail(report, kelvane::FailureCode::unwritable_file, errors, "could not open " + kind + " " + target);
        return false;
    }
    const ClusteringOutputFile probe(target, kind, errors, report);  // its temporary file goes with it
    return probe.is_open();
}

ClusteringOutputFile::~ClusteringOutputFile()
{
    // A file never committed leaves no temporary behind and the target as it was.
    if (!_committed) discard();
}

bool ClusteringOutputFile::open_temporary(const std::string& final_path)
{
    // Example: target out.txt in process 4242 gives out.txt.tmp.4242.0, then .1; the pid separates
    // processes, the serial separates files within one.
    const std::string prefix = final_path + ".tmp." + std::to_string(getpid()) + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    {
        _staging = prefix + std::to_string(g_temporary_serial++);
        // O_EXCL fails rather than reuse a file created between choosing the name and opening it.
        _fd = open(_staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (_fd >= 0 || errno != EEXIST) break;
    }
    // An empty staging path tells discard() there is nothing to unlink.
    if (_fd < 0) _staging.clear();
    return _fd >= 0;
}

void ClusteringOutputFile::write(const void* bytes, size_t count)
{
    // After the first error every later write is dropped, so commit() reports that first error.
    if (_fd < 0 || _error != 0) return;
    // Flushing first keeps the bytes in order. Example: 10 bytes buffered plus a 1 MiB block
    // exceeds buffer_bytes, so the 10 bytes go out first and the block is then written directly.
    if (_buffer.size() + count > ClusteringOutputFile::buffer_bytes && !flush_buffer()) return;
    if (count >= ClusteringOutputFile::buffer_bytes)
        write_all(static_cast<const char*>(bytes), count);
    else
        _buffer.append(static_cast<const char*>(bytes), count);
}

bool ClusteringOutputFile::flush_buffer()
{
    const bool written = write_all(_buffer.data(), _buffer.size());
    // Emptied even on failure; the error is already kept in _error.
    _buffer.clear();
    return written;
}

bool ClusteringOutputFile::write_all(const char* bytes, size_t count)
{
    while (count > 0)
    {
        const ssize_t written = ::write(_fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it counts as EIO.
        if (written <= 0)
        {
            fail(written < 0 ? errno : EIO);
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

void ClusteringOutputFile::fail(int error_number)
{
    // Only the first error is kept and reported.
    if (_error == 0) _error = error_number;
}

bool ClusteringOutputFile::commit()
{
    if (_fd < 0) return false;  // never opened, or already committed or failed
    // Skipped after an error, since those bytes are discarded anyway.
    if (_error == 0) flush_buffer();
    // Some file systems report a failed write only when the data reaches the disk.
    if (_error == 0 && !_in_place && fsync(_fd) != 0) fail(errno);
    // _fd is reset before closing so that discard() never closes the descriptor a second time.
    const int fd = _fd;
    _fd = -1;
    if (close(fd) != 0) fail(errno);
    // The rename is the one step that changes the target, and it runs only after every write, the
    // sync and the close succeeded.
    if (_error == 0 && !_in_place && rename(_staging.c_str(), _final.c_str()) != 0) fail(errno);
    if (_error != 0)
    {
        report("could not write " + _kind + " " + _target + ": " + std::strerror(_error));
        discard();
        return false;
    }
    _committed = true;
    return true;
}

void ClusteringOutputFile::report(const std::string& message)
{
    messages::fail(_report, kelvane::FailureCode::unwritable_file, _stream, message);
}

void ClusteringOutputFile::discard()
{
    if (_fd >= 0) close(_fd);
    _fd = -1;
    // A target written in place is the real file, so it is never unlinked.
    if (!_in_place && !_staging.empty()) unlink(_staging.c_str());
    _staging.clear();
}
