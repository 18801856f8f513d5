#ifndef KELVANE_MPI_EXCHANGE_H
#define KELVANE_MPI_EXCHANGE_H

// Everything the processes of a distributed run say to each other passes
// here: byte buffers from every process to every other, broadcasts from the
// root (rank 0), and reductions. Counts travel as 64-bit values and large
// buffers in pieces, so no transfer is limited by MPI's int counts.
//
// Failures: a process whose step fails (a file it cannot read, memory it
// cannot get) calls fail(reason) instead of its next collective. Every
// collective starts by agreeing that no process failed; when one did, the
// root prints one "ERROR: rank R: reason" line (the lowest failing rank's)
// and every process throws Stopped, so all stop together with nothing left
// half-written.

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Messages.h"
#include "RunReport.h"

class MpiExchange
{
public:
    struct Stopped : std::runtime_error
    {
        Stopped() : std::runtime_error("a process of the run failed") {}
    };

    explicit MpiExchange(MPI_Comm comm);

    int rank() const { return _rank; }
    int size() const { return _size; }
    bool is_root() const { return _rank == 0; }

    // This process failed: tells the others at their next collective, then throws Stopped.
    [[noreturn]] void fail(const std::string& reason);
    // Where the root's line for a failed process goes: the process's printing report until set.
    void report_to(kelvane::RunReport& report) { _report = &report; }
    // Throws Stopped when any process has failed; the root has printed the line.
    void agree();

    // What a step of this process throws when it fails for a reason it can name.
    struct Failure
    {
        std::string reason;
        // The first failure the report holds ("failed" when it holds none).
        static Failure first_of(const kelvane::RunReport& report);
    };
    // Runs one step's own work; a Failure, or memory running out while
    // `doing` it, fails this process (see fail).
    template <typename Body>
    void step(const std::string& doing, Body&& body);

    // outgoing[p] goes to process p; returns what each process sent here.
    std::vector<std::vector<char>> exchange(const std::vector<std::vector<char>>& outgoing);
    // The root's bytes, to every process.
    void broadcast(std::vector<char>& bytes);
    template <typename T>
    void broadcast(std::vector<T>& values);
    template <typename T>
    T broadcast_value(T value);

    uint64_t sum(uint64_t value);
    double max(double value);
    double min(double value);
    // Element-wise maximum over the processes, in place.
    void max_in_place(std::vector<int>& values);
    void sum_in_place(std::vector<uint64_t>& values);

    // Bytes this process has sent to others so far.
    uint64_t bytes_sent() const { return _bytes_sent; }

private:
    bool all_succeeded(bool succeeded);
    void reduce_in_place(void* values, size_t count, size_t value_bytes, MPI_Datatype type, MPI_Op op);
    [[noreturn]] void stop_everyone(const std::string& reason);

    MPI_Comm _comm;
    kelvane::RunReport* _report = &messages::standard();
    int _rank = 0;
    int _size = 1;
    uint64_t _bytes_sent = 0;
};

template <typename T>
void MpiExchange::broadcast(std::vector<T>& values)
{
    std::vector<char> bytes;
    if (is_root())
    {
        const char* data = reinterpret_cast<const char*>(values.data());
        bytes.assign(data, data + values.size() * sizeof(T));
    }
    broadcast(bytes);
    values.resize(bytes.size() / sizeof(T));
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(values.data()));
}

template <typename T>
T MpiExchange::broadcast_value(T value)
{
    std::vector<T> values{value};
    broadcast(values);
    return values[0];
}

template <typename Body>
void MpiExchange::step(const std::string& doing, Body&& body)
{
    std::string reason;
    try
    {
        body();
        return;
    }
    catch (const Failure& failure)
    {
        reason = failure.reason;
    }
    catch (const std::bad_alloc&)
    {
        reason = "out of memory while " + doing;
    }
    fail(reason);
}

#endif
