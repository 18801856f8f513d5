#ifndef KELVANE_PACKED_RECORDS_H
#define KELVANE_PACKED_RECORDS_H

// The byte buffers the processes of a distributed run exchange: values
// packed one after another and taken back in the same order, and the
// reordering of the arrays that records arrive into.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Values appended to a byte buffer and read back in the same order.
class Packer
{
public:
    explicit Packer(std::vector<char>& out) : _out(out) {}
    template <typename T>
    void put(const T& value)
    {
        const char* bytes = reinterpret_cast<const char*>(&value);
        _out.insert(_out.end(), bytes, bytes + sizeof(T));
    }
    void put_row(const double* row, size_t dims)
    {
        const char* bytes = reinterpret_cast<const char*>(row);
        _out.insert(_out.end(), bytes, bytes + dims * sizeof(double));
    }

private:
    std::vector<char>& _out;
};

class Unpacker
{
public:
    explicit Unpacker(const std::vector<char>& in) : _at(in.data()), _end(in.data() + in.size()) {}
    bool done() const { return _at >= _end; }
    template <typename T>
    T take()
    {
        T value;
        std::memcpy(&value, _at, sizeof(T));
        _at += sizeof(T);
        return value;
    }
    void take_row(double* row, size_t dims)
    {
        std::memcpy(row, _at, dims * sizeof(double));
        _at += dims * sizeof(double);
    }

private:
    const char* _at;
    const char* _end;
};

// Lists sent as (sphere, count of type T, count values of type T), each into
// lists[sphere], until the buffer ends.
template <typename T>
void take_lists(Unpacker& in, std::vector<std::vector<size_t>>& lists)
{
    while (!in.done())
    {
        std::vector<size_t>& list = lists[in.take<uint32_t>()];
        const T count = in.take<T>();
        for (T k = 0; k < count; ++k) list.push_back(in.take<T>());
    }
}

// values[k] = values[order[k] & low 32 bits], for each k.
template <typename T>
void permute(std::vector<T>& values, const std::vector<uint64_t>& order, size_t width = 1)
{
    std::vector<T> permuted(values.size());
    for (size_t k = 0; k < order.size(); ++k)
    {
        const size_t from = static_cast<uint32_t>(order[k]);
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(from * width),
                  values.begin() + static_cast<std::ptrdiff_t>((from + 1) * width),
                  permuted.begin() + static_cast<std::ptrdiff_t>(k * width));
    }
    values.swap(permuted);
}

// moved[place[k]] = values[k], for each k.
template <typename T>
void scatter(std::vector<T>& values, const std::vector<size_t>& place, size_t width = 1)
{
    std::vector<T> moved(values.size());
    for (size_t k = 0; k < place.size(); ++k)
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(k * width),
                  values.begin() + static_cast<std::ptrdiff_t>((k + 1) * width),
                  moved.begin() + static_cast<std::ptrdiff_t>(place[k] * width));
    values.swap(moved);
}

#endif
