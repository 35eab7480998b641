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

// The conversion's work memory: the C runtime's heap, through the seam.
void* AllocateWork(std::size_t bytes);
void ReleaseWork(void* block);
