// The Windows-only edges of the plug-in, as the native tests provide them:
// locked blocks from the C heap (through the same allocation seam, and as
// zero-filled), the two dialogs counted instead of shown, and the kernels'
// instruction-set ceiling as a test sets it.
#pragma once

#include "hostapi/HostInterface.h"

namespace edges {

struct Shown {
    int aboutBoxes = 0;
    const host::AboutRecord* lastAbout = nullptr;
    int hostVersionAlerts = 0;
};
extern Shown shown;

// Locked blocks made and not yet freed.
int LiveLockedBlocks();

// What IsaCeilingSetting answers: -1 (no cap) unless a test caps the kernels.
extern int isaCeiling;

}  // namespace edges
