/*
 * Work memory from the C heap, with an optional observer able to refuse or track blocks.
 */
#include "filter/Allocation.h"

#include <cstdlib>

const AllocationObserver* allocationObserver = nullptr;

void* AllocateWork(std::size_t bytes)
{
    if (AllocationRefused(bytes)) return nullptr;
    void* block = std::malloc(bytes);
    NoteAllocated(block, bytes);
    return block;
}

void ReleaseWork(void* block)
{
    if (block == nullptr) return;
    // Reported before the free, while the address cannot be reused.
    NoteReleased(block);
    std::free(block);
}
