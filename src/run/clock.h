// Seconds on the monotonic clock, for elapsed times and intervals.
#pragma once

#include <chrono>

namespace run {

inline double Clock_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace run
