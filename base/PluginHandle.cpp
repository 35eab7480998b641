/*
 * Builds a handle from two locked blocks, the record and then its data, and undoes the first when
 * the second fails.
 */
#include "base/PluginHandle.h"

#include <cstring>

#include "base/LockedBlock.h"

PluginHandle* NewPluginHandle(host::int32 size)
{
    // The cast below would turn a negative size into a huge one.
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
    // Data goes first, because its address is read from the record.
    if (handle->data != nullptr) FreeLockedBlock(handle->data);
    FreeLockedBlock(handle);
}
