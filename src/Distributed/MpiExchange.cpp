/*
 * Carries every message between the processes of the run over one communicator. Each collective
 * first calls agree(), an all-reduce of success flags. A process that failed calls fail(), which
 * joins that same reduction with false. Every process then runs stop_everyone, the root prints the
 * lowest failing rank's reason, and all of them throw Stopped. Buffers and reductions travel in
 * pieces of at most 2^30 bytes, and the bytes sent to other processes are tallied.
 */
#include "MpiExchange.h"

#include <algorithm>

#include "Messages.h"

namespace
{

// Larger transfers go in pieces of this size, within MPI's int counts.
constexpr size_t piece_bytes = size_t(1) << 30;
// The two tags keep the failure reason apart from the exchange pieces on the same communicator.
constexpr int piece_tag = 7;
constexpr int reason_tag = 8;

}  // namespace

MpiExchange::MpiExchange(MPI_Comm comm) : _comm(comm)
{
    MPI_Comm_rank(_comm, &_rank);
    MPI_Comm_size(_comm, &_size);
}

bool MpiExchange::all_succeeded(bool succeeded)
{
    int mine = succeeded ? 1 : 0;
    int all = 0;
    // The minimum over 1s and 0s is 1 only when no process passed false.
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, _comm);
    return all == 1;
}

void MpiExchange::agree()
{
    // A process that did not fail passes an empty reason, so it never claims to be the first
    // failing rank.
    if (!all_succeeded(true)) stop_everyone("");
}

void MpiExchange::fail(const std::string& reason)
{
    // The false here is matched by the all_succeeded that every other process runs at the start of
    // its next collective.
    all_succeeded(false);
    stop_everyone(reason);
}

// The lowest failing rank sends its reason to the root, which prints it.
void MpiExchange::stop_everyone(const std::string& reason)
{
    // Processes without a reason offer _size, so the minimum is the lowest rank that has one; with
    // 4 processes where ranks 2 and 3 fail, first is 2.
    int mine = reason.empty() ? _size : _rank;
    int first = _size;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, _comm);
    // When the root itself is first, its reason is already local and nothing is sent.
    if (_rank == first && first != 0)
        MPI_Send(reason.data(), static_cast<int>(reason.size()), MPI_CHAR, 0, reason_tag, _comm);
    if (is_root())
    {
        std::string text = reason;
        if (first != 0)
        {
            MPI_Status status;
            // Probing first gives the reason's length, so the buffer can be sized before the
            // receive.
            MPI_Probe(first, reason_tag, _comm, &status);
            int length = 0;
            MPI_Get_count(&status, MPI_CHAR, &length);
            text.resize(static_cast<size_t>(length));
            MPI_Recv(&text[0], length, MPI_CHAR, first, reason_tag, _comm, MPI_STATUS_IGNORE);
        }
        messages::fail(*_report, kelvane::FailureCode::other_process, MessageStream::output,
                       "rank " + std::to_string(first) + ": " + text);
    }
    throw Stopped();
}

std::vector<std::vector<char>> MpiExchange::exchange(const std::vector<std::vector<char>>& outgoing)
{
    // Checking first means a failure elsewhere stops every process before any sizes move.
    agree();
    const size_t processes = static_cast<size_t>(_size);
    std::vector<uint64_t> send_sizes(processes), receive_sizes(processes);
    for (size_t p = 0; p < processes; ++p) send_sizes[p] = outgoing[p].size();
    MPI_Alltoall(send_sizes.data(), 1, MPI_UINT64_T, receive_sizes.data(), 1, MPI_UINT64_T, _comm);

    std::vector<std::vector<char>> incoming;
    bool allocated = true;
    try
    {
        incoming.resize(processes);
        // An allocation failure is caught and turned into fail() after the try, so the failing
        // process still reaches the collectives the others are in.
        for (size_t p = 0; p < processes; ++p) incoming[p].resize(receive_sizes[p]);
    }
    catch (const std::bad_alloc&)
    {
        allocated = false;
    }
    if (!allocated) fail("out of memory receiving " + std::to_string(receive_sizes[0]) + " bytes and more");
    // Every process must know that all receive buffers exist before any data is sent.
    agree();

    std::vector<MPI_Request> requests;
    for (size_t p = 0; p < processes; ++p)
    {
        // A process's own buffer is copied at the end rather than sent to itself.
        if (static_cast<int>(p) == _rank) continue;
        // Sender and receiver split a buffer at the same offsets, and MPI keeps same-tag messages
        // from one source in order, so the pieces line up; 2.5 GiB goes as 1, 1 and 0.5 GiB.
        for (size_t start = 0; start < receive_sizes[p]; start += piece_bytes)
        {
            requests.emplace_back();
            MPI_Irecv(incoming[p].data() + start, static_cast<int>(std::min(piece_bytes, receive_sizes[p] - start)),
                      MPI_BYTE, static_cast<int>(p), piece_tag, _comm, &requests.back());
        }
    }
    for (size_t p = 0; p < processes; ++p)
    {
        if (static_cast<int>(p) == _rank) continue;
        for (size_t start = 0; start < send_sizes[p]; start += piece_bytes)
        {
            requests.emplace_back();
            MPI_Isend(outgoing[p].data() + start, static_cast<int>(std::min(piece_bytes, send_sizes[p] - start)),
                      MPI_BYTE, static_cast<int>(p), piece_tag, _comm, &requests.back());
        }
        _bytes_sent += send_sizes[p];
    }
    incoming[static_cast<size_t>(_rank)] = outgoing[static_cast<size_t>(_rank)];
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    return incoming;
}

void MpiExchange::broadcast(std::vector<char>& bytes)
{
    agree();
    uint64_t size = bytes.size();
    // The size travels first so the other processes can resize before the data pieces arrive.
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, _comm);
    bool allocated = true;
    try
    {
        bytes.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        allocated = false;
    }
    if (!allocated) fail("out of memory receiving " + std::to_string(size) + " bytes");
    agree();
    for (size_t start = 0; start < size; start += piece_bytes)
        MPI_Bcast(bytes.data() + start, static_cast<int>(std::min(piece_bytes, size - start)), MPI_BYTE, 0, _comm);
    // One broadcast counts as sending the buffer to each of the other _size - 1 processes.
    if (is_root()) _bytes_sent += size * static_cast<uint64_t>(_size - 1);
}

uint64_t MpiExchange::sum(uint64_t value)
{
    agree();
    uint64_t total = 0;
    MPI_Allreduce(&value, &total, 1, MPI_UINT64_T, MPI_SUM, _comm);
    return total;
}

double MpiExchange::max(double value)
{
    agree();
    double result = 0;
    MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, _comm);
    return result;
}

double MpiExchange::min(double value)
{
    agree();
    double result = 0;
    MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MIN, _comm);
    return result;
}

void MpiExchange::max_in_place(std::vector<int>& values)
{
    reduce_in_place(values.data(), values.size(), sizeof(int), MPI_INT, MPI_MAX);
}

void MpiExchange::sum_in_place(std::vector<uint64_t>& values)
{
    reduce_in_place(values.data(), values.size(), sizeof(uint64_t), MPI_UINT64_T, MPI_SUM);
}

void MpiExchange::reduce_in_place(void* values, size_t count, size_t value_bytes, MPI_Datatype type, MPI_Op op)
{
    agree();
    char* bytes = static_cast<char*>(values);
    // Pieces are counted in elements, so 8-byte values go 2^27 to a call.
    const size_t per_piece = piece_bytes / value_bytes;
    for (size_t start = 0; start < count; start += per_piece)
        MPI_Allreduce(MPI_IN_PLACE, bytes + start * value_bytes, static_cast<int>(std::min(per_piece, count - start)),
                      type, op, _comm);
    if (_size > 1) _bytes_sent += count * value_bytes;
}

MpiExchange::Failure MpiExchange::Failure::first_of(const kelvane::RunReport& report)
{
    const std::vector<kelvane::Failure> failures = report.failures();
    return {failures.empty() ? "failed" : failures.front().message};
}
