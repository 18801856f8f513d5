#include "Utils.h"

#include <atomic>
#include <ostream>

namespace utils
{

namespace
{
std::atomic<bool> g_error_reported{false};
}

void print_error(std::ostream& stream, const std::string& message)
{
    g_error_reported = true;
    stream << message << std::endl;
}

bool error_reported() { return g_error_reported; }

void clear_error_reported() { g_error_reported = false; }

}  // namespace utils
