// Which host application loaded the module: decided once per DLL entry
// call from the executable's name, read by host calls.
#pragma once

#include <atomic>
#include <cstdint>

// The recognised host application. The numbers are fixed.
enum HostKind : std::int32_t {
    hostOther = 0,
    hostFireworks = 1,
    hostPhotoshop = 3,
    hostPremiere = 8,
    hostAfterEffects = 11,
};

// Written by the DLL entry point on every call (any thread, under the loader
// lock), read by host calls on the host's thread: a single 32-bit atomic.
extern std::atomic<HostKind> hostKind;
static_assert(std::atomic<HostKind>::is_always_lock_free);

inline HostKind CurrentHostKind() { return hostKind.load(std::memory_order_relaxed); }
