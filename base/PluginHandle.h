// The module's own handles: what a host's Handle looks like when we make it.
#pragma once

#include "hostapi/HostInterface.h"

// A handle is the address of this master record; dereferencing it once
// gives the data, as hosts expect of a Handle.
struct PluginHandle {
    void* data;
    char tag[4];  // "OTOF"; written, never tested
};

// Master record and data block are each a locked block (base/LockedBlock.h).
PluginHandle* NewPluginHandle(host::int32 size);
void DisposePluginHandle(PluginHandle* handle);
