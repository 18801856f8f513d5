#ifndef KELVANE_CLUSTERING_OUTPUT_FILE_H
#define KELVANE_CLUSTERING_OUTPUT_FILE_H

// An output file that appears complete or not at all. The bytes go to a
// temporary file in the target's folder; commit() checks every write, flushes
// the file to disk, closes it and only then renames it over the target. Until
// then, and after any failure, a previous target is left as it was, and a
// temporary file that was not committed is removed on destruction (a killed
// process can leave one behind, never a truncated target).
//
// A target that exists and is not a regular file (a device such as /dev/null,
// a pipe) cannot be replaced by renaming: it is written in place, with every
// write still checked. A symbolic link is followed, so the file it names is
// replaced and the link kept.
//
// Each failure is one failure of the caller's run report naming the target
// ("could not open <kind> <target>"), on the stream the caller chose.

#include <cstddef>
#include <iosfwd>
#include <string>

#include "Messages.h"

class ClusteringOutputFile
{
public:
    // The block in which every point, sphere, label and tree file is read or written.
    static constexpr size_t buffer_bytes = size_t(1) << 20;

    // kind names the file in messages: "could not open <kind> <target>";
    // they go to `report`, on the stream `errors`.
    ClusteringOutputFile(std::string target, std::string kind, MessageStream errors, kelvane::RunReport& report);
    ~ClusteringOutputFile();

    ClusteringOutputFile(const ClusteringOutputFile&) = delete;
    ClusteringOutputFile& operator=(const ClusteringOutputFile&) = delete;

    // False when the file could not be created; the error line is printed.
    bool is_open() const { return _fd >= 0; }

    // Whether the target can be written now, with the error line opening it
    // would print. Leaves nothing behind and no target changed: a temporary
    // file is created beside it and removed; a target written in place (a
    // device, a pipe, which opening could block on) is only tested for access.
    static bool can_write(const std::string& target, const std::string& kind, MessageStream errors,
                          kelvane::RunReport& report);

    // Appends bytes; the first failure is kept and reported by commit().
    void write(const void* bytes, size_t count);
    void write(const std::string& text) { write(text.data(), text.size()); }

    // Makes the written bytes the target's content. False, with the error
    // line printed and the previous target intact, when any step failed.
    bool commit();

    const std::string& target() const { return _target; }
    // The file the bytes go to before commit(): the temporary file, or the
    // target itself when it is written in place.
    const std::string& staging_path() const { return _staging; }

private:
    void open_target();
    bool open_temporary(const std::string& final_path);
    bool flush_buffer();
    bool write_all(const char* bytes, size_t count);
    void fail(int error_number);
    void report(const std::string& message);
    void discard();

    std::string _target;
    std::string _kind;
    MessageStream _stream = MessageStream::error;
    kelvane::RunReport& _report;
    std::string _final;  // where the content ends up (the target, or the file a link names)
    std::string _staging;
    bool _in_place = false;  // the target is written directly, not renamed over
    int _fd = -1;
    std::string _buffer;
    int _error = 0;  // errno of the first failed write, 0 while all went well
    bool _committed = false;
};

#endif
