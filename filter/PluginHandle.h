// The module's own handles and the filter's parameter block.
#pragma once

#include "hostapi/HostInterface.h"

// A handle is the address of this master record; dereferencing it once
// gives the data, as hosts expect of a Handle.
struct PluginHandle {
    void* data;
    char tag[4];  // "OTOF"; written, never tested
};

struct ParameterBlock {
    host::int16 amount;  // 10 when created; only travels with the handle
};

// A zero-filled, movable global block, locked at once; null on failure.
void* NewLockedBlock(host::uint32 size);
// Unlocks and frees a block from NewLockedBlock, found again by its address.
void FreeLockedBlock(void* address);

PluginHandle* NewPluginHandle(host::int32 size);
void DisposePluginHandle(PluginHandle* handle);
