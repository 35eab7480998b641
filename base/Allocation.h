// A seam over every allocation the module makes, so that tests can make any
// one of them fail and account for every block. In the product nothing is
// attached and each hook is one test of a null pointer.
#pragma once

#include <cstddef>

struct AllocationObserver {
    bool (*refuse)(std::size_t bytes);             // asked first; true refuses
    void (*allocated)(void* address, std::size_t bytes);
    void (*released)(void* address);
};
extern const AllocationObserver* allocationObserver;

inline bool AllocationRefused(std::size_t bytes)
{
    return allocationObserver != nullptr && allocationObserver->refuse(bytes);
}
inline void NoteAllocated(void* address, std::size_t bytes)
{
    if (allocationObserver != nullptr && address != nullptr) allocationObserver->allocated(address, bytes);
}
inline void NoteReleased(void* address)
{
    if (allocationObserver != nullptr && address != nullptr) allocationObserver->released(address);
}

// Work memory for the length of one host call (the conversion's tables and
// staging): the C runtime's heap, through the seam. Each block is noted
// until it is released, so that a call cut short by a fault can still give
// back what it held (ReleaseCallWork). At most maxCallWorkBlocks at a time;
// one more is refused like any failed allocation.
const int maxCallWorkBlocks = 64;
void* AllocateWork(std::size_t bytes);
void ReleaseWork(void* block);
// Releases every work block not yet released; the fault guard's recovery.
void ReleaseCallWork();
int OutstandingCallWork();

// Memory the module keeps from one call to the next (its list of own
// handles): the same heap and seam, not noted as call work.
void* AllocateKept(std::size_t bytes);
void ReleaseKept(void* block);
