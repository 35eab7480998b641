/*
 * Callers hold only the locked address of a global block; its handle is looked up again from that
 * address to free it.
 */
#include "base/LockedBlock.h"

#include <windows.h>

#include "base/Allocation.h"

void* NewLockedBlock(host::uint32 size)
{
    if (AllocationRefused(size)) return nullptr;
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (block == nullptr) return nullptr;
    void* address = GlobalLock(block);
    // NoteAllocated then gets the null address and ignores it.
    if (address == nullptr) GlobalFree(block);
    NoteAllocated(address, size);
    return address;
}

void FreeLockedBlock(void* address)
{
    HGLOBAL block = GlobalHandle(address);
    if (block == nullptr) return;
    NoteReleased(address);
    GlobalUnlock(block);
    GlobalFree(block);
}
