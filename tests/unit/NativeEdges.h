// The Windows-only edges of the plug-in, as the native tests provide them:
// locked blocks from the C heap (through the same allocation seam, and as
// zero-filled), and the two dialogs counted instead of shown.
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

}  // namespace edges
