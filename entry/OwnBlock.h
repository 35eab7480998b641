// Global state in a block of our own (every host but Fireworks): made on the
// first call, its address kept in the data slot, locked for the life of the
// process.
#pragma once

#include "filter/PluginGlobals.h"

using Initialiser = void (*)(PluginGlobals*);

// Finds or creates the record and points it at this call, with the result
// cleared after the initialiser ran on a new record (so a code it reports
// does not reach the host); null when no block could be made.
PluginGlobals* AcquireOwnBlock(host::int16* result, host::FilterRecord* filterRecord, host::intptr* dataSlot,
                               Initialiser initialiser);
// Nothing to give back: the block stays where it is for the next call.
void ReleaseOwnBlock(PluginGlobals* globals);
