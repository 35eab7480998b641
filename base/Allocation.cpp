/*
 * Wraps malloc and free in the observer's hooks and notes the work blocks still held in a table.
 * The work pair is built on the kept pair, so both kinds pass the same hooks.
 */
#include "base/Allocation.h"

#include <cstdlib>

const AllocationObserver* allocationObserver = nullptr;

namespace {

// One host call at a time, on the host's thread.
void* callWork[maxCallWorkBlocks];
int callWorkCount = 0;

}  // namespace

void* AllocateKept(std::size_t bytes)
{
    if (AllocationRefused(bytes)) return nullptr;
    void* block = std::malloc(bytes);
    NoteAllocated(block, bytes);
    return block;
}

void ReleaseKept(void* block)
{
    if (block == nullptr) return;
    NoteReleased(block);
    std::free(block);
}

void* AllocateWork(std::size_t bytes)
{
    // Tested before allocating, so that no work block exists without a slot to note it.
    if (callWorkCount == maxCallWorkBlocks) return nullptr;
    void* block = AllocateKept(bytes);
    if (block != nullptr) callWork[callWorkCount++] = block;
    return block;
}

void ReleaseWork(void* block)
{
    if (block == nullptr) return;
    for (int i = 0; i < callWorkCount; ++i)
        if (callWork[i] == block) {
            // The last entry fills the gap, which keeps the entries dense but not in order.
            callWork[i] = callWork[--callWorkCount];
            break;
        }
    ReleaseKept(block);
}

void ReleaseCallWork()
{
    while (callWorkCount > 0) ReleaseKept(callWork[--callWorkCount]);
}

int OutstandingCallWork() { return callWorkCount; }
