// The module's own records: zero-filled, movable global blocks, locked at
// once and known from then on by their address. Declared here without
// Windows types so the code above can be built and tested natively; the
// plug-in's definitions call the global heap (LockedBlockWin32.cpp).
#pragma once

#include "hostapi/HostInterface.h"

// Null when the seam refuses, or the allocation or the lock fails.
void* NewLockedBlock(host::uint32 size);
// Unlocks and frees a block from NewLockedBlock, found again by its address.
void FreeLockedBlock(void* address);
