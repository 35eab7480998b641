// Seconds on the steady clock, for deadlines and rates.
#pragma once

#include <chrono>

namespace matteforger {

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace matteforger
