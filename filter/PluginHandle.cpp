/*
 * Builds a handle from two locked global blocks, a master record pointing to a separate data
 * block; callers keep only addresses, so freeing looks the global handle up again.
 */
#include "filter/PluginHandle.h"

#include "filter/Allocation.h"

#include <windows.h>

#include <cstring>

void* NewLockedBlock(host::uint32 size)
{
    if (AllocationRefused(size)) return nullptr;
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (block == nullptr) return nullptr;
    void* address = GlobalLock(block);
    if (address == nullptr) GlobalFree(block);
    NoteAllocated(address, size);
    return address;
}

void FreeLockedBlock(void* address)
{
    HGLOBAL block = GlobalHandle(address);
    if (block == nullptr) return;
    // Noted before the free, since the system may hand the same address out again afterwards.
    NoteReleased(address);
    GlobalUnlock(block);
    GlobalFree(block);
}

PluginHandle* NewPluginHandle(host::int32 size)
{
    // A negative size would become a huge unsigned one in the cast below.
    if (size < 0) return nullptr;
    auto* handle = static_cast<PluginHandle*>(NewLockedBlock(sizeof(PluginHandle)));
    if (handle == nullptr) return nullptr;
    handle->data = NewLockedBlock(static_cast<host::uint32>(size));
    if (handle->data == nullptr) {
        FreeLockedBlock(handle);
        return nullptr;
    }
    std::memcpy(handle->tag, "OTOF", 4);
    return handle;
}

void DisposePluginHandle(PluginHandle* handle)
{
    if (handle == nullptr) return;
    // Data first: its address is kept only in the record freed next.
    if (handle->data != nullptr) FreeLockedBlock(handle->data);
    FreeLockedBlock(handle);
}
