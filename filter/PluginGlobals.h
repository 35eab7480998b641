// The module's state shared between host calls.
#pragma once

#include "hostapi/HostInterface.h"

// Global state between host calls: found through the host's data slot.
struct PluginGlobals {
    host::int16* resultPtr;            // this call's result variable
    host::FilterRecord* filterRecord;  // this call's record
    host::Rect workRect;               // area the conversion processes, origin 0,0
};
